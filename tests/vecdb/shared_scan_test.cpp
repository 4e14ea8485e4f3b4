// Shared scans: a search that comes in while a scan runs takes part from the
// next task on and goes round to the task before it, so every member sees
// every task once; members of another key never share a task with them; a
// task that fails fails each member it ran for, and the next scan runs; a
// search of another table that comes in while a scan holds every scan
// thread is worked on by those threads between the scan's tasks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vecdb/scan_pool.h"

namespace {

using Member = vecdb::SharedScan::Member;

struct Record {
  std::mutex m;
  std::map<const Member*, std::vector<size_t>> seen;  // tasks, in the order handed out
  std::vector<std::vector<const Member*>> lists;
  void add(size_t t, const std::vector<Member*>& members) {
    std::lock_guard lock(m);
    lists.emplace_back(members.begin(), members.end());
    for (const Member* mb : members) seen[mb].push_back(t);
  }
};

// Every task once, wherever in the scan the member came in.
void expect_each_task_once(const std::vector<size_t>& got, size_t tasks, const char* who) {
  ASSERT_EQ(got.size(), tasks) << who;
  std::vector<size_t> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  for (size_t t = 0; t < tasks; ++t) ASSERT_EQ(sorted[t], t) << who;
}

TEST(SharedScan, OneThatComesInMidScanSeesEveryTaskOnceAndAnotherKeyWaits) {
  vecdb::SharedScan scan;
  const int key_a = 0, key_c = 0;
  const size_t tasks = 400, tasks_c = 50;
  Member a{&key_a, tasks}, b{&key_a, tasks}, c{&key_c, tasks_c};
  Record rec;
  // The first scan's tasks hold until both later searches wait to take
  // part, so they come in while it runs.
  std::atomic<bool> spawned{false}, b_in{false}, released{false};
  std::thread tb, tc;
  bool ok_b = false, ok_c = false;
  auto task = [&](size_t t, const std::vector<Member*>& members, size_t) {
    rec.add(t, members);
    if (!spawned.exchange(true)) {
      tb = std::thread([&] {
        ok_b = scan.run({&b}, [&](size_t t2, const std::vector<Member*>& ms, size_t) { rec.add(t2, ms); });
      });
      tc = std::thread([&] {
        ok_c = scan.run({&c}, [&](size_t t2, const std::vector<Member*>& ms, size_t) { rec.add(t2, ms); });
      });
    }
    // Until b waits or has come in, and c waits.
    if (std::find(members.begin(), members.end(), &b) != members.end()) b_in = true;
    while (!released) {
      const size_t w = scan.waiting();
      if (w == 2 || (w == 1 && b_in)) released = true;
      std::this_thread::yield();
    }
  };
  EXPECT_TRUE(scan.run({&a}, task));
  tb.join();
  tc.join();
  EXPECT_TRUE(ok_b);
  EXPECT_TRUE(ok_c);
  expect_each_task_once(rec.seen[&a], tasks, "a");
  expect_each_task_once(rec.seen[&b], tasks, "b");
  expect_each_task_once(rec.seen[&c], tasks_c, "c");
  // b came in after the first task was handed out, so it went round.
  size_t shared = 0;
  for (const auto& list : rec.lists) shared += list.size() == 2;
  EXPECT_GT(shared, 0u);
  EXPECT_LT(shared, tasks);
  for (const auto& list : rec.lists) {
    const bool has_c = std::find(list.begin(), list.end(), &c) != list.end();
    if (has_c) {
      EXPECT_EQ(list.size(), 1u) << "another key's member shared a task";
    }
  }
}

// A table of fewer tasks than the pool has threads is scanned by as many
// threads as tasks: one that comes in after the first task was handed out
// still goes round to it, and none is served twice.
TEST(SharedScan, AScanOfFewTasksServesOneThatComesInMidScan) {
  vecdb::SharedScan scan;
  const int key = 0;
  const size_t tasks = 2;
  Member a{&key, tasks}, b{&key, tasks};
  Record rec;
  std::atomic<bool> spawned{false}, b_in{false};
  std::thread tb;
  bool ok_b = false;
  EXPECT_TRUE(scan.run({&a}, [&](size_t t, const std::vector<Member*>& members, size_t) {
    rec.add(t, members);
    if (std::find(members.begin(), members.end(), &b) != members.end()) b_in = true;
    if (spawned.exchange(true)) return;
    tb = std::thread([&] {
      ok_b = scan.run({&b}, [&](size_t t2, const std::vector<Member*>& ms, size_t) { rec.add(t2, ms); });
    });
    // The first task holds until b waits for the next scan or has come in
    // on another thread.
    while (scan.waiting() == 0 && !b_in) std::this_thread::yield();
  }));
  tb.join();
  EXPECT_TRUE(ok_b);
  expect_each_task_once(rec.seen[&a], tasks, "a");
  expect_each_task_once(rec.seen[&b], tasks, "b");
}

TEST(SharedScan, AFailedTaskFailsItsMembersAndTheNextScanRuns) {
  vecdb::SharedScan scan;
  const int key = 0;
  Member a{&key, 20};
  EXPECT_FALSE(scan.run({&a}, [&](size_t t, const std::vector<Member*>&, size_t) {
    if (t == 5) throw std::runtime_error("read failed");
  }));
  Member again{&key, 20};
  std::atomic<size_t> ran{0};
  EXPECT_TRUE(scan.run({&again}, [&](size_t, const std::vector<Member*>&, size_t) { ++ran; }));
  EXPECT_EQ(ran.load(), 20u);
  Member none{&key, 0};
  EXPECT_TRUE(
      scan.run({&none}, [&](size_t, const std::vector<Member*>&, size_t) { ADD_FAILURE() << "no task to run"; }));
}

// Without the help, the second search's first task would wait for a
// second thread for ever: every scan thread sits in the first scan, whose
// later tasks hold until the second search ended.
TEST(SharedScan, AnotherTablesSearchIsHelpedByTheThreadsOfARunningScan) {
  auto& pool = vecdb::ScanPool::instance();
  const size_t width = pool.parallelism();
  if (width < 2) GTEST_SKIP() << "a single core has no scan threads to help";
  vecdb::SharedScan long_scan, other_scan;
  const int key_a = 0, key_b = 0;
  Member a{&key_a, 1000}, b{&key_b, 64};
  std::mutex m;
  std::set<std::thread::id> in_a, returned, in_b;
  std::atomic<bool> all_in{false}, b_started{false}, b_helped{false}, b_done{false}, b_ok{false};
  std::thread tb;
  std::once_flag start_b;
  auto wait_for = [](const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!flag && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return flag.load();
  };
  EXPECT_TRUE(long_scan.run({&a}, [&](size_t, const std::vector<Member*>&, size_t) {
    const auto me = std::this_thread::get_id();
    bool second;
    {
      std::lock_guard lock(m);
      in_a.insert(me);
      if (in_a.size() == width) all_in = true;
      second = returned.contains(me);
    }
    if (b_done) return;
    if (second) {
      (void)wait_for(b_done);
      return;
    }
    // Every scan thread in this scan before the other search comes in.
    (void)wait_for(all_in);
    std::call_once(start_b, [&] {
      tb = std::thread([&] {
        b_ok = other_scan.run({&b}, [&](size_t t, const std::vector<Member*>&, size_t) {
          const auto who = std::this_thread::get_id();
          {
            std::lock_guard lock(m);
            in_b.insert(who);
            if (in_b.size() > 1) b_helped = true;
          }
          b_started = true;
          if (t == 0) {
            EXPECT_TRUE(wait_for(b_helped)) << "no scan thread took part in the other search";
          }
        });
        b_done = true;
      });
    });
    (void)wait_for(b_started);
    std::lock_guard lock(m);
    returned.insert(me);
  }));
  tb.join();
  EXPECT_TRUE(b_ok);
  EXPECT_TRUE(b_helped);
}

}  // namespace
