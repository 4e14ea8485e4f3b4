#include "core/db_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "support/temp_home.h"

namespace {

struct LockFixture : ::testing::Test {
  testsupport::TempHome home;
  vclock::ManualClock clock;
  db_lock::DbLock lock;
  void SetUp() override { vclock::install(&clock); }
  void TearDown() override { vclock::install(nullptr); }
  std::string perf() { return testsupport::slurp(app_paths::product_log_dir() / "perf.log"); }

  // Holds the lock on another thread for `held_ms` of injected time while
  // the test thread waits for it.
  std::string wait_for(int64_t held_ms) {
    auto holder = db_lock::lock(lock);
    const std::string holder_site = holder.site();
    std::thread waiter([&] { auto g = db_lock::lock(lock); });
    while (lock.waiters() == 0) std::this_thread::yield();
    clock.advance_ms(held_ms);
    { auto released = std::move(holder); }
    waiter.join();
    return holder_site;
  }
};

// The notes name apps and sites, so the file is the user's alone whatever
// the umask, as every other log.
TEST_F(LockFixture, PerfLogIsPrivate) {
  const mode_t saved = ::umask(0);
  db_lock::note("[read] Files: 3 nodes in 900 ms");
  ::umask(saved);
  struct stat st{};
  ASSERT_EQ(::stat((app_paths::product_log_dir() / "perf.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(app_paths::product_log_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_NE(perf().find("[read] Files: 3 nodes in 900 ms\n"), std::string::npos) << perf();
}

TEST_F(LockFixture, WaitNoteFromSixtyMilliseconds) {
  wait_for(59);
  EXPECT_EQ(perf().find("waited"), std::string::npos);
  const std::string holder = wait_for(60);
  const std::string log = perf();
  EXPECT_NE(log.find("[db] background waited 60 ms at db_lock_test.cpp:"), std::string::npos) << log;
  EXPECT_NE(log.find("for the lock held by " + holder), std::string::npos) << log;
}

TEST_F(LockFixture, HoldNoteFromOneHundredTwentyMilliseconds) {
  {
    auto g = db_lock::lock(lock);
    clock.advance_ms(119);
  }
  EXPECT_EQ(perf().find("held"), std::string::npos);
  std::string site;
  {
    auto g = db_lock::lock(lock);
    site = g.site();
    clock.advance_ms(120);
  }
  EXPECT_NE(perf().find("[db] MAIN THREAD held the lock 120 ms at " + site), std::string::npos) << perf();
}

TEST_F(LockFixture, LongestHoldKeepsTheLongestAndItsSite) {
  EXPECT_EQ(lock.longest_hold_for_tests().ns, 0);
  EXPECT_EQ(lock.longest_hold_for_tests().site, "");
  std::string longest_site;
  for (int64_t ms : {30, 250, 5}) {
    auto g = db_lock::lock(lock);
    if (ms == 250) longest_site = g.site();
    clock.advance_ms(ms);
  }
  EXPECT_EQ(lock.longest_hold_for_tests().ns, 250'000'000);
  EXPECT_EQ(lock.longest_hold_for_tests().site, longest_site);
  lock.reset_longest_hold();
  EXPECT_EQ(lock.longest_hold_for_tests().ns, 0);
  {
    auto g = db_lock::lock(lock);
    clock.advance_ms(7);
  }
  EXPECT_EQ(lock.longest_hold_for_tests().ns, 7'000'000);
  EXPECT_NE(lock.longest_hold_for_tests().site.find("db_lock_test.cpp:"), std::string::npos);
}

TEST_F(LockFixture, RecoversAfterAThrowWhileHeld) {
  EXPECT_THROW(
      {
        auto g = db_lock::lock(lock);
        throw std::runtime_error("failed to write");
      },
      std::runtime_error);
  auto g = db_lock::lock(lock);
  EXPECT_NE(perf().find("[db] recovered the database lock after a panic elsewhere; taken at " + g.site()),
            std::string::npos);
  // Recovered once only.
  { auto moved = std::move(g); }
  auto again = db_lock::lock(lock);
  const std::string log = perf();
  EXPECT_EQ(log.find("recovered"), log.rfind("recovered"));
}

TEST_F(LockFixture, NoteLineHasEpochSeconds) {
  clock.set_now_ms(1'700'000'123'456);
  db_lock::note("hello");
  EXPECT_EQ(perf(), "1700000123 hello\n");
}

// A walk of short holds gives a waiting thread its turn before taking the
// lock back; with no one waiting it goes straight on.
TEST_F(LockFixture, MakeWayLetsTheWaiterInBeforeTheNextHold) {
  EXPECT_FALSE(db_lock::make_way(lock));
  std::atomic<int> order{0};
  int waiter_went = 0;
  std::optional<db_lock::DbGuard> slice(db_lock::lock(lock));
  std::thread waiter([&] {
    auto g = db_lock::lock(lock);
    waiter_went = ++order;
  });
  while (lock.waiters() == 0) std::this_thread::yield();
  slice.reset();
  // A generous bound: only a machine that never runs the waiter reaches it.
  // (The waiter may have taken the lock already, so no one waits.)
  (void)db_lock::make_way(lock, 30'000'000);
  {
    auto next = db_lock::lock(lock);
    ++order;
  }
  waiter.join();
  EXPECT_EQ(waiter_went, 1);
}

TEST(DbLockSite, LastPathComponent) {
  EXPECT_EQ(db_lock::site_text("/a/b/storage.cpp", 7404), "storage.cpp:7404");
  EXPECT_EQ(db_lock::site_text("storage.cpp", 1), "storage.cpp:1");
}

TEST_F(LockFixture, ReadNotesAndMinuteSummary) {
  db_lock::note_read("Slack", 1200, 149'000'000);
  EXPECT_EQ(perf().find("[read] Slack"), std::string::npos);
  db_lock::note_read("Slack", 1200, 150'000'000);
  EXPECT_NE(perf().find("[read] Slack: 1200 nodes in 150 ms"), std::string::npos);

  const char* apps[] = {"A", "B", "C", "D"};
  int64_t ms = 10;
  for (const char* app : apps) db_lock::note_read(app, 5, (ms += 10) * 1'000'000);
  clock.advance_ms(60'000);
  db_lock::note_read("E", 1, 1'000'000);
  const std::string log = perf();
  EXPECT_NE(log.find("[read] last minute: 7 reads, 440 ms inside other apps (Slack 2x/299ms, D 1x/50ms, C 1x/40ms, "
                     "B 1x/30ms)"),
            std::string::npos)
      << log;
  db_lock::note_read_cut_short("Mail", 5000, 2'500'000'000);
  EXPECT_NE(perf().find("[read] CUT SHORT Mail: stopped after 5000 nodes, 2500 ms"), std::string::npos);
}

}  // namespace
