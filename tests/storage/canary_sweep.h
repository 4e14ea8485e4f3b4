#pragma once
// After a forget: the places that still hold a forgotten name (every text
// column of every table but those that keep it) or id (every column that
// points at a person or a memory node).
#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage_fixture.h"

namespace storage_test {

// "table.column" of the text columns holding the canary (ASCII case
// ignored), outside the kept tables and the full-text index (with its word
// counts, which hold only the words of stored events).
inline std::vector<std::string> canary_holders(sqlite3* db, const std::string& canary,
                                               const std::set<std::string>& kept) {
  std::vector<std::string> out;
  for (const auto& table : rows_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
    if (kept.contains(table) || table.starts_with("events_fts") || table == "event_terms") continue;
    for (const auto& column :
         rows_of(db, fmt::format("SELECT name FROM pragma_table_info('{}') WHERE type LIKE '%TEXT%'", table)))
      if (rows_of(db, fmt::format("SELECT 1 FROM \"{}\" WHERE \"{}\" LIKE '%{}%' LIMIT 1", table, column, canary))
              .size() > 0)
        out.push_back(table + "." + column);
  }
  return out;
}

// "table.column" of the person_id, person_key, src_id, dst_id and
// learned_from columns that still hold the id.
inline std::vector<std::string> id_holders(sqlite3* db, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& table : rows_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"))
    for (const auto& column : rows_of(db, fmt::format("SELECT name FROM pragma_table_info('{}') WHERE name IN "
                                                      "('person_id', 'person_key', 'src_id', 'dst_id', 'learned_from')",
                                                      table)))
      if (rows_of(db, fmt::format("SELECT 1 FROM \"{}\" WHERE \"{}\" = '{}' LIMIT 1", table, column, id)).size() > 0)
        out.push_back(table + "." + column);
  return out;
}

}  // namespace storage_test
