#include "commands/overnight.h"

#include "commands/registry.h"
#include "commands/review_signals.h"
#include "review/dream.h"
#include "review/watches.h"
#include "storage/storage.h"
#include "writing/edits_clips.h"

namespace commands {

namespace {
using ordered_json = nlohmann::ordered_json;
using Db = std::shared_ptr<storage::Storage>;

template <class T>
ordered_json array_of(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}
}  // namespace

void register_overnight(Registry& r) {
  auto storage = state_param<storage::Storage>("storage");
  r.add(
      "dream_settings_get", Exec::pool, [](Db db) { return dream::to_json(dream::load_settings(*db)); }, storage);
  r.add(
      "dream_settings_set", Exec::pool,
      [](Db db, dream::DreamSettings settings) { return dream::to_json(dream::save_settings(*db, settings)); },
      storage, arg<dream::DreamSettings>("settings"));
  r.add(
      "dream_report", Exec::pool, [](shell::App* app) { return dream::to_json(dream::report_view(*app)); },
      app_param());
  r.add(
      "dream_history", Exec::pool,
      [](Db db) {
        ordered_json out = ordered_json::array();
        for (const auto& report : dream::history(*db)) out.push_back(dream::to_json(report));
        return out;
      },
      storage);
  r.add(
      "dream_mark_seen", Exec::pool,
      [](Db db) { dream::update_report(*db, [](dream::Report& r) { r.seen = true; }); },
      storage);
  r.add(
      "dream_dismiss", Exec::pool, [](Db db, std::string task_id) { dream::dismiss(*db, task_id); }, storage,
      arg<std::string>("taskId"));
  r.add(
      "dream_run_now", Exec::main, [](shell::App* app) { return dream::start_pass(*app, false); }, app_param());
  r.add(
      "dream_loop_verdict", Exec::blocking,
      [](shell::App* app, std::string task_id) -> Result<ordered_json> {
        auto db = app->state_or_fatal<storage::Storage>();
        return dream::to_json(TRY(dream::loop_verdict(*db, task_id)));
      },
      app_param(), arg<std::string>("taskId"));
  r.add(
      "dream_make_agent_for", Exec::blocking,
      [](shell::App* app, std::string task_id) { return dream::make_agent_for(*app, task_id); }, app_param(),
      arg<std::string>("taskId"));
  r.add(
      "dream_start", Exec::blocking,
      [](shell::App* app, std::string text, std::string kind) { return dream::start_job(*app, text, kind); },
      app_param(), arg<std::string>("text"), arg<std::string>("kind"));
  r.add(
      "reveal_edits_clips", Exec::blocking, [] { edits::reveal_clips(); });
  r.add(
      "list_watches", Exec::pool, [](Db db) { return array_of(watches::list(*db)); }, storage);
  r.add(
      "watch_card", Exec::pool, [](Db db) { return array_of(watches::card(*db)); }, storage);
  r.add(
      "watch_card_dismiss", Exec::pool, [](Db db) { db->set_string_setting("watches_card", "[]"); }, storage);
  r.add(
      "add_watch", Exec::blocking,
      [](shell::App* app, std::string url, std::string read) -> Result<ordered_json> {
        return array_of(TRY(watches::add_watch(*app, url, read)));
      },
      app_param(), arg<std::string>("url"), arg<std::string>("read"));
  r.add(
      "decline_watch", Exec::blocking,
      [](shell::App* app, std::string id) { return array_of(watches::decline_watch(*app, id)); }, app_param(),
      arg<std::string>("id"));
  r.add(
      "set_watch_enabled", Exec::blocking,
      [](shell::App* app, std::string id, bool on) { return array_of(watches::set_watch_enabled(*app, id, on)); },
      app_param(), arg<std::string>("id"), arg<bool>("on"));
  r.add(
      "watch_signin", Exec::blocking,
      [](shell::App* app, std::string id) -> Result<void> {
        auto agent = TRY(watches::watch_signin(*app, id));
        open_agent_in_main(*app, agent);
        return {};
      },
      app_param(), arg<std::string>("id"));
}

}  // namespace commands
