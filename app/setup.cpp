#include "app/setup.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/post.hpp>

#include "agents/agent_record.h"
#include "agents/cloud_coding.h"
#include "agents/placeholders_startup.h"
#include "platform/autostart.h"
#include "app/guard_sweep.h"
#include "app/handoff.h"
#include "app/hotkeys.h"
#include "app/housekeeping.h"
#include "app/notify_plugin.h"
#include "app/overlay.h"
#include "commands/updater/updater.h"
#include "app/panels.h"
#include "agents/task_help.h"
#include "app/service_hooks.h"
#include "core/action_cards.h"
#include "app/setup_services.h"
#include "app/setup_threads.h"
#include "core/shell_services.h"
#include "app/shortcuts.h"
#include "core/startup_mark.h"
#include "app/wake_observer.h"
#include "assistant/memory_tools.h"
#include "capture/capture.h"
#include "capture/debug_dump.h"
#include "capture/screen_look.h"
#include "storage/privacy/privacy.h"
#include "look/look.h"
#include "capture/window_spots.h"
#include "commands/shared_pieces.h"
#include "voice/deep_link.h"
#include "voice/speech_words.h"
#include "commands/hotkeys.h"
#include "commands/hybrid_search.h"
#include "commands/memory_rows.h"
#include "assistant/mcp_socket.h"
#include "assistant/mcp_tools.h"
#include "connectors/supermemory.h"
#include "core/accounts.h"
#include "voice/speak_hosted.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/egress.h"
#include "core/fatal.h"
#include "core/guard.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/rt.h"
#include "google/calendly.h"
#include "jobs/dispatch.h"
#include "jobs/worker.h"
#include "loops/checkin.h"
#include "loops/tasks.h"
#include "storage/people/people.h"
#include "loops/same_person.h"
#include "meetings/meeting_audio.h"
#include "meetings/voice_listener.h"
#include "meetings/card_window.h"
#include "meetings/helper.h"
#include "meetings/notch_island.h"
#include "memory/memory_search.h"
#include "memory/profile.h"
#include "memory/portrait/portrait.h"
#include "memory/procedural/procedural.h"
#include "memory/persona.h"
#include "memory/vector_store.h"
#include "models/backend.h"
#include "models/features.h"
#include "models/typesafe.h"
#include "models/usage.h"
#include "relay/line.h"
#include "review/clips_watch.h"
#include "storage/egress/egress.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/meetings/meetings.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"
#include "storage/training/training.h"
#include "commands/ask_records.h"
#include "voice/modifier_chord.h"
#include "voice/wake.h"
#include "meetings/voice_out.h"
#include "voice/agent_settings.h"
#include "voice/voice_prompt.h"

namespace shell {

namespace {

// How long quit waits for look mode's threads.
constexpr int64_t kLookSettleMs = 5'000;

std::string setting(const storage::Storage& s, std::string_view key, std::string_view fallback) {
  auto v = s.get_string_setting(key);
  return v ? *v : std::string(fallback);
}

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
    try {
      (void)notch::set_user_name(storage, trim(given));
    } catch (const std::exception&) {
    }
  }
  vlog::info("accounts", "signed in as {} in its own data folder", h->email);
}

void run_early_steps(App& app, std::shared_ptr<storage::Storage> storage) {
  // 8
  accounts::claim_first(storage->get_string_setting("proxy_session_email").value_or(""));
  // 9
  storage::close_orphaned_meeting_notes(*storage);
  // 10: the remembered panel positions.
  window_spots::load_all(*storage);
  // 11: the four state objects of the start, in this order; a second
  // registration of a type stops the start.
  auto& reg = app.registry();
  reg.manage_once(std::move(storage));
  reg.manage_once(std::make_shared<capture::CaptureEngine>());
  reg.manage_once(std::make_shared<guard::PrivacyGuard>());
  speech::ListenerParts listener;
  listener.wake_heard = overlay::wake_heard;
  listener.wake_turn = overlay::wake_addressed;
  reg.manage_once(std::make_shared<speech::VoiceListener>(std::move(listener)));
}

namespace {

struct PanelDef {
  const char* label;
  const char* page;
  const char* title;
  int w, h;
  bool keys;
  const char* fail_message;
  bool own_process = false;
};

constexpr PanelDef kPanels[] = {
    {"overlay", "overlay.html", "Nimbo", 460, 70, false, "failed to build the voice overlay window"},
    {"popover", "popover.html", "Nimbo Inbox", 360, 480, true, "failed to build the popover window"},
    {"quickask", "quickask.html", "Ask Nimbo", 680, 480, true, "failed to build the quick ask window"},
    {"sticky", "sticky.html", "Nimbo's plan", 340, 540, false, "failed to build the sticky window"},
    {"card", "card.html", "Nimbo", 420, 260, true, "failed to build the helper card window"},
    {"look", "look.html", "Nimbo look", 1440, 900, false, "failed to build the look window", true},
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
                    .accepts_keys = p.keys,
                    .own_process = p.own_process};
    if (!app.create_window(spec)) vfatal::fatal(p.fail_message);
  }
  panels::convert_panels(app);
}

namespace {

// A step that may fail without stopping the start: its failure is one
// line and the sequence goes on. A fatal condition still stops the program.
template <class F>
void step(const char* what, F&& f) {
  try {
    f();
  } catch (const vfatal::Fatal&) {
    throw;
  } catch (const std::exception& e) {
    vlog::info("startup", "{} failed: {}", what, e.what());
  }
}

}  // namespace

// When the vector index is empty every event is marked for embedding again
// and the last week's are queued now. Its cost grows with the events, so it
// runs on its own thread once set-up has ended, and both the clearing of
// the marks and the queueing go in slices that let the lock go between
// them. The week is noted before the first mark is cleared: what an
// earlier run left unfinished of either is finished first, even when the
// index has filled a little since.
void embed_again(const storage::Storage& db, bool index_empty, const std::function<bool()>& go_on) {
  const int64_t now = vclock::get().now_ms();
  const bool queue_left = storage::plan_embedding_queue(db, now - 7 * 86'400'000LL);
  std::optional<uint64_t> left;
  uint64_t marked = 0;
  if (index_empty) {
    marked = storage::forget_embeddings(db);
  } else {
    // The run that began it stopped before queueing everything.
    left = storage::finish_forgetting_embeddings(db);
  }
  if (marked == 0 && !left && !queue_left) {
    storage::drop_embedding_queue(db);
    return;
  }
  // Events already queued are skipped.
  const uint64_t queued = storage::queue_planned_embedding(db, 1'000'000, now, go_on);
  if (left)
    startup_mark(fmt::format("embedding marks an earlier start left: {} more cleared, {} queued now (background)",
                             *left, queued));
  else if (marked > 0)
    startup_mark(fmt::format("vector index was empty: {} event(s) marked for re-embedding, {} queued now", marked,
                             queued));
  else
    startup_mark(fmt::format("embedding queue an earlier start left: {} queued now (background)", queued));
}

namespace {

// The vector index; true when it is empty.
bool open_vector_store(App& app) {
  startup_mark("opening the vector store");
  auto store = std::make_shared<vector_store::VectorStore>(vector_store::VectorStore::open());
  const bool empty = store->count() == 0;
  app.registry().manage(std::move(store));
  // The memory search finds events through the command bodies' search.
  memory_search::set_event_search(commands::hybrid_events);
  // The help cards and pieces find related memory through the same search.
  task_help::set_search(commands::hybrid_search_impl);
  // The search tool writes its hits as the Ask's memory rows.
  memory_tools::set_command_hooks(app_hooks::command_hooks());
  // The voice prompt lists the open loops as the command bodies write them.
  agent::set_prompt_hooks({.open_loops_block = commands::open_loops_block});
  // The agent listens for the user's own vocabulary words.
  agent::set_listen_hooks({.vocab_hints = commands::vocab_hints, .look_terms = look::recent_terms});
  meeting_transcribe::set_keyterm_source(vocab::meeting_keyterms);
  // So do the memory tools of connected apps.
  mcp_tools::set_hit_text(commands::hit_row);
  startup_mark("vector store open");
  return empty;
}

void launch_at_login(const storage::Storage& db) {
  if (app_paths::remove_old_login_item()) {
    if (auto r = autostart::enable())
      vlog::raw("[rename] launch at login moved to the new name");
    else
      vlog::info("rename", "couldn't re-register launch at login: {}", r.error());
  }
  // Until the app has switched it on once (or the user chose), each start tries.
  if (setting(db, "autostart_setup_done", "") == "1") return;
  if (auto r = autostart::enable()) {
    db.set_string_setting("autostart_setup_done", "1");
    vlog::raw("[autostart] launch-at-login enabled");
  } else {
    vlog::info("autostart", "couldn't enable launch-at-login: {}", r.error());
  }
}

// Each key another program holds is said once at start, as a banner where
// the desktop shows them; Settings says it again for as long as it lasts.
void tell_taken_keys(App& app) {
  auto sentences = taken_key_sentences(app);
  if (sentences.empty()) return;
  for (const auto& s : sentences) vlog::info("hotkey", "start-up notice: {}", s);
  std::thread([sentences = std::move(sentences)] {
    for (const auto& s : sentences)
      if (auto shown = notifications::show_banner("A keyboard shortcut is taken", s); !shown)
        vlog::info("hotkey", "no banner for it ({})", shown.error());
  }).detach();
}

void hotkeys(App& app, const storage::Storage& db) {
  meeting_assist::set_key_hooks({.quick_ask_holds_space = [] { return switches::quick_ask_owns_space.load(); },
                                 .overlay_holds_space = [] { return same_shortcut(overlay_hotkey(), "alt+space"); }});
  modifier_chord::chord_on = setting(db, "tap_cmd_opt", "true") == "true";
  modifier_chord::log(fmt::format("[chord] tap Super+Alt is {}", modifier_chord::chord_on ? "on" : "off"));
  commands::apply_dictation_fn_mode(setting(db, "dictation_fn_mode", "hold"));
  modifier_chord::tap_asks = setting(db, "ask_key_mode", "tap_or_hold") != "hold";
  modifier_chord::log(
      fmt::format("[chord] Super+Alt tap {}", modifier_chord::tap_asks ? "asks" : "does nothing (hold only)"));
  start_chord_watch(app);

  std::string key_text = setting(db, "dictation_key", "[]");
  if (auto r = apply_dictation_key(app, commands::dictation_keys_of(key_text)); !r) {
    vlog::info("hotkey", "dictation key {} not kept ({}) -- fn", key_text, r.error());
    (void)apply_dictation_key(app, {});
  }

  std::string overlay = setting(db, "overlay_hotkey", "alt+a");
  if (overlay == "__none__") overlay.clear();
  if (auto r = apply_overlay_hotkey(app, overlay); !r) vlog::info("hotkey", "could not let go of {}: {}", overlay, r.error());

  take_quick_ask_key(app);
  tell_taken_keys(app);
}

}  // namespace

void run_setup(App& app) {
  auto storage_r = app.state<storage::Storage>();
  if (!storage_r) vfatal::fatal(storage_r.error());
  auto storage = *storage_r;
  const auto& db = *storage;

  // 1
  startup_mark("setup begins (the window cannot paint until it ends)");
  app_hooks::set_service_hooks();
  // A card the list changed by itself (a revised offer) is redrawn.
  actions::set_card_changed(
      [&app](const actions::PendingAction& c) { (void)app.emit_ordered("action-changed", actions::card_json(c)); });
  // Every read of the screen refuses the apps the user keeps private.
  screen_look::set_excluded_apps_source([store = std::weak_ptr<storage::Storage>(storage)] {
    auto s = store.lock();
    if (!s) throw std::runtime_error("the store is closed");
    return storage::excluded_apps(*s);
  });
  // 2
  const auto on_deep_link = [&app](const json& payload) { voice::deep_link_listener(app, payload); };
  app.listen("deep-link://new-url", on_deep_link);
  // 3: the window shell attaches the tray menu (nimbo-open, nimbo-notes,
  // nimbo-quit) when it builds its tray icon; a headless run has neither.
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
  // 6
  typesafe::announce(setting(db, "judge_backend", "off"));
  // 7
  step("notification sender", [] { notifications::init_sender(); });
  // 8
  std::string mode = setting(db, "reasoning_mode", "auto");
  if (mode != "auto" && mode != "cloud") {
    step("resetting the reasoning mode", [&] {
      db.set_string_setting("reasoning_mode", "auto");
      vlog::info("reasoning", "saved mode {} has no backend -- switched to {}", mode, "auto");
      uint64_t revived = storage::requeue_failed_jobs(db, vclock::get().now_ms());
      if (revived > 0) vlog::info("jobs", "revived {} job(s) that failed while there was no backend", revived);
    });
    mode = "auto";
  }
  vlog::info("reasoning", "startup mode: {}", mode);
  // 9
  spawn_thread(nullptr, "failed to spawn thread", [&app] { warm_voice(app); });
  // 10
  if (setting(db, "mcp_enabled", "") == "true") {
    step("mcp", [&] {
      if (auto r = mcp_socket::start(app))
        vlog::raw("[mcp] restored (was enabled)");
      else
        vlog::info("mcp", "could not restore: {}", r.error());
    });
  }
  // The switches stored by the last fetch hold from the start: what the
  // admin switched off stays off although the user's setting reopened it,
  // and a fetch that finds the same set changes nothing.
  step("feature switches", [&] { features::apply(db, feature_hooks(app)); });
  // 11
  google_sync::start(app, db);
  calendly::start(app);
  supermemory::start(app);
  agents::remember_app(app);
  memory_tools::remember_app(app);
  notifications::remember_app(app);
  step("stray agent browsers", [] { agent_browser::kill_strays(); });
  step("line relay", [&] { line::start(app); });
  boost::asio::post(rt::global().executor(), [storage, hooks = feature_hooks(app)] {
    try {
      (void)features::refresh(*storage, hooks);
    } catch (const std::exception& e) {
      vlog::info("features", "refresh failed: {}", e.what());
    }
  });
  // 12
  step("training splits", [&] {
    int64_t assigned = storage::backfill_training_splits(db);
    if (assigned > 0) vlog::info("training", "assigned an eval/train split to {} existing label(s)", assigned);
  });
  // 13
  switches::cross_app_resolution = setting(db, "cross_app_resolution", "on") == "on";
  switches::persona_context = setting(db, "persona_context", "on") == "on";
  storage::set_resolution_hooks({resolution::same_person_cached, resolution::judge_in_background,
                                  [] { return switches::persona_context.load(); }});
  vlog::info("resolution", "startup: cross_app={}, people_context={}", switches::cross_app_resolution ? "on" : "off",
             switches::persona_context ? "on" : "off");
  // 14
  // 14 and 15: the session, then the own keys when they were saved.
  std::string token = setting(db, "proxy_session_token", "");
  backend::SavedCredentials saved;
  if (!token.empty()) saved.session_token = token;
  saved.own_keys_saved = setting(db, "own_keys_saved", "") == "true";
  if (saved.own_keys_saved) {
    saved.openai_key = keychain::get_item(backend::kOpenAiKeyItem);
    saved.deepgram_key = keychain::get_item(backend::kDeepgramKeyItem);
    saved.own_model = setting(db, "own_model", "");
  }
  // The relay choice is the user's whether or not keys are saved now.
  saved.prefer_relay = setting(db, "prefer_relay", "") == "true";
  backend::restore(saved);
  if (backend::session_token())
    spawn_thread("session-refresh", "failed to spawn the session refresh thread", [&app] { refresh_session(app); });
  // 16
  step("leftover key rows", [&] {
    if (!setting(db, "openai_api_key", "").empty()) {
      db.set_string_setting("openai_api_key", "");
      vlog::raw("[reasoning] cleared a leftover pre-Keychain key row");
    }
    if (!setting(db, "gemini_api_key", "").empty()) {
      db.set_string_setting("gemini_api_key", "");
      vlog::raw("[voice] cleared a leftover Gemini key");
    }
  });
  // 17
  voice_out::set_hosted_speaker([](std::string_view t) { return voice_out::speak_hosted(t, std::nullopt); });
  persona::set_voice(setting(db, "nimbo_voice", "aura-2-thalia-en"));
  persona::set_local_voice(setting(db, "nimbo_local_voice", ""));
  persona::set_persona(setting(db, "nimbo_persona", ""));
  vlog::info("voice", "nimbo speaks with {}", voice_out::aura_voice());
  // 18
  spawn_thread("startup-repairs", "failed to spawn the startup repairs thread", [&app] { startup_repairs(app); });
  // 19: the diagnosis dump is honoured only from the user's own private
  // log folder: a file in shared /tmp could be planted by anyone.
  if (auto target = capture::debug_dump_target()) {
    setenv("NIMBO_DEBUG_PREFILTER", "1", 1);
    spawn_thread(nullptr, "failed to spawn thread", [&app, name = *target] { debug_dump_ax(app, name); });
  }
  // 20
  wake::supervise(app);
  // 21
  const bool index_empty = open_vector_store(app);
  // 22
  app.registry().manage(std::make_shared<meeting_audio::MeetingAudio>());
  // The one-time never-read sweep walks the events on its own thread once
  // set-up has ended; the worker waits for its first pass before taking a
  // job, so a job queued meanwhile never sends what the sweep removes.
  guard::hold_jobs_for_sweep();
  // 23
  app.registry().manage(
      std::make_shared<jobs::JobWorker>(jobs::JobWorker::start(app, [] { guard::wait_for_first_sweep(); })));
  // 24
  updater::start(app);
  startup_mark("job worker started");
  // 25
  step("meeting helper mode", [&] { meeting_helper::ensure_default_mode(db); });
  // 26
  app.registry().manage(
      std::make_shared<notifications::NotificationWatcher>(notifications::NotificationWatcher::start(app)));
  // 27
  if (setting(db, "observation_on", "true") == "true") {
    if (auto c = app.state<capture::CaptureEngine>()) (*c)->start(app);
  }
  // Off the setup path: reaching the accessibility bus can take a while.
  spawn_thread(nullptr, "failed to spawn thread", [&app] {
    auto c = app.state<capture::CaptureEngine>();
    auto bus = c ? (*c)->open_accessibility() : Result<std::shared_ptr<ax::Accessibility>>(fail(c.error()));
    auto d = bus ? screen_look::open_desk(*bus) : Result<void>(fail(bus.error()));
    if (!d) vlog::info("look", "acting in other apps is off: {}", d.error());
  });
  // 28
  step("launch at login", [&] { launch_at_login(db); });
  // 29
  // Said only when wake-ups are really observed: without a system bus the
  // observer has printed why there is none.
  if (briefing::install_wake_briefing(app)) vlog::raw("[briefing] wake observer installed (briefing on laptop-open)");
  // 30
  spawn_thread(nullptr, "failed to spawn thread", [&app] { delayed_integrity_check(app); });
  // 31
  step("recurring model work", [&] {
    jobs::queue_build_episodes(app);
    jobs::queue_reconcile_world(app);
    profile::queue_refresh(app);
    procedural::learn_if_due(app);
    portrait::refresh_if_due(app);
  });
  // 32
  spawn_thread(nullptr, "failed to spawn thread", [&app] { delayed_progress_pass(app); });
  checkin::start(app);
  clips_watch::start(app);
  step("cloud coding", [&app] { cloud_coding::resume(app); });
  // 33
  spawn_thread(nullptr, "failed to spawn thread", [&app] { housekeeping_loop(app); });
  // 34
  build_panels(app);
  look::prepare_overlay(app);
  // 35
  step("notch observers", [&] { notch::install_observers(app); });
  step("share protection", [&] { meeting_assist::apply_share_protection(app); });
  // 36
  step("hotkeys", [&] { hotkeys(app, db); });
  // 37
  startup_mark("setup ends");
  app.registry().setup_ends();
  guard::start_background_sweep(app);
  // After a cold start the first question would read the store's file and
  // the index's 8-bit copy from disk (about a second at a million events);
  // they are read in meanwhile, off the setup path.
  if (auto vectors = app.registry().try_state<vector_store::VectorStore>())
    spawn_thread("index-readahead", "failed to spawn the index read-ahead thread", [storage, vectors] {
      const auto t0 = std::chrono::steady_clock::now();
      const auto read = memory_search::read_ahead(*storage, *vectors);
      vlog::info("vector_store", "read {:.1f} MB of the store and {:.1f} MB of the index into the system's cache in {} ms",
                 static_cast<double>(read.store_bytes) / 1e6, static_cast<double>(read.index_bytes) / 1e6,
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    });
  if (storage::event_terms_recount_pending(*storage))
    spawn_thread("terms-recount", "failed to spawn the word recount thread",
                 [storage] { storage::recount_event_terms(*storage); });
  if (index_empty || storage::embedding_marks_pending(*storage) || storage::embedding_queue_pending(*storage))
    spawn_thread("reembed", "failed to spawn the re-embedding thread",
                 [storage, index_empty] { embed_again(*storage, index_empty); });
}

void on_exit(App& app) {
  // Look mode's threads use the app and the store: they get a few seconds
  // to end before those go.
  if (!look::settle_for(kLookSettleMs))
    vlog::info("look", "look work still running after {} ms at quit -- quitting anyway", kLookSettleMs);
  agent_browser::shutdown();
  // Other tools' requests end here, and the socket's file goes with them.
  mcp_socket::stop(app);
  // The last records are written while the database is still open.
  if (auto db = app.state<storage::Storage>()) {
    try {
      egress::flush(**db);
      usage::flush(**db);
    } catch (const std::exception& e) {
      vlog::info("app", "final flush failed: {}", e.what());
    }
  }
}

}  // namespace shell
