// Reply, call-back and follow-up loops: opening or refreshing them, linking
// a new loop to the finished one it continues, folding a reply loop into a
// task loop, and closing them when the answer arrives.
#include <fmt/format.h>

#include "core/log.h"
#include "core/text.h"
#include "core/uuid.h"
#include "storage/conversations/conversations.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

constexpr int64_t kContinueWindowMs = 1'209'600'000;  // 14 days
constexpr int64_t kAnswerLeadMs = 30'000;

// The open loop of a key, or nothing (a failing lookup counts as none).
std::optional<std::string> find_open(sqlite3* conn, const char* text, std::string_view app, std::string_view title,
                                     std::string_view third) {
  auto st = sql::prepare(conn, text);
  if (!st) return std::nullopt;
  st->bind(1, app);
  st->bind(2, title);
  st->bind(3, third);
  if (st->step() != SQLITE_ROW || sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) return std::nullopt;
  return st->text(0);
}

// Refreshes an open loop of a thread with the newer message: its snippet,
// its reasoning, and the later of the two times; the error text on failure.
Result<void> refresh_open_loop(sqlite3* conn, std::string_view id, std::string_view snippet,
                               std::string_view reasoning, int64_t message_ts, int64_t now) {
  auto up = sql::prepare(conn,
                         "UPDATE tasks SET source_snippet = ?2, reasoning = ?3, updated_at = ?4, "
                         "created_at = MAX(created_at, ?5) WHERE id = ?1");
  if (!up) return Unexpected(up.error());
  up->bind(1, id);
  up->bind(2, snippet);
  up->bind(3, reasoning);
  up->bind(4, now);
  up->bind(5, message_ts);
  return up->run();
}

// (id, contact, request text) of the thread's open loops of one kind.
struct Candidate {
  std::string id;
  std::optional<std::string> contact;
  std::string snippet;
  std::optional<std::string> line;
  int64_t created_at = 0;
};

// The person of the new loop's thread, its person_id and its log entry;
// failures of the last two are ignored.
void finish_opening(sqlite3* conn, std::string_view id, std::string_view app, std::string_view contact,
                    std::string_view title, std::string_view description) {
  std::optional<std::string_view> c;
  if (text::trim(contact).size() >= 2) c = contact;
  record_opening(conn, id, held::person_for_thread(conn, app, c, title), description);
}

// The row of a new open reply, call-back or follow-up loop.
struct NewThreadLoop {
  std::string_view kind;
  std::string_view description;
  std::optional<int64_t> source_event_id;
  std::string_view app_name;
  std::string_view window_title;
  std::string_view snippet;
  std::string_view reasoning;
  int64_t message_ts = 0;
  int64_t now = 0;
  std::string_view contact;
  std::optional<std::string> continues_task_id;
  std::optional<std::string_view> source_line;
  std::optional<std::string_view> origin;
};

// Opens the loop, then sets its person and logs it (failures of those two
// are ignored); a failed insert stops the call with `message`. False when
// no row was added.
bool open_thread_loop(sqlite3* conn, const NewThreadLoop& loop, std::string_view message) {
  std::string id = uuid::v4();
  Savepoint sp(conn, message);
  auto ins = prepare_or_abort(conn,
                              "INSERT INTO tasks (id, description, source_event_id, source_session_id, "
                              "source_app_name, source_window_title, source_snippet, deadline_ts, deadline_label, "
                              "status, confidence, reasoning, created_at, updated_at, kind, contact, "
                              "continues_task_id, source_line, origin) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, NULL, "
                              "NULL, 'open', 'high', ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                              message);
  ins.bind(1, id);
  ins.bind(2, loop.description);
  bind_opt(ins, 3, loop.source_event_id);
  ins.bind(4, loop.app_name);
  ins.bind(5, loop.window_title);
  ins.bind(6, loop.snippet);
  ins.bind(7, loop.reasoning);
  ins.bind(8, loop.message_ts);
  ins.bind(9, loop.now);
  ins.bind(10, loop.kind);
  ins.bind(11, loop.contact);
  bind_opt(ins, 12, loop.continues_task_id);
  bind_opt(ins, 13, loop.source_line);
  bind_opt(ins, 14, loop.origin);
  run_or_abort(ins, message);
  if (sqlite3_changes(conn) == 0) return false;
  finish_opening(conn, id, loop.app_name, loop.contact, loop.window_title, loop.description);
  sp.release();
  return true;
}

}  // namespace

// The finished loop of the same key that a new loop continues.
std::optional<std::string> find_continued_loop(sqlite3* conn, std::string_view kind, std::string_view app_name,
                                               std::string_view window_title, std::string_view contact,
                                               std::string_view text, std::optional<std::string_view> quoted,
                                               bool continues, int64_t now) {
  auto st = sql::prepare(conn,
                         "SELECT id, source_snippet, completed_at FROM tasks WHERE kind = ?1 AND status = 'done' "
                         "AND source_app_name = ?2 AND source_window_title = ?3 AND contact = ?4 "
                         "ORDER BY completed_at DESC LIMIT 8");
  if (!st) return std::nullopt;
  st->bind(1, kind);
  st->bind(2, app_name);
  st->bind(3, window_title);
  st->bind(4, contact);
  auto words = content_words(text);
  while (st->step() == SQLITE_ROW) {
    RowReader r{*st};
    auto id = r.text(0);
    auto snippet = r.text(1);
    auto completed_at = r.opt_integer(2);
    if (!r.ok) continue;
    if (completed_at && now - *completed_at > kContinueWindowMs) continue;
    if (continues || (quoted && resolution::quote_matches_request(*quoted, snippet)) ||
        word_overlap(words, content_words(snippet)) >= 0.6)
      return id;
  }
  return std::nullopt;
}

bool upsert_reply_item(const Storage& store, std::string_view app_name, std::string_view window_title, std::string_view contact,
                                std::string_view text, std::optional<int64_t> source_event_id, int64_t message_ts,
                                std::optional<std::string_view> continues_note,
                                std::optional<std::string_view> quoted_text,
                                std::optional<std::string_view> why) {
  if (contact_names_app(app_name, std::nullopt, contact)) {
    vlog::info("tasks", "refused a reply item: the contact is {} itself, not a person", app_name);
    return false;
  }
  if (looks_like_page_title(app_name, contact, thread_filed_as_mail(store, app_name, window_title))) {
    vlog::info("tasks", "refused a reply item: {} is a page, not a person", vlog::content(contact));
    return false;
  }
  std::string description = fmt::format("Reply to {}", contact);
  std::string snippet = snippet300(text);
  std::string explanation = continues_note ? std::string(*continues_note) : why ? std::string(*why) : snippet;

  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  int64_t now = now_ms();
  if (auto open = find_open(conn,
                            "SELECT id FROM tasks WHERE kind = 'reply' AND status IN ('open','snoozed') "
                            "AND source_app_name = ?1 AND source_window_title = ?2 AND contact = ?3",
                            app_name, window_title, contact)) {
    if (auto r = refresh_open_loop(conn, *open, snippet, explanation, message_ts, now); !r)
      abort_call("failed to refresh reply item", r.error());
    return false;
  }

  // A task loop of the thread that asks the same thing stands for the reply.
  if (auto st = sql::prepare(conn, "SELECT id, contact, source_line, source_snippet FROM tasks "
                                   "WHERE kind = 'task' AND status IN ('open','snoozed') "
                                   "AND source_app_name = ?1 AND source_window_title = ?2")) {
    st->bind(1, app_name);
    st->bind(2, window_title);
    std::optional<std::string> matched;
    while (!matched && st->step() == SQLITE_ROW) {
      RowReader r{*st};
      auto id = r.text(0);
      r.opt_text(1);
      auto line = r.opt_text(2);
      auto task_snippet = r.text(3);
      if (!r.ok) continue;
      if (resolution::quote_matches_request(line ? *line : task_snippet, snippet)) matched = id;
    }
    st = sql::Stmt();
    if (matched) {
      auto up = prepare_or_abort(conn,
                                 "UPDATE tasks SET also_needs_reply = 1, contact = COALESCE(contact, ?2), "
                                 "updated_at = ?3 WHERE id = ?1",
                                 "failed to mark task as awaiting a reply");
      up.bind(1, *matched);
      up.bind(2, contact);
      up.bind(3, now);
      run_or_abort(up, "failed to mark task as awaiting a reply");
      return false;
    }
  }

  auto continued =
      find_continued_loop(conn, "reply", app_name, window_title, contact, snippet, quoted_text, continues_note.has_value(), now);
  return open_thread_loop(conn,
                          {.kind = "reply", .description = description, .source_event_id = source_event_id,
                           .app_name = app_name, .window_title = window_title, .snippet = snippet,
                           .reasoning = explanation, .message_ts = message_ts, .now = now, .contact = contact,
                           .continues_task_id = continued},
                          "failed to insert reply item");
}

bool upsert_callback_item(const Storage& store, std::string_view app_name, std::string_view window_title,
                                   std::string_view contact, std::string_view call_label,
                                   std::optional<int64_t> source_event_id, int64_t call_ts) {
  if (contact_names_app(app_name, std::nullopt, contact)) return false;
  std::string description = fmt::format("Call back {}", contact);
  std::string explanation = fmt::format("{} from {}. Sent to you directly.", call_label, contact);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  int64_t now = now_ms();
  if (auto open = find_open(conn,
                            "SELECT id FROM tasks WHERE kind = 'reply' AND status IN ('open','snoozed') "
                            "AND source_app_name = ?1 AND source_window_title = ?2 AND description = ?3",
                            app_name, window_title, description)) {
    (void)refresh_open_loop(conn, *open, call_label, explanation, call_ts, now);
    return false;
  }
  try {
    return open_thread_loop(conn,
                            {.kind = "reply", .description = description, .source_event_id = source_event_id,
                             .app_name = app_name, .window_title = window_title, .snippet = call_label,
                             .reasoning = explanation, .message_ts = call_ts, .now = now, .contact = contact,
                             .source_line = call_label, .origin = "missed_call"},
                            "failed to insert call-back item");
  } catch (const StorageError&) {
    // Call-back openings report nothing: the next missed call tries again.
    return false;
  }
}

bool upsert_followup_item(const Storage& store, std::string_view app_name, std::string_view window_title,
                                   std::string_view contact, std::string_view text,
                                   std::optional<int64_t> source_event_id, int64_t message_ts) {
  if (contact_names_app(app_name, std::nullopt, contact)) {
    vlog::info("tasks", "refused a follow-up: the contact is {} itself, not a person", app_name);
    return false;
  }
  if (looks_like_page_title(app_name, contact, thread_filed_as_mail(store, app_name, window_title))) {
    vlog::info("tasks", "refused a follow-up: {} is a page, not a person", vlog::content(contact));
    return false;
  }
  std::string description = fmt::format("Get an update from {}", contact);
  std::string snippet = snippet300(text);
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto open = find_open(conn,
                        "SELECT id FROM tasks WHERE kind = 'followup' AND status IN ('open','snoozed') "
                        "AND source_app_name = ?1 AND source_window_title = ?2 AND contact = ?3",
                        app_name, window_title, contact);
  int64_t now = now_ms();
  if (open) {
    if (auto r = refresh_open_loop(conn, *open, snippet, snippet, message_ts, now); !r)
      abort_call("failed to refresh follow-up item", r.error());
    return false;
  }
  auto continued =
      find_continued_loop(conn, "followup", app_name, window_title, contact, snippet, std::nullopt, false, now);
  return open_thread_loop(conn,
                          {.kind = "followup", .description = description, .source_event_id = source_event_id,
                           .app_name = app_name, .window_title = window_title, .snippet = snippet,
                           .reasoning = snippet, .message_ts = message_ts, .now = now, .contact = contact,
                           .continues_task_id = continued},
                          "failed to insert follow-up item");
}

bool merge_open_reply_item_into_task(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  std::string app, title, request;
  {
    auto st = sql::prepare(conn, "SELECT source_app_name, source_window_title, source_line, source_snippet "
                                 "FROM tasks WHERE id = ?1 AND kind = 'task'");
    if (!st) return false;
    st->bind(1, task_id);
    if (st->step() != SQLITE_ROW) return false;
    RowReader r{*st};
    app = r.text(0);
    auto t = r.opt_text(1);
    auto line = r.opt_text(2);
    auto snippet = r.text(3);
    if (!r.ok || !t) return false;
    title = *t;
    request = line ? *line : snippet;
  }
  std::optional<Candidate> reply;
  if (auto st = sql::prepare(conn, "SELECT id, contact, source_snippet FROM tasks WHERE kind = 'reply' "
                                   "AND status IN ('open','snoozed') AND source_app_name = ?1 "
                                   "AND source_window_title = ?2")) {
    st->bind(1, app);
    st->bind(2, title);
    while (!reply && st->step() == SQLITE_ROW) {
      RowReader r{*st};
      Candidate c{r.text(0), r.opt_text(1), r.text(2)};
      if (r.ok && resolution::quote_matches_request(request, c.snippet)) reply = std::move(c);
    }
  }
  if (!reply) return false;
  int64_t now = now_ms();
  // The mark and the retirement land together.
  Savepoint sp(conn, "failed to mark task as awaiting a reply");
  auto mark = prepare_or_abort(conn,
                               "UPDATE tasks SET also_needs_reply = 1, contact = COALESCE(contact, ?2), "
                               "updated_at = ?3 WHERE id = ?1",
                               "failed to mark task as awaiting a reply");
  mark.bind(1, task_id);
  bind_opt(mark, 2, reply->contact);
  mark.bind(3, now);
  run_or_abort(mark, "failed to mark task as awaiting a reply");
  auto retire = prepare_or_abort(conn,
                                 "UPDATE tasks SET status = 'dismissed', dismissal_classification = "
                                 "'merged_into_task', dismissal_reasoning = ?2, updated_at = ?3 WHERE id = ?1",
                                 "failed to retire the superseded reply item");
  retire.bind(1, reply->id);
  retire.bind(2, fmt::format("folded into task {}: one message produced both a reply item and a task", task_id));
  retire.bind(3, now);
  run_or_abort(retire, "failed to retire the superseded reply item");
  sp.release();
  return true;
}

std::vector<std::string> open_callback_items_before(const Storage& store, std::string_view app_name,
                                                             std::string_view window_title, int64_t before_ts) {
  std::vector<std::string> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id FROM tasks WHERE kind = 'reply' AND status IN ('open','snoozed') "
                         "AND source_app_name = ?1 AND source_window_title = ?2 AND description LIKE 'Call back %' "
                         "AND created_at < ?3");
  if (!st) return out;
  st->bind(1, app_name);
  st->bind(2, window_title);
  st->bind(3, before_ts);
  while (st->step() == SQLITE_ROW)
    if (sqlite3_column_type(st->raw(), 0) == SQLITE_TEXT) out.push_back(*st->text(0));
  return out;
}

// ---- closing on answers ----

namespace {

// Reads candidates (id, contact, snippet, created_at) with the given
// statement and binds; a statement failure stops the call.
std::vector<Candidate> read_candidates(sqlite3* conn, const char* text, std::string_view app, std::string_view title,
                                       bool snippet_before_time, std::string_view prepare_message,
                                       std::string_view query_message) {
  auto st = sql::prepare(conn, text);
  if (!st) abort_call(prepare_message, st.error());
  if (st->bind(1, app) != SQLITE_OK || st->bind(2, title) != SQLITE_OK) abort_call(query_message, st->error());
  return collect_rows_or_abort<Candidate>(*st, query_message, [&](RowReader& r) -> std::optional<Candidate> {
    Candidate c;
    c.id = r.text(0);
    c.contact = r.opt_text(1);
    if (snippet_before_time) {
      c.snippet = r.text(2);
      c.created_at = r.integer(3);
    } else {
      c.created_at = r.integer(2);
      c.snippet = r.text(3);
    }
    return c;
  });
}

}  // namespace

int64_t close_answered_reply_items(const Storage& store, std::string_view app_name, std::string_view window_title,
                                            std::optional<std::string_view> quoted_text,
                                            std::optional<std::string_view> addressee, int64_t message_ts,
                                            std::string_view text, std::string_view context,
                                            const SettleJudge& settles) {
  std::string evidence = snippet300(text);
  int64_t now = now_ms();
  std::vector<Candidate> candidates;
  {
    auto guard = db_lock::lock(store.db());
    if (evidence_recently_reused(guard.conn(), evidence, now)) return 0;
    candidates = read_candidates(guard.conn(),
                                 "SELECT id, contact, source_snippet, created_at FROM tasks "
                                 "WHERE (kind = 'reply' OR (kind = 'task' AND also_needs_reply = 1)) "
                                 "AND status IN ('open','snoozed') AND source_app_name = ?1 "
                                 "AND source_window_title = ?2",
                                 app_name, window_title, true, "failed to prepare reply-item lookup",
                                 "failed to query reply items");
  }
  std::optional<std::string> quote;
  if (quoted_text && !text::trim(*quoted_text).empty()) quote = text::trim(*quoted_text);
  std::string judge_context(context);
  if (quote)
    judge_context = fmt::format(
        "{}\n\nThe reply below was sent as an explicit quote-reply to this earlier message: \"{}\"\n"
        "If that quoted message is not the request being judged, the reply does not settle the request.",
        context, *quote);
  int64_t count = 0;
  for (const auto& c : candidates) {
    if (c.created_at > message_ts + kAnswerLeadMs) continue;
    if (quote) {
      if (!resolution::quote_matches_request(*quote, c.snippet)) continue;
    } else if (candidates.size() >= 2) {
      if (!addressee || !c.contact || !resolution::same_person(*c.contact, *addressee)) continue;
    }
    auto understanding = settles(c.snippet, evidence, judge_context);
    if (!understanding) continue;
    if (!close_task_auto(store, c.id, evidence, *understanding, now, std::nullopt)) continue;
    ++count;
    if (close_sibling_loop(store, "followup", app_name, window_title, c.contact.value_or(""), evidence, judge_context,
                           settles))
      ++count;
  }
  return count;
}

std::vector<std::string> close_answered_followups(const Storage& store, std::string_view app_name, std::string_view window_title,
                                                           std::optional<std::string_view> sender,
                                                           int64_t message_ts, std::string_view text,
                                                           std::string_view context,
                                                           const SettleJudge& settles) {
  int64_t now = now_ms();
  std::string evidence = snippet300(text);
  std::vector<Candidate> candidates;
  {
    auto guard = db_lock::lock(store.db());
    if (evidence_recently_reused(guard.conn(), evidence, now)) return {};
    candidates = read_candidates(guard.conn(),
                                 "SELECT id, contact, created_at, source_snippet FROM tasks WHERE kind = 'followup' "
                                 "AND status IN ('open','snoozed') AND source_app_name = ?1 "
                                 "AND source_window_title = ?2",
                                 app_name, window_title, false, "failed to prepare follow-up lookup",
                                 "failed to query follow-up items");
  }
  std::string title = text::trim(window_title);
  std::vector<std::string> closed;
  for (const auto& c : candidates) {
    if (c.created_at > message_ts + kAnswerLeadMs) continue;
    std::string contact = c.contact.value_or("");
    std::string trimmed = text::trim(contact);
    bool writer_ok = trimmed.empty() || equal_ascii_nocase(trimmed, title) ||
                     (sender && resolution::same_person(contact, *sender));
    if (!writer_ok) continue;
    auto understanding = settles(c.snippet, evidence, context);
    if (!understanding) continue;
    TaskThread thread{std::string(app_name), contact, std::string(window_title)};
    if (!close_task_auto(store, c.id, evidence, *understanding, now, thread)) continue;
    closed.push_back(c.id);
    if (auto sibling = close_sibling_loop(store, "reply", app_name, window_title, contact, evidence, context, settles))
      closed.push_back(*sibling);
  }
  return closed;
}

std::optional<std::string> close_sibling_loop(const Storage& store, std::string_view kind, std::string_view app_name,
                                                       std::string_view window_title, std::string_view contact,
                                                       std::string_view evidence, std::string_view context,
                                                       const SettleJudge& settles) {
  if (text::trim(contact).empty()) return std::nullopt;
  std::vector<Candidate> candidates;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(), "SELECT id, contact, source_snippet FROM tasks WHERE kind = ?1 "
                                             "AND status IN ('open','snoozed') AND source_app_name = ?2 "
                                             "AND source_window_title = ?3")) {
      st->bind(1, kind);
      st->bind(2, app_name);
      st->bind(3, window_title);
      candidates = collect_rows<Candidate>(*st, [](RowReader& r) -> std::optional<Candidate> {
        return Candidate{r.text(0), r.opt_text(1), r.text(2)};
      });
    }
  }
  int64_t now = now_ms();
  for (const auto& c : candidates) {
    if (!resolution::same_person(c.contact.value_or(""), contact)) continue;
    auto understanding = settles(c.snippet, evidence, context);
    if (!understanding) continue;
    TaskThread thread{std::string(app_name), c.contact, std::string(window_title)};
    if (close_task_auto(store, c.id, evidence, *understanding, now, thread)) return c.id;
  }
  return std::nullopt;
}

}  // namespace storage
