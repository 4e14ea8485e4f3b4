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

}  // namespace overlay_close

// Starts the watcher for the release that raised the generation to this
// value.
void close_when_answered(shell::App& app, uint64_t generation);
// On the main thread: hides the overlay when this release is still the
// newest and the window exists.
void close_overlay_if_current(shell::App& app, uint64_t generation);
