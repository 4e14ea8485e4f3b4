// Checkpoints, the integrity check, the read-ahead after a start and merging
// the full-text index (by the housekeeping pass, never by a capture's write).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>

#include "core/clock.h"

#include "core/log.h"
#include "storage/events/events.h"
#include "storage/jobs/jobs.h"
#include "storage/maintenance.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

TEST(Checkpoint, RestartOnlyWhenBlockedOrTooFarBehind) {
  struct Case {
    int64_t busy, log, copied;
    bool restart;
  };
  const Case cases[] = {
      {0, 1000, 0, false}, {0, 1001, 0, true},     {1, 0, 0, true},
      {0, 1500, 500, false}, {0, 1501, 500, true}, {0, 0, 0, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(storage::checkpoint_needs_restart(c.busy, c.log, c.copied), c.restart)
        << c.busy << " " << c.log << " " << c.copied;
}

TEST(Checkpoint, MovesTheLogIntoTheMainFile) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  auto main_size = [&] { return fs::file_size(dir / "vellory.db"); };
  auto before = main_size();
  for (int i = 0; i < 300; ++i) s.set_string_setting(fmt::format("k{}", i), std::string(1000, 'x'));
  // Automatic checkpoints are off: the writes wait in the log.
  EXPECT_EQ(main_size(), before);
  EXPECT_GT(fs::file_size(dir / "vellory.db-wal"), 300'000u);
  s.checkpoint();
  EXPECT_GT(main_size(), before + 300'000);
}

// The log's size on disk, none when the file is not there.
uintmax_t log_bytes(const fs::path& dir) {
  std::error_code ec;
  const auto n = fs::file_size(dir / "vellory.db-wal", ec);
  return ec ? 0 : n;
}

// With capture off nothing else checkpoints between two housekeeping
// passes: a burst of job writes must not grow the log without limit, and
// what was copied back outside the lock reads whole from the main file once
// the log is cut.
TEST(LogBound, ABurstOfJobWritesStaysUnderTheBoundAndReadsWhole) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  uintmax_t peak = 0;
  int cuts = 0, i = 0;
  // However the copying keeps up, the ceiling cuts the log: 40,000 writes
  // would pass it more than twice.
  for (; i < 40'000 && cuts < 2; ++i) {
    const auto before = log_bytes(dir.path());
    storage::enqueue_job(s, "embed_event", {{"event_id", i}, {"note", std::string(200, 'x')}});
    const auto after = log_bytes(dir.path());
    peak = std::max(peak, after);
    if (after < before) ++cuts;
    ASSERT_LE(after, static_cast<uintmax_t>(storage::kLogBoundBytes)) << "after write " << i;
  }
  EXPECT_EQ(cuts, 2) << "peak " << peak;
  EXPECT_GT(peak, static_cast<uintmax_t>(storage::kLogBoundBytes / 2)) << "the writes never reached the bound";
  EXPECT_EQ(storage::queued_job_count(s, "embed_event"), i);
  // A fresh connection, reading the main file and what is left of the log.
  RawDb other(dir / "vellory.db");
  EXPECT_EQ(other.one("PRAGMA quick_check"), "ok");
  EXPECT_EQ(other.one("SELECT count(*) FROM jobs WHERE kind = 'embed_event'"), std::to_string(i));
  EXPECT_EQ(other.one("SELECT json_extract(payload, '$.event_id') FROM jobs ORDER BY id DESC LIMIT 1"),
            std::to_string(i - 1));
}

// A reader holding an old snapshot keeps the log from being copied and cut:
// writes go on without an error past the ceiling, and the log shrinks once
// the reader lets go (cut by a commit, or started again after the copy).
TEST(LogBound, AReaderDelaysTheCutAndNoWriteFails) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  storage::enqueue_job(s, "embed_event", {{"event_id", 0}});
  auto reader = std::make_unique<RawDb>(dir / "vellory.db");
  reader->exec("BEGIN");
  ASSERT_EQ(reader->one("SELECT count(*) FROM jobs"), "1");
  vlog::Capture log;
  int i = 1;
  // From the ceiling a commit tries the cut; while the copier is still
  // copying it leaves the log to it up to seven eighths of the bound, where
  // it waits for the copier's pass and then tries. However long the pass
  // takes on a busy machine, the cut has been tried by then.
  const auto tried_by = static_cast<uintmax_t>(storage::kLogBoundBytes) / 8 * 7 + (1u << 20);
  for (; log_bytes(dir.path()) <= tried_by && log.text().find("busy, tried again later") == std::string::npos; ++i)
    storage::enqueue_job(s, "embed_event", {{"event_id", i}, {"note", std::string(200, 'x')}});
  EXPECT_NE(log.text().find("busy, tried again later"), std::string::npos) << log.text();
  EXPECT_EQ(reader->one("SELECT count(*) FROM jobs"), "1");
  reader.reset();
  const auto held = log_bytes(dir.path());
  for (int more = 0; more < 2000 && log_bytes(dir.path()) >= held; ++more, ++i)
    storage::enqueue_job(s, "embed_event", {{"event_id", i}});
  EXPECT_LT(log_bytes(dir.path()), held);
  EXPECT_EQ(storage::queued_job_count(s, "embed_event"), i);
}

// After a start the file and its log are read into the system's cache,
// every byte of both, and none of it is mapped into the process.
TEST(ReadAhead, ReadsTheFileAndItsLogWithoutMappingEither) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  for (int i = 0; i < 300; ++i) s.set_string_setting(fmt::format("k{}", i), std::string(1000, 'x'));
  s.checkpoint();
  for (int i = 0; i < 50; ++i) s.set_string_setting(fmt::format("k{}", i), std::string(900, 'y'));
  const uintmax_t db = fs::file_size(dir / "vellory.db"), log = log_bytes(dir.path());
  ASSERT_GT(log, 0u);
  EXPECT_EQ(storage::read_ahead(s), db + log);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EXPECT_FALSE(line.ends_with("vellory.db")) << line;
    EXPECT_FALSE(line.ends_with("vellory.db-wal")) << line;
  }
}

// A damaged database's report is tested with the damage itself (open_test).
TEST(QuickCheck, AHealthyDatabaseSaysOkOnce) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  vlog::Capture capture;
  testing::internal::CaptureStderr();
  s.quick_check();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(capture.text(), "[storage] background integrity check: ok\n");
}

// The check reads on a connection of its own: it finishes while this thread
// holds the program's lock with a write open on the main connection (were
// it to take the lock, it would never return).
TEST(QuickCheck, RunsBesideAHolderOfTheLockWithAnOpenWrite) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  for (int i = 0; i < 50; ++i) s.set_string_setting(fmt::format("k{}", i), std::string(500, 'x'));
  vlog::Capture capture;
  testing::internal::CaptureStderr();
  {
    auto held = db_lock::lock(s.db());
    ASSERT_EQ(sqlite3_exec(held.conn(), "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('during', 'x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    s.quick_check();
    ASSERT_EQ(sqlite3_exec(held.conn(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(capture.text(), "[storage] background integrity check: ok\n");
  EXPECT_EQ(s.get_string_setting("during"), "x");
}

// One row of the store's own connection as text ("" when there is none).
std::string first_text(sqlite3* c, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(c, sql, -1, &st, nullptr);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

int fts_segments(sqlite3* c) { return std::stoi(first_text(c, "SELECT count(DISTINCT segid) FROM events_fts_idx")); }

std::string merge_settings(sqlite3* c) {
  return first_text(c,
                    "SELECT group_concat(k || '=' || v, ',') FROM (SELECT k, v FROM events_fts_config "
                    "WHERE k IN ('automerge', 'crisismerge') ORDER BY k)");
}

// The index's rows as the file holds them: merges run on a connection of
// their own, so the store's connection counts none of their changes.
std::string index_digest(sqlite3* c) {
  return first_text(c,
                    "SELECT count(*) || ',' || total(length(block)) || ',' || "
                    "coalesce((SELECT hex(block) FROM events_fts_data WHERE id = 10), '') FROM events_fts_data");
}

// Enough text for several slices, one transaction (one segment) each.
void fill_for_slices(sqlite3* c) {
  for (int i = 0; i < 3000; ++i) {
    std::string text = "common";
    for (int w = 0; w < 60; ++w) text += fmt::format(" w{}x{}", (i * 61 + w * 7) % 5000, w % 9);
    ASSERT_EQ(sqlite3_exec(c,
                           fmt::format("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, "
                                       "char_count) VALUES ({}, 'a', 'ax', '{}', 'h{}', 1)",
                                       i, text, i)
                               .c_str(),
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
}

// Merged in slices, the whole index ends as one segment, as sound and as
// searchable as before; a call with nothing left to merge changes nothing.
TEST(OptimizeFts, MergesTheWholeIndexIntoOneSegmentInSlices) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  sqlite3* c = s.db().raw_conn();
  ASSERT_NO_FATAL_FAILURE(fill_for_slices(c));
  auto one = [&](const char* sql) { return first_text(c, sql); };
  auto found = [&](std::string_view q) {
    std::vector<int64_t> ids;
    for (const auto& e : storage::search_events(s, q, 50)) ids.push_back(e.id);
    return ids;
  };
  const char* segments = "SELECT count(DISTINCT segid) FROM events_fts_idx";
  ASSERT_GT(std::stoi(one(segments)), 1);
  ASSERT_GT(std::stoi(one("SELECT count(*) FROM events_fts_data")), 3 * 64);
  const auto common = found("common"), rare = found("w17x"), pair = found("w4000x1");
  ASSERT_EQ(storage::optimize_fts_for(s, storage::kMergeWholeIndexMs), true);
  EXPECT_EQ(one(segments), "1");
  EXPECT_EQ(sqlite3_exec(c, "INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(found("common"), common);
  EXPECT_EQ(found("w17x"), rare);
  EXPECT_EQ(found("w4000x1"), pair);
  const auto merged = index_digest(c);
  ASSERT_EQ(storage::optimize_fts_for(s, storage::kMergeWholeIndexMs), true);
  EXPECT_EQ(index_digest(c), merged);
  EXPECT_EQ(one(segments), "1");
}

// Moves 10 ms on each reading, so a bounded merge stops after a fixed
// number of slices.
struct TickingClock final : vclock::Clock {
  mutable std::atomic<int64_t> ns{0};
  int64_t now_ms() const override { return 1'700'000'000'000; }
  int64_t mono_ns() const override { return ns += 10'000'000; }
};

// A merge cut short by its time leaves its state in the index: after a
// restart the next call goes on from there and ends with one segment.
TEST(OptimizeFts, AMergeStoppedByItsTimeFinishesAfterARestart) {
  TempDir dir;
  std::optional<storage::Storage> s(storage::Storage::open_at(dir / "vellory.db", test_key()));
  ASSERT_NO_FATAL_FAILURE(fill_for_slices(s->db().raw_conn()));
  const int before = fts_segments(s->db().raw_conn());
  ASSERT_GT(before, 100);
  {
    TickingClock ticking;
    vclock::install(&ticking);
    auto cut = storage::optimize_fts_for(*s, 25);  // one slice
    vclock::install(nullptr);
    ASSERT_TRUE(cut);
    EXPECT_FALSE(*cut);
  }
  EXPECT_GT(fts_segments(s->db().raw_conn()), 1);
  s.reset();
  s.emplace(storage::Storage::open_at(dir / "vellory.db", test_key()));
  auto done = storage::optimize_fts_for(*s, 60'000);
  ASSERT_TRUE(done);
  EXPECT_TRUE(*done);
  EXPECT_EQ(fts_segments(s->db().raw_conn()), 1);
  EXPECT_EQ(storage::count_matching_events_for_tests(*s, "common"), 3000);
}

// Commits on a connection while a count of them is kept.
struct CommitCount {
  explicit CommitCount(sqlite3* c) : conn(c) {
    sqlite3_commit_hook(
        c, [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
  }
  ~CommitCount() { sqlite3_commit_hook(conn, nullptr, nullptr); }
  sqlite3* conn;
  int commits = 0;
};

// The merge writes on a connection of its own, never the lock's (whose
// holders it keeps waiting no longer than their own writes), and captures
// written through the lock between two slices of a merge in progress are
// merged with the rest, the index sound and every word found.
TEST(OptimizeFts, MergesBesideTheLocksConnectionAndTakesInCapturesMadeMeanwhile) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  sqlite3* c = s.db().raw_conn();
  ASSERT_NO_FATAL_FAILURE(fill_for_slices(c));
  {
    CommitCount on_lock(c);
    TickingClock ticking;
    vclock::install(&ticking);
    auto cut = storage::optimize_fts_for(s, 25);
    vclock::install(nullptr);
    ASSERT_EQ(cut, false);
    EXPECT_EQ(on_lock.commits, 0);
  }
  for (int i = 0; i < 40; ++i) {
    const std::string text = fmt::format("common latecomer w17x{}", i % 3);
    ASSERT_GT(storage::insert_event(s, "Notes", std::nullopt, std::nullopt, "ax", text, fmt::format("late{}", i),
                                    static_cast<int64_t>(text.size()), 0, 0, 0.5)
                  .second,
              0);
  }
  {
    CommitCount on_lock(c);
    ASSERT_EQ(storage::optimize_fts_for(s, storage::kMergeWholeIndexMs), true);
    EXPECT_EQ(on_lock.commits, 0);
  }
  EXPECT_EQ(fts_segments(c), 1);
  EXPECT_EQ(sqlite3_exec(c, "INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "common"), 3040);
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "latecomer"), 40);
  EXPECT_EQ(storage::search_events(s, "latecomer", 100).size(), 40u);
}

// A level merge and a whole-index merge after each few captures, as the
// housekeeping pass runs for months: the index keeps to a few levels and segments, and a
// capture still goes in (the engine's own whole merge added a level at each
// call and, past 64, an empty segment at each, until at 2,000 segments
// every capture failed).
TEST(OptimizeFts, MergesAfterCapturesKeepTheIndexSmall) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  sqlite3* c = s.db().raw_conn();
  auto capture = [&](int i) {
    return sqlite3_exec(c,
                        fmt::format("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, "
                                    "char_count) VALUES ({}, 'a', 'ax', 'common w{}', 'h', 1)",
                                    i, i)
                            .c_str(),
                        nullptr, nullptr, nullptr);
  };
  // The structure record: a 4-byte cookie, the level count (one byte while
  // under 128), then the segment count (a varint, empty segments counted).
  auto shape = [&] {
    const std::string hex = first_text(c, "SELECT hex(substr(block, 5, 3)) FROM events_fts_data WHERE id = 10");
    const int levels = std::stoi(hex.substr(0, 2), nullptr, 16);
    const int b1 = std::stoi(hex.substr(2, 2), nullptr, 16), b2 = std::stoi(hex.substr(4, 2), nullptr, 16);
    return std::pair{levels, b1 < 0x80 ? b1 : ((b1 & 0x7f) << 7) | b2};
  };
  for (int round = 0; round < 300; ++round) {
    for (int k = 0; k < 3; ++k) ASSERT_EQ(capture(round * 3 + k), SQLITE_OK) << round;
    ASSERT_TRUE(s.merge_fts()) << round;
    ASSERT_EQ(storage::optimize_fts_for(s, storage::kMergeWholeIndexMs), true) << round;
  }
  const auto [levels, segments] = shape();
  EXPECT_LT(levels, 12);
  EXPECT_LT(segments, 12);
  EXPECT_EQ(capture(1000), SQLITE_OK) << sqlite3_errmsg(c);
  EXPECT_EQ(sqlite3_exec(c, "INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "common"), 901);
}

TEST(OptimizeFts, MergesTheIndexOrReportsTheError) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  sqlite3* c = s.db().raw_conn();
  for (int i = 0; i < 20; ++i)
    sqlite3_exec(c,
                 fmt::format("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
                             "VALUES ({}, 'a', 'ax', 'word{} common', 'h', 1)",
                             i, i)
                     .c_str(),
                 nullptr, nullptr, nullptr);
  EXPECT_EQ(storage::optimize_fts_for(s, storage::kMergeWholeIndexMs), true);
  ASSERT_EQ(sqlite3_exec(c, "DROP TABLE events_fts", nullptr, nullptr, nullptr), SQLITE_OK);
  auto r = storage::optimize_fts_for(s, storage::kMergeWholeIndexMs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no such table: events_fts");
}

// Captures only add segments to the full-text index (one per write): the
// housekeeping merge folds them level by level, and every search lists the
// same events in the same order, and counts the same, before and after.
// With no pass for a long time the captures' own merge bounds the segments.
TEST(MergeFts, CapturesLeaveMergingToTheHousekeepingPass) {
  TempDir dir;
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  sqlite3* c = s.db().raw_conn();
  EXPECT_EQ(merge_settings(c), "automerge=0,crisismerge=640");
  auto capture = [&](int i) {
    std::string text = fmt::format("common report {} line {}", i % 7 ? "draft" : "budget", i);
    for (int w = 0; w < i % 13; ++w) text += " common";
    const auto [again, id] =
        storage::insert_event(s, "Notes", std::nullopt, std::string_view(i % 5 ? "Week" : "Budget week"), "ax", text,
                              fmt::format("h{}", i), static_cast<int64_t>(text.size()), 0, 0, 0.5);
    ASSERT_FALSE(again);
    ASSERT_GT(id, 0);
  };
  const int before = fts_segments(c);
  for (int i = 0; i < 300; ++i) capture(i);
  EXPECT_EQ(fts_segments(c), before + 300);
  // Times repeat, so equal scores are ordered by time and then by id (one
  // write, one more segment).
  ASSERT_EQ(sqlite3_exec(c, "UPDATE events SET ts_utc = 1700000000000 + (id % 40) * 1000", nullptr, nullptr, nullptr),
            SQLITE_OK);

  struct Case {
    const char* query;
    int64_t limit;
  };
  const Case cases[] = {{"common", 20}, {"common", 500}, {"budget", 50}, {"dra", 10}, {"report draft", 30},
                        {"line 17", 5}, {"week", 3},     {"nothing", 10}};
  auto listed = [&] {
    std::vector<std::pair<std::vector<int64_t>, int64_t>> out;
    for (const auto& k : cases) {
      std::vector<int64_t> ids;
      for (const auto& e : storage::search_events(s, k.query, k.limit)) ids.push_back(e.id);
      out.emplace_back(std::move(ids), storage::count_matching_events_for_tests(s, k.query));
    }
    return out;
  };
  const auto unmerged = listed();
  EXPECT_EQ(unmerged[0].first.size(), 20u);
  EXPECT_EQ(unmerged[0].second, 300);

  ASSERT_TRUE(s.merge_fts());
  EXPECT_LT(fts_segments(c), 8);
  EXPECT_EQ(sqlite3_exec(c, "INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 1)", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(listed(), unmerged);
  const auto merged_once = index_digest(c);
  ASSERT_TRUE(s.merge_fts());
  EXPECT_EQ(index_digest(c), merged_once);

  // No pass at all: after 512 captures the capturing thread merges, after
  // its hold, so the segments stay bounded.
  const int merged = fts_segments(c);
  int most = 0;
  for (int i = 300; i < 900; ++i) {
    capture(i);
    most = std::max(most, fts_segments(c));
  }
  EXPECT_GE(most, merged + 500);
  EXPECT_LE(most, merged + 512);
  EXPECT_LT(fts_segments(c), merged + 100);
}

// A file that still merges on write (written before, or set back by hand)
// stops at its next opening; an opening that finds it so writes nothing.
TEST(MergeFts, AnOlderFileStopsMergingOnWriteWhenOpened) {
  TempDir dir;
  {
    auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
    sqlite3* c = s.db().raw_conn();
    ASSERT_EQ(sqlite3_exec(c,
                           "INSERT INTO events_fts(events_fts, rank) VALUES('automerge', 4);"
                           "DELETE FROM events_fts_config WHERE k = 'crisismerge';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(merge_settings(c), "automerge=4");
  }
  auto s = storage::Storage::open_at(dir / "vellory.db", test_key());
  EXPECT_EQ(merge_settings(s.db().raw_conn()), "automerge=0,crisismerge=640");
}

}  // namespace
