#include "commands/privacy.h"

#include <algorithm>
#include <array>

#include "capture/capture.h"
#include "capture/screen_look.h"
#include "capture/reading.h"
#include "commands/registry.h"
#include "commands/setting_pair.h"
#include "core/accounts.h"
#include "core/app.h"
#include "core/app_names.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/person_names.h"
#include "core/text.h"
#include "memory/vector_store.h"
#include "platform/desktop_entries.h"
#include "storage/events/events.h"
#include "storage/privacy/privacy.h"
#include "storage/sessions/sessions.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace commands {

namespace {

using jsonx::ordered_json;

constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kRecentOutsideMs = 1'800'000;

// An app of the fixed table, by canonical name. Its desktop entry here may
// carry any name the app-name table gives it (entry id, program or WM
// class); apps with no Linux twin are never found installed.
struct TableApp {
  std::string_view name;
  bool browser;
};

// Messaging and work apps first, then browsers, in the order the pages show
// them. The Zoom client goes by the name its process has on the Mac.
const std::array<TableApp, 24> kTable = {{
    {"WhatsApp", false},        {"Messages", false},           {"Slack", false},
    {"Mail", false},            {"Microsoft Teams", false},    {"Telegram", false},
    {"Discord", false},         {"Notion", false},             {"zoom.us", false},
    {"Microsoft Outlook", false}, {"Linear", false},           {"Figma", false},
    {"Google Chrome", true},    {"Safari", true},              {"Arc", true},
    {"Firefox", true},          {"Brave Browser", true},       {"Microsoft Edge", true},
    {"Chromium", true},         {"Vivaldi", true},             {"Opera", true},
    {"Google Chrome Beta", true}, {"Google Chrome Canary", true}, {"Zen", true},
}};

bool installed(const TableApp& a, const std::vector<desktop_entries::Entry>& entries) {
  const auto names = app_names::names_of(a.name);
  if (names.size() < 2) return false;
  for (const auto& e : entries)
    for (auto n : names)
      if (text::ascii_iequal(e.id, n) || text::ascii_iequal(e.exec, n) || text::ascii_iequal(e.wm_class, n))
        return true;
  return false;
}

bool in_list(const std::vector<std::string>& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& e) { return text::ascii_iequal(e, name); });
}

bool is_screen_name(std::string_view s) {
  return !s.empty() && s.size() <= 24 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

ordered_json source_of(const storage::Event& e) {
  auto sources = storage::AnswerSource::from_events({e}, 1);
  return sources.empty() ? ordered_json(nullptr) : storage::answer_source_json(sources.front());
}

}  // namespace

// The guard's changes go to the windows and, when there is one, to the
// database.
guard::Effects guard_effects(shell::App& app, const storage::Storage* db) {
  // The guard's records ("guard-state", its notch notice) keep their key order.
  auto emit = [&app](std::string_view event, const std::string& payload) { (void)app.emit_text(event, payload); };
  if (db) return guard::storage_effects(*db, emit);
  guard::Effects fx;
  fx.emit = emit;
  return fx;
}

// The newest of the latest captures when it is not one of our own windows
// and at most half an hour old.
std::optional<storage::Event> latest_outside_event(const storage::Storage& db, int64_t now) {
  std::vector<storage::Event> events;
  try {
    events = storage::list_events(db, 12);
  } catch (const std::exception& e) {
    vlog::info("capture", "recent captures could not be read: {}", e.what());
    return std::nullopt;
  }
  const auto excluded = storage::excluded_apps(db);
  for (auto& e : events) {
    if (capture::is_own_app_name(e.app_name)) continue;
    if (e.bundle_id && e.bundle_id->starts_with("ai.quillet")) continue;
    // What an app captured before the user made it private is never
    // offered for the screen either.
    if (std::any_of(excluded.begin(), excluded.end(), [&](const std::string& x) { return app_names::is(e.app_name, x); }))
      continue;
    if (now - e.ts_utc > kRecentOutsideMs) return std::nullopt;
    // Asked with the screen, the model is told which page this was.
    e.page_url = storage::event_page_url(db, e.id);
    return std::move(e);
  }
  return std::nullopt;
}

std::vector<KnownApp> known_apps_body(const storage::Storage& db) {
  const auto entries = desktop_entries::list();
  const auto excluded = storage::excluded_apps(db);
  std::vector<KnownApp> out;
  for (const auto& a : kTable)
    if (installed(a, entries)) out.push_back({std::string(a.name), in_list(excluded, a.name), a.browser});
  return out;
}

ordered_json known_apps_json(const std::vector<KnownApp>& apps) {
  ordered_json out = ordered_json::array();
  for (const auto& a : apps) out.push_back(ordered_json{{"name", a.name}, {"excluded", a.excluded}, {"browser", a.browser}});
  return out;
}

void set_observation_state_body(shell::App& app, const storage::Storage& db, capture::CaptureEngine& capture,
                                bool on) {
  vlog::info("storage", "set_observation_state({}) -- writing to {}", on,
             (accounts::data_dir() / "vellory.db").string());
  db.set_bool_setting("observation_on", on);
  if (on) {
    capture.start(app);
    return;
  }
  capture.running()->store(false);
  if (auto g = app.state<guard::PrivacyGuard>()) (*g)->switch_off(guard_effects(app, &db));
}

void set_app_excluded_body(const storage::Storage& db, const std::string& app_name, bool excluded) {
  // Compared and stored trimmed, so that excluding " Notion " twice keeps one
  // entry and including it again with the same text takes it out.
  const std::string name = text::trim(app_name);
  std::vector<std::string> list = person_names::without_name(storage::excluded_apps(db), name);
  if (excluded) list.push_back(name);
  vlog::info("capture", "{} is now {}", app_name, excluded ? "excluded" : "observed");
  storage::set_excluded_apps(db, list);
  auto since = storage::excluded_since(db);
  since.erase(name);
  if (excluded) since[name] = vclock::get().now_ms();
  storage::set_excluded_since(db, since);
}

ordered_json get_capture_sources_body(const storage::Storage& db) {
  const auto excluded = storage::excluded_apps(db);
  ordered_json since = ordered_json::object();
  for (const auto& [name, at] : storage::excluded_since(db)) since[name] = at;
  ordered_json apps = ordered_json::array();
  for (const auto& a : storage::capture_share_by_app(db, 15)) {
    apps.push_back(ordered_json{{"app_name", a.app_name},
                                {"events", a.count},
                                {"share_percent", a.share},
                                {"excluded", in_list(excluded, a.app_name)}});
  }
  return ordered_json{{"excluded", excluded}, {"excluded_since", std::move(since)}, {"apps", std::move(apps)}};
}

ordered_json protected_report_body(const storage::Storage& db, std::optional<int64_t> days) {
  const int64_t window_days = days ? std::clamp<int64_t>(*days, 1, 90) : 7;
  const int64_t since = vclock::get().now_ms() - window_days * kDayMs;
  ordered_json kinds = ordered_json::array();
  for (const auto& g : storage::redaction_summary(db, since))
    kinds.push_back(
        ordered_json{{"label", g.label}, {"count", g.count}, {"last_at", g.last_at}, {"app_count", g.app_count}});
  ordered_json recent = ordered_json::array();
  for (const auto& r : storage::recent_redactions(db, 40))
    recent.push_back(ordered_json{{"label", r.label}, {"app_name", r.app_name}, {"created_at", r.created_at}});
  ordered_json blind = ordered_json::array();
  try {
    blind = storage::blind_events_json(storage::list_blind_events(db, 20));
  } catch (const std::exception& e) {
    // The report still shows the rest.
    vlog::info("capture", "blind events could not be read: {}", e.what());
  }
  const int64_t in_window = storage::count_events_since(db, since);
  return ordered_json{{"kinds", std::move(kinds)},
                      {"recent", std::move(recent)},
                      {"blind_events", std::move(blind)},
                      {"events_in_window", in_window},
                      {"since", since}};
}

int64_t purge_events_now_body(const storage::Storage& db, const vector_store::VectorStore& vectors) {
  const auto ids = storage::purge_events_older_than(db, storage::retention_age_ms(db));
  if (!ids.empty()) vectors.delete_ids(ids);
  db.set_int_setting("last_purge_ts", vclock::get().now_ms());
  return static_cast<int64_t>(ids.size());
}

void record_screen_view_body(const storage::Storage& db, std::string_view screen) {
  if (is_screen_name(screen)) storage::mark_usage(db, fmt::format("screen:{}", screen));
}

ordered_json screen_now_body(const storage::Storage& db) {
  const int64_t now = vclock::get().now_ms();
  auto w = screen_look::window_of_app();
  auto in_front = [&] {
    storage::Event e;
    e.ts_utc = now;
    e.app_name = w->owner_name;
    if (!text::trim(w->title).empty()) e.window_title = w->title;
    e.source_type = "screen";
    return source_of(e);
  };
  // An app the user keeps private is what is in front, and nothing else is
  // looked at in its place: the page says so, without its window's title.
  if (w && screen_look::private_app_reason(*w)) {
    ordered_json source = in_front();
    if (source.is_object()) {
      source["title"] = nullptr;
      source["private"] = true;
    }
    return source;
  }
  if (w && !screen_look::sensitive_window_reason(*w)) return in_front();
  if (auto e = latest_outside_event(db, now)) return source_of(*e);
  return nullptr;
}

void register_privacy(Registry& r) {
  using Storage = storage::Storage;
  auto storage = [] { return state_param<Storage>("storage"); };
  auto guard = [] { return state_param<guard::PrivacyGuard>("guard"); };

  r.add(
      "blind_now", Exec::pool,
      [](shell::App* app, std::shared_ptr<guard::PrivacyGuard> g, std::shared_ptr<Storage> db) {
        g->blind_now(guard_effects(*app, db.get()));
      },
      app_param(), guard(), storage());
  r.add(
      "pause_observation", Exec::pool,
      [](shell::App* app, std::shared_ptr<guard::PrivacyGuard> g) {
        // The pause's usage mark goes to the database, which is not one of
        // this command's parameters.
        auto db = app->registry().try_state<Storage>();
        g->pause(guard_effects(*app, db.get()));
      },
      app_param(), guard());
  r.add(
      "get_guard_state", Exec::pool,
      [](std::shared_ptr<guard::PrivacyGuard> g) { return std::string(guard::state_name(g->state())); }, guard());
  r.add(
      "set_observation_state", Exec::pool,
      [](shell::App* app, std::shared_ptr<Storage> db, std::shared_ptr<capture::CaptureEngine> c, bool on) {
        set_observation_state_body(*app, *db, *c, on);
      },
      app_param(), storage(), state_param<capture::CaptureEngine>("capture"), arg<bool>("on"));
  add_bool_setting_getter(r, "get_observation_state", "observation_on", true);
  add_bool_setting_pair(r, "get_observe_only_listed", "set_observe_only_listed", "observe_only_listed", false,
                        [](shell::App&, Storage&, bool on) {
                          vlog::info("capture", "observe only the listed apps: {}", on);
                        });
  r.add(
      "set_app_excluded", Exec::pool,
      [](std::shared_ptr<Storage> db, std::string name, bool excluded) { set_app_excluded_body(*db, name, excluded); },
      storage(), arg<std::string>("appName"), arg<bool>("excluded"));
  r.add(
      "get_capture_sources", Exec::pool, [](std::shared_ptr<Storage> db) { return get_capture_sources_body(*db); },
      storage());
  r.add(
      "known_apps", Exec::pool, [](std::shared_ptr<Storage> db) { return known_apps_json(known_apps_body(*db)); },
      storage());
  r.add(
      "protected_report", Exec::pool,
      [](std::shared_ptr<Storage> db, std::optional<int64_t> days) { return protected_report_body(*db, days); },
      storage(), arg<std::optional<int64_t>>("days"));
  r.add(
      "purge_events_now", Exec::pool,
      [](std::shared_ptr<Storage> db, std::shared_ptr<vector_store::VectorStore> vectors) {
        return purge_events_now_body(*db, *vectors);
      },
      storage(), state_param<vector_store::VectorStore>("vectors"));
  r.add(
      "source_suggestions", Exec::pool,
      [](std::shared_ptr<Storage> db) {
        return storage::source_suggestions_json(storage::source_suggestions(*db, vclock::get().now_ms()));
      },
      storage());
  r.add(
      "record_screen_view", Exec::pool,
      [](std::shared_ptr<Storage> db, std::string screen) { record_screen_view_body(*db, screen); }, storage(),
      arg<std::string>("screen"));
  r.add(
      "screen_now", Exec::pool, [](std::shared_ptr<Storage> db) { return screen_now_body(*db); }, storage());
}

}  // namespace commands
