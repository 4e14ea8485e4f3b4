// Compressing old events' text, reading it back everywhere, and what a bad
// frame does.
#include <zstd.h>

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "core/log.h"
#include "events_fixture.h"
#include "storage/events/events.h"
#include "storage/storage_inner.h"

namespace {

using namespace storage_test;

// A capture-like text of more than 200 characters, different per n.
std::string capture_text(int n) {
  static const char* words[] = {"meeting", "invoice", "project", "deadline", "review", "budget", "customer",
                                "release", "travel",  "design",  "roadmap",  "hiring", "contract", "report"};
  std::string out = fmt::format("Message {} from the team: ", n);
  for (int i = 0; out.size() < 400; ++i) out += fmt::format("{} {} ", words[(n * 7 + i * 3) % 14], (n + i) % 10);
  return out;
}

class CompressionTest : public EventStore {
 protected:
  // n old events of capture text, one day back.
  std::vector<int64_t> add_old(int n, int from = 0) {
    std::vector<int64_t> ids;
    for (int i = from; i < from + n; ++i) ids.push_back(add_at(kT0 - kDay - i, "Mail", capture_text(i)));
    return ids;
  }
  std::string stderr_of(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }
};

TEST_F(CompressionTest, NoDictionaryUntilTwentyLongTexts) {
  add_old(19);
  add_at(kT0 - kDay, "Mail", "short text");
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300), (std::pair<uint64_t, uint64_t>(0, 0)));
  EXPECT_EQ(storage::dict(s), std::nullopt);
  add_old(1, 19);
  vlog::Capture cap;
  auto [n, saved] = storage::compress_old_events(s, kHour, 300);
  EXPECT_NE(cap.text().find("from 20 captures\n"), std::string::npos) << cap.text();
  EXPECT_EQ(count("SELECT count(*) FROM zdicts"), 1);
  EXPECT_EQ(n, 20u);  // the short one does not shrink
  EXPECT_GT(saved, 0u);
  EXPECT_EQ(one("SELECT content_z IS NULL FROM events WHERE content = 'short text'"), "1");
  // A dictionary exists now: nothing is trained again.
  vlog::Capture cap2;
  storage::compress_old_events(s, kHour, 300);
  EXPECT_EQ(cap2.text(), "");
  EXPECT_EQ(count("SELECT count(*) FROM zdicts"), 1);
  EXPECT_EQ(*storage::dict(s), *storage::zdict(s));
}

// The engine's own count of the steps its statements took on the lock's
// connection, and of the steps among them that walked a whole table.
class StepCount {
 public:
  explicit StepCount(sqlite3* conn) : conn_(conn) {
    sqlite3_trace_v2(conn_, SQLITE_TRACE_PROFILE, &StepCount::on_end, this);
  }
  ~StepCount() { sqlite3_trace_v2(conn_, 0, nullptr, nullptr); }
  // (steps, full-scan steps) since the last call.
  std::pair<int64_t, int64_t> take() { return {std::exchange(steps_, 0), std::exchange(full_scan_, 0)}; }

 private:
  static int on_end(unsigned, void* self, void* stmt, void*) {
    auto* me = static_cast<StepCount*>(self);
    auto* st = static_cast<sqlite3_stmt*>(stmt);
    me->steps_ += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
    me->full_scan_ += sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    return 0;
  }
  sqlite3* conn_;
  int64_t steps_ = 0, full_scan_ = 0;
};

// Short captures alone give nothing to train from. A pass reads only the
// newest ids, never the whole table; one with no new event since reads
// no event; a new capture is read alone. Twenty long ones train at last.
TEST_F(CompressionTest, AStoreOfShortCapturesIsNotReadWholeAtEveryPass) {
  // 3,000 short captures, their ids 1,000 apart: the newest 100,000 ids
  // hold 100 of them.
  exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                   "INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) "
                   "SELECT i * 1000, {}, 'Mail', 'ax', 'a short note ' || i, 'h' || i, 20 FROM n",
                   kT0 - kDay));
  StepCount steps(s.db().raw_conn());
  auto pass = [&] { return storage::compress_old_events(s, kHour, 300); };
  EXPECT_EQ(pass(), (std::pair<uint64_t, uint64_t>(0, 0)));
  auto [first, first_scans] = steps.take();
  EXPECT_EQ(first_scans, 0);
  // About ten steps a row read: well under the 3,000 rows of the table.
  EXPECT_LT(first, 3'000);
  EXPECT_GT(first, 100);
  EXPECT_EQ(pass(), (std::pair<uint64_t, uint64_t>(0, 0)));
  auto [idle, idle_scans] = steps.take();
  EXPECT_LT(idle, 30);
  EXPECT_EQ(idle_scans, 0);
  add_at(kT0 - kDay, "Mail", "one more short note");
  steps.take();
  EXPECT_EQ(pass(), (std::pair<uint64_t, uint64_t>(0, 0)));
  EXPECT_LT(steps.take().first, 100);
  EXPECT_EQ(count("SELECT count(*) FROM zdicts"), 0);
  EXPECT_EQ(storage::dict(s), std::nullopt);

  // Ten long captures, then ten more: the first ten are counted, not read
  // again, until the twenty together are enough.
  add_old(10);
  EXPECT_EQ(pass().first, 0u);
  add_old(10, 10);
  EXPECT_EQ(count("SELECT count(*) FROM zdicts"), 0);
  vlog::Capture cap;
  pass();
  EXPECT_NE(cap.text().find("from 20 captures\n"), std::string::npos) << cap.text();
  EXPECT_EQ(count("SELECT count(*) FROM zdicts"), 1);
  // Reads of events see the new dictionary at once.
  ASSERT_TRUE(storage::dict(s));
  EXPECT_EQ(*storage::dict(s), *storage::zdict(s));
}

TEST_F(CompressionTest, CompressedEventsReadBackEverywhere) {
  auto ids = add_old(30);
  exec(fmt::format("UPDATE events SET window_title = 'Budget call with Dana Scully' WHERE id = {}", ids[0]));
  exec(fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) "
                   "VALUES ('s', 't', 'mail', 'Mail', 0, {}, 'done')",
                   kT0));
  ASSERT_EQ(storage::compress_old_events(s, kHour, 300).first, 30u);
  EXPECT_EQ(one(fmt::format("SELECT content || '|' || (content_z IS NOT NULL) FROM events WHERE id = {}", ids[0])),
            "|1");
  EXPECT_EQ(storage::get_events_by_ids(s, {ids[0]}).at(0).content, capture_text(0));
  EXPECT_EQ(storage::list_events(s, 1).at(0).content, capture_text(0));
  auto found = storage::search_events(s, "Message 3 from", 5);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].content, capture_text(3));
  auto titled = storage::captures_titled(s, "dana scully", 5);
  ASSERT_EQ(titled.size(), 1u);
  EXPECT_EQ(titled[0].content, capture_text(0));
  auto span = storage::span_signals(s, kT0 - kDay - 29, kT0 - kDay);
  ASSERT_FALSE(span.samples.empty());
  EXPECT_EQ(span.samples[0], capture_text(29));
  auto day = storage::day_captures(s, "mail", 0, kT0, 20);
  ASSERT_FALSE(day.samples.empty());
  EXPECT_EQ(day.samples[0], capture_text(29));
  exec(fmt::format("UPDATE events SET app_name = 'Edits' WHERE id = {}", ids[5]));
  auto video = storage::video_work_events(s, 0, 5);
  ASSERT_EQ(video.size(), 1u);
  EXPECT_EQ(video[0].content, capture_text(5));
  // The index was left alone by compression and is still sound.
  // (Only the index: its words no longer match the emptied rows, by design.)
  exec("INSERT INTO events_fts(events_fts, rank) VALUES('integrity-check', 0)");
}

TEST_F(CompressionTest, AgeBoundaryBatchLimitAndTextsThatDoNotShrink) {
  add_old(20, 100);                                  // for the dictionary, all older
  int64_t at_cut = add_at(kT0 - kHour, "A", capture_text(1));
  int64_t just_older = add_at(kT0 - kHour - 1, "A", capture_text(2));
  int64_t tiny = add_at(kT0 - kDay, "A", "q7#Zp");
  auto r = storage::compress_old_events(s, kHour, 300);
  EXPECT_EQ(r.first, 21u);
  EXPECT_EQ(one(fmt::format("SELECT content_z IS NULL FROM events WHERE id = {}", at_cut)), "1");
  EXPECT_EQ(one(fmt::format("SELECT content_z IS NULL FROM events WHERE id = {}", just_older)), "0");
  EXPECT_EQ(one(fmt::format("SELECT content FROM events WHERE id = {}", tiny)), "q7#Zp");
  // 301 eligible with a limit of 300: the lowest ids first, then the last
  // (the tiny text, found not to shrink, is not taken again).
  auto more = add_old(301, 200);
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 300u);
  EXPECT_EQ(one(fmt::format("SELECT content_z IS NULL FROM events WHERE id = {}", more.back())), "1");
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 1u);
}

// Candidates are searched for a stretch of ids at a time: ones far apart,
// with long empty stretches between them, are still taken lowest first and
// up to the limit.
TEST_F(CompressionTest, CandidatesFarApartInIdsAreTakenLowestFirst) {
  add_old(20);
  exec("UPDATE events SET id = id * 7919 WHERE id > 10");
  EXPECT_EQ(storage::compress_old_events(s, kHour, 15).first, 15u);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE content_z IS NULL"), 5);
  EXPECT_EQ(count("SELECT min(id) FROM events WHERE content_z IS NULL"), 16 * 7919);
  EXPECT_EQ(storage::compress_old_events(s, kHour, 15).first, 5u);
  EXPECT_EQ(count("SELECT count(*) FROM events WHERE content_z IS NULL"), 0);
}

// With the floor put back to the lowest id, a pass that finds nothing left
// to compress raises the floor past what it walked, so the next pass does
// not walk it again; a text not yet old enough stops the rise, and a later
// old text is still found.
TEST_F(CompressionTest, APassWithNothingLeftRaisesTheFloorPastWhatItWalked) {
  add_old(20);
  exec("UPDATE events SET id = id * 7919");
  ASSERT_EQ(storage::compress_old_events(s, kHour, 300).first, 20u);
  s.inner().compress_floor.store(0);
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 0u);
  EXPECT_EQ(s.inner().compress_floor.load(), 20 * 7919 - 1);
  exec(fmt::format("UPDATE events SET id = 3 WHERE id = {}", 20 * 7919));
  const int64_t fresh = add_at(kT0, "Mail", capture_text(40));
  exec(fmt::format("UPDATE events SET id = 2 WHERE id = {}", fresh));
  s.inner().compress_floor.store(0);
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 0u);
  EXPECT_EQ(s.inner().compress_floor.load(), 0);
  const int64_t old = add_old(1, 41).at(0);
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 1u);
  EXPECT_EQ(one(fmt::format("SELECT content_z IS NOT NULL FROM events WHERE id = {}", old)), "1");
}

TEST_F(CompressionTest, TextsTooShortToShrinkDoNotStopCompression) {
  add_old(20, 100);
  ASSERT_EQ(storage::compress_old_events(s, kHour, 300).first, 20u);
  for (int i = 0; i < 350; ++i) add_at(kT0 - kDay, "A", fmt::format("k{}", i));
  auto later = add_old(5, 500);
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 0u);  // 300 short ones
  EXPECT_EQ(storage::compress_old_events(s, kHour, 300).first, 5u);
  EXPECT_EQ(one(fmt::format("SELECT content_z IS NOT NULL FROM events WHERE id = {}", later[0])), "1");
}

// The floor is kept in the store: after a restart the walk goes on from
// where the last pass stopped, so short texts already found not to shrink
// do not fill the first batch again (and every batch, at every start).
TEST(CompressionResume, AWalkStoppedByItsBatchGoesOnFromThereAfterARestart) {
  vclock::ManualClock clock{1'700'000'000'000};
  vclock::install(&clock);
  TempDir dir;
  const auto path = dir / "vellory.db";
  std::optional<storage::Storage> s(storage::Storage::open_at(path, test_key()));
  auto add_old = [&](const std::string& text) {
    const int64_t now = clock.now_ms();
    clock.set_now_ms(now - 86'400'000);
    storage::insert_event(*s, "Mail", std::nullopt, std::nullopt, "ax", text, text, static_cast<int64_t>(text.size()),
                          0, 0, 0.5);
    clock.set_now_ms(now);
  };
  for (int i = 0; i < 20; ++i) add_old(capture_text(100 + i));
  ASSERT_EQ(storage::compress_old_events(*s, 3'600'000, 300).first, 20u);
  for (int i = 0; i < 350; ++i) add_old(fmt::format("k{}", i));
  for (int i = 0; i < 5; ++i) add_old(capture_text(500 + i));
  EXPECT_EQ(storage::compress_old_events(*s, 3'600'000, 300).first, 0u);  // the batch is 300 short ones

  s.reset();
  s.emplace(storage::Storage::open_at(path, test_key()));
  EXPECT_EQ(storage::compress_old_events(*s, 3'600'000, 300).first, 5u);
  EXPECT_EQ(std::stoll(s->get_string_setting("compress_floor").value_or("0")), 375);
  s.reset();
  vclock::install(nullptr);
}

TEST_F(CompressionTest, BadFramesReadAsEmptyTextWithOneLine) {
  int64_t id = add_at(kT0, "A", "will be broken");
  exec(fmt::format("UPDATE events SET content_z = x'28b52ffd0000deadbeef', content = '' WHERE id = {}", id));
  std::vector<storage::Event> got;
  std::string err = stderr_of([&] { got = storage::get_events_by_ids(s, {id}); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].content, "");
  EXPECT_TRUE(err.starts_with("[storage] could not decompress an event: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  // Reading changes nothing in the row.
  EXPECT_EQ(one(fmt::format("SELECT hex(content_z) FROM events WHERE id = {}", id)), "28B52FFD0000DEADBEEF");

  // A frame that would inflate past 131,072 bytes is refused, not grown into.
  std::string big(200'000, 'a');
  std::string frame(ZSTD_compressBound(big.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), big.data(), big.size(), 3));
  std::string out;
  err = stderr_of([&] { out = storage::inflate_event_content("ignored", frame, std::nullopt); });
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("could not decompress"), std::string::npos);
  std::string fits(131'072, 'b');
  frame.assign(ZSTD_compressBound(fits.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), fits.data(), fits.size(), 3));
  EXPECT_EQ(storage::inflate_event_content("", frame, std::nullopt), fits);
  // Invalid UTF-8 inside a frame comes out replaced.
  std::string bad = "a\xff" "b";
  frame.assign(ZSTD_compressBound(bad.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), bad.data(), bad.size(), 3));
  EXPECT_EQ(storage::inflate_event_content("", frame, std::nullopt), "a\uFFFD" "b");
  EXPECT_EQ(storage::inflate_event_content("plain", std::nullopt, std::nullopt), "plain");
}

TEST_F(CompressionTest, AFrameNeedingAMissingDictionaryReadsEmpty) {
  auto ids = add_old(20);
  ASSERT_EQ(storage::compress_old_events(s, kHour, 300).first, 20u);
  exec("DELETE FROM zdicts");
  // A new handle: the cached dictionary went with the old one.
  auto fresh = storage::Storage::open_at(dir / "vellory.db", test_key());
  std::string content = "x";
  std::string err = stderr_of([&] { content = storage::get_events_by_ids(fresh, {ids[0]}).at(0).content; });
  EXPECT_EQ(content, "");
  EXPECT_NE(err.find("could not decompress"), std::string::npos);
}

}  // namespace
