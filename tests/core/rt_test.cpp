#include "core/rt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <latch>
#include <stdexcept>

namespace asio = boost::asio;

namespace {

rt::Pool& pool24() {
  static std::unique_ptr<rt::Pool> p = [] {
    auto built = rt::Pool::build(24, "nimbo-worker");
    EXPECT_TRUE(built.has_value());
    rt::install_global(built->get());
    return std::move(*built);
  }();
  return *p;
}

rt::Task<int> after_tick(int v) {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(1));
  co_await t.async_wait(asio::use_awaitable);
  co_return v;
}

TEST(BlockOn, MainThreadGetsResultAndTimersFire) {
  pool24();
  EXPECT_EQ(rt::block_on(after_tick(7)), 7);
  Result<int> err = rt::block_on([]() -> rt::Task<Result<int>> { co_return fail("no network"); }());
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "no network");
}

TEST(BlockOn, NestedCallsCompleteInnerFirst) {
  pool24();
  std::vector<int> order;
  int v = rt::block_on([&]() -> rt::Task<int> {
    int inner = rt::block_on(after_tick(1));  // synchronous code inside async work
    order.push_back(inner);
    order.push_back(2);
    co_return inner + 1;
  }());
  EXPECT_EQ(v, 2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(BlockOn, EveryWorkerWaitingAtOnceStillCompletes) {
  rt::Pool& pool = pool24();
  constexpr int kWorkers = 24;
  std::atomic<int> entered{0};
  std::atomic<int> finished{0};
  std::latch all_done(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    asio::post(pool.context(), [&] {
      entered.fetch_add(1);
      // The work can only finish once all workers are blocked in block_on,
      // so it must be served by someone other than the workers themselves.
      int r = rt::block_on([&]() -> rt::Task<int> {
        while (entered.load() < kWorkers) co_await after_tick(0);
        co_return co_await after_tick(1);
      }());
      finished.fetch_add(r);
      all_done.count_down();
    });
  }
  all_done.wait();
  EXPECT_EQ(finished.load(), kWorkers);
}

TEST(BlockOn, ExceptionReachesCallerAndWorkerGoesOn) {
  rt::Pool& pool = pool24();
  std::atomic<bool> caught{false};
  std::latch done(1);
  asio::post(pool.context(), [&] {
    try {
      rt::block_on([]() -> rt::Task<void> {
        co_await after_tick(0);
        throw std::runtime_error("boom");
      }());
    } catch (const std::runtime_error& e) {
      caught = std::string(e.what()) == "boom";
    }
    done.count_down();
  });
  done.wait();
  EXPECT_TRUE(caught);
  EXPECT_EQ(rt::block_on(after_tick(3)), 3);
}

TEST(Pool, WorkersAreNamed) {
  rt::Pool& pool = pool24();
  EXPECT_EQ(pool.size(), 24);
  std::string name = rt::block_on([]() -> rt::Task<std::string> {
    char buf[16] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    co_return std::string(buf);
  }());
  EXPECT_EQ(name, "nimbo-worker");
}

}  // namespace
