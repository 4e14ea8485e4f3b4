// Forgetting a stretch of activity (an episode), a learned procedure or a
// workstream.
#include <fmt/format.h>

#include "core/text.h"
#include "storage/edges/edges.h"
#include "storage/forget/inner.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/procedures/procedures.h"

namespace storage::forget_detail {

namespace {

// "{line}: {text ≤120}" when the text has more than white space.
std::string with_detail(std::string line, const std::optional<std::string>& detail) {
  if (detail && !text::trim(*detail).empty()) line += ": " + truncate_chars(*detail, 120);
  return line;
}

}  // namespace

Result<ForgetManifest> forget_episode(sqlite3* conn, std::string_view id, bool apply, int64_t now) {
  constexpr std::string_view kMissing = "Nimbo does not have that stretch of activity.";
  std::string title, line;
  int64_t started = 0, ended = 0;
  {
    auto st = sql::prepare(conn, "SELECT title, activity, started_at, ended_at, summary FROM episodes WHERE id = ?1");
    if (!st) return fail(std::string(kMissing));
    st->bind(1, id);
    if (st->step() != SQLITE_ROW) return fail(std::string(kMissing));
    RowReader r{*st};
    title = r.text(0);
    std::string activity = r.text(1);
    started = r.integer(2);
    ended = r.integer(3);
    auto summary = r.opt_text(4);
    if (!r.ok) return fail(std::string(kMissing));
    int64_t minutes = std::max<int64_t>(1, saturating_add(ended, -started) / 60'000);
    line = with_detail(fmt::format("{} ({}, {}, {} min)", title, activity, day_label(started), minutes), summary);
  }
  auto associations = TRY(held::edges_of_node(conn, "episode", id, now));
  auto statements = TRY(lines_from(conn,
                                   "SELECT subject, relation, object FROM entity_edges "
                                   "WHERE source_kind = 'episode' AND source_id = ?1",
                                   {id}, [](const sql::Stmt& st) {
                                     return fmt::format("{} \u2192 {} \u2192 {}", col(st, 0), col(st, 1), col(st, 2));
                                   }));
  int64_t digests = TRY(count_rows(conn, RowCount::digests_of_episode, id));
  auto sessions = TRY(lines_from(conn,
                                 "SELECT COALESCE(title, source_app) FROM sessions WHERE episode_id = ?1 "
                                 "ORDER BY started_at",
                                 {id}, [](const sql::Stmt& st) { return truncate_chars(col(st, 0), 70); }));
  int64_t captures = TRY(count_rows(conn, RowCount::captures_during_episode, id));
  auto procedures =
      TRY(held::forget_procedure_matches(conn, {ProcedureSelector::Kind::episode_source, std::string(id)}));

  std::vector<std::string> digest_lines(static_cast<size_t>(std::max<int64_t>(0, digests)),
                                        "already folded into the world model");
  std::vector<std::string> capture_lines;
  if (captures != 0)
    capture_lines.push_back(
        fmt::format("{} capture(s) between {} and {}", captures, time_label(started), time_label(ended)));

  ForgetManifest m;
  m.kind = "episode";
  m.id = std::string(id);
  m.title = title;
  m.removes = {forget_section("Stretch of activity", {line}),
               forget_section("Associations in memory", std::move(associations)),
               forget_section("Statements extracted from it", std::move(statements)),
               forget_section("Digest record", std::move(digest_lines))};
  for (auto& g : procedure_groups(procedures)) m.removes.push_back(std::move(g));
  m.unlinks = {forget_section("App sessions in it: kept, and never regrouped into a copy of this", std::move(sessions))};
  m.stays = {forget_section("Screen captures in that time", std::move(capture_lines))};
  if (!apply) return m;

  TRY(expect_manifest_rows(conn,
                           "DELETE FROM memory_edges WHERE (src_kind = 'episode' AND src_id = ?1) "
                           "OR (dst_kind = 'episode' AND dst_id = ?1)",
                           {id}, m.removes[1].total, "associations"));
  TRY(expect_manifest_rows(conn, "DELETE FROM entity_edges WHERE source_kind = 'episode' AND source_id = ?1", {id},
                           m.removes[2].total, "statements"));
  TRY(expect_manifest_rows(conn, "DELETE FROM world_digested WHERE source_kind = 'episode' AND source_id = ?1", {id},
                           digests, "digest record"));
  // A value rather than NULL: episodes are built only from sessions
  // without one, so these are never grouped again.
  TRY(expect_manifest_rows(conn, "UPDATE sessions SET episode_id = 'forgotten' WHERE episode_id = ?1", {id},
                           m.unlinks[0].total, "sessions"));
  TRY(held::delete_procedure_evidence_item(conn, procedures, now));
  TRY(expect_manifest_rows(conn, "DELETE FROM episodes WHERE id = ?1", {id}, 1, "stretch"));
  return m;
}

Result<ForgetManifest> forget_procedure(sqlite3* conn, std::string_view id, bool apply) {
  constexpr std::string_view kMissing = "Nimbo has not learned that.";
  std::string title, line;
  {
    auto st = sql::prepare(conn, "SELECT kind, title, body FROM procedures WHERE id = ?1");
    if (!st) return fail(std::string(kMissing));
    st->bind(1, id);
    if (st->step() != SQLITE_ROW) return fail(std::string(kMissing));
    RowReader r{*st};
    std::string kind = r.text(0);
    title = r.text(1);
    auto body = r.opt_text(2);
    if (!r.ok) return fail(std::string(kMissing));
    line = with_detail(fmt::format("{} ({})", truncate_chars(title, 90), kind), body);
  }
  auto evidence = TRY(lines_from(conn,
                                 "SELECT source_kind, excerpt FROM procedure_evidence WHERE procedure_id = ?1 "
                                 "ORDER BY seen_at DESC",
                                 {id}, [](const sql::Stmt& st) {
                                   return fmt::format("{}: {}", col(st, 0), quote_line(col(st, 1), 90));
                                 }));
  int64_t uses = TRY(count_rows(conn, RowCount::uses_of_procedure, id));
  std::vector<std::string> use_lines;
  if (uses != 0) use_lines.push_back(fmt::format("{} time(s)", uses));

  ForgetManifest m;
  m.kind = "procedure";
  m.id = std::string(id);
  m.title = title;
  m.removes = {forget_section("How you work", {line}),
               forget_section("What it was learned from: the links only", std::move(evidence)),
               forget_section("Record of when it shaped an answer", std::move(use_lines))};
  m.stays = {forget_section("Your messages, days and conversations it was learned from",
                            {"all kept; Nimbo may learn this again from them unless you mark it wrong instead"})};
  if (!apply) return m;
  TRY(held::delete_procedure_counted(conn, id));
  return m;
}

Result<ForgetManifest> forget_workstream(sqlite3* conn, std::string_view id, bool apply, int64_t now) {
  constexpr std::string_view kMissing = "Nimbo does not know that workstream.";
  std::string title, line;
  {
    auto st = sql::prepare(conn, "SELECT title, status, minutes, summary FROM workstreams WHERE id = ?1");
    if (!st) return fail(std::string(kMissing));
    st->bind(1, id);
    if (st->step() != SQLITE_ROW) return fail(std::string(kMissing));
    RowReader r{*st};
    title = r.text(0);
    std::string status = r.text(1);
    int64_t minutes = r.integer(2);
    auto summary = r.opt_text(3);
    if (!r.ok) return fail(std::string(kMissing));
    line = with_detail(fmt::format("{} ({}, ~{} min)", title, status, minutes), summary);
  }
  auto associations = TRY(held::edges_of_node(conn, "workstream", id, now));
  auto stretches = TRY(lines_from(conn,
                                  "SELECT e.title, e.started_at FROM memory_edges m JOIN episodes e ON e.id = m.dst_id "
                                  "WHERE m.src_kind = 'workstream' AND m.src_id = ?1 AND m.dst_kind = 'episode' "
                                  "ORDER BY e.started_at DESC",
                                  {id}, [](const sql::Stmt& st) {
                                    return fmt::format("{} ({})", truncate_chars(col(st, 0), 70),
                                                       day_label(st.int64(1)));
                                  }));

  ForgetManifest m;
  m.kind = "workstream";
  m.id = std::string(id);
  m.title = title;
  m.removes = {forget_section("Workstream", {line}), forget_section("Associations in memory", std::move(associations))};
  m.stays = {forget_section("Stretches of activity it grouped (your day, kept)", std::move(stretches))};
  if (!apply) return m;
  TRY(expect_manifest_rows(conn,
                           "DELETE FROM memory_edges WHERE (src_kind = 'workstream' AND src_id = ?1) "
                           "OR (dst_kind = 'workstream' AND dst_id = ?1)",
                           {id}, m.removes[1].total, "associations"));
  TRY(expect_manifest_rows(conn, "DELETE FROM workstreams WHERE id = ?1", {id}, 1, "workstream"));
  return m;
}

}  // namespace storage::forget_detail
