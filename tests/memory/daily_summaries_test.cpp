// The daily session summaries against a real store and a loopback model
// server: when the model is asked, what it is asked, what is written for
// each kind of reply, and a failed call that leaves the group for later.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include "core/log.h"
#include "loops/loops_fixture.h"
#include "memory/summaries.h"
#include "storage/events/events.h"
#include "storage/sessions/sessions.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

constexpr int64_t kHour = 3'600'000;
constexpr const char* kRef = "2023-11-10|coding";  // the day the session ended, four days before kNow

class DailySummaries : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    unsetenv("VELLORY_LOG_CONTENT");
    sign_in_with_key();
  }
  // A coding session in Cursor that ended `ago` before now, with `texts`
  // captures during it.
  void seed(int texts, int64_t ago = 96 * kHour) {
    const int64_t end = kNow - ago, start = end - kHour;
    auto id = storage::open_session(s, "Cursor", "coding", start).value_or("");
    storage::close_session(s, id, end);
    for (int i = 0; i < texts; ++i) {
      clock.set_now_ms(start + (i + 1) * 60'000);
      const std::string text = fmt::format("text {}", i);
      storage::insert_event(s, "Cursor", std::nullopt, i % 2 ? "Audit - Cursor" : "Wallet - Cursor", "ax", text, text,
                            static_cast<int64_t>(text.size()), 0, 0, 0.5);
    }
    clock.set_now_ms(kNow);
  }
  std::string row() {
    return one("SELECT ref_id || '|' || app_name || '|' || coalesce(title, 'NULL') || '|' || text || '|' || "
               "event_count FROM summaries WHERE kind = 'day'");
  }
  static std::string reply(const std::string& summary, bool substantive = true) {
    return chat_reply(nlohmann::json{{"summary", summary}, {"substantive", substantive}}.dump());
  }
};

TEST_F(DailySummaries, ThreeTextsMarkTheGroupDoneWithoutACall) {
  seed(3);
  vlog::Capture log;
  summaries::daily_sessions(app);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(row(), std::string(kRef) + "|Cursor|NULL||0");
  EXPECT_EQ(log.text(), "");
  summaries::daily_sessions(app);  // nothing left to do
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(DailySummaries, FourTextsAskTheModelOnce) {
  seed(4);
  const std::string summary = std::string(120, 'a') + " then " + std::string(74, 'b');  // 200 characters
  server.enqueue(Reply::json(200, reply("  " + summary + "  ")));
  vlog::Capture log;
  summaries::daily_sessions(app);
  ASSERT_EQ(server.request_count(), 1u);
  auto req = server.requests().front();
  EXPECT_EQ(req.header("x-nimbo-purpose"), "summarise");
  auto body = nlohmann::json::parse(req.body);
  const std::string system = body["messages"][0]["content"];
  EXPECT_EQ(system.size(), 1203u);
  EXPECT_TRUE(system.starts_with("You are Nimbo, writing the lasting record of a stretch")) << system;
  EXPECT_EQ(body["messages"][1]["content"],
            "APP: coding (2023-11-10)\nWINDOWS: Wallet - Cursor, Audit - Cursor\n\nCAPTURES:\n"
            "text 0\n---\ntext 1\n---\ntext 2\n---\ntext 3");
  EXPECT_EQ(body["response_format"]["type"], "json_object");
  EXPECT_EQ(row(), std::string(kRef) + "|Cursor|Wallet - Cursor|" + summary + "|4");
  // The summary retells captured text, so the log withholds it.
  EXPECT_NE(log.text().find(std::string("[summary] ") + kRef +
                            ": 1 session(s), 0 task(s) produced -- <80 bytes withheld>"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(log.text().find("aaaa"), std::string::npos);
}

TEST_F(DailySummaries, ALoggedSummaryIsCutToEightyCharacters) {
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  seed(4);
  server.enqueue(Reply::json(200, reply(std::string(200, 'z'))));
  vlog::Capture log;
  summaries::daily_sessions(app);
  unsetenv("VELLORY_LOG_CONTENT");
  EXPECT_NE(log.text().find("produced -- " + std::string(80, 'z') + "\n"), std::string::npos) << log.text();
}

TEST_F(DailySummaries, UnusableRepliesRecordAnEmptySummary) {
  const std::string enough = "The team agreed to ship the wallet fix on Friday.";
  struct Case {
    std::string reply;
    std::optional<std::string> summary;
  } cases[] = {
      {reply("Short."), std::nullopt},
      {reply(enough, false), std::nullopt},
      {chat_reply(R"({"summary": "The team agreed to ship the wallet fix on Friday."})"), std::nullopt},
      {chat_reply(R"({"summary": 5, "substantive": true})"), std::nullopt},
      {chat_reply("not json at all"), std::nullopt},
      {reply(std::string(21, 'x')), std::string(21, 'x')},
      {reply("   " + std::string(20, 'x') + "   "), std::nullopt},  // 20 bytes once trimmed
      {reply(enough), enough},
  };
  for (const auto& c : cases) {
    auto text = nlohmann::json::parse(c.reply)["choices"][0]["message"]["content"].get<std::string>();
    EXPECT_EQ(summaries::parse_summary_reply(text), c.summary) << text;
  }
  seed(5);
  server.enqueue(Reply::json(200, reply("Short.")));
  vlog::Capture log;
  summaries::daily_sessions(app);
  EXPECT_EQ(row(), std::string(kRef) + "|Cursor|Wallet - Cursor||5");
  EXPECT_NE(log.text().find(std::string("[summary] ") + kRef + ": nothing substantive across 1 session(s)"),
            std::string::npos)
      << log.text();
}

TEST_F(DailySummaries, AFailedCallWritesNothingAndTheGroupComesBack) {
  seed(4);
  server.enqueue(Reply::json(500, R"({"error":"down"})"));
  vlog::Capture log;
  summaries::daily_sessions(app);
  EXPECT_EQ(row(), "<none>");
  EXPECT_NE(log.text().find(std::string("[summary] ") + kRef + " failed: "), std::string::npos) << log.text();
  server.enqueue(Reply::json(200, reply("The wallet fix shipped after the audit was read.")));
  summaries::daily_sessions(app);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(row(), std::string(kRef) + "|Cursor|Wallet - Cursor|The wallet fix shipped after the audit was read.|4");
}

TEST_F(DailySummaries, SessionsSeventyOneHoursOldAreLeftForLater) {
  seed(4, 71 * kHour);
  summaries::daily_sessions(app);
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(row(), "<none>");
}

}  // namespace
