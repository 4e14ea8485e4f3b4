#pragma once
// Closing the voice overlay once a spoken question is answered: one watcher
// per chord release, polling what keeps the overlay open.
#include <cstdint>
#include <functional>
#include <optional>

namespace shell {
class App;
}

namespace overlay_close {

// What the watcher reads and does, so tests drive it without threads or
// waiting.
struct Inputs {
  std::function<int64_t()> now_ms;
  std::function<void(int64_t ms)> sleep_ms;
  std::function<bool()> conversation_active;
  std::function<bool()> still_answering;
  std::function<std::optional<int64_t>()> last_user_speech;
  std::function<bool()> asked_a_question;
  std::function<void()> resume_hands_free;
  std::function<void()> close;
};

// The watcher's body; returns when it closed the overlay or stopped being
// responsible for it.
void watch(uint64_t generation, const Inputs& in);

// Whether look mode keeps the overlay open (its board shows, it thinks or
// the user circles); look mode sits above the voice agent, so start-up
// hands this in. Unset, it never does.
void set_look_holds(std::function<bool()> holds);

// The close the windows layer above hands in at start-up (it also ends the
// conversation and clears the hands-free state).
void set_overlay_closer(std::function<void(shell::App&, uint64_t generation)> close);

}  // namespace overlay_close

// Starts the watcher for the release that raised the generation to this
// value.
void close_when_answered(shell::App& app, uint64_t generation);
// Closes the overlay when this release is still the newest, through the
// overlay closer; unset, nothing closes.
void close_overlay_if_current(shell::App& app, uint64_t generation);
