// Blind events, usage marks, the egress log and redaction records on a real
// encrypted database.
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/egress.h"
#include "core/guard.h"
#include "storage/egress/egress.h"
#include "storage/privacy/privacy.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

using namespace storage_test;

class GuardRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vclock::install(&clock);
    egress::flush_with([](const egress::Pending&) {}, [](int64_t) {});
  }
  void TearDown() override { vclock::install(nullptr); }

  int64_t count(const char* sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s.db().raw_conn(), sql, -1, &st, nullptr);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
  egress::Pending row(int64_t at, std::string purpose, std::string destination = "OpenAI") {
    return egress::Pending{at, std::move(purpose), "stored label", std::move(destination), "text", 10, 0.5, "body"};
  }

  vclock::ManualClock clock{1'700'000'000'000};
  TempDir dir;
  storage::Storage s = storage::Storage::open_at(dir / "vellory.db", test_key());
};

TEST_F(GuardRecordsTest, BlindEventsAreAppendedAndListedNewestFirst) {
  EXPECT_TRUE(storage::list_blind_events(s, 50).empty());
  storage::record_blind_event(s, "manual", "user-triggered");
  storage::record_blind_event(s, "banking_site", "online.chase.com");  // same millisecond: both kept
  clock.advance_ms(10);
  storage::record_blind_event(s, "protected_app", "1Password");
  EXPECT_TRUE(storage::list_blind_events(s, 0).empty());
  auto rows = storage::list_blind_events(s, 50);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].trigger_type, "protected_app");
  EXPECT_EQ(rows[0].created_at, clock.now_ms());
  EXPECT_EQ(storage::blind_events_json({rows[0]}).dump(),
            R"([{"trigger_type":"protected_app","detail":"1Password","created_at":1700000000010}])");
  for (int i = 0; i < 60; ++i) storage::record_blind_event(s, "manual", "user-triggered");
  EXPECT_EQ(storage::list_blind_events(s, 50).size(), 50u);

  clock.set_now_ms(-5);
  EXPECT_THROW(storage::record_blind_event(s, "manual", "x"), storage::StorageError);
}

TEST_F(GuardRecordsTest, GuardWritesOneRowAndOneMarkPerLookAway) {
  std::vector<std::string> events;
  guard::PrivacyGuard g;
  auto fx = guard::storage_effects(s, [&](std::string_view name, const std::string&) { events.emplace_back(name); });
  g.activate(fx);
  g.check_url(fx, "Browser", std::string("Login"), std::string("https://user:pw@online.chase.com/login"));
  g.check_window(fx, "Browser", std::string("Login"));
  g.blind_now(fx);
  g.pause(fx);
  auto rows = storage::list_blind_events(s, 50);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].trigger_type, "banking_site");
  EXPECT_EQ(rows[0].detail, "online.chase.com");
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_marks WHERE kind = 'privacy_lookaway'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM usage_marks WHERE kind = 'paused'"), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"guard-state", "guard-state", "notch-notify", "guard-state"}));
}

TEST_F(GuardRecordsTest, EgressRowsAreListedWithCurrentLabelsAndCleanDestinations) {
  egress::record_line_page(clock.now_ms(), "example.com", 120);
  egress::flush(s);
  storage::insert_egress(s, row(clock.now_ms() + 1, "ask", "OpenAI, via our relay, via our relay"));
  storage::insert_egress(s, row(clock.now_ms() + 2, "ask", "OpenAI, via our relay (old), x"));
  auto rows = storage::list_egress(s, 200);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].label, "A page Nimbo worked on from iMessage");
  EXPECT_EQ(rows[1].destination, "OpenAI");
  EXPECT_EQ(rows[0].destination, "OpenAI, via our relay (old), x");
  EXPECT_DOUBLE_EQ(rows[0].seconds, 0.5);
  EXPECT_EQ(storage::egress_body(s, rows[2].id).value_or(""),
            "A page on example.com, 120 characters, read on the line while doing a task you asked for on iMessage. "
            "Card fields were masked before it was read; the text itself stayed on the line.");
  EXPECT_EQ(storage::egress_body(s, 999), std::nullopt);
}

TEST_F(GuardRecordsTest, EgressLimitOrderTotalsAndSweep) {
  auto empty = storage::egress_since(s, 0);
  EXPECT_EQ(empty.requests, 0);
  EXPECT_EQ(empty.chars, 0);
  EXPECT_EQ(empty.seconds, 0.0);
  for (int i = 0; i < 250; ++i) storage::insert_egress(s, row(1000 + i / 2, "ask"));
  auto rows = storage::list_egress(s, 200);
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows[0].at, 1124);
  EXPECT_GT(rows[0].id, rows[1].id);  // same time: later insert first
  auto since = storage::egress_since(s, 1124);  // a row exactly at the time counts
  EXPECT_EQ(since.requests, 2);
  EXPECT_EQ(since.chars, 20);
  EXPECT_DOUBLE_EQ(since.seconds, 1.0);
  EXPECT_EQ(storage::sweep_egress(s, 1001), 2);  // the rows at 1000 go, the rows at 1001 stay
  EXPECT_EQ(storage::sweep_egress(s, 1001), 0);
  EXPECT_EQ(storage::egress_since(s, 0).requests, 248);
}

TEST_F(GuardRecordsTest, FlushWritesQueueAndSweepsOldRows) {
  egress::flush(s);  // empty queue: nothing written or swept
  storage::insert_egress(s, row(clock.now_ms() - 604'800'001, "ask"));
  egress::flush(s);
  EXPECT_EQ(storage::egress_since(s, 0).requests, 1);
  // A task page older than 7 days is written and removed by the same flush.
  egress::record_line_page(clock.now_ms() - 700'000'000, "old.example", 5);
  egress::record_text("briefing", true, "openai", "hello");
  egress::flush(s);
  auto rows = storage::list_egress(s, 200);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].purpose, "briefing");
  EXPECT_EQ(egress::queued(), 0u);
}

TEST_F(GuardRecordsTest, RedactionsOneRowPerLabel) {
  storage::record_redactions(s, {}, "Mail");
  EXPECT_TRUE(storage::recent_redactions(s, 40).empty());
  storage::record_redactions(s, {"aws_key", "aws_key", "jwt"}, "Terminal");
  auto rows = storage::recent_redactions(s, 40);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) {
    EXPECT_EQ(r.app_name, "Terminal");
    EXPECT_EQ(r.created_at, clock.now_ms());
  }
  EXPECT_EQ(storage::recent_redactions(s, 2).size(), 2u);
}

}  // namespace
