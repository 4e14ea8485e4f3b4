// The capture engine's threads: the wake channel between them, the event
// thread that follows the front app, the loop and upkeep threads, and
// starting and stopping them.
#include "capture/capture.h"
#include "capture/capture_inner.h"

#include <algorithm>
#include <chrono>

#include "core/app.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "memory/vector_store.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"

namespace capture {

using detail::kIdleNs;
using detail::kMs;

// ---- wake channel ----

void WakeChannel::send() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Signals sent before the loop takes one are one wake: the read it
    // makes sees all their changes. Counted, a burst of focus and name
    // events while a person types kept the loop reading a window that had
    // long stopped changing, one read for each event.
    pending_ = true;
  }
  cv_.notify_one();
}

bool WakeChannel::wait_until(int64_t deadline_ns) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (pending_) {
      pending_ = false;
      return true;
    }
    const vclock::Clock& clock = vclock::get();
    const int64_t left = deadline_ns - clock.mono_ns();
    if (left <= 0 || closed_) return false;
    // On the system clock one wait to the deadline: a still desktop wakes
    // nothing. A clock a test moves is looked at every 50 ms.
    const bool system = dynamic_cast<const vclock::SystemClock*>(&clock) != nullptr;
    cv_.wait_for(lock, std::chrono::nanoseconds(system ? left : std::min<int64_t>(left, 50 * kMs)));
  }
}

void WakeChannel::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

// ---- threads ----

void event_thread(std::shared_ptr<ax::Accessibility> ax, std::shared_ptr<WakeChannel> wake,
                  std::shared_ptr<std::atomic<bool>> running, int own_pid) {
  std::optional<int> seen;
  bool first = true;
  while (running->load()) {
    try {
      // Four times a second: only the process, read from the window
      // manager's active window, so a still desktop costs one X request.
      const std::optional<int> pid = ax->front_pid();
      if (first || pid != seen) {
        first = false;
        seen = pid;
        (void)ax->watch(0);
        ax->take_notifications();
        if (pid && *pid != own_pid) {
          if (auto r = ax->watch(*pid); !r) vlog::info("event_thread", "subscribe failed for pid {}: {}", *pid, r.error());
        }
        wake->send();
      }
      if (ax->take_notifications() > 0) wake->send();
    } catch (const std::exception& e) {
      vlog::info("event_thread", "pass failed: {}", e.what());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  (void)ax->watch(0);
  wake->close();
}

void capture_loop(LoopParts parts, std::shared_ptr<WakeChannel> wake, std::shared_ptr<std::atomic<bool>> running) {
  vlog::info("capture", "engine started");
  CaptureLoop loop(std::move(parts));
  while (running->load()) {
    CaptureLoop::Next next;
    try {
      next = loop.step(wake != nullptr);
    } catch (const std::exception& e) {
      vlog::info("capture", "capture pass failed: {}", e.what());
      next = CaptureLoop::Next{CaptureLoop::Wait::Idle, kIdleNs};
    }
    if (next.kind == CaptureLoop::Wait::Idle) {
      // Slept in slices so a stop is noticed within a tenth of a second.
      const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(next.ns);
      while (running->load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(until - std::chrono::steady_clock::now(),
                                                                       std::chrono::milliseconds(100)));
    } else {
      wake->wait_until(next.ns);
      loop.after_wait();
    }
  }
  loop.exit();
}

void upkeep_loop(std::unique_ptr<CaptureLoop> loop, std::shared_ptr<std::atomic<bool>> running) {
  while (running->load()) {
    try {
      loop->housekeeping();
    } catch (const std::exception& e) {
      vlog::info("capture", "housekeeping failed: {}", e.what());
    }
    // The pass itself counts its 30 s on the process clock; looking a tenth
    // of a second apart notices a stop (and a clock a test moves) in time.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

CaptureEngine::~CaptureEngine() { stop(); }

void CaptureEngine::stop() {
  std::lock_guard lock(mu_);
  running_->store(false);
  if (thread_ && thread_->joinable()) thread_->join();
}

std::shared_ptr<std::atomic<bool>> CaptureEngine::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

Result<std::shared_ptr<ax::Accessibility>> CaptureEngine::open_accessibility() {
  std::lock_guard lock(mu_);
  if (!ax_) ax_ = std::shared_ptr<ax::Accessibility>(TRY(ax::open_bus()));
  return ax_;
}

void CaptureEngine::start(shell::App& app) {
  // Each run has a flag of its own: a loop told to stop that is still
  // finishing its step keeps reading false, so switching off and on again
  // quickly never leaves two loops (or two event threads) running.
  std::shared_ptr<std::atomic<bool>> flag;
  std::shared_ptr<ax::Accessibility> ax;
  {
    std::lock_guard lock(mu_);
    if (running_->load()) return;
  }
  auto opened = open_accessibility();
  if (!opened) {
    vlog::info("capture", "engine not started: {}", opened.error());
    // Nothing can be read, but the retention purge and the repairs are due
    // all the same (a headless start has no display).
    auto db = app.state<storage::Storage>();
    if (!db) return;
    std::lock_guard lock(mu_);
    if (running_->load()) return;
    running_ = std::make_shared<std::atomic<bool>>(true);
    // Made here, so its first 30 s count from this start.
    auto loop = std::make_unique<CaptureLoop>(LoopParts{&app, nullptr, *db,
                                                        app.registry().try_state<guard::PrivacyGuard>(),
                                                        app.registry().try_state<vector_store::VectorStore>(),
                                                        static_cast<int>(::getpid())});
    if (thread_ && thread_->joinable()) thread_->detach();
    thread_.emplace(upkeep_loop, std::move(loop), running_);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (running_->load()) return;
    flag = std::make_shared<std::atomic<bool>>(true);
    running_ = flag;
    ax = ax_;
  }
  auto db = app.state<storage::Storage>();
  auto guard = app.state<guard::PrivacyGuard>();
  if (!db || !guard) {
    vlog::info("capture", "engine not started: {}", !db ? db.error() : guard.error());
    flag->store(false);
    return;
  }
  (*guard)->activate(guard::storage_effects(**db, [&app](std::string_view event, const std::string& payload) {
    (void)app.emit_text(event, payload);
  }));
  LoopParts parts{&app, ax, *db, *guard, app.registry().try_state<vector_store::VectorStore>(),
                  static_cast<int>(::getpid())};
  std::shared_ptr<WakeChannel> wake;
  auto setting = (*db)->get_string_setting("event_driven_capture_enabled");
  if (!setting || *setting == "true") {
    wake = std::make_shared<WakeChannel>();
    std::thread(event_thread, ax, wake, flag, parts.own_pid).detach();
  }
  std::lock_guard lock(mu_);
  if (thread_ && thread_->joinable()) thread_->detach();
  thread_.emplace(capture_loop, std::move(parts), wake, flag);
}

}  // namespace capture
