// Fact value groups: which (person, fact type) pairs still have written
// forms to group, and recording the group each form belongs to.
#include "storage/people/facts_inner.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using held::column_texts;
using held::run_ignoring;

std::vector<FactGroup> fact_groups_needing_canonicalisation(const Storage& store, int64_t limit) {
  std::vector<FactGroup> out;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  // A lone value is listed too once the user rejected a value of its type,
  // so that a restated rejected value can be dropped.
  auto st = sql::prepare(conn,
                         "SELECT f.person_id, coalesce(p.display_name, f.person_id), f.fact_type "
                         "FROM person_facts f LEFT JOIN people p ON p.id = f.person_id "
                         "WHERE f.canonical_value IS NULL AND f.confidence != 'user_confirmed' "
                         "AND ((SELECT COUNT(DISTINCT g.value) FROM person_facts g "
                         "WHERE g.person_id = f.person_id AND g.fact_type = f.fact_type) > 1 "
                         "OR EXISTS (SELECT 1 FROM person_fact_rejections r "
                         "WHERE r.person_id = f.person_id AND r.fact_type = f.fact_type)) "
                         "GROUP BY f.person_id, f.fact_type LIMIT ?1");
  if (!st) return out;
  st->bind(1, limit);
  while (st->step() == SQLITE_ROW) {
    auto person = text_col(*st, 0), name = text_col(*st, 1), type = text_col(*st, 2);
    if (person && name && type) out.push_back({*person, *name, *type, {}});
  }
  for (auto& g : out)
    g.values = column_texts(conn, "SELECT DISTINCT value FROM person_facts WHERE person_id = ?1 AND fact_type = ?2",
                            facts_detail::person_type(g.person_id, g.fact_type));
  return out;
}

size_t set_canonical_values(const Storage& store, std::string_view person_id, std::string_view fact_type,
                            const std::vector<std::pair<std::string, std::string>>& pairs) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::vector<int64_t> touched;
  for (const auto& [value, canonical] : pairs) {
    // The user's own values are never regrouped.
    run_ignoring(conn,
                 "UPDATE person_facts SET canonical_value = ?1 WHERE person_id = ?2 AND fact_type = ?3 "
                 "AND value = ?4 COLLATE NOCASE AND confidence != 'user_confirmed'",
                 [&, &value = value, &canonical = canonical](sql::Stmt& s) {
                   s.bind(1, canonical);
                   s.bind(2, person_id);
                   s.bind(3, fact_type);
                   s.bind(4, value);
                 });
    if (auto id = facts_detail::fact_id(conn, person_id, fact_type, value)) touched.push_back(*id);
  }
  // Each member's confidence now counts the conversations of its new group.
  for (int64_t id : touched) held::recount_fact(conn, id);
  return touched.size();
}

void settle_ungrouped_values(const Storage& store, std::string_view person_id, std::string_view fact_type,
                             const std::vector<std::string>& values) {
  auto guard = db_lock::lock(store.db());
  for (const auto& value : values)
    run_ignoring(guard.conn(),
                 "UPDATE person_facts SET canonical_value = value WHERE person_id = ?1 AND fact_type = ?2 "
                 "AND value = ?3 COLLATE NOCASE AND canonical_value IS NULL",
                 facts_detail::person_type(person_id, fact_type, value));
}

}  // namespace storage
