#include "storage/placeholders_meetings.h"

#include <fmt/format.h>

#include "storage/sql.h"

namespace storage {

// placeholder: replaced by the notes store.
std::optional<std::string> meet_title_subject(std::string_view) { return std::nullopt; }
// placeholder: replaced by the notes store.
std::vector<std::string> names_from_title(std::string_view) { return {}; }

}  // namespace storage

namespace storage::held {

// placeholder: replaced by the people store's wording of edges.
Result<std::vector<std::string>> edges_of_node(sqlite3* conn, std::string_view kind, std::string_view id) {
  auto st = sql::prepare(conn,
                         "SELECT relation, CASE WHEN src_kind = ?1 AND src_id = ?2 THEN dst_kind || ' ' || dst_id "
                         "ELSE src_kind || ' ' || src_id END FROM memory_edges "
                         "WHERE (src_kind = ?1 AND src_id = ?2) OR (dst_kind = ?1 AND dst_id = ?2) "
                         "ORDER BY last_seen_at DESC, id DESC");
  if (!st) return fail(st.error());
  st->bind(1, kind);
  st->bind(2, id);
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    out.push_back(fmt::format("{} {}", st->text(0).value_or(""), st->text(1).value_or("")));
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

}  // namespace storage::held
