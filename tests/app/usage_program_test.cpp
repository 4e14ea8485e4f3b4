// The usage figures through the real program: a store seeded in a throwaway
// HOME with a signed-in session, started headless with the back end at a
// loopback server. The dashboard command reads the seeded day, and the first
// housekeeping pass (brought forward to two seconds after start) sends daily
// rows and weekly counts that carry the seeded figures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db_lock.h"
#include "storage/events/events.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"
#include "tests/app/child.h"

namespace {

using namespace testapp;
using nlohmann::json;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void exec(const storage::Storage& db, const std::string& statement) {
  auto guard = db_lock::lock(db.db());
  auto r = storage::sql::exec(guard.conn(), statement.c_str());
  ASSERT_TRUE(r) << r.error() << " in: " << statement;
}

TEST(UsageProgram, FirstDailyPingCarriesTheSeededFigures) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus: run through scripts/test.sh";
  testsupport::TempHome home;
  const int64_t now = now_ms();
  {
    auto db = storage::Storage::open();
    db.set_string_setting("proxy_session_token", "test-session");
    exec(db, fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                         "updated_at, kind, origin) VALUES "
                         "('t1', 'Send the notes', 'Zoom', 's', 'high', {0}, {0}, 'task', 'call'), "
                         "('t2', 'Answer Dana', 'Mail', 's', 'high', {0}, {0}, 'reply', NULL)",
                         now - 60'000));
    exec(db, fmt::format("INSERT INTO sessions (id, title, kind, source_app, started_at, ended_at, status) VALUES "
                         "('v1', 'Nimbo Voice session', 'voice', 'Nimbo Voice', {}, {}, 'assisted')",
                         now - 180'000, now - 60'000));
    exec(db, fmt::format("INSERT INTO daily_stats (date, coworking_minutes, minutes_by_kind_json) VALUES "
                         "('{}', 42, '{{\"coding\": 42}}')",
                         storage::local_day(now)));
    for (int i = 0; i < 3; ++i) storage::mark_usage(db, "brief_delivered");
    storage::mark_usage(db, "screen:dashboard");
  }

  testsupport::LoopbackServer backend{std::chrono::seconds(500)};
  backend.set_fallback(testsupport::Reply::json(200, R"({"features":{}})"));
  auto env = backend_env(backend);
  env.push_back("QUILLET_HOUSEKEEPING_EVERY_MS=2000");
  Child child({"--headless"}, env);
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  std::string token;
  std::ifstream(home.root() / ".local/share/Quillet/headless.token") >> token;

  Response dash = request(port, http::verb::post, "/invoke/get_dashboard_stats",
                          {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, "{}");
  ASSERT_EQ(dash.status, 200) << dash.body;
  const json d = json::parse(dash.body);
  EXPECT_EQ(d["coworking_minutes_this_month"], 42.0);
  EXPECT_EQ(d["tiles"][2]["key"], "coworking_minutes");
  EXPECT_EQ(d["tiles"][2]["value"], 42.0);
  EXPECT_EQ(d["helped_most"], json::parse(R"([{"kind": "coding", "pct": 100.0}])"));

  child.wait_for(R"(\[usage\] daily rows sent)", std::chrono::seconds(60));
  EXPECT_EQ(child.stop(SIGTERM), 0) << child.output();

  // Yesterday's row and today's: the sums hold however midnight falls.
  json sum = json::object();
  int rows = 0;
  for (const auto& r : backend.requests()) {
    if (r.target == "/v1/usage") {
      EXPECT_EQ(r.header("authorization"), "Bearer test-session");
      const json counts = json::parse(r.body)["counts"];
      EXPECT_EQ(counts["tasks_recorded"], 2);
      EXPECT_EQ(counts["voice_conversations"], 1);
    }
    if (r.target != "/v1/usage/daily") continue;
    ++rows;
    const json usage = json::parse(r.body)["usage"];
    for (const auto& [key, value] : usage.items()) {
      if (value.is_number_integer()) sum[key] = sum.value(key, 0) + value.get<int64_t>();
      if (!value.is_object()) continue;
      if (!sum.contains(key)) sum[key] = json::object();
      for (const auto& [label, n] : value.items()) sum[key][label] = sum[key].value(label, 0) + n.get<int64_t>();
    }
  }
  ASSERT_EQ(rows, 2) << child.output();
  EXPECT_EQ(sum["tasks_created"], 2);
  EXPECT_EQ(sum["tasks_by_source"], json::parse(R"({"from_call": 1, "needs_reply": 1})"));
  EXPECT_EQ(sum["tasks_by_group"], json::parse(R"({"mail": 1, "meetings": 1})"));
  EXPECT_EQ(sum["tasks_by_app"], json::parse(R"({"Mail": 1, "Zoom": 1})"));
  EXPECT_EQ(sum["voice_conversations"], 1);
  EXPECT_EQ(sum["voice_minutes"], 2);
  EXPECT_EQ(sum["briefs_delivered"], 3);
  EXPECT_EQ(sum["screens"], json::parse(R"({"dashboard": 1})"));
}

}  // namespace
