// The one-shot channel between a search and the thread it started: either
// end may go first.
#include "core/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(OneShot, ValueSentBeforeOrWhileWaitingArrives) {
  auto [sender, receiver] = oneshot::channel<std::string>();
  sender.send("early");
  sender.send("ignored");
  EXPECT_EQ(receiver.wait_for(0ms), "early");

  auto [late_sender, late_receiver] = oneshot::channel<std::string>();
  std::thread t([s = std::move(late_sender)]() mutable { s.send("from the thread"); });
  EXPECT_EQ(late_receiver.wait_for(5s), "from the thread");
  t.join();
}

TEST(OneShot, ASenderThatLeavesEndsTheWaitAtOnce) {
  auto [sender, receiver] = oneshot::channel<int>();
  { auto gone = std::move(sender); }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(receiver.wait_for(10s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(OneShot, AReceiverThatStoppedWaitingOrLeftCostsTheSenderNothing) {
  auto [sender, receiver] = oneshot::channel<std::string>();
  EXPECT_EQ(receiver.wait_for(1ms), std::nullopt);  // the time ran out
  {
    auto gone = std::move(receiver);
  }
  // The thread still owns the shared state: sending into it is safe.
  std::thread t([s = std::move(sender)]() mutable { s.send("nobody listens"); });
  t.join();
}

}  // namespace
