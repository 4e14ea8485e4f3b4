// Tour lines: the newest line wins, so a line overtaken while it waited is
// never spoken late.
#include "commands/tour_say.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "commands/chats.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/voice_overlay_state.h"
#include "core/voice_state.h"
#include "voice/conversation_memory.h"
#include "voice/conversation_slot.h"
#include "voice/session.h"

namespace tour_lines {

namespace {

std::atomic<uint64_t> g_generation{0};

constexpr int64_t kPollMs = 120;
constexpr int64_t kMaxWaitMs = 8'000;
constexpr int64_t kSettleMs = 250;

}  // namespace

uint64_t generation() { return g_generation.load(std::memory_order_acquire); }

Inputs live_inputs() {
  Inputs in;
  in.conversation_active = [] { return agent::conversation_active(); };
  in.speaking = [] { return agent::AGENT_SPEAKING.load(std::memory_order_acquire); };
  in.mono_ms = [] { return vclock::get().mono_ns() / 1'000'000; };
  in.sleep_ms = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  in.say = [](const std::string& text) { (void)agent::inject_agent_message(text); };
  in.session = [] { return agent::SESSION_COUNTER.load(std::memory_order_acquire); };
  in.start = [](std::function<void()> wait) {
    std::thread([wait = std::move(wait)] {
      try {
        wait();
      } catch (const std::exception& e) {
        vlog::info("tour", "a tour line failed: {}", e.what());
      }
    }).detach();
  };
  return in;
}

bool say(const Inputs& in, std::string text) {
  if (!in.conversation_active()) return false;
  const uint64_t g = g_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  const uint64_t session = in.session ? in.session() : 0;
  // The wait owns copies of what it uses: the caller returns at once.
  in.start([in, text = std::move(text), g, session] {
    const int64_t started = in.mono_ms();
    while (in.speaking() && in.mono_ms() - started < kMaxWaitMs) in.sleep_ms(kPollMs);
    in.sleep_ms(kSettleMs);
    // A newer line, or a session that ended or was followed by another,
    // drops this one.
    if (g_generation.load(std::memory_order_acquire) != g) return;
    if ((in.session ? in.session() : 0) != session || !in.conversation_active()) return;
    in.say(text);
  });
  return true;
}

void closed() {
  tour::STARTED_MS.store(0, std::memory_order_release);
  g_generation.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace tour_lines

namespace commands {

std::string start_feature_tour(shell::App& app) {
  tour::STARTED_MS.store(std::max<int64_t>(1, vclock::get().now_ms()), std::memory_order_release);
  // Brings the main window forward and shows its today page.
  open_main_view_body(app, "today");
  (void)app.emit("feature-tour");
  return "The tour of what Quillet can do is on their screen now, one feature at a time; each step's line is said "
         "for them as they go. Say only a few words, such as \"Here it is, one at a time\", and do not list any "
         "features yourself.";
}

}  // namespace commands
