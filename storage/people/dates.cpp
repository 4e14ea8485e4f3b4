// Birthdays and anniversaries: kept as ordinary person facts, written here
// from what the world digest reads and listed once settled for the loop
// engine's remembered-dates pass.
#include <string>
#include <string_view>
#include <vector>

#include "storage/people/facts_inner.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using namespace facts_detail;

bool record_remembered_date(const Storage& store, std::string_view person_name, std::string_view kind,
                            std::string_view value, std::string_view excerpt, const EntitySource& source) {
  if (kind != "birthday" && kind != "anniversary") return false;
  // No person is made for a date: the name must already be known.
  auto person = find_person_by_name(store, person_name);
  if (!person) return false;
  auto guard = db_lock::lock(store.db());
  observe_fact_for_conn(guard.conn(), *person, kind, value, excerpt, source, now_ms_checked());
  return true;
}

std::vector<KnownDate> known_dates(const Storage& store) {
  std::vector<KnownDate> out;
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  {
    auto st = sql::prepare(conn,
                           "SELECT DISTINCT f.person_id, p.display_name, f.fact_type FROM person_facts f "
                           "JOIN people p ON p.id = f.person_id WHERE f.fact_type IN ('birthday', 'anniversary')");
    if (!st) return out;
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      RowReader r{*st};
      KnownDate d{r.text(0), r.text(1), r.text(2), "", std::nullopt, std::nullopt};
      if (r.ok) out.push_back(std::move(d));
    }
    if (rc != SQLITE_DONE) return {};
  }
  const int64_t now = now_ms_checked();
  std::erase_if(out, [&](KnownDate& d) {
    if (auto settled = settled_fact_for_conn(conn, d.person_id, d.kind); settled && settled->confidence == "user_confirmed") {
      d.value = settled->value;
    } else {
      // One value seen, whatever its trust, is enough; two that disagree
      // are left out until the user settles them.
      auto values = held::column_texts(conn,
                                       "SELECT DISTINCT coalesce(canonical_value, value) FROM person_facts "
                                       "WHERE person_id = ?1 AND fact_type = ?2 AND " +
                                           current_fact(3),
                                       person_type_at(d.person_id, d.kind, now));
      if (values.size() != 1) return true;
      d.value = values.front();
    }
    if (auto st = sql::prepare(conn,
                               "SELECT source_excerpt, app_name FROM person_facts WHERE person_id = ?1 "
                               "AND fact_type = ?2 AND value = ?3 COLLATE NOCASE")) {
      person_type(d.person_id, d.kind, d.value)(*st);
      if (st->step() == SQLITE_ROW) {
        d.source_excerpt = text_col(*st, 0);
        d.app_name = text_col(*st, 1);
      }
    }
    return false;
  });
  return out;
}

}  // namespace storage
