#include "app/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/accounts.h"
#include "app/handoff.h"
#include "app/housekeeping.h"
#include "app/shell_services.h"
#include "app/shortcuts.h"
#include "app/startup_mark.h"
#include "capture/capture.h"
#include "capture/debug_dump.h"
#include "capture/window_spots.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/guard.h"
#include "core/json.h"
#include "core/log.h"
#include "meetings/shared_state.h"
#include "storage/storage.h"

namespace shell {

namespace {

std::string setting(const storage::Storage& s, std::string_view key, std::string_view fallback) {
  auto v = s.get_string_setting(key);
  return v ? *v : std::string(fallback);
}

// Starts a detached thread; a thread that cannot be made stops the program
// with `message`.
template <class F>
void spawn_thread(const char* name, const char* message, F&& body) {
  try {
    std::thread([name, body = std::forward<F>(body)]() mutable {
      if (name) pthread_setname_np(pthread_self(), name);
      try {
        body();
      } catch (const std::exception& e) {
        vlog::info("startup", "{} failed: {}", name ? name : "a setup thread", e.what());
      }
    }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal(message);
  }
}

std::atomic<bool> g_cross_app{true};
std::atomic<bool> g_people_context{true};
std::atomic<bool> g_tap_cmd_opt{true};
std::atomic<bool> g_tap_asks{true};
std::atomic<bool> g_quick_ask_space{false};

}  // namespace

void accept_handoff(const storage::Storage& storage) {
  auto h = accounts::take_handoff();
  if (!h) return;
  storage.set_string_setting("proxy_session_token", h->token);
  storage.set_string_setting("proxy_session_email", h->email);
  std::string given = h->given;
  auto trim = [](std::string s) {
    const char* ws = " \t\r\n";
    auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
  };
  if (!trim(given).empty() && trim(setting(storage, "user_name", "")).empty()) {
    // TODO(notch): notch::set_user_name(given) once the notch lands; its
    // error is ignored. Until then the name is kept as the setting it writes.
    try {
      storage.set_string_setting("user_name", trim(given));
    } catch (const std::exception&) {
    }
  }
  vlog::info("accounts", "signed in as {} in its own data folder", h->email);
}

void run_early_steps(App& app, std::shared_ptr<storage::Storage> storage) {
  // 8: TODO(accounts): accounts::claim_first_folder(proxy_session_email).
  (void)storage->get_string_setting("proxy_session_email");
  // 9: TODO(storage): Storage::close_orphaned_meeting_notes().
  // 10: the remembered panel positions.
  window_spots::load_all(*storage);
  // 11: the four state objects of the start, in this order; a second
  // registration of a type stops the start.
  auto& reg = app.registry();
  reg.manage_once(std::move(storage));
  reg.manage_once(std::make_shared<capture::CaptureEngine>());
  reg.manage_once(std::make_shared<guard::PrivacyGuard>());
  reg.manage_once(std::make_shared<speech::VoiceListener>());
}

// The database file's folder is watched; when it is really gone the
// program starts over with a fresh one. A passing permission or I/O error
// is not taken for a deletion.
void watch_data_folder(App& app, std::chrono::milliseconds every) {
  const auto path = accounts::data_dir() / "vellory.db";
  for (;;) {
    std::this_thread::sleep_for(every);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) continue;
    if (errno != ENOENT) continue;
    vlog::raw("[app] the data folder was deleted -- restarting fresh");
    app.request_restart();
    return;
  }
}

namespace {

struct PanelDef {
  const char* label;
  const char* page;
  const char* title;
  int w, h;
  bool keys;
  const char* fail_message;
};

constexpr PanelDef kPanels[] = {
    {"overlay", "overlay.html", "Nimbo", 460, 70, false, "failed to build the voice overlay window"},
    {"popover", "popover.html", "Nimbo Inbox", 360, 480, true, "failed to build the popover window"},
    {"quickask", "quickask.html", "Ask Nimbo", 680, 480, true, "failed to build the quick ask window"},
    {"sticky", "sticky.html", "Nimbo's plan", 340, 540, false, "failed to build the sticky window"},
    {"card", "card.html", "Nimbo", 420, 260, true, "failed to build the helper card window"},
    {"look", "look.html", "Nimbo look", 1440, 900, false, "failed to build the look window"},
    {"notch", "notch.html", "Nimbo status", 200, 60, false, "failed to build the notch status window"},
};

}  // namespace

void build_panels(App& app) {
  // One cache key for all seven, so no view shows a page of an earlier run.
  const int64_t v = vclock::get().now_ms();
  for (const auto& p : kPanels) {
    WindowSpec spec{.label = p.label,
                    .page = fmt::format("{}?v={}", p.page, v),
                    .title = p.title,
                    .width = p.w,
                    .height = p.h,
                    .visible = false,
                    .decorated = false,
                    .transparent = true,
                    .always_on_top = true,
                    .accepts_keys = p.keys};
    if (!app.create_window(spec)) vfatal::fatal(p.fail_message);
  }
}

void run_setup(App& app) {
  auto storage_r = app.state<storage::Storage>();
  if (!storage_r) vfatal::fatal(storage_r.error());
  auto storage = *storage_r;
  const auto& db = *storage;

  // 1
  startup_mark("setup begins (the window cannot paint until it ends)");
  // 2: TODO(voice): listen on "deep-link://new-url" with on_deep_link.
  // 3: the tray menu is built with the shell (nimbo-open, nimbo-notes,
  // nimbo-quit); a headless run has none and says nothing.
  // 4
  spawn_thread(nullptr, "failed to spawn thread", [&app] { watch_data_folder(app, std::chrono::seconds(5)); });
  // 5
  const char* eco = std::getenv("NIMBO_ECONOMY");
  if (eco && std::string_view(eco) == "1")
    vlog::raw("[reasoning] model routing: ECONOMY -- every purpose one model down; judge on nano");
  else
    vlog::raw(
        "[reasoning] model routing: full -- identical in every build; staging and production use the same models "
        "per purpose");
  // 6: TODO(core): typesafe::announce(judge_backend).
  (void)setting(db, "judge_backend", "off");
  // 7: TODO(notifications): notifications::init_sender().
  // 8
  std::string mode = setting(db, "reasoning_mode", "auto");
  if (mode != "auto" && mode != "cloud") {
    db.set_string_setting("reasoning_mode", "auto");
    vlog::info("reasoning", "saved mode {} has no backend -- switched to {}", mode, "auto");
    // TODO(storage): Storage::requeue_failed_jobs(now) and the "[jobs]
    // revived" line once the job rows land.
    mode = "auto";
  }
  vlog::info("reasoning", "startup mode: {}", mode);
  // 9: TODO(voice): the warm_voice thread (agent::prepare_fillers after 10 s).
  // 10: TODO(connectors): mcp_socket::start when mcp_enabled is "true".
  // 11: TODO(google, connectors, agents, relay, core): google_sync::start,
  // calendly::start, supermemory::start, agents/notifications remember the
  // handle, agent_browser::kill_strays, line::start, features::refresh.
  // 12: TODO(storage): Storage::backfill_training_splits.
  // 13
  g_cross_app = setting(db, "cross_app_resolution", "on") == "on";
  g_people_context = setting(db, "persona_context", "on") == "on";
  vlog::info("resolution", "startup: cross_app={}, people_context={}", g_cross_app ? "on" : "off",
             g_people_context ? "on" : "off");
  // 14
  std::string token = setting(db, "proxy_session_token", "");
  // TODO(models): backend::set_session_token(token) / clear.
  vlog::info("reasoning", "hosted backend: {}", token.empty() ? "false" : "true");
  if (!token.empty()) {
    spawn_thread("session-refresh", "failed to spawn the session refresh thread", [] {
      // TODO(account): signin::refresh(storage).
      startup_mark("session refreshed (background)");
    });
  }
  // 15: TODO(models): own service keys when own_keys_saved is "true".
  // 16
  if (!setting(db, "openai_api_key", "").empty()) {
    db.set_string_setting("openai_api_key", "");
    vlog::raw("[reasoning] cleared a leftover pre-Keychain key row");
  }
  if (!setting(db, "gemini_api_key", "").empty()) {
    db.set_string_setting("gemini_api_key", "");
    vlog::raw("[voice] cleared a leftover Gemini key");
  }
  // 17: TODO(memory, voice): persona::set_voice/set_local_voice/set_persona
  // and the "[voice] nimbo speaks with {}" line.
  // 18
  spawn_thread("startup-repairs", "failed to spawn the startup repairs thread", [] {
    // TODO(storage, loops): the repairs pass and the mention re-check.
  });
  // 19: the diagnosis dump is honoured only from the user's own private
  // log folder: a file in shared /tmp could be planted by anyone.
  if (auto target = capture::debug_dump_target()) {
    setenv("NIMBO_DEBUG_PREFILTER", "1", 1);
    spawn_thread(nullptr, "failed to spawn thread", [&app, name = *target] {
      std::this_thread::sleep_for(std::chrono::seconds(3));
      std::shared_ptr<ax::Accessibility> bus;
      if (auto engine = app.state<capture::CaptureEngine>()) bus = (*engine)->accessibility();
      if (!bus)
        if (auto opened = ax::open_bus()) bus = std::move(*opened);
      if (bus) capture::ax_debug_dump(*bus, name);
    });
  }
  // 20: TODO(voice): wake::supervise.
  // 21: TODO(memory): vector_store::VectorStore::open, the re-embedding
  // marks (one batched enqueue), registration and the two marks.
  // 22
  app.registry().manage(std::make_shared<meeting_audio::MeetingAudio>(meeting_audio::MeetingAudio::new_idle()));
  // 23-24: TODO(jobs, updates): jobs::JobWorker::start, updater::start.
  startup_mark("job worker started");
  // 25-26: TODO(meetings, notifications): meeting_helper::ensure_mode,
  // notifications::NotificationWatcher::start.
  // 27
  if (setting(db, "observation_on", "true") == "true") {
    if (auto c = app.state<capture::CaptureEngine>()) (*c)->start(app);
  }
  // 28: TODO(autostart): launch at login and the old login item.
  // 29-32: TODO(meetings, storage, jobs, memory, loops, review, agents): the
  // wake briefing, delayed integrity check, recurring model work, delayed
  // progress pass, check-ins, clips watch, cloud coding.
  // 33
  spawn_thread(nullptr, "failed to spawn thread", [&app] { housekeeping_loop(app); });
  // 34
  build_panels(app);
  // 35: TODO(meetings): notch::install_observers, share protection.
  // 36
  g_tap_cmd_opt = setting(db, "tap_cmd_opt", "true") == "true";
  vlog::info("chord", "tap ⌘⌥ is {}", g_tap_cmd_opt ? "on" : "off");
  // TODO(voice): apply_dictation_fn_mode(dictation_fn_mode) and the
  // custom dictation key.
  g_tap_asks = setting(db, "ask_key_mode", "tap_or_hold") != "hold";
  vlog::info("chord", "⌘⌥ tap {}", g_tap_asks ? "asks" : "does nothing (hold only)");
  if (auto r = app.register_shortcut("alt+space")) {
    g_quick_ask_space = true;
    vlog::raw("[hotkey] quick ask is on ⌥Space");
  } else {
    vlog::info("hotkey", "quick ask could not take ⌥Space ({}) -- another app holds it", r.error());
  }
  // 37
  startup_mark("setup ends");
}

ShortcutHandler on_global_shortcut(App&) {
  // TODO(hotkeys): the press and release handler of the overlay and helper
  // shortcuts.
  return [](const std::string&, bool) {};
}

void on_exit(App&) {
  // TODO(agents): agent_browser::shutdown().
}

}  // namespace shell
