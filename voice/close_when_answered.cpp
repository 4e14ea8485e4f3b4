// The overlay watcher started by each push-to-talk release: it keeps the
// overlay open while Nimbo answers, works, waits for an answer or shows
// something, then hides it.
#include "voice/close_when_answered.h"

#include <mutex>
#include <thread>

#include "voice/in_flight.h"
#include "voice/conversation_memory.h"
#include "voice/conversation_slot.h"
#include "voice/session.h"
#include "core/app.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"
#include "core/voice_overlay_state.h"

namespace overlay_close {

namespace {
std::mutex g_look_mutex;
std::function<bool()> g_look_holds;

bool look_holds() {
  std::function<bool()> holds;
  {
    std::lock_guard lock(g_look_mutex);
    holds = g_look_holds;
  }
  return holds && holds();
}
}  // namespace

void set_look_holds(std::function<bool()> holds) {
  std::lock_guard lock(g_look_mutex);
  g_look_holds = std::move(holds);
}

namespace {

constexpr int64_t kFirstWaitMs = 2'000;
constexpr int64_t kPollMs = 200;
constexpr int64_t kIdleLimitMs = 180'000;
constexpr int64_t kTourLimitMs = 600'000;
constexpr int64_t kWorkLimitMs = 180'000;
constexpr int64_t kAfterWorkMs = 8'000;
constexpr int64_t kQuietMs = 1'800;
constexpr int64_t kAnswerWaitMs = 15'000;

bool tour_running_under_limit(int64_t now) {
  int64_t started = tour::STARTED_MS.load(std::memory_order_acquire);
  return started != 0 && now - started < kTourLimitMs;
}

}  // namespace

void watch(uint64_t generation, const Inputs& in) {
  int64_t clock = in.now_ms();
  in.sleep_ms(kFirstWaitMs);
  std::optional<int64_t> work_since, quiet_since, asked_at;
  int64_t last_working = 0;
  bool long_work_logged = false;
  for (;;) {
    const int64_t now = in.now_ms();
    bool close = false;
    if (now - clock >= kIdleLimitMs && !tour_running_under_limit(now)) close = true;
    if (!close) {
      if (overlay::TAP_GENERATION.load(std::memory_order_acquire) != generation) return;
      if (!overlay::OVERLAY_OPEN.load(std::memory_order_acquire) && !in.conversation_active()) return;
      const bool working = agent::PROMISED_JOBS.load(std::memory_order_acquire) != 0;
      if (working) {
        last_working = now;
        if (!work_since) {
          vlog::info("ptt", "Nimbo is still working on it: Ask Nimbo stays open until it is done");
          work_since = now;
        }
      } else if (work_since && in.still_answering()) {
        work_since.reset();
      }
      bool hold_for_work = false;
      // g++ 12 reports the optionals below as maybe unread before set; each
      // is read only where it holds a value.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
      if (work_since) {
        hold_for_work = now - *work_since < kWorkLimitMs && (working || now - last_working < kAfterWorkMs);
        if (now - *work_since >= kWorkLimitMs && !long_work_logged) {
          vlog::info("ptt", "Nimbo's work took over {} min: Ask Nimbo closes as usual", 3);
          long_work_logged = true;
        }
      }
      const bool keep = in.still_answering() || look_holds() || tour_running_under_limit(now) || hold_for_work;
      if (keep) {
        quiet_since.reset();
        clock = now;
      } else if (asked_at) {
        auto spoke = in.last_user_speech();
        if (spoke && *spoke > *asked_at) {
          quiet_since.reset();
          asked_at.reset();
        } else if (now - *asked_at >= kAnswerWaitMs) {
          vlog::info("ptt", "no answer to Nimbo's question: Ask Nimbo closes");
          close = true;
        }
      } else {
        if (!quiet_since) quiet_since = now;
        if (now - *quiet_since >= kQuietMs) {
          if (!in.asked_a_question()) {
            close = true;
          } else {
            in.resume_hands_free();
            vlog::info("ptt", "Nimbo asked a question: listening for the answer");
            asked_at = now;
            quiet_since.reset();
          }
        }
      }
#pragma GCC diagnostic pop
    }
    if (close) {
      if (overlay::TAP_GENERATION.load(std::memory_order_acquire) == generation) {
        vlog::info("ptt", "question answered: Ask Nimbo closes");
        in.close();
      }
      return;
    }
    in.sleep_ms(kPollMs);
  }
}

}  // namespace overlay_close

namespace overlay_close {
namespace {
std::mutex g_closer_mutex;
std::function<void(shell::App&, uint64_t)> g_closer;
}  // namespace

void set_overlay_closer(std::function<void(shell::App&, uint64_t generation)> close) {
  std::lock_guard lock(g_closer_mutex);
  g_closer = std::move(close);
}
}  // namespace overlay_close

void close_overlay_if_current(shell::App& app, uint64_t generation) {
  std::function<void(shell::App&, uint64_t)> closer;
  {
    std::lock_guard lock(overlay_close::g_closer_mutex);
    closer = overlay_close::g_closer;
  }
  if (closer) closer(app, generation);
}

void close_when_answered(shell::App& app, uint64_t generation) {
  overlay_close::Inputs in{
      .now_ms = [] { return vclock::get().now_ms(); },
      .sleep_ms = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
      .conversation_active = agent::conversation_active,
      .still_answering = agent::answer_pending,
      .last_user_speech = agent::last_user_line_at,
      .asked_a_question = agent::asked_a_question,
      .resume_hands_free = agent::resume_hands_free,
      .close = [&app, generation] { close_overlay_if_current(app, generation); },
  };
  try {
    std::thread([generation, in = std::move(in)] { overlay_close::watch(generation, in); }).detach();
  } catch (const std::system_error&) {
    vfatal::fatal("failed to spawn thread");
  }
}
