#pragma once
// Noticing that the machine woke from sleep: logind announces each sleep and
// each resume on the system bus.
#include <chrono>
#include <functional>
#include <string>

namespace shell {
class App;
}

namespace wake {

// Calls `on_wake` once for every resume from sleep, on a thread of its own.
// `bus_address` is a D-Bus address; empty means the system bus. Returns
// false, after one log line, when the bus cannot be reached: wake-ups are
// then not observed.
bool install_observer(std::function<void()> on_wake, const std::string& bus_address = {});

// The block run on each wake: a new thread waits `delay`, then runs the
// morning briefing, which itself decides whether a brief is due.
std::function<void()> briefing_on_wake(shell::App& app, std::chrono::milliseconds delay = std::chrono::seconds(8));

}  // namespace wake

namespace briefing {
// Runs the morning briefing check 8 s after every wake of the machine.
// False when wake-ups cannot be observed (no system bus).
bool install_wake_briefing(shell::App& app);
}  // namespace briefing
