// The voice overlay: its opening and closing paths, push-to-talk, the
// chord, the wake phrase and reminders, over the process-wide state that
// tells a hold from a tap and an open overlay from a closed one.
#include "app/overlay.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "app/panels.h"
#include "commands/panel_commands.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/voice_overlay_state.h"
#include "look/look.h"
#include "loops/tasks_json.h"
#include "meetings/notch_island.h"
#include "meetings/voice_listener.h"
#include "models/backend.h"
#include "voice/close_when_answered.h"
#include "voice/conversation_slot.h"
#include "voice/live_loop.h"
#include "voice/session.h"
#include "voice/voice_log.h"

namespace overlay {

namespace {

constexpr std::string_view kLabel = "overlay";
// A measured press this long or longer is a hold.
constexpr int64_t kHoldNs = 350'000'000;

struct Press {
  int64_t at_ns = 0;
  bool was_open = false;
};
// PTT_PRESS: held for the whole of a press and for the take-out of a
// release.
std::mutex g_press_mutex;
std::optional<Press> g_press;

std::mutex g_parts_mutex;
Parts g_parts;

Parts parts() {
  std::lock_guard lock(g_parts_mutex);
  return g_parts;
}

Result<void> start_session(shell::App& app, std::optional<std::string> question) {
  auto p = parts();
  return p.start_session ? p.start_session(app, std::move(question)) : agent::start_session(app, std::move(question));
}
void stop_conversation() {
  auto p = parts();
  p.stop_conversation ? p.stop_conversation() : agent::stop_conversation();
}
bool conversation_active() {
  auto p = parts();
  return p.conversation_active ? p.conversation_active() : agent::conversation_active();
}
void chime() {
  auto p = parts();
  p.chime ? p.chime() : voice_out::chime();
}

bool signed_in() { return backend::session_token().has_value(); }

// "notch" and "floating": the island shows the conversation instead.
bool notch_shows_conversation() {
  const std::string mode = notch::layout().mode;
  return mode == "notch" || mode == "floating";
}

void present_unless_notch(shell::App& app) {
  if (!notch_shows_conversation()) panels::present_panel(app, kLabel);
}

// The overlay counts as open when opened for a conversation, when a
// conversation runs, or when its window shows.
bool looks_open(shell::App& app) {
  return OVERLAY_OPEN.load() || conversation_active() || app.window_visible(kLabel);
}

void hide_on_main(shell::App& app) {
  if (app.on_main_thread()) {
    (void)app.hide_window(kLabel);
    return;
  }
  shell::App* a = &app;
  (void)app.post_main([a] { (void)a->hide_window(kLabel); });
}

}  // namespace

bool is_open() { return OVERLAY_OPEN.load(); }
bool hands_free_for_tests() { return HANDS_FREE.load(); }
int64_t opened_at() { return OVERLAY_OPENED_AT.load(); }

void set_parts(Parts p) {
  std::lock_guard lock(g_parts_mutex);
  g_parts = std::move(p);
}

void reset_state() {
  {
    std::lock_guard lock(g_press_mutex);
    g_press.reset();
  }
  OVERLAY_OPEN = false;
  HANDS_FREE = false;
  TAP_GENERATION = 0;
  OVERLAY_OPENED_AT = 0;
  agent::KEY_HELD = false;
}

bool end_selftest() {
  if (!agent::SELF_TEST.exchange(false)) return false;
  agent::voice_log("[selftest] ended: they opened Nimbo");
  stop_conversation();
  return true;
}

void open_overlay_and_listen(shell::App& app) {
  (void)end_selftest();
  OVERLAY_OPEN = true;
  present_unless_notch(app);
  chime();
  OVERLAY_OPENED_AT = vclock::get().now_ms();
  // What the bar says instead of listening when no conversation starts.
  std::optional<std::string> refused;
  if (signed_in()) {
    if (auto started = start_session(app, std::nullopt); !started) {
      vlog::raw(fmt::format("[overlay] voice agent failed to start ({}) -- on-device conversation instead",
                            started.error()));
      refused = agent::session_error_message(started.error());
    }
  } else {
    refused = backend::voice_problem().value_or("The voice needs sign-in.");
  }
  (void)app.emit("overlay-toggled", true);
  if (refused) (void)app.emit("live-error", *refused);
}

void toggle_overlay(shell::App& app) {
  OVERLAY_OPEN = false;
  HANDS_FREE = false;
  if (conversation_active()) stop_conversation();
  OVERLAY_OPENED_AT = 0;
  hide_on_main(app);
  (void)app.emit_ordered("overlay-visible", {{"window", kLabel}, {"visible", false}});
  (void)app.emit("overlay-toggled", false);
}

void close_by_label(shell::App& app) {
  if (app.has_window(kLabel)) toggle_overlay(app);
}

void close_by_generation(shell::App& app, uint64_t generation) {
  shell::App* a = &app;
  (void)app.post_main([a, generation] {
    if (TAP_GENERATION.load() == generation) toggle_overlay(*a);
  });
}

void ptt_pressed(shell::App& app) {
  if (!app.has_window(kLabel)) return;
  std::lock_guard lock(g_press_mutex);
  if (g_press) {
    vlog::raw("[ptt] repeat Pressed ignored (hold in progress)");
    return;
  }
  const bool was_open = looks_open(app);
  g_press = Press{vclock::get().mono_ns(), was_open};
  auto p = parts();
  p.hold_started ? p.hold_started(app) : look::hold_started(app);
  agent::KEY_HELD = true;
  vlog::raw(fmt::format("[ptt] pressed, was open={}", was_open));
  if (!was_open) open_overlay_and_listen(app);
}

void ptt_released(shell::App& app, int kind) {
  std::optional<Press> press;
  {
    std::lock_guard lock(g_press_mutex);
    press.swap(g_press);
  }
  if (!press) return;
  const bool held = kind != kMeasure || vclock::get().mono_ns() - press->at_ns >= kHoldNs;
  agent::hold_to_talk_log(false, !HANDS_FREE.load());
  auto p = parts();
  p.hold_ended ? p.hold_ended(app) : look::hold_ended(app);
  vlog::raw(fmt::format("[ptt] released, held={} was_open={}", held, press->was_open));
  if (held) {
    if (auto listener = app.registry().try_state<speech::VoiceListener>()) listener->release();
    return;
  }
  p.look_reset ? p.look_reset(app) : look::set_mode(app);
  if (press->was_open && app.has_window(kLabel)) toggle_overlay(app);
}

void ptt_tapped(shell::App& app) {
  if (!app.has_window(kLabel)) return;
  TAP_GENERATION.fetch_add(1);
  if (end_selftest()) vlog::raw("[ptt] tapped during a self-test: the test ends, theirs begins");
  if (looks_open(app)) {
    vlog::raw("[ptt] tapped while open: Ask Nimbo closes");
    toggle_overlay(app);
    return;
  }
  vlog::raw("[ptt] tapped: listening hands-free until the next tap");
  open_overlay_and_listen(app);
  HANDS_FREE = true;
}

void chord_released(shell::App& app) {
  ptt_released(app, 1);
  if (HANDS_FREE.load() && (OVERLAY_OPEN.load() || conversation_active())) {
    agent::resume_hands_free();
    return;
  }
  const uint64_t generation = TAP_GENERATION.fetch_add(1) + 1;
  auto p = parts();
  p.close_when_answered ? p.close_when_answered(app, generation) : close_when_answered(app, generation);
}

void overlay_hotkey_fired(shell::App& app) {
  if (!app.has_window(kLabel)) {
    vlog::raw("[overlay] hotkey fired but no \"overlay\" window exists -- did setup() fail to build it?");
    return;
  }
  const bool was_open = looks_open(app);
  vlog::raw(fmt::format("[overlay] hotkey fired, was open={}", was_open));
  if (!was_open) return open_overlay_and_listen(app);
  if (agent::PUSH_TO_TALK.load()) agent::resume_hands_free();
  else toggle_overlay(app);
}

void wake_heard(shell::App& app) {
  if (!app.has_window(kLabel)) return;
  OVERLAY_OPEN = true;
  present_unless_notch(app);
  OVERLAY_OPENED_AT = vclock::get().now_ms();
  chime();
  (void)app.emit("wake-heard", nullptr);
}

void wake_addressed(shell::App& app, const std::string& question) {
  const std::string trimmed = text::trim(question);
  std::optional<std::string> refused;
  if (signed_in()) {
    vlog::raw("[wake] starting a voice-agent conversation");
    chime();
    OVERLAY_OPEN = true;
    commands::agent_start_body(&app);
    auto started = start_session(app, trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed));
    if (started) return;
    vlog::raw(fmt::format("[wake] voice agent failed to start ({}) -- falling back to the overlay", started.error()));
    refused = agent::session_error_message(started.error());
  } else {
    refused = backend::voice_problem().value_or("The voice needs sign-in.");
  }
  if (!app.has_window(kLabel)) {
    vlog::raw("[wake] addressed but no \"overlay\" window exists");
    return;
  }
  OVERLAY_OPEN = true;
  present_unless_notch(app);
  (void)app.emit("overlay-toggled", true);
  // A question is answered in writing; without one, nothing listens.
  if (!trimmed.empty()) (void)app.emit("wake-question", question);
  else (void)app.emit("live-error", *refused);
}

void task_reminder(shell::App& app, const storage::Task& loop) {
  if (!app.has_window(kLabel)) {
    vlog::raw("[overlay] task reminder fired but no \"overlay\" window exists");
    return;
  }
  panels::present_panel(app, kLabel);
  (void)app.emit_ordered("task-reminder", tasks::task_json(loop));
}

void present_if_open(shell::App& app) {
  if (!OVERLAY_OPEN.load() && !conversation_active()) {
    vlog::raw("[overlay] present refused: no conversation is open");
    return;
  }
  if (!app.has_window(kLabel) || app.window_visible(kLabel)) return;
  panels::present_panel(app, kLabel);
}

void present(shell::App& app) {
  if (app.has_window(kLabel)) panels::present_panel(app, kLabel);
}

void resize(shell::App& app, double height) {
  if (!app.has_window(kLabel)) return;
  const double clamped = std::clamp(height, 70.0, 700.0);
  vlog::raw(fmt::format("[overlay] resize_overlay: requested={} clamped={}", height, clamped));
  if (auto frame = app.window_frame(kLabel))
    (void)app.set_window_frame(kLabel, {frame->x, frame->y, 460, clamped});
  notch::place_overlay(app);
}

}  // namespace overlay

namespace agent {

bool announce_circled_area(std::string_view app_name) {
  const std::string prompt = fmt::format(
      "\nRIGHT NOW: the user has just circled an area of their screen in {} with the hotkey (Super+Alt) held. "
      "Their question now is about that area: call explain_on_screen with it, in their words, and say only a few "
      "words while it works. Do not call whats_in_front for it.",
      app_name);
  return send_to_conversation(nlohmann::json{{"type", "UpdatePrompt"}, {"prompt", prompt}});
}

}  // namespace agent
