// A process killed with SIGKILL in the middle of inserts or of compression
// leaves a sound database holding every insert that returned.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "storage/events/events.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

std::string text_for(int n) {
  std::string out = fmt::format("crash check {} ", n);
  while (out.size() < 600) out += fmt::format("line about the quarterly plan {} ", n % 13);
  return out;
}

// Forks a child that runs `work` with the write end of a pipe; the parent
// reads lines until `enough` of them arrived, then kills the child.
std::vector<std::string> run_and_kill(const std::function<void(FILE*)>& work, size_t enough) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    try {
      work(out);
    } catch (...) {
    }
    _exit(0);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  std::vector<std::string> lines;
  char buf[256];
  while (lines.size() < enough && fgets(buf, sizeof buf, in)) lines.emplace_back(buf);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Lines already written before the kill still count.
  while (fgets(buf, sizeof buf, in)) lines.emplace_back(buf);
  fclose(in);
  return lines;
}

void expect_sound(const fs::path& db, int fts_against_rows) {
  RawDb raw(db);
  EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
  EXPECT_NO_THROW(raw.exec(fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', {})",
                                       fts_against_rows)));
}

TEST(Crash, KilledMidInsertsKeepsEveryInsertThatReturned) {
  TempDir dir;
  fs::path db = dir / "vellory.db";
  { auto s = storage::Storage::open_at(db, test_key()); }
  auto lines = run_and_kill(
      [&](FILE* out) {
        auto s = storage::Storage::open_at(db, test_key());
        for (int i = 0;; ++i) {
          std::string t = text_for(i);
          auto [re, id] = storage::insert_event(s, "Notes", std::nullopt, "Plan", "ax", t, fmt::format("h{}", i),
                                         static_cast<int64_t>(t.size()), 0, 0, 0.5);
          fprintf(out, "%d %lld\n", i, static_cast<long long>(id));
          fflush(out);
        }
      },
      300);
  ASSERT_GE(lines.size(), 300u);
  expect_sound(db, 1);
  auto s = storage::Storage::open_at(db, test_key());
  std::vector<int64_t> ids;
  std::map<int64_t, int> which;
  for (const auto& l : lines) {
    int n = 0;
    long long id = 0;
    ASSERT_EQ(sscanf(l.c_str(), "%d %lld", &n, &id), 2);
    ids.push_back(id);
    which[id] = n;
  }
  auto events = storage::get_events_by_ids(s, ids);
  ASSERT_EQ(events.size(), ids.size());
  for (const auto& e : events) EXPECT_EQ(e.content, text_for(which[e.id]));
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "crash check"), static_cast<int64_t>(storage::all_event_ids(s).size()));
}

TEST(Crash, KilledMidCompressionLosesNoText) {
  TempDir dir;
  fs::path db = dir / "vellory.db";
  {
    auto s = storage::Storage::open_at(db, test_key());
    for (int i = 0; i < 400; ++i) {
      std::string t = text_for(i);
      storage::insert_event(s, "Notes", std::nullopt, "Plan", "ax", t, fmt::format("h{}", i), 1, 0, 0, 0.5);
    }
    RawDb raw(db);
    raw.exec("UPDATE events SET ts_utc = ts_utc - 30 * 86400000");
  }
  auto lines = run_and_kill(
      [&](FILE* out) {
        auto s = storage::Storage::open_at(db, test_key());
        for (;;) {
          auto [n, saved] = storage::compress_old_events(s, 86'400'000, 3);
          fprintf(out, "%llu\n", static_cast<unsigned long long>(n));
          fflush(out);
        }
      },
      20);
  ASSERT_GE(lines.size(), 20u);
  expect_sound(db, 0);
  auto s = storage::Storage::open_at(db, test_key());
  auto all = storage::list_events(s, -1);
  ASSERT_EQ(all.size(), 400u);
  RawDb raw(db);
  // Every batch that reported its count is stored.
  long long reported = 0;
  for (const auto& l : lines) reported += std::stoll(l);
  EXPECT_GT(reported, 0);
  EXPECT_GE(std::stoll(raw.one("SELECT count(*) FROM events WHERE content_z IS NOT NULL")), reported);
  for (const auto& e : all) EXPECT_EQ(e.content, text_for(static_cast<int>(e.id - 1)));
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "crash check"), 400);
}

}  // namespace
