// The helper's quiet toggle pressed from several threads at once (the hot
// key and the card's button): every press counts, none is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_shell.h"
#include "core/log.h"
#include "meetings/helper.h"

namespace {

TEST(HelperQuiet, PressesFromManyThreadsAllCount) {
  shell::HeadlessApp app;
  vlog::Capture quiet_log;
  // Without a home the meetings log is only printed (here: captured), so
  // presses are not queued one by one behind its file writes.
  const char* home = std::getenv("HOME");
  const std::optional<std::string> saved_home = home ? std::optional<std::string>(home) : std::nullopt;
  unsetenv("HOME");
  meeting_helper::live().quiet = false;
  constexpr int kThreads = 8;
  constexpr int kPresses = 20000;  // each thread's, even: the helper ends where it began
  std::atomic<int> went_quiet{0};
  std::atomic<int> came_back{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kPresses; ++i) (meeting_helper::toggle_quiet(app) ? went_quiet : came_back)++;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  if (saved_home) setenv("HOME", saved_home->c_str(), 1);
  // Each press flips what the one before it left, so the answers alternate.
  EXPECT_EQ(went_quiet.load(), kThreads * kPresses / 2);
  EXPECT_EQ(came_back.load(), kThreads * kPresses / 2);
  EXPECT_FALSE(meeting_helper::live().quiet.load());
}

}  // namespace
