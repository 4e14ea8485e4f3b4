// The Settings page's switches and figures, and the onboarding's last
// steps. Settings are read strictly: a switch is on only for "true".
#include "commands/settings_commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "commands/setting_pair.h"
#include "commands/tour_say.h"
#include "core/clock.h"
#include "core/text.h"
#include "models/backend.h"
#include "models/usage.h"
#include "platform/permissions.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/meetings/meetings.h"
#include "storage/research/research.h"
#include "storage/storage.h"

namespace commands {

namespace {

using StoragePtr = std::shared_ptr<storage::Storage>;
using jsonx::ordered_json;

constexpr int64_t kMaxLeadMinutes = 1440;
constexpr int64_t kSeedLimit = 1'000'000;

struct Switch {
  const char* key;
  bool fallback;
};

// The capture switches, each with its getter and setter named after it.
constexpr Switch kSwitches[] = {
    {"auto_purge_enabled", false},
    {"event_driven_capture_enabled", true},
    {"background_capture_enabled", true},
    {"notification_capture_enabled", true},
    {"record_leisure", true},
};

void add_int_setting(Registry& r, const char* key, int64_t fallback, int64_t (*stored)(int64_t), const char* arg_key) {
  const std::string name(key);
  r.add(
      "set_" + name, Exec::pool, [name, stored](StoragePtr db, int64_t v) { db->set_int_setting(name, stored(v)); },
      state_param<storage::Storage>("storage"), arg<int64_t>(arg_key));
  r.add(
      "get_" + name, Exec::pool, [name, fallback](StoragePtr db) { return db->get_int_setting(name, fallback); },
      state_param<storage::Storage>("storage"));
}

}  // namespace

int64_t meeting_briefs_unseen_body(const storage::Storage& db) {
  std::vector<std::string> ids;
  for (const auto& m : storage::upcoming_meeting_tasks(db)) ids.push_back(m.task.id);
  return storage::unseen_meeting_briefs(db, ids);
}

ordered_json agent_unread_body(const storage::Storage& db, const std::vector<std::string>& ids) {
  ordered_json out = ordered_json::object();
  for (const auto& id : ids) {
    if (out.contains(id)) continue;
    auto mark = db.get_string_setting(fmt::format("agent_event_unread_{}", id));
    if (mark && !mark->empty()) out[id] = *mark;
  }
  return out;
}

std::optional<std::string> signed_in_as_body(const storage::Storage& db) {
  auto email = db.get_string_setting("proxy_session_email");
  if (!email || email->empty() || !backend::session_token()) return std::nullopt;
  return email;
}

ordered_json job_stats_json(const std::vector<storage::JobStat>& stats) {
  ordered_json out = ordered_json::array();
  for (const auto& s : stats)
    out.push_back({{"kind", s.kind}, {"status", s.status}, {"count", s.count},
                   {"oldest_created_at", jsonx::or_null(s.oldest_created_at)}});
  return out;
}

std::string seed_recent_embeddings_body(const storage::Storage& db, std::optional<int64_t> days_arg) {
  const int64_t days = days_arg.value_or(7);
  const auto ids = storage::events_needing_embedding(db, days, kSeedLimit, vclock::get().now_ms());
  if (ids.empty()) return fmt::format("Nothing to do -- the last {} days are already indexed.", days);
  // One job per call, so other work can take the connection in between.
  for (int64_t id : ids) storage::enqueue_job(db, "embed_event", nlohmann::json{{"event_id", id}});
  return fmt::format("Queued {} event(s) from the last {} days.", ids.size(), days);
}

void set_first_run_complete_body(const storage::Storage& db) {
  // A failed write leaves the first run to finish next time; nothing to tell.
  try {
    auto mode = db.get_string_setting("meeting_helper_mode");
    if (!mode || text::trim(*mode).empty()) db.set_string_setting("meeting_helper_mode", "subtle");
    db.set_bool_setting("first_run_complete", true);
    db.set_string_setting("onboarding_step", "");
  } catch (const storage::StorageError&) {
  }
}

void register_settings_commands(Registry& r) {
  const auto storage = state_param<storage::Storage>("storage");
  for (const auto& s : kSwitches) {
    const std::string key = s.key;
    add_bool_setting_getter(r, "get_" + key, key, s.fallback);
    r.add(
        "set_" + key, Exec::pool, [key](StoragePtr db, bool on) { db->set_bool_setting(key, on); }, storage,
        arg<bool>("on"));
  }
  add_int_setting(
      r, "reminder_lead_minutes", 15, [](int64_t v) { return std::clamp<int64_t>(v, 0, kMaxLeadMinutes); },
      "minutes");
  add_int_setting(r, "retention_days", 14, [](int64_t v) { return std::max<int64_t>(v, 1); }, "days");

  r.add("meeting_briefs_unseen", Exec::pool, [](StoragePtr db) { return meeting_briefs_unseen_body(*db); }, storage);
  r.add(
      "meeting_brief_for", Exec::pool,
      [](StoragePtr db, std::string task_id) -> ordered_json {
        auto brief = storage::meeting_brief_kept(*db, task_id);
        return brief ? storage::meeting_brief_json(*brief) : ordered_json(nullptr);
      },
      storage, arg<std::string>("taskId"));
  r.add(
      "agent_unread", Exec::pool,
      [](StoragePtr db, std::vector<std::string> ids) { return agent_unread_body(*db, ids); }, storage,
      arg<std::vector<std::string>>("ids"));
  r.add(
      "signed_in_as", Exec::pool, [](StoragePtr db) { return jsonx::or_null(signed_in_as_body(*db)); }, storage);
  r.add("failed_job_count", Exec::pool, [](StoragePtr db) { return storage::failed_job_count(*db); }, storage);
  r.add(
      "get_pipeline_stats", Exec::pool, [](StoragePtr db) { return job_stats_json(storage::job_stats(*db)); },
      storage);
  r.add(
      "seed_recent_embeddings", Exec::pool,
      [](StoragePtr db, std::optional<int64_t> days) { return seed_recent_embeddings_body(*db, days); }, storage,
      arg<std::optional<int64_t>>("days"));
  r.add("reasoning_trouble", Exec::pool, [] { return jsonx::or_null(usage::reasoning_trouble()); });
  r.add("get_last_reasoning_backend", Exec::pool, [] {
    auto last = usage::last_reasoning_backend();
    return last ? usage::to_json(*last) : ordered_json(nullptr);
  });
  r.add("get_model_usage", Exec::pool, [](StoragePtr db) { return usage::to_json(usage::summarize(*db)); }, storage);
  r.add(
      "set_user_name", Exec::pool, [](StoragePtr db, std::string name) { return notch::set_user_name(*db, name); },
      storage, arg<std::string>("name"));
  r.add("get_user_name", Exec::pool, [](StoragePtr db) { return notch::user_first_name(*db); }, storage);

  r.add("tour_say", Exec::main, [](std::string text) { return tour_lines::say(tour_lines::live_inputs(), text); },
        arg<std::string>("text"));
  r.add("tour_closed", Exec::main, [] { tour_lines::closed(); });
  r.add(
      "set_first_run_complete", Exec::main, [](StoragePtr db) { set_first_run_complete_body(*db); }, storage);
  r.add("request_accessibility", Exec::main, [] { return permissions::switch_on_accessibility(); });
}

}  // namespace commands
