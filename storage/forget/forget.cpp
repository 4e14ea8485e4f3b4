// The forget frame (one transaction under the lock, preview or apply), the
// manifest's sections, and the counts and checked writes every branch
// shares.
#include "storage/forget/forget.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "storage/forget/inner.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace forget_detail {

Result<std::vector<std::string>> lines_from(sqlite3* conn, std::string_view query,
                                            std::initializer_list<std::string_view> values,
                                            const std::function<std::string(const sql::Stmt&)>& line) {
  auto st = sql::prepare(conn, query);
  if (!st) return fail(st.error());
  int i = 1;
  for (auto v : values)
    if (st->bind(i++, v) != SQLITE_OK) return fail(st->error());
  std::vector<std::string> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) out.push_back(line(*st));
  if (rc != SQLITE_DONE) return fail(st->error());
  return out;
}

std::string quote_line(std::string_view text, size_t limit) {
  return fmt::format("\u201c{}\u201d", truncate_chars(text, limit));
}

int64_t total_of(const std::vector<ForgetSection>& groups) {
  int64_t sum = 0;
  for (const auto& g : groups) sum += g.total;
  return sum;
}

}  // namespace forget_detail

using namespace forget_detail;

ForgetSection forget_section(std::string label, std::vector<std::string> lines) {
  ForgetSection s{std::move(label), std::move(lines), 0};
  s.total = static_cast<int64_t>(s.items.size());
  if (s.items.size() > 12) s.items.resize(12);
  return s;
}

jsonx::ordered_json forget_section_json(const ForgetSection& s) {
  jsonx::ordered_json j;
  j["label"] = s.label;
  j["items"] = s.items;
  j["total"] = s.total;
  return j;
}

jsonx::ordered_json forget_manifest_json(const ForgetManifest& m) {
  auto groups = [](const std::vector<ForgetSection>& list) {
    jsonx::ordered_json a = jsonx::ordered_json::array();
    for (const auto& s : list) a.push_back(forget_section_json(s));
    return a;
  };
  jsonx::ordered_json j;
  j["kind"] = m.kind;
  j["id"] = m.id;
  j["title"] = m.title;
  j["removes"] = groups(m.removes);
  j["unlinks"] = groups(m.unlinks);
  j["stays"] = groups(m.stays);
  j["applied"] = m.applied;
  return j;
}

Result<int64_t> count_rows(sqlite3* conn, RowCount which, std::string_view first,
                           std::optional<std::string_view> second) {
  const char* statement = "";
  switch (which) {
    case RowCount::messages_of_person: statement = "SELECT COUNT(*) FROM messages WHERE person_id = ?1"; break;
    case RowCount::commitment_events_of_person:
      statement = "SELECT COUNT(*) FROM world_events WHERE person_id = ?1";
      break;
    case RowCount::digests_of_episode:
      statement = "SELECT COUNT(*) FROM world_digested WHERE source_kind = 'episode' AND source_id = ?1";
      break;
    case RowCount::captures_during_episode:
      statement =
          "SELECT COUNT(*) FROM events WHERE ts_utc BETWEEN (SELECT started_at FROM episodes WHERE id = ?1) "
          "AND (SELECT ended_at FROM episodes WHERE id = ?1)";
      break;
    case RowCount::digests_of_meeting:
      statement = "SELECT COUNT(*) FROM world_digested WHERE source_kind = 'meeting' AND source_id = ?1";
      break;
    case RowCount::edge_scan_mark_of_meeting:
      statement = "SELECT COUNT(*) FROM meeting_edges_scanned WHERE note_id = ?1";
      break;
    case RowCount::uses_of_procedure: statement = "SELECT COUNT(*) FROM procedure_uses WHERE procedure_id = ?1"; break;
    case RowCount::evidence_of_procedure:
      statement = "SELECT COUNT(*) FROM procedure_evidence WHERE procedure_id = ?1";
      break;
  }
  auto st = sql::prepare(conn, statement);
  if (!st) return fail(st.error());
  if (st->bind(1, first) != SQLITE_OK) return fail(st->error());
  if (second && st->bind(2, *second) != SQLITE_OK) return fail(st->error());
  if (st->step() != SQLITE_ROW) return fail(st->error());
  if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER) return fail("the count was not a number");
  return st->int64(0);
}

Result<void> expect_manifest_rows(sqlite3* conn, std::string_view statement,
                                  std::initializer_list<std::string_view> values, int64_t listed,
                                  std::string_view label) {
  auto st = sql::prepare(conn, statement);
  if (!st) return fail("{}: {}", label, st.error());
  int i = 1;
  for (auto v : values)
    if (st->bind(i++, v) != SQLITE_OK) return fail("{}: {}", label, st->error());
  if (auto r = st->run(); !r) return fail("{}: {}", label, r.error());
  int64_t matched = sqlite3_changes64(conn);
  if (matched != listed)
    return fail("{}: the manifest listed {} row(s) but {} matched -- nothing was changed", label, listed, matched);
  return {};
}

std::vector<ForgetSection> procedure_groups(const ProcedureMatches& matches) {
  std::vector<std::string> own, others;
  for (const auto& p : matches.procedures) own.push_back(fmt::format("{} ({})", truncate_chars(p.title, 90), p.kind));
  for (const auto& e : matches.evidence) others.push_back(quote_line(e.excerpt, 90));
  return {forget_section("How you work: learned only from this", std::move(own)),
          forget_section("Examples behind other things Nimbo learned about how you work", std::move(others))};
}

Result<ForgetManifest> forget(const Storage& store, std::string_view kind, std::string_view id, bool apply,
                              const std::vector<std::string>& self_names, int64_t now_ms) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  if (auto r = sql::exec(conn, "BEGIN"); !r) return fail(r.error());
  auto rollback = [&] { (void)sql::exec(conn, "ROLLBACK"); };

  Result<ForgetManifest> result = [&]() -> Result<ForgetManifest> {
    if (kind == "person") return forget_person(conn, id, apply, self_names, now_ms);
    if (kind == "entity") return forget_entity(conn, id, apply, now_ms);
    if (kind == "meeting") return forget_meeting(conn, id, apply, now_ms);
    if (kind == "episode") return forget_episode(conn, id, apply, now_ms);
    if (kind == "procedure") return forget_procedure(conn, id, apply);
    if (kind == "workstream") return forget_workstream(conn, id, apply, now_ms);
    return fail("nothing called {} can be forgotten", kind);
  }();
  if (!result) {
    rollback();
    return result;
  }
  if (apply) {
    if (auto r = sql::exec(conn, "COMMIT"); !r) {
      rollback();
      return fail(r.error());
    }
    // Who the user knows may have changed; the cache's mutex is only ever
    // taken inside the database lock.
    clear_known_people_cache(store);
    vlog::info("forget", "{} {}: {} row(s) removed, {} row(s) unlinked", kind, vlog::content(result->title),
               total_of(result->removes), total_of(result->unlinks));
  } else if (auto r = sql::exec(conn, "ROLLBACK"); !r) {
    return fail(r.error());
  }
  result->applied = apply;
  return result;
}

}  // namespace storage

namespace storage::held {

Result<std::vector<std::string>> entity_statements_about(sqlite3* conn, std::string_view name) {
  return lines_from(conn,
                    "SELECT subject, relation, object FROM entity_edges "
                    "WHERE subject = ?1 COLLATE NOCASE OR object = ?1 COLLATE NOCASE",
                    {name}, [](const sql::Stmt& st) {
                      return fmt::format("{} \u2192 {} \u2192 {}", col(st, 0), col(st, 1), col(st, 2));
                    });
}

Result<std::vector<std::string>> message_counts_for_person(sqlite3* conn, std::string_view person_id) {
  return lines_from(conn,
                    "SELECT c.app_name, COALESCE(c.title, ''), COUNT(*) AS n FROM messages m "
                    "JOIN conversations c ON c.id = m.conversation_id WHERE m.person_id = ?1 "
                    "GROUP BY m.conversation_id ORDER BY n DESC",
                    {person_id}, [](const sql::Stmt& st) {
                      return fmt::format("{}, {}: {} message(s)", col(st, 0), truncate_chars(col(st, 1), 50),
                                         st.int64(2));
                    });
}

Result<void> delete_procedure_counted(sqlite3* conn, std::string_view procedure_id) {
  int64_t uses = TRY(count_rows(conn, RowCount::uses_of_procedure, procedure_id));
  TRY(expect_manifest_rows(conn, "DELETE FROM procedure_uses WHERE procedure_id = ?1", {procedure_id}, uses,
                           "procedure uses"));
  int64_t evidence = TRY(count_rows(conn, RowCount::evidence_of_procedure, procedure_id));
  TRY(expect_manifest_rows(conn, "DELETE FROM procedure_evidence WHERE procedure_id = ?1", {procedure_id}, evidence,
                           "procedure evidence"));
  return expect_manifest_rows(conn, "DELETE FROM procedures WHERE id = ?1", {procedure_id}, 1, "procedure");
}

}  // namespace storage::held
