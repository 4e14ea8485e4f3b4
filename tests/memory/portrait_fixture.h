#pragma once
// A real database in a fixed time zone (UTC+3, no daylight saving) with an
// injected clock, episodes and one-to-one messages written into it, and a
// loopback server standing in for the model.
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "memory/portrait/portrait.h"
#include "storage/episodes/episodes.h"
#include "storage/storage.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"
#include "tests/storage/storage_fixture.h"

namespace portrait_test {

constexpr int64_t kMin = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;

// Local time of the fixture's zone to epoch ms.
inline int64_t at(int y, int mo, int d, int h, int mi = 0) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_isdst = 0;
  return static_cast<int64_t>(mktime(&t)) * 1000;
}

class PortraitTest : public ::testing::Test {
 protected:
  PortraitTest() : store(storage::Storage::open_at(dir / "vellory.db", storage_test::test_key())) {}

  void SetUp() override {
    old_tz_ = getenv("TZ") ? getenv("TZ") : "";
    setenv("TZ", "XST-3", 1);
    tzset();
    now = at(2025, 3, 20, 18);
    clock.set_now_ms(now);
    vclock::install(&clock);
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
  }
  void TearDown() override {
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
    vclock::install(nullptr);
    setenv("TZ", old_tz_.c_str(), 1);
    tzset();
  }

  void exec(const std::string& sql) {
    auto guard = db_lock::lock(store.db());
    char* err = nullptr;
    int rc = sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, &err);
    std::string m = err ? err : "";
    sqlite3_free(err);
    ASSERT_EQ(rc, SQLITE_OK) << m << " in: " << sql;
  }
  std::vector<std::string> rows(const std::string& sql) {
    auto guard = db_lock::lock(store.db());
    return storage_test::rows_of(guard.conn(), sql);
  }

  std::string episode(int64_t start, int64_t end, const std::string& title, const std::string& activity = "work",
                      std::optional<std::string> subject = std::nullopt, std::vector<std::string> apps = {}) {
    return storage::insert_episode(store, {start, end, title, activity, std::move(subject), std::move(apps), {}, {}}).value();
  }
  // One episode of `minutes` at 09:00 local on each of `days` days before now.
  void days_of_work(int days, int64_t minutes = 60, const std::string& subject = "Quillet") {
    for (int d = 1; d <= days; ++d) {
      int64_t start = at(2025, 3, 20 - d, 9);
      episode(start, start + minutes * kMin, "Working on " + subject, "work", subject, {"Code"});
    }
  }

  // The model's answer to one purpose, in order.
  void reply(const std::string& content, int status = 200) {
    server.enqueue_for("portrait", testsupport::Reply::json(status, testsupport::chat_reply(content)));
  }
  std::string user_text(size_t i) {
    auto body = jsonx::parse_strict(server.requests().at(i).body);
    return body ? (*body)["messages"][1]["content"].get<std::string>() : "";
  }

  testsupport::TempHome home;
  storage_test::TempDir dir;
  vclock::ManualClock clock;
  storage::Storage store;
  testsupport::LoopbackServer server;
  int64_t now = 0;

 private:
  std::string old_tz_;
};

}  // namespace portrait_test
