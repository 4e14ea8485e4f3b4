// The relay socket task and the line's periodic step.
#include "relay/line.h"

#include <atomic>

namespace line {

namespace {
Hooks& hook_slot() {
  static Hooks h;
  return h;
}
std::atomic<bool> g_open{false};
std::atomic<bool> g_running{false};
}  // namespace

void set_hooks(Hooks h) { hook_slot() = std::move(h); }
const Hooks& hooks() { return hook_slot(); }
void set_waits(Waits) {}
void start(shell::App&) {}
void stop() {}
void tick(shell::App&) {}
void send(nlohmann::json) {}
std::optional<std::string> socket_url() { return std::nullopt; }
bool socket_open() { return g_open.load(); }
bool running() { return g_running.load(); }

}  // namespace line
