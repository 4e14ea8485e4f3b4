// Loop and mail-item changes made by hand, the lists the pages read, and
// their page commands.
#include "commands/loop_commands.h"

#include <fmt/format.h>

#include "commands/ask_records.h"
#include "commands/chat_loops.h"
#include "commands/dismiss_task.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/notch.h"
#include "core/text.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "loops/tasks_json.h"
#include "storage/conversations/conversations.h"
#include "storage/events/events.h"
#include "storage/mail/mail.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"

namespace commands {

void reopen_task_body(shell::App& app, const storage::Storage& db, std::string_view id) {
  vlog::info("tasks", "reopen_task(id={})", text::quoted(id));
  storage::reopen_task(db, id);
  (void)app.emit("tasks-changed");
}

void snooze_task_by_voice(shell::App& app, const storage::Storage& db, std::string_view id, int64_t until_ts) {
  vlog::info("tasks", "snooze_task(id={}, until_ts={})", text::quoted(id), until_ts);
  storage::snooze_task(db, id, until_ts);
  (void)app.emit("tasks-changed");
}

bool rename_task_by_voice(shell::App& app, const storage::Storage& db, std::string_view id,
                          std::string_view description) {
  vlog::info("tasks", "rename_task(id={}) -> {}", text::quoted(id), vlog::content(text::quoted(description)));
  const bool changed = storage::rename_task(db, id, description);
  (void)app.emit("tasks-changed");
  return changed;
}

Result<storage::Task> set_deadline_by_voice(shell::App& app, const storage::Storage& db, std::string_view id,
                                            std::string_view words) {
  const std::string label = text::trim(words);
  if (label.empty()) return fail("set_deadline needs the deadline in the user's words.");
  const auto at = tasks::deadline_ts_from_label(label, vclock::get().now_ms());
  if (!at) {
    vlog::info("tasks", "set_deadline(id={}): {} is not a date this app can place", text::quoted(id),
               vlog::content(text::quoted(label)));
    return fail("{} could not be read as a date. Ask for a day, or a day and time.", text::quoted(label));
  }
  vlog::info("tasks", "set_deadline(id={}) -> {}", text::quoted(id), vlog::content(text::quoted(label)));
  if (!storage::set_task_deadline(db, id, label, *at)) return fail("That task no longer exists.");
  (void)app.emit("tasks-changed");
  auto task = storage::get_task(db, id);
  if (!task) return fail("That task no longer exists.");
  return *task;
}

AddedByVoice add_task_by_voice(shell::App& app, const storage::Storage& db, std::string_view description,
                               std::optional<std::string_view> deadline_words, std::optional<std::string_view> said) {
  const std::string trimmed = text::trim(description);
  // Checked and inserted under the lock every loop writer takes.
  std::lock_guard lock(tasks::add_lock());
  for (const auto& t : storage::list_tasks(db)) {
    if (t.status != "open" || !storage::descriptions_similar(t.description, trimmed)) continue;
    vlog::info("tasks", "not added by voice, already open: {} ~ {}", vlog::content(text::quoted(trimmed)),
               vlog::content(text::quoted(t.description)));
    return AlreadyOpen{t};
  }
  storage::NewTask n;
  n.description = trimmed;
  if (deadline_words) {
    if (std::string words = text::trim(*deadline_words); !words.empty()) {
      n.deadline_ts = tasks::deadline_ts_from_label(words, vclock::get().now_ms());
      n.deadline_label = std::move(words);
    }
  }
  const std::string said_text = said ? text::trim(*said) : std::string();
  n.source_snippet = said_text.empty() ? trimmed : said_text;
  n.source_session_id = storage::get_open_session_id(db);
  n.source_app_name = "Nimbo Voice";
  n.confidence = "high";
  n.reasoning = "Said to Nimbo out loud";
  storage::Task task = storage::insert_task_at(db, n);
  vlog::info("tasks", "created by voice: {}", vlog::content(text::quoted(task.description)));
  (void)app.emit("tasks-changed");
  return Added{std::move(task)};
}

void keep_task_body(shell::App& app, const storage::Storage& db, std::string_view id) {
  // Only an open or snoozed loop is stamped; nothing else is news to the pages.
  if (storage::keep_task(db, id, vclock::get().now_ms())) (void)app.emit("tasks-changed");
}

void show_notice(shell::App& app, std::string_view title, std::string_view text) {
  notch::notify(tasks::emitter(app), "task", title, text);
}

void keep_mail_item_body(shell::App& app, const storage::Storage& db, std::string_view id) {
  vlog::info("mail", "keep_mail_item(id={})", text::quoted(id));
  (void)storage::set_mail_item_state(db, id, "kept");
  (void)app.emit("mail-items-changed");
}

void dismiss_mail_item_inner(shell::App& app, const storage::Storage& db, std::string_view id) {
  vlog::info("mail", "dismiss_mail_item(id={})", text::quoted(id));
  (void)storage::set_mail_item_state(db, id, "dismissed");
  (void)app.emit("mail-items-changed");
}

void remind_mail_item_later_body(shell::App& app, const storage::Storage& db, std::string_view id,
                                 int64_t remind_at) {
  vlog::info("mail", "remind_mail_item_later(id={}, remind_at={})", id, remind_at);
  (void)storage::set_mail_item_remind_at(db, id, remind_at);
  (void)app.emit("mail-items-changed");
}

Result<void> mark_mail_items_seen_body(const storage::Storage& db, const std::vector<std::string>& ids) {
  return storage::mark_mail_items_seen(db, ids, vclock::get().now_ms());
}

std::optional<storage::Task> promote_mail_item(shell::App& app, const storage::Storage& db, std::string_view id) {
  auto item = storage::get_mail_item(db, id);
  if (!item) return std::nullopt;
  storage::NewTask n;
  n.description = item->summary;
  n.source_app_name = item->app_name;
  n.source_snippet = item->raw_excerpt;
  n.confidence = "high";
  n.reasoning = "Promoted from a mail triage item";
  auto task = storage::promote_mail_item_to_task(db, id, n);
  if (!task) return std::nullopt;
  (void)app.emit("mail-items-changed");
  (void)app.emit("tasks-changed");
  return task;
}

namespace {

using jsonx::ordered_json;

template <class Row, class Writer>
ordered_json rows_json(const std::vector<Row>& rows, Writer write) {
  ordered_json out = ordered_json::array();
  for (const auto& row : rows) out.push_back(write(row));
  return out;
}

// The store's writers that hand back JSON text.
ordered_json parsed(const std::string& text) { return ordered_json::parse(text); }

}  // namespace

void register_loop_commands(Registry& r) {
  auto storage_param = [] { return state_param<storage::Storage>("storage"); };
  using Db = std::shared_ptr<storage::Storage>;
  r.add(
      "list_checkins", Exec::pool,
      [](Db db) {
        return rows_json(storage::list_checkins(*db),
                         [](const auto& c) { return parsed(storage::checkin_store::card_json(c)); });
      },
      storage_param());
  r.add(
      "task_kept_times", Exec::pool,
      [](Db db) {
        json out = json::object();
        for (const auto& [id, at] : storage::task_kept_times(*db)) out[id] = at;
        return out;
      },
      storage_param());
  r.add(
      "keep_task", Exec::pool, [](shell::App* app, Db db, std::string id) { keep_task_body(*app, *db, id); },
      app_param(), storage_param(), arg<std::string>("id"));
  r.add(
      "get_task", Exec::pool,
      [](Db db, std::string id) {
        auto task = storage::get_task(*db, id);
        return task ? tasks::task_json(*task) : ordered_json(nullptr);
      },
      storage_param(), arg<std::string>("id"));
  r.add(
      "list_tasks", Exec::pool, [](Db db) { return rows_json(storage::list_tasks(*db), tasks::task_json); },
      storage_param());
  r.add(
      "artifact_work", Exec::pool,
      [](Db db) {
        return rows_json(storage::artifact_work_for_open_tasks(*db),
                         [](const auto& w) { return parsed(storage::artifact_work_json(w)); });
      },
      storage_param());
  r.add(
      "remind_mail_item_later", Exec::pool,
      [](shell::App* app, Db db, std::string id, int64_t at) { remind_mail_item_later_body(*app, *db, id, at); },
      app_param(), storage_param(), arg<std::string>("id"), arg<int64_t>("remindAt"));
  r.add(
      "mark_mail_items_seen", Exec::pool,
      [](Db db, std::vector<std::string> ids) { return mark_mail_items_seen_body(*db, ids); }, storage_param(),
      arg<std::vector<std::string>>("ids"));
  r.add(
      "get_conversation_messages", Exec::pool,
      [](Db db, std::string id) -> Result<ordered_json> {
        return rows_json(TRY(storage::get_conversation_messages(*db, id)), storage::message_json);
      },
      storage_param(), arg<std::string>("conversationId"));
  r.add(
      "list_mentions", Exec::pool,
      [](Db db, std::optional<int64_t> limit) -> Result<ordered_json> {
        return rows_json(TRY(storage::list_mentions(*db, list_limit(limit))), storage::mention_json);
      },
      storage_param(), arg<std::optional<int64_t>>("limit"));
  r.add(
      "list_conversations", Exec::pool,
      [](Db db, std::optional<int64_t> limit) -> Result<ordered_json> {
        return rows_json(TRY(storage::list_conversations(*db, list_limit(limit))), storage::conversation_json);
      },
      storage_param(), arg<std::optional<int64_t>>("limit"));
  r.add(
      "list_events", Exec::pool, [](Db db) { return rows_json(storage::list_events(*db, kEventListLimit), storage::event_json); },
      storage_param());
  r.add(
      "reopen_task", Exec::pool, [](shell::App* app, Db db, std::string id) { reopen_task_body(*app, *db, id); },
      app_param(), storage_param(), arg<std::string>("id"));
  r.add(
      "snooze_task", Exec::pool,
      [](shell::App* app, Db db, std::string id, int64_t until) { snooze_task_by_voice(*app, *db, id, until); },
      app_param(), storage_param(), arg<std::string>("id"), arg<int64_t>("untilTs"));
  r.add(
      "mark_task_done", Exec::pool, [](shell::App* app, Db db, std::string id) { mark_task_done(*app, *db, id); },
      app_param(), storage_param(), arg<std::string>("id"));
  r.add(
      "show_notice", Exec::main,
      [](shell::App* app, std::string title, std::string text) { show_notice(*app, title, text); }, app_param(),
      arg<std::string>("title"), arg<std::string>("text"));
  r.add(
      "try_task_summary", Exec::pool,
      [](Db db, std::string question) -> nlohmann::ordered_json {
        auto summary = task_summary_for_voice(*db, question);
        return summary ? task_summary_json(*summary) : nlohmann::ordered_json(nullptr);
      },
      storage_param(), arg<std::string>("question"));
  r.add(
      "list_mail_items", Exec::pool,
      [](Db db, std::vector<std::string> states) -> Result<nlohmann::ordered_json> {
        auto items = TRY(storage::list_mail_items(*db, states));
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : items) out.push_back(storage::mail_item_json(item));
        return out;
      },
      storage_param(), arg<std::vector<std::string>>("states"));
  r.add(
      "keep_mail_item", Exec::pool, [](shell::App* app, Db db, std::string id) { keep_mail_item_body(*app, *db, id); },
      app_param(), storage_param(), arg<std::string>("id"));
  r.add(
      "dismiss_mail_item", Exec::pool,
      [](shell::App* app, Db db, std::string id) { dismiss_mail_item_inner(*app, *db, id); }, app_param(),
      storage_param(), arg<std::string>("id"));
  r.add(
      "promote_mail_item", Exec::pool,
      [](shell::App* app, Db db, std::string id) -> nlohmann::ordered_json {
        auto task = promote_mail_item(*app, *db, id);
        return task ? tasks::task_json(*task) : nlohmann::ordered_json(nullptr);
      },
      app_param(), storage_param(), arg<std::string>("id"));
}

}  // namespace commands
