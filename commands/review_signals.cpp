// Review answers and the agent view of the main window.
#include "commands/review_signals.h"

#include <ctime>

#include <fmt/format.h>

#include "commands/dev_export.h"
#include "core/shell_services.h"
#include "core/clock.h"
#include "core/text.h"
#include "commands/registry.h"
#include "core/app.h"
#include "core/log.h"
#include "core/notch.h"
#include "loops/resolution_audit.h"
#include "loops/tasks.h"
#include "loops/tasks_inner.h"
#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace commands {

namespace {

// Closes the signal's loop on its evidence; whether a loop was closed.
bool close_on_evidence(const storage::Storage& db, const storage::ReviewSignal& s) {
  return storage::mark_task_auto_completed(db, s.task_id, s.evidence.value_or(""),
                                           s.reasoning ? std::optional<std::string_view>(*s.reasoning)
                                                       : std::nullopt);
}

void banner_done(shell::App& app, std::string_view description) {
  notch::notify(tasks::emitter(app), "task", "Nimbo noticed a task", fmt::format("Done: {}", description));
}

}  // namespace

void mark_review_signal_reviewed_inner(const storage::Storage& db, shell::App& app, std::string_view id,
                                       std::optional<bool> confirmed) {
  auto signal = storage::get_review_signal(db, id);
  if (signal && signal->kind == "document_finished_proposed") {
    if (confirmed == false) {
      storage::progress_not_yet(db, signal->task_id);
    } else if (confirmed == true && close_on_evidence(db, *signal)) {
      storage::mark_usage(db, "looks_finished_confirmed");
      storage::progress_mark_done(db, signal->task_id);
      vlog::info("progress", "confirmed by review: {} -- {}", vlog::content(signal->description),
                 vlog::content(signal->evidence.value_or("")));
      banner_done(app, signal->description);
      (void)app.emit("tasks-changed");
    }
  } else if (signal && confirmed == true) {
    if (signal->kind == "disputed_resolution") {
      auto task = storage::get_task(db, signal->task_id);
      if (task && task->status == "done") {
        storage::reopen_task(db, signal->task_id);
        vlog::info("review", "reopened on review: {}", vlog::content(task->description));
        (void)app.emit("tasks-changed");
      }
    } else if (signal->kind == "situation_done_proposed") {
      if (close_on_evidence(db, *signal)) {
        vlog::info("situation", "confirmed by review: {} -- {}", vlog::content(signal->description),
                   vlog::content(signal->evidence.value_or("")));
        (void)app.emit("tasks-changed");
      }
    } else if (signal->kind == "cross_app_resolution_proposed") {
      if (close_on_evidence(db, *signal)) {
        vlog::info("resolution", "(cross-app) confirmed by review: {} -- {}", vlog::content(signal->description),
                   vlog::content(signal->evidence.value_or("")));
        banner_done(app, signal->description);
        (void)app.emit("tasks-changed");
        resolution::queue_audit(db, signal->task_id);
      }
    }
  }
  storage::mark_review_signal_reviewed(db, id, confirmed);
}

void open_agent_in_main(shell::App& app, std::string_view agent_id) {
  shell::request_open_main_window(app);
  (void)app.emit("navigate", "today");
  (void)app.emit("open-agent", std::string(agent_id));
}

Result<LoopFileEntry> add_to_loop_file(const storage::Storage& db, std::string_view id) {
  const time_t now = static_cast<time_t>(vclock::get().now_ms() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  char key[32] = {};
  char label[64] = {};
  std::strftime(key, sizeof key, "%Y-%m-%d", &local);
  std::strftime(label, sizeof label, "%-d %B %Y", &local);
  auto file = TRY(dev_export::add_one(db, id, key, label));
  const std::string shown = text::sanitize_utf8(file.path.string());
  vlog::info("dev-export", "{} now holds {} task(s)", shown, file.count);
  return LoopFileEntry{shown, std::move(file.text), file.count};
}

void register_review_commands(Registry& r) {
  r.add(
      "list_review_signals", Exec::pool,
      [](std::shared_ptr<storage::Storage> db, bool include_reviewed) -> Result<nlohmann::ordered_json> {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& s : TRY(storage::list_review_signals(*db, include_reviewed)))
          out.push_back(nlohmann::ordered_json::parse(storage::review_signal_json(s)));
        return out;
      },
      state_param<storage::Storage>("storage"), arg<bool>("includeReviewed"));
  r.add(
      "mark_review_signal_reviewed", Exec::blocking,
      [](shell::App* app, std::shared_ptr<storage::Storage> db, std::string id, std::optional<bool> confirmed) {
        // The page's list refreshes on the event only when the answer went through.
        try {
          mark_review_signal_reviewed_inner(*db, *app, id, confirmed);
          (void)app->emit("review-changed");
        } catch (const std::exception& e) {
          vlog::info("review", "answer not recorded: {}", e.what());
        }
      },
      app_param(), state_param<storage::Storage>("storage"), arg<std::string>("id"),
      arg<std::optional<bool>>("confirmed"));
  r.add(
      "open_agent_in_main", Exec::pool,
      [](shell::App* app, std::string agent_id) { open_agent_in_main(*app, agent_id); }, app_param(),
      arg<std::string>("agentId"));
  r.add(
      "send_task_to_agent", Exec::blocking,
      [](std::shared_ptr<storage::Storage> db, std::string id) -> Result<nlohmann::ordered_json> {
        auto entry = TRY(add_to_loop_file(*db, id));
        return nlohmann::ordered_json{{"path", entry.path}, {"body", entry.body}, {"count", entry.count}};
      },
      state_param<storage::Storage>("storage"), arg<std::string>("id"));
  // Neither export is part of this system.
  r.add(
      "export_training_data", Exec::blocking,
      []() -> Result<nlohmann::ordered_json> { return fail("the training export exists in the staging build only"); });
  r.add(
      "export_replay_prompts", Exec::blocking,
      []() -> Result<nlohmann::ordered_json> { return fail("the replay export exists in the staging build only"); });
}

}  // namespace commands
