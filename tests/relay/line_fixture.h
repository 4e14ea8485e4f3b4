#pragma once
// A bench for the line relay: a real encrypted store in a temporary folder,
// a window-less shell that records events, a manual clock, and the socket
// task's waits recorded (and the keep-alive tick fired by the test).
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/log.h"
#include "models/backend.h"
#include "relay/line.h"
#include "relay/line_pull.h"
#include "storage/storage.h"
#include "support/recording_app.h"
#include "tests/storage/storage_fixture.h"
#include "tests/support/fresh_egress.h"

namespace line_test {

using namespace std::chrono_literals;

// Polls a condition the background task makes true, within a bound.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class LineBench : public ::testing::Test {
 public:
  LineBench()
      : db(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())), app(db) {
    backend::reset_for_tests();
    testsupport::drop_queued_egress();
    // The periodic step stays out of the socket's way unless a test asks.
    db.set_string_setting("line_cloud", "false");
    line::Waits w;
    w.clock = &clock;
    w.sleep = [this](int64_t ms) -> rt::Task<void> {
      bool enough;
      {
        std::lock_guard lock(mutex);
        sleeps.push_back(ms);
        enough = sleeps.size() >= max_sleeps;
      }
      clock.advance_ms(ms);
      if (enough) line::stop();
      co_return;
    };
    w.ticker = [this](int64_t period_ms, std::function<void()> tick) -> std::function<void()> {
      std::lock_guard lock(mutex);
      period = period_ms;
      ticker = std::move(tick);
      return [this] {
        std::lock_guard lock(mutex);
        ticker = nullptr;
      };
    };
    line::set_waits(std::move(w));
  }
  ~LineBench() override {
    line::stop();
    EXPECT_TRUE(eventually([] { return !line::running(); })) << "the socket task outlived its test";
    EXPECT_TRUE(eventually([] { return !line::pulling_for_tests(); })) << "a pull outlived its test";
    line::set_waits({});
    line::set_hooks({});
    backend::reset_for_tests();
    unsetenv("NIMBO_PROXY_URL");
  }

  void point_at(const std::string& base) { setenv("NIMBO_PROXY_URL", base.c_str(), 1); }

  // Moves the clock and fires the keep-alive tick, as 30 s passing would.
  bool tick_after(int64_t ms) {
    clock.advance_ms(ms);
    std::function<void()> t;
    {
      std::lock_guard lock(mutex);
      t = ticker;
    }
    if (!t) return false;
    t();
    return true;
  }
  bool ticking() {
    std::lock_guard lock(mutex);
    return static_cast<bool>(ticker);
  }
  std::vector<int64_t> waits() {
    std::lock_guard lock(mutex);
    return sleeps;
  }

  storage_test::TempDir dir;
  storage::Storage db;
  testsupport::RecordingApp app;
  vclock::ManualClock clock;
  std::mutex mutex;
  std::vector<int64_t> sleeps;
  size_t max_sleeps = 1000;
  int64_t period = 0;
  std::function<void()> ticker;
};

}  // namespace line_test
