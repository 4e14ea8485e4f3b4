// The check-in tick on an injected clock and idle readings, against a real
// database and a loopback model server scripted per purpose.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "loops/checkin.h"
#include "loops_fixture.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
using storage::checkin_store::CheckInState;
constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 60 * kMinute;

class CheckinTickTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    set_guard(guard::GuardState::Active);
    sign_in_with_key();
    // The evening sweep has its own test; kNow is 22:13 UTC.
    s.set_string_setting("checkin_sweep_day", "2023-11-14");
  }
  void judge_reply(const std::string& content) {
    server.enqueue_for("checkin_judge", testsupport::Reply::json(200, chat_reply(content)));
  }
  // A loop due `ago` before now whose check-in is ready to ask.
  void ready_loop(const std::string& id, int64_t ago, bool moment = false) {
    add(id, "Coffee " + id, fmt::format("deadline_ts = {}", kNow - ago));
    if (moment) storage::save_moment_judgement(s, id, true, "N " + id, "B " + id, "Q", kNow - ago, kNow - ago);
    else storage::save_checkin_judgement(s, id, true, "N " + id, "B " + id, "Q", kNow - ago, kNow - ago);
    storage::set_checkin_state(s, id, CheckInState::Ready);
  }
  std::vector<std::string> asked_titles() {
    std::vector<std::string> out;
    for (const auto& p : emitted("notch-notify")) out.push_back(nlohmann::json::parse(p)["title"]);
    return out;
  }
  void tick(std::optional<double> idle, int64_t now = kNow) { checkin::tick(app, state, idle, now); }
  checkin::TickState state;
};

TEST_F(CheckinTickTest, CandidatesAreJudgedThreeATickWithTheFiveLineMessage) {
  add("five", "Call Ann", fmt::format("deadline_ts = {}", kNow - 5 * kMinute));
  add("old", "Lunch Bo", fmt::format("deadline_ts = {}", kNow - 73 * kHour));
  add("a", "Coffee with Rezi", fmt::format("deadline_ts = {}, deadline_label = '3pm', contact = 'Rezi'",
                                           kNow - 11 * kMinute));
  for (int i = 0; i < 3; ++i)
    add(fmt::format("b{}", i), "Visit", fmt::format("deadline_ts = {}", kNow - (20 + i) * kMinute));
  for (int i = 0; i < 4; ++i)
    judge_reply(R"({"event": true, "nudge": "Coffee with Rezi?", "back": "", "question": "How was it?"})");
  tick(std::nullopt);
  ASSERT_EQ(server.request_count(), 3u);
  auto body = nlohmann::json::parse(server.requests()[0].body);
  EXPECT_EQ(body["messages"][1]["content"],
            "LOOP: Coffee with Rezi\nWITH: Rezi\nFROM: Slack\nSAID: snippet\nWHEN: 14 Nov (3pm)");
  EXPECT_EQ(one("SELECT is_event, nudge, back_nudge, state FROM checkins WHERE task_id = 'a'"),
            "1|Coffee with Rezi?|Coffee with Rezi?|ready");
  tick(std::nullopt);
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(one("SELECT count(*) FROM checkins"), "4");
  EXPECT_EQ(one("SELECT count(*) FROM checkins WHERE task_id IN ('five', 'old')"), "0");
}

TEST_F(CheckinTickTest, UnreadableJudgeRepliesStoreNotAnEvent) {
  const char* replies[] = {"not json", "```json\n{\"event\": true, \"nudge\": \"N?\", \"question\": \"Q?\"}\n```",
                           R"({"event": true, "nudge": "N?", "question": ""})",
                           R"({"event": "true", "nudge": "N?", "question": "Q?"})"};
  for (size_t i = 0; i < std::size(replies); ++i) {
    add(fmt::format("t{}", i), "Dinner", fmt::format("deadline_ts = {}", kNow - (11 + i) * kMinute));
    judge_reply(replies[i]);
  }
  // One tick judges three; the fourth comes on the next.
  tick(std::nullopt);
  tick(std::nullopt);
  EXPECT_EQ(one("SELECT count(*) FROM checkins WHERE is_event = 0"), "4");
}

TEST_F(CheckinTickTest, AFailedJudgeEndsTheStepAndIsTriedOnTheNextTick) {
  add("a", "Dinner", fmt::format("deadline_ts = {}", kNow - 11 * kMinute));
  add("b", "Lunch", fmt::format("deadline_ts = {}", kNow - 12 * kMinute));
  server.enqueue_for("checkin_judge", testsupport::Reply::json(500, R"({"error":{"message":"down"}})"));
  tick(std::nullopt);
  // The failure ends the step: the second candidate waits too.
  const size_t after_failure = server.request_count();
  ASSERT_GE(after_failure, 1u);
  EXPECT_EQ(one("SELECT count(*) FROM checkins"), "0");
  judge_reply(R"({"event": false})");
  judge_reply(R"({"event": false})");
  tick(std::nullopt, kNow + 15'000);
  EXPECT_EQ(server.request_count(), after_failure + 2);
  EXPECT_EQ(one("SELECT count(*) FROM checkins WHERE is_event = 0"), "2");
}

TEST_F(CheckinTickTest, PausesAndReturnsDecideWhenToAsk) {
  struct Case {
    double previous;
    std::optional<double> current;
    int64_t due_ago;
    std::string asked;  // empty: nothing asked
  } cases[] = {
      {1200, 1.0, 11 * kMinute, "B x"},   // came back: at once, with the back-nudge
      {0, 3.0, 31 * kMinute, "N x"},      // a pause 30 min after the event
      {0, 3.0, 29 * kMinute, ""},         // a pause, too soon after it
      {0, 2.9, 31 * kMinute, ""},         // typing
      {0, 121.0, 31 * kMinute, ""},       // away
      {1200, std::nullopt, 31 * kMinute, ""},  // unknown reading
  };
  for (const auto& c : cases) {
    exec("DELETE FROM tasks; DELETE FROM checkins");
    clear_events();
    ready_loop("x", c.due_ago);
    state = {};
    state.previous_idle_s = c.previous;
    tick(c.current);
    EXPECT_EQ(asked_titles(), c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked})
        << c.previous << " " << c.current.value_or(-1);
    EXPECT_EQ(state.previous_idle_s, c.current.value_or(c.previous));
  }
}

TEST_F(CheckinTickTest, QuestionsAreTenMinutesApartAndTwoAsksAreFinal) {
  ready_loop("a", 40 * kMinute);
  ready_loop("b", 35 * kMinute, true);
  tick(10.0);
  ASSERT_EQ(asked_titles(), std::vector<std::string>{"N a"});
  EXPECT_EQ(nlohmann::json::parse(emitted("notch-notify")[0]),
            nlohmann::json::parse(
                R"({"kind":"checkin","title":"N a","body":"Tell Nimbo how it went","checkin_id":"a","stay_ms":45000})"));
  tick(10.0, kNow + 10 * kMinute - 1);
  EXPECT_EQ(asked_titles().size(), 1u);
  tick(10.0, kNow + 10 * kMinute);
  ASSERT_EQ(asked_titles().size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(emitted("notch-notify")[1])["body"], "Tell Nimbo if it happened");
  // "a" again 2 h after its first ask, then never a third time.
  tick(10.0, kNow + 2 * kHour);
  EXPECT_EQ(asked_titles().back(), "N a");
  EXPECT_EQ(one("SELECT ask_count FROM checkins WHERE task_id = 'a'"), "2");
  tick(10.0, kNow + 2 * kHour + 10 * kMinute);  // "b" again
  tick(10.0, kNow + 5 * kHour);
  tick(10.0, kNow + 9 * kHour);
  EXPECT_EQ(asked_titles().size(), 4u);
}

TEST_F(CheckinTickTest, BlockedAskingStillJudgesAndMoves) {
  add("p", "Call", fmt::format("deadline_ts = {}", kNow - 11 * kMinute));
  judge_reply(R"({"event": true, "nudge": "Call?", "question": "How?"})");
  ready_loop("r", 40 * kMinute);
  set_guard(guard::GuardState::Paused);
  tick(10.0);
  // Judged and moved on while asking is blocked.
  EXPECT_EQ(one("SELECT is_event, state FROM checkins WHERE task_id = 'p'"), "1|ready");
  EXPECT_TRUE(asked_titles().empty());
  set_guard(guard::GuardState::Active);
  tick(10.0, kNow + 12 * kMinute);
  EXPECT_EQ(asked_titles().size(), 1u);
}

TEST_F(CheckinTickTest, EveningSweepNeedsTwoAndComesOncADay) {
  s.set_string_setting("checkin_sweep_day", "");
  ready_loop("a", 2 * kHour);
  tick(10.0);
  EXPECT_EQ(asked_titles(), std::vector<std::string>{"N a"});
  clear_events();
  ready_loop("b", 3 * kHour);
  ready_loop("c", 4 * kHour);
  tick(10.0, kNow + 10 * kMinute);
  ASSERT_EQ(asked_titles(), std::vector<std::string>{"3 to tick?"});
  EXPECT_EQ(nlohmann::json::parse(emitted("notch-notify")[0]),
            nlohmann::json::parse(R"({"kind":"checkin","title":"3 to tick?","body":"Today, away from the computer",
                                      "checkin_id":"sweep","stay_ms":60000})"));
  clear_events();
  tick(10.0, kNow + 20 * kMinute);
  EXPECT_EQ(asked_titles(), std::vector<std::string>{"N c"});  // the earliest first
}

TEST_F(CheckinTickTest, WaitingMovesToCheckingWithAPersonAndSettlesWhenClosed) {
  exec("INSERT INTO people (id, display_name, created_at) VALUES ('p1', 'Rezi', 0)");
  add("a", "Coffee", fmt::format("deadline_ts = {}, person_id = 'p1'", kNow - 11 * kMinute));
  storage::save_checkin_judgement(s, "a", true, "N", "B", "Q", kNow - 11 * kMinute, kNow);
  add("b", "Tea", fmt::format("deadline_ts = {}", kNow - 11 * kMinute));
  storage::save_checkin_judgement(s, "b", true, "N", "B", "Q", kNow - 11 * kMinute, kNow);
  exec("UPDATE tasks SET status = 'done' WHERE id = 'b'");
  tick(std::nullopt);
  EXPECT_EQ(one("SELECT state, evidence_at FROM checkins WHERE task_id = 'a'"), fmt::format("checking|{}", kNow));
  EXPECT_EQ(one("SELECT payload FROM jobs WHERE kind = 'situation'"), R"({"person_id":"p1","trigger":"checkin:a"})");
  EXPECT_EQ(one("SELECT state FROM checkins WHERE task_id = 'b'"), "settled");
  tick(std::nullopt, kNow + 5 * kMinute);
  EXPECT_EQ(one("SELECT state FROM checkins WHERE task_id = 'a'"), "ready");
}

TEST_F(CheckinTickTest, ACheckInOfAShopOrBrandQueuesNoSituationPass) {
  exec("INSERT INTO people (id, display_name, kind, created_at) VALUES ('shop', 'Acme Store', 'handle', 0)");
  add("a", "Coffee", fmt::format("deadline_ts = {}, person_id = 'shop'", kNow - 11 * kMinute));
  storage::save_checkin_judgement(s, "a", true, "N", "B", "Q", kNow - 11 * kMinute, kNow);
  tick(std::nullopt);
  EXPECT_EQ(one("SELECT state FROM checkins WHERE task_id = 'a'"), "checking");
  EXPECT_EQ(one("SELECT count(*) FROM jobs WHERE kind = 'situation'"), "0");
}

}  // namespace

namespace {

TEST_F(CheckinTickTest, MomentsAreJudgedAndTheirWordsReusedForADeadline) {
  add("m", "Meet Ravi downstairs", "", kNow - 7 * kHour);
  add("n", "Fix the bug", "", kNow - 8 * kHour);
  add("young", "Drinks", "", kNow - 5 * kHour);
  server.enqueue_for("checkin_moment", testsupport::Reply::json(200, chat_reply(
      R"({"moment": true, "at": "today 16:00", "nudge": "Met Ravi?", "back": "", "question": "Did you meet Ravi?"})")));
  server.enqueue_for("checkin_moment", testsupport::Reply::json(200, chat_reply(R"({"moment": false})")));
  tick(std::nullopt);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(nlohmann::json::parse(server.requests()[0].body)["messages"][1]["content"],
            "LOOP: Meet Ravi downstairs\nWITH: unknown\nFROM: Slack\nSAID: snippet\n"
            "WHEN SAID: Tuesday 14 Nov 2023, 15:13\nNOW: Tuesday 14 Nov 2023, 22:13");
  const int64_t four_pm = kNow - (6 * 3600 + 13 * 60 + 20) * 1000LL;
  EXPECT_EQ(one("SELECT is_event, moment, back_nudge, deadline_ts FROM checkins WHERE task_id = 'm'"),
            fmt::format("1|1|Met Ravi?|{}", four_pm));
  EXPECT_EQ(one("SELECT is_event, deadline_ts FROM checkins WHERE task_id = 'n'"), "0|NULL");
  // The moment loop later gets a deadline: judged again with its own words.
  exec(fmt::format("UPDATE tasks SET deadline_ts = {} WHERE id = 'm'", kNow - 20 * kMinute));
  tick(std::nullopt, kNow + kMinute);
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(one("SELECT is_event, nudge, deadline_ts FROM checkins WHERE task_id = 'm'"),
            fmt::format("1|Met Ravi?|{}", kNow - 20 * kMinute));
}

}  // namespace
