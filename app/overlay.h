#pragma once
// The voice overlay: when it opens and closes, push-to-talk (a hold against
// a tap), the chord, the wake phrase, loop reminders in the bar, the end of
// a running self-test, and the chime.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/result.h"
#include "storage/loops/loops.h"

namespace overlay {

// OVERLAY_OPEN: the overlay was opened for a conversation and not closed
// since.
bool is_open();
// HANDS_FREE: opened by a tap, it listens without the key until the next.
bool hands_free_for_tests();
// OVERLAY_OPENED_AT: epoch ms of the last opening; 0 after a close.
int64_t opened_at();

// Opens the overlay (unless the notch island shows the conversation),
// chimes and starts a conversation when signed in.
void open_overlay_and_listen(shell::App& app);
// Closes the overlay and ends the conversation (despite the name it only
// closes).
void toggle_overlay(shell::App& app);
// Closes it when the "overlay" window exists (the hide_overlay command).
void close_by_label(shell::App& app);
// On the main thread: closes it only while the tap generation still equals
// `generation`.
void close_by_generation(shell::App& app, uint64_t generation);

// The push-to-talk key went down (repeats while it is held change nothing).
void ptt_pressed(shell::App& app);
// The key went up. kind 2: measure the press (350 ms and more is a hold);
// any other kind counts as a hold.
void ptt_released(shell::App& app, int kind);
constexpr int kMeasure = 2;
// A short tap of the modifier chord: opens hands-free, or closes.
void ptt_tapped(shell::App& app);
// The held chord was let go: close once answered, or keep hands-free.
void chord_released(shell::App& app);
// The overlay shortcut from a page (open_voice_overlay).
void overlay_hotkey_fired(shell::App& app);

// The wake phrase alone was heard.
void wake_heard(shell::App& app);
// The wake phrase with the words after it (may be empty).
void wake_addressed(shell::App& app, const std::string& question);
// A loop reminder shown in the overlay ("task-reminder").
void task_reminder(shell::App& app, const storage::Task& loop);
// Ends a running voice self-test; true when one was running.
bool end_selftest();

// Overlay steps: present while a conversation is open (present_overlay),
// present unconditionally, and size it to a height (resize_overlay).
void present_if_open(shell::App& app);
void present(shell::App& app);
void resize(shell::App& app, double height);

// What the overlay reaches outside itself. An empty member is the real one;
// tests replace members to drive the rules without a voice service.
struct Parts {
  std::function<Result<void>(shell::App&, std::optional<std::string>)> start_session;
  std::function<void()> stop_conversation;
  std::function<bool()> conversation_active;
  std::function<void()> chime;
  std::function<void(shell::App&, uint64_t)> close_when_answered;
  std::function<void(shell::App&)> hold_started;
  std::function<void(shell::App&)> hold_ended;
  std::function<void(shell::App&)> look_reset;
};
void set_parts(Parts parts);
// Clears the state above (tests).
void reset_state();

}  // namespace overlay

namespace agent {
// Tells the running conversation that the user circled an area of the
// screen in `app_name`; true when a conversation took it.
bool announce_circled_area(std::string_view app_name);
}  // namespace agent

namespace voice_out {
// Plays chime.wav from the data folder at 0.6, else a short tone of our
// own at 0.35; never waits and never fails its caller.
void chime();
}  // namespace voice_out
