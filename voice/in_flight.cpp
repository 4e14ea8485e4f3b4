// Promised background jobs and the lines said for other features.
#include "voice/in_flight.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "voice/conversation_memory.h"
#include "voice/conversation_slot.h"
#include "voice/voice_log.h"

namespace agent {

std::atomic<uint64_t> PROMISED_JOBS{0};

namespace {

constexpr int64_t kRepeatWindowNs = 120'000'000'000;
constexpr int64_t kWatchNs = 90'000'000'000;

std::mutex g_recent_mutex;
std::deque<std::pair<std::string, int64_t>> g_recently_said;  // key, monotonic ns

std::string key_of(std::string_view line) {
  std::string out;
  for (const auto& w : text::split_white(line)) out += (out.empty() ? "" : " ") + w;
  return text::to_lower(out);
}

}  // namespace

bool inject_message(std::string_view line) {
  std::string trimmed = text::trim(line);
  if (trimmed.empty() || !conversation_active()) return false;
  {
    const int64_t now = vclock::get().mono_ns();
    std::lock_guard lock(g_recent_mutex);
    std::erase_if(g_recently_said, [&](const auto& e) { return now - e.second >= kRepeatWindowNs; });
    std::string key = key_of(trimmed);
    for (const auto& e : g_recently_said)
      if (e.first == key) {
        voice_log(fmt::format("[agent] not said again: {}", vlog::content(text::first_chars(trimmed, 80))));
        return true;
      }
    g_recently_said.emplace_back(std::move(key), now);
  }
  // The hand-over waits for the voice to be free; callers never do.
  std::thread([trimmed] {
    if (!inject_agent_message(trimmed))
      voice_log(fmt::format("[agent] could not be said: {}", vlog::content(text::first_chars(trimmed, 80))));
  }).detach();
  return true;
}

void say_or_notify(const std::optional<notch::EmitFn>& app, std::string_view line) {
  if (inject_message(line)) return;
  if (app) notch::notify(*app, "info", "Quillet", line);
}

InFlight::InFlight(std::optional<notch::EmitFn> app, std::string description)
    : app_(std::move(app)), description_(std::move(description)), done_(std::make_shared<std::atomic<bool>>(false)) {}

InFlight::InFlight(InFlight&& other) noexcept
    : app_(std::move(other.app_)), description_(std::move(other.description_)), done_(other.done_),
      live_(std::exchange(other.live_, false)) {}

InFlight InFlight::promised(std::optional<notch::EmitFn> app, std::string description) {
  PROMISED_JOBS.fetch_add(1);
  InFlight guard(std::move(app), std::move(description));
  // The watcher follows the process clock so that tests can move time; it
  // leaves as soon as the outcome was told.
  const int64_t until = vclock::get().mono_ns() + kWatchNs;
  std::thread([app = guard.app_, description = guard.description_, done = guard.done_, until] {
    const auto& clock = vclock::get();
    while (clock.mono_ns() < until) {
      if (done->load(std::memory_order_acquire)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done->load(std::memory_order_acquire)) return;
    say_or_notify(app, fmt::format("Still working on {}. I'll tell you when it's done.", description));
  }).detach();
  return guard;
}

InFlight::~InFlight() {
  if (!live_) return;
  PROMISED_JOBS.fetch_sub(1);
  if (!app_) {
    // Nobody to tell; the watcher still has to stop.
    done_->store(true, std::memory_order_release);
    return;
  }
  if (done_->exchange(true)) return;
  voice_log(fmt::format("[agent] a promised job ended with nothing told: {}", description_));
  say_or_notify(app_, fmt::format("I couldn't finish {}. Please ask me again.", description_));
}

}  // namespace agent
