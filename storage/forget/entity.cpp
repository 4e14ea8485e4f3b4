// Forgetting a world entity: the row, its earlier versions, its
// associations, the statements about it and the statuses settled under its
// name go; loops and stretches of activity that mention it stay.
#include <fmt/format.h>

#include "storage/edges/edges.h"
#include "storage/forget/inner.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"

namespace storage::forget_detail {

Result<ForgetManifest> forget_entity(sqlite3* conn, std::string_view id, bool apply, int64_t now) {
  auto colon = id.find(':');
  if (colon == std::string_view::npos) return fail("an entity is named as kind:name");
  const std::string kind(id.substr(0, colon));
  const std::string name(id.substr(colon + 1));

  constexpr std::string_view kMissing = "Nimbo does not know that.";
  std::string row_id, stored_name, summary;
  {
    auto st = sql::prepare(conn, "SELECT id, name, summary FROM world_entities WHERE name = ?1 COLLATE NOCASE AND kind = ?2");
    if (!st) return fail(std::string(kMissing));
    st->bind(1, name);
    st->bind(2, kind);
    if (st->step() != SQLITE_ROW) return fail(std::string(kMissing));
    row_id = std::to_string(st->int64(0));
    stored_name = col(*st, 1);
    summary = col(*st, 2);
  }
  const std::string node = stored_name + "|" + kind;

  auto versions = TRY(lines_from(conn,
                                 "SELECT summary, COALESCE(status, ''), held_from FROM world_entity_versions "
                                 "WHERE name = ?1 COLLATE NOCASE AND kind = ?2 ORDER BY held_from DESC",
                                 {name, kind}, [](const sql::Stmt& st) {
                                   std::string status = col(st, 1);
                                   return fmt::format("from {}: {}{}", day_label(st.int64(2)),
                                                      truncate_chars(col(st, 0), 80),
                                                      status.empty() ? "" : fmt::format(" [{}]", status));
                                 }));
  auto statements = TRY(held::entity_statements_about(conn, name));
  auto associations = TRY(held::edges_of_node(conn, "entity", node, now));
  // The name is matched literally: a "%" or "_" in it is no wildcard.
  const std::string pattern = "%" + like_escape(name) + "%";
  auto loops = TRY(lines_from(conn,
                              "SELECT description FROM tasks WHERE status = 'open' AND description LIKE ?1 ESCAPE '\\' "
                              "ORDER BY created_at DESC",
                              {pattern}, [](const sql::Stmt& st) { return truncate_chars(col(st, 0), 80); }));
  auto stretches = TRY(lines_from(conn,
                                  "SELECT title, started_at FROM episodes WHERE title LIKE ?1 ESCAPE '\\' "
                                  "OR subject = ?2 COLLATE NOCASE ORDER BY started_at DESC",
                                  {pattern, name}, [](const sql::Stmt& st) {
                                    return fmt::format("{} ({})", truncate_chars(col(st, 0), 70),
                                                       day_label(st.int64(1)));
                                  }));
  // Statuses settled under the name go with the last entity that carries
  // it, so the brief cannot bring its words back.
  auto others = TRY(lines_from(conn, "SELECT 1 FROM world_entities WHERE name = ?1 COLLATE NOCASE AND id != ?2",
                               {name, row_id}, [](const sql::Stmt&) { return std::string(); }));
  std::vector<std::string> settled;
  if (others.empty())
    settled = TRY(lines_from(conn, "SELECT name, status FROM settled_statuses WHERE name = ?1 COLLATE NOCASE", {name},
                             [](const sql::Stmt& st) { return fmt::format("{}: {}", col(st, 0), col(st, 1)); }));

  ForgetManifest m;
  m.kind = "entity";
  m.id = std::string(id);
  m.title = name;
  m.removes = {forget_section("Entity", {fmt::format("{} ({}): {}", stored_name, kind, truncate_chars(summary, 120))}),
               forget_section("Earlier versions of what Nimbo knew", std::move(versions)),
               forget_section("Statements extracted about it", std::move(statements)),
               forget_section("Associations in memory", std::move(associations)),
               forget_section("Statuses you settled about it", std::move(settled))};
  m.stays = {forget_section("Open tasks that mention it", std::move(loops)),
             forget_section("Stretches of activity that mention it", std::move(stretches))};
  if (!apply) return m;

  TRY(expect_manifest_rows(conn, "DELETE FROM world_entity_versions WHERE name = ?1 COLLATE NOCASE AND kind = ?2",
                           {name, kind}, m.removes[1].total, "earlier versions"));
  TRY(expect_manifest_rows(conn, "DELETE FROM entity_edges WHERE subject = ?1 COLLATE NOCASE OR object = ?1 COLLATE NOCASE",
                           {name}, m.removes[2].total, "statements"));
  TRY(expect_manifest_rows(conn,
                           "DELETE FROM memory_edges WHERE (src_kind = 'entity' AND src_id = ?1) "
                           "OR (dst_kind = 'entity' AND dst_id = ?1)",
                           {node}, m.removes[3].total, "associations"));
  if (others.empty())
    TRY(expect_manifest_rows(conn, "DELETE FROM settled_statuses WHERE name = ?1 COLLATE NOCASE", {name},
                             m.removes[4].total, "settled statuses"));
  TRY(expect_manifest_rows(conn, "DELETE FROM world_entities WHERE id = ?1", {row_id}, 1, "entity"));
  return m;
}

}  // namespace storage::forget_detail
