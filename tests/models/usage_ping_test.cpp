// Usage pings against a real encrypted database and a loopback back end.
#include <gtest/gtest.h>

#include <ctime>

#include "core/clock.h"
#include "core/log.h"
#include "gateway_fixture.h"
#include "models/usage_ping.h"
#include "storage/storage.h"
#include "storage/storage_fixture.h"

using nlohmann::json;
using testsupport::Reply;

namespace {
int64_t utc_ms(int y, int mo, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  return static_cast<int64_t>(timegm(&tm)) * 1000;
}
}  // namespace

class UsagePing : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // Wednesday 16 December 2026, 10:00 in Berlin.
    clock.set_now_ms(utc_ms(2026, 12, 16, 9, 0));
    vclock::install(&clock);
    host.store = &store;
    host.app_version = "1.2.3";
    host.observing_now = [] { return std::string("paused"); };
    host.accessibility = [] { return true; };
    host.microphone = [] { return std::string("weird"); };
    host.spawn = [](std::function<void()> f) { f(); };
  }
  void TearDown() override {
    vclock::install(nullptr);
    GatewayTest::TearDown();
  }
  std::vector<json> bodies(const std::string& target) {
    std::vector<json> out;
    for (const auto& r : server.requests())
      if (r.target == target) out.push_back(json::parse(r.body));
    return out;
  }
  vclock::ManualClock clock;
  storage_test::TempDir dir;
  storage::Storage store = storage::Storage::open_at(dir / "vellory.db", storage_test::test_key());
  usage_ping::Host host;
};

TEST_F(UsagePing, SwitchedOffOrSignedOutSendsNothing) {
  store.set_string_setting("usage_ping", "false");
  use_relay("tok");
  usage_ping::tick(host);
  store.set_string_setting("usage_ping", "yes");
  usage_ping::tick(host);
  EXPECT_EQ(server.request_count(), 0u);
  store.set_string_setting("usage_ping", "true");
  backend::set_session_token(std::nullopt);
  usage_ping::tick(host);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(store.get_int_setting("usage_ping_last_sent_daily", 0), 0);
  usage_ping::tick({});  // no store yet
}

// The admin's "usage_counts" switch stops the ping, weekly counts and
// daily rows alike, until it is on again.
TEST_F(UsagePing, TheAdminsSwitchStopsThePing) {
  use_relay("tok");
  server.set_fallback(Reply::with(200, "{}"));
  store.set_string_setting("admin_features", R"({"usage_counts":false})");
  usage_ping::tick(host);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(store.get_int_setting("usage_ping_last_sent_daily", 0), 0);
  EXPECT_EQ(store.get_int_setting("usage_daily_last_sent", 0), 0);
  store.set_string_setting("admin_features", "{}");
  usage_ping::tick(host);
  EXPECT_EQ(bodies("/relay/v1/usage").size(), 1u);
  EXPECT_EQ(bodies("/relay/v1/usage/daily").size(), 2u);
}

TEST_F(UsagePing, WeeklyAndDailyDocuments) {
  use_relay("tok");
  server.set_fallback(Reply::with(200, "{}"));
  vlog::Capture log;
  usage_ping::tick(host);
  auto weekly = bodies("/relay/v1/usage");
  auto daily = bodies("/relay/v1/usage/daily");
  ASSERT_EQ(weekly.size(), 1u);
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer tok");

  const json& w = weekly[0];
  EXPECT_EQ(w["week_start"], utc_ms(2026, 12, 13, 23, 0));  // Monday 00:00 in Berlin
  EXPECT_EQ(w["week_end"], utc_ms(2026, 12, 20, 23, 0));
  EXPECT_EQ(w["env"], "production");
  EXPECT_EQ(w["app_version"], "1.2.3");
  std::string text = server.requests()[0].body;
  EXPECT_TRUE(text.starts_with(R"({"install_id":")"));
  EXPECT_NE(text.find(R"("counts":{"sessions":0,"voice_conversations":0,"questions_asked":0,"tasks_recorded":0,)"),
            std::string::npos);

  EXPECT_EQ(daily[0]["day"], "2026-12-15");
  EXPECT_EQ(daily[1]["day"], "2026-12-16");
  for (const auto& row : daily) {
    EXPECT_EQ(row["install_id"], w["install_id"]);
    EXPECT_EQ(row["usage"].size(), 51u);
    EXPECT_EQ(row["usage"]["observing_now"], "paused");
    EXPECT_EQ(row["usage"]["perm_accessibility"], true);
    EXPECT_EQ(row["usage"]["perm_microphone"], "unknown");
    EXPECT_EQ(row["usage"]["perm_screen_recording"], false);
  }
  EXPECT_EQ(store.get_int_setting("usage_ping_last_sent_daily", 0), clock.now_ms());
  EXPECT_EQ(store.get_int_setting("usage_daily_last_sent", 0), clock.now_ms());
  EXPECT_NE(log.text().find("[usage] this week's counts sent (0 sessions, 0 tasks recorded, 0 closed by Nimbo)"),
            std::string::npos);
  EXPECT_NE(log.text().find("[usage] daily rows sent (0 tasks created today)"), std::string::npos);

  // Within the hour and the day: nothing more.
  clock.advance_ms(30 * 60 * 1000);
  usage_ping::tick(host);
  EXPECT_EQ(server.request_count(), 3u);
  // After an hour: only the daily rows.
  clock.advance_ms(30 * 60 * 1000);
  usage_ping::tick(host);
  EXPECT_EQ(bodies("/relay/v1/usage").size(), 1u);
  EXPECT_EQ(bodies("/relay/v1/usage/daily").size(), 4u);
}

TEST_F(UsagePing, RefusedSendsAreTriedAgain) {
  use_relay("tok");
  server.enqueue(Reply::with(500, "no"));  // weekly
  server.enqueue(Reply::with(200, "{}"));  // yesterday
  server.enqueue(Reply::with(503, "no"));  // today
  vlog::Capture log;
  usage_ping::tick(host);
  EXPECT_EQ(store.get_int_setting("usage_ping_last_sent_daily", 0), 0);
  EXPECT_EQ(store.get_int_setting("usage_daily_last_sent", 0), 0);
  EXPECT_NE(log.text().find("[usage] counts not accepted: HTTP 500 Internal Server Error -- will try again next tick"),
            std::string::npos);
  EXPECT_NE(log.text().find("[usage] daily row for \"2026-12-16\" not accepted: HTTP 503 Service Unavailable"),
            std::string::npos);
  server.set_fallback(Reply::with(200, "{}"));
  clock.advance_ms(300'000);
  usage_ping::tick(host);
  EXPECT_EQ(server.request_count(), 6u);  // both daily rows again, the accepted one too
  EXPECT_EQ(store.get_int_setting("usage_ping_last_sent_daily", 0), clock.now_ms());
}

TEST_F(UsagePing, InstallIdIsMadeOnce) {
  std::string id = usage_ping::install_id(store);
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(usage_ping::install_id(store), id);
  EXPECT_EQ(store.get_string_setting("install_id"), id);
}

TEST_F(UsagePing, DailyRowsJustAfterMidnight) {
  clock.set_now_ms(utc_ms(2026, 12, 15, 23, 10));  // 00:10 on Wednesday in Berlin
  use_relay("tok");
  server.set_fallback(Reply::with(200, "{}"));
  usage_ping::tick(host);
  auto daily = bodies("/relay/v1/usage/daily");
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(daily[0]["day"], "2026-12-15");
  EXPECT_EQ(daily[1]["day"], "2026-12-16");
  auto [start, end] = usage_ping::week_start(clock.now_ms());
  EXPECT_EQ(start, utc_ms(2026, 12, 13, 23, 0));
  EXPECT_EQ(end, utc_ms(2026, 12, 20, 23, 0));
}
