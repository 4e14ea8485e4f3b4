#pragma once
// Spoken lines of the guided tour: each line waits on its own thread while
// Nimbo is speaking (at most 8 s), then a quarter second more, and is said
// only when no newer line and no close came in the meantime.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tour_lines {

// What a line reads and does; tests hand in a clock they move and run the
// waits themselves.
struct Inputs {
  std::function<bool()> conversation_active;
  std::function<bool()> speaking;
  std::function<int64_t()> mono_ms;
  std::function<void(int64_t ms)> sleep_ms;
  std::function<void(const std::string& text)> say;
  // The voice session counter: a line asked for in one session is never
  // said in another.
  std::function<uint64_t()> session;
  // Runs a line's wait; the live one on a detached thread.
  std::function<void(std::function<void()> wait)> start;
};

// The voice conversation, the agent's speaking flag, the process clock.
Inputs live_inputs();

// False (and the text dropped) when no voice conversation runs.
bool say(const Inputs& in, std::string text);
// Ends the tour: its start mark goes to 0 and any waiting line is dropped.
void closed();

uint64_t generation();

}  // namespace tour_lines

namespace shell {
class App;
}

namespace commands {

// Starts the feature tour in the main window on its today page: the
// sentence the model is told.
std::string start_feature_tour(shell::App& app);

}  // namespace commands
