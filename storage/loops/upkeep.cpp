// Upkeep of the loop table for other stores: the misread-loop repair run at
// every opening, meeting loops gone from the calendar, the attended rule of
// the upcoming-meetings listing, and the forget manifest's loop lines.
#include <fmt/format.h>

#include "core/log.h"
#include "storage/conversations/conversations.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

constexpr std::string_view kWebMailReason =
    "A web mail page was read as a chat: the loop was opened from the page's own interface, not from a message.";
constexpr std::string_view kOneTimeCodeReason =
    "The line it stood on was a one-time code, which is acted on in the moment, never tracked.";

Result<std::vector<std::string>> manifest_lines(sqlite3* conn, std::string_view text,
                                                const std::function<int(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, text);
  if (!st) return Unexpected(st.error());
  if (bind(*st) != SQLITE_OK) return Unexpected(st->error());
  std::vector<std::string> out;
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    std::string description = r.text(0);
    std::string status = r.text(1);
    if (r.ok) out.push_back(fmt::format("{} ({})", truncate_chars(description, 80), status));
  }
  return out;
}

}  // namespace

void dismiss_misread_loops(sqlite3* conn) {
  struct Live {
    std::string id;
    std::string kind;
    std::string app;
    std::string title;
    std::string line;
    bool filed_as_mail;
  };
  std::vector<Live> loops;
  {
    auto st = sql::prepare(conn, "SELECT id, kind, source_app_name, COALESCE(source_window_title, ''), "
                                 "COALESCE(source_line, ''), EXISTS (SELECT 1 FROM conversations c WHERE c.is_mail = 1 "
                                 "AND c.app_name = tasks.source_app_name AND c.title = tasks.source_window_title) "
                                 "FROM tasks WHERE status IN ('open', 'snoozed')");
    if (!st) return;
    loops = collect_rows<Live>(*st, [](RowReader& r) -> std::optional<Live> {
      return Live{r.text(0), r.text(1), r.text(2), r.text(3), r.text(4), r.integer(5) != 0};
    });
  }
  int64_t chosen = 0;
  for (const auto& l : loops) {
    std::string_view reason;
    if ((l.kind == "reply" || l.kind == "followup") && conversations::is_mail_thread(l.filed_as_mail, l.app, l.title))
      reason = kWebMailReason;
    else if (l.line.find("[REDACTED:one_time_code]") != std::string::npos)
      reason = kOneTimeCodeReason;
    else
      continue;
    ++chosen;
    int64_t now = now_ms();
    run_quiet(conn,
              "UPDATE tasks SET status = 'dismissed', dismissal_classification = 'genuine_error', "
              "dismissal_reasoning = ?2, updated_at = ?3 WHERE id = ?1",
              [&](sql::Stmt& st) {
                st.bind(1, l.id);
                st.bind(2, reason);
                st.bind(3, now);
              });
  }
  if (chosen > 0)
    vlog::info("migrate", "closed {} loop(s) from a mail page read as a chat or from a one-time code", chosen);
}

std::vector<std::string> close_cancelled_meetings(const Storage& store, const std::vector<std::string>& ids) {
  int64_t now = now_ms();
  auto guard = db_lock::lock(store.db());
  std::vector<std::string> out;
  for (const auto& id : ids) {
    auto changed = run_quiet(guard.conn(),
                             "UPDATE tasks SET status = 'dismissed', dismissal_classification = 'cancelled', "
                             "dismissal_reasoning = 'No longer on your Google Calendar.', updated_at = ?2 "
                             "WHERE id = ?1 AND status = 'open'",
                             [&](sql::Stmt& st) {
                               st.bind(1, id);
                               st.bind(2, now);
                             });
    if (changed.value_or(0) > 0) out.push_back(id);
  }
  return out;
}

std::optional<std::pair<Task, std::optional<std::string>>> unattended_meeting(
    const google::GcalEvent& event, const std::vector<AttendedCall>& attended) {
  std::optional<std::string> code;
  if (event.meet_link) code = meeting_code_in_task(*event.meet_link);
  if (code) {
    for (const auto& call : attended)
      if (equal_ascii_nocase(call.code, *code) && call.latest_start + 900'000 >= event.start_ms) return std::nullopt;
  }
  return std::make_pair(meeting_task_from_gcal(event), code);
}

Result<std::vector<std::string>> task_rows_for_person(sqlite3* conn, std::string_view person_id) {
  return manifest_lines(conn, "SELECT description, status FROM tasks WHERE person_id = ?1 ORDER BY created_at DESC",
                        [&](sql::Stmt& st) { return st.bind(1, person_id); });
}

Result<std::vector<std::string>> task_rows_for_contact_name(sqlite3* conn, std::string_view name,
                                                                     std::string_view person_id) {
  return manifest_lines(conn,
                        "SELECT description, status FROM tasks WHERE contact = ?1 COLLATE NOCASE "
                        "AND (person_id IS NULL OR person_id != ?2) ORDER BY created_at DESC",
                        [&](sql::Stmt& st) {
                          int rc = st.bind(1, name);
                          return rc != SQLITE_OK ? rc : st.bind(2, person_id);
                        });
}

}  // namespace storage
