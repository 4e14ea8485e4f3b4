// Reading a check-in answer and writing it: the reply's rules, the command
// results, the undo window and the note, against a real database and a
// loopback model server.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "loops/checkin.h"
#include "loops_fixture.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace {

using loops_test::chat_reply;
using loops_test::kNow;
constexpr int64_t kDay = 86'400'000;

nlohmann::json j(const char* text) { return nlohmann::json::parse(text); }

TEST(CheckinReply, OutcomeDoneAndNewFollowTheirRules) {
  std::vector<checkin::OpenLoop> open{{"t1", "Send deck"}, {"t2", "Share brief"}};
  const std::string line = "It went well. I SENT THE DECK, she will share the brief";
  auto u = checkin::read_answer_reply(j(R"({"outcome": "Happened", "done": [
      {"id": "L3", "quote": "sent the deck"}, {"id": "l2", "quote": "sent the deck"},
      {"id": "2", "quote": "she will share"}, {"id": "L1", "quote": "not in the line"},
      {"id": "L0", "quote": "sent"}, {"id": "-1", "quote": "sent"}, {"id": 1, "quote": "sent"}]})"),
                                      open, line, kNow);
  EXPECT_EQ(u.outcome, "unclear");
  ASSERT_EQ(u.done.size(), 2u);
  EXPECT_EQ(u.done[0].task_id, "t2");
  EXPECT_EQ(u.done[0].quote, "sent the deck");
  EXPECT_EQ(u.done[1].description, "Share brief");

  std::string items;
  for (int i = 0; i < 6; ++i)
    items += fmt::format(R"({}{{"text": "Do {}", "whose": "{}", "quote": "well"}})", i ? "," : "", i,
                         i == 1 ? "theirs" : "Theirs");
  auto n = checkin::read_answer_reply(
      j(("{\"outcome\": \"happened\", \"new\": [{\"text\": \"x\", \"quote\": \"absent\"}, {\"text\": \"null\", "
         "\"quote\": \"well\"}," +
         items + "], \"ask\": \"  \"}")
            .c_str()),
      open, line, kNow);
  EXPECT_EQ(n.outcome, "happened");
  ASSERT_EQ(n.new_items.size(), 4u);
  EXPECT_EQ(n.new_items[0].text, "Do 0");
  EXPECT_EQ(n.new_items[0].whose, "mine");
  EXPECT_EQ(n.new_items[1].whose, "theirs");
  EXPECT_FALSE(n.ask);
}

TEST(CheckinReply, MovedToAPastTimeKeepsTheWordsOnly) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto past = checkin::read_answer_reply(j(R"({"outcome": "moved", "moved_to": "today 09:00"})"), {}, "x", kNow);
  EXPECT_EQ(past.moved_to, "today 09:00");
  EXPECT_FALSE(past.moved_ts);
  auto later = checkin::read_answer_reply(j(R"({"outcome": "moved", "moved_to": "tomorrow 09:00"})"), {}, "x", kNow);
  EXPECT_EQ(later.moved_ts, kNow - (22 * 3600 + 13 * 60 + 20) * 1000LL + kDay + 9 * 3'600'000LL);
  auto off = checkin::read_answer_reply(j(R"({"outcome": "off", "moved_to": "tomorrow"})"), {}, "x", kNow);
  EXPECT_FALSE(off.moved_to);
}

TEST(CheckinReply, UserTextAndNoteTitle) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(checkin::answer_user_text(kNow, "Coffee", std::nullopt, {}, "fine"),
            "NOW: 14 Nov\nEVENT: Coffee (was )\nOPEN LOOPS:\n(none)\nLINE: fine");
  EXPECT_EQ(checkin::answer_user_text(kNow, "Coffee", kNow, {{"a", "One"}, {"b", "Two"}}, "fine"),
            "NOW: 14 Nov\nEVENT: Coffee (was 14 Nov)\nOPEN LOOPS:\n[L1] One\n[L2] Two\nLINE: fine");
  EXPECT_EQ(checkin::note_title("Desc.", std::nullopt), "Desc ()");
  EXPECT_EQ(checkin::note_title("Desc...", kNow), "Desc (14 Nov)");
}

class CheckinAnswerTest : public loops_test::LoopsAppTest {
 protected:
  void SetUp() override {
    LoopsAppTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    sign_in_with_key();
    add("ev", "Coffee with Rezi.", fmt::format("contact = 'Rezi', deadline_ts = {}", kNow - 3'600'000));
    storage::save_checkin_judgement(s, "ev", true, "N", "B", "Q", kNow - 3'600'000, kNow);
    storage::mark_checkin_asked(s, "ev", kNow);
    // The next step runs beside every answer; it offers nothing unless a
    // test scripts it.
    server.set_responder([this](const testsupport::RecordedRequest& r) -> std::optional<testsupport::Reply> {
      if (!quiet_next_step || r.header("x-nimbo-purpose") != "next_step") return std::nullopt;
      return testsupport::Reply::json(200, chat_reply(R"({"moment": "m", "candidates": [], "pick": null})"));
    });
  }
  std::atomic<bool> quiet_next_step{true};
  void answer_reply(const std::string& content) {
    server.enqueue_for("checkin_answer", testsupport::Reply::json(200, chat_reply(content)));
  }
};

TEST_F(CheckinAnswerTest, AnswerWritesAndUndoesWithinADay) {
  add("d", "Send Rezi the deck", "contact = 'Rezi'");
  answer_reply(R"({"outcome": "happened", "done": [{"id": "L1", "quote": "sent the deck"}],
                   "new": [{"text": "Rezi shares the brief", "whose": "theirs", "quote": "she shares the brief"}],
                   "ask": null})");
  server.enqueue_for("is_broadcast", testsupport::Reply::json(200, chat_reply(R"({"broadcast": false})")));
  auto got = checkin::answer(app, s, "ev", "  Lovely, sent the deck and she shares the brief ", kNow);
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> keys;
  for (auto it = got->begin(); it != got->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"outcome", "moved_to", "moved_ts", "done", "new", "offer", "offer_label",
                                            "offer_id", "ask", "saved", "created", "undo_until"}));
  EXPECT_EQ((*got)["saved"], true);
  EXPECT_EQ((*got)["undo_until"], kNow + kDay);
  ASSERT_EQ((*got)["created"].size(), 1u);
  EXPECT_EQ(status("ev"), "done");
  EXPECT_EQ(status("d"), "done");
  EXPECT_EQ(one("SELECT completion_evidence FROM tasks WHERE id = 'ev'"),
            "Lovely, sent the deck and she shares the brief");
  EXPECT_EQ(one("SELECT state FROM checkins WHERE task_id = 'ev'"), "answered");
  EXPECT_EQ(one("SELECT title, body, origin FROM nimbo_notes"),
            "Coffee with Rezi (14 Nov)|Lovely, sent the deck and she shares the brief|checkin");
  EXPECT_EQ(one("SELECT offer FROM offer_log WHERE moment = 'checkin' AND key = 'ev'"), "NULL");

  EXPECT_EQ(checkin::undo(app, s, "ev", kNow + kDay + 1).error(), "It's too late to undo that.");
  ASSERT_TRUE(checkin::undo(app, s, "ev", kNow + kDay));
  EXPECT_EQ(status("ev"), "open");
  EXPECT_EQ(status("d"), "open");
  EXPECT_EQ(one("SELECT count(*) FROM tasks"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM nimbo_notes"), "0");
  EXPECT_EQ(one("SELECT state, ask_count FROM checkins WHERE task_id = 'ev'"), "asked|1");
  EXPECT_EQ(checkin::undo(app, s, "ev", kNow + kDay).error(), "Nothing to undo.");
}

TEST_F(CheckinAnswerTest, AnAskWritesNothingUntilApplied) {
  answer_reply(R"({"outcome": "moved", "moved_to": null, "ask": "When is it now?"})");
  auto got = checkin::answer(app, s, "ev", "we moved it", kNow);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["saved"], false);
  EXPECT_EQ((*got)["ask"], "When is it now?");
  EXPECT_EQ((*got)["undo_until"], nullptr);
  EXPECT_EQ(one("SELECT state FROM checkins WHERE task_id = 'ev'"), "asked");
  EXPECT_TRUE(emitted("tasks-changed").empty());

  // The answer goes back as the page got it, its extra keys included.
  auto reading = checkin::Proposal::read_record(nlohmann::json::parse(got->dump()));
  ASSERT_TRUE(reading) << reading.error();
  reading->outcome = "happened";
  checkin::apply(app, s, "ev", "   ", *reading, kNow);
  EXPECT_EQ(one("SELECT status, completion_evidence FROM tasks WHERE id = 'ev'"),
            "done|You told Nimbo it happened.");
  EXPECT_EQ(one("SELECT count(*) FROM nimbo_notes"), "0");
  EXPECT_EQ(emitted("checkins-changed").size(), 1u);
}

TEST_F(CheckinAnswerTest, ErrorsOfTheAnswer) {
  EXPECT_EQ(checkin::answer(app, s, "ev", " \n", kNow).error(), "Say a few words first.");
  EXPECT_EQ(checkin::answer(app, s, "gone", "fine", kNow).error(), "That loop is gone.");
  answer_reply("```json\n{}\n```");
  EXPECT_EQ(checkin::answer(app, s, "ev", "fine", kNow).error(), "Nimbo couldn't read that answer.");
  server.enqueue_for("checkin_answer", testsupport::Reply::json(500, R"({"error":{"message":"down"}})"));
  auto failed = checkin::answer(app, s, "ev", "fine", kNow);
  EXPECT_FALSE(failed);
  EXPECT_EQ(one("SELECT count(*) FROM offer_log"), "0");
  EXPECT_EQ(status("ev"), "open");
}

TEST_F(CheckinAnswerTest, HappenedAndLater) {
  checkin::later(app, s, "ev", kNow + 1000);
  EXPECT_EQ(one("SELECT state, asked_at FROM checkins WHERE task_id = 'ev'"), fmt::format("asked|{}", kNow + 1000));
  checkin::happened(app, s, "ev", kNow);
  EXPECT_EQ(one("SELECT status, completion_understanding FROM tasks WHERE id = 'ev'"),
            "done|It happened, you said so in the inbox.");
  ASSERT_TRUE(checkin::undo(app, s, "ev", kNow));
  EXPECT_EQ(status("ev"), "open");
  checkin::happened(app, s, "gone", kNow);
  EXPECT_EQ(emitted("tasks-changed").size(), 3u);
}

TEST_F(CheckinAnswerTest, TheNextStepRunsBesideTheAnswerAndItsOfferIsShown) {
  quiet_next_step = false;
  add("d", "Send Rezi the deck", "contact = 'Rezi'");
  // Each reply waits for the other call to arrive: both are in flight at once.
  server.enqueue_for("checkin_answer",
                     std::move(testsupport::Reply::json(200, chat_reply(R"({"outcome": "happened"})"))
                                   .held_until("next_step")));
  server.enqueue_for("next_step", std::move(testsupport::Reply::json(200, chat_reply(R"({"moment": "coffee done",
      "candidates": [{"kind": "reminder", "person": "Rezi", "trigger": "L1", "evidence": ["L1"], "likely": "very",
      "why": "You still owe Rezi the deck [L1].", "question": "Remind you to send the deck?",
      "choices": [{"label": "Remind me", "ask": "Remind me tonight to send Rezi the deck", "agent_kind": null}]}],
      "pick": 0})")).held_until("checkin_answer")));
  auto got = checkin::answer(app, s, "ev", "It went well, I still owe her the deck", kNow);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["offer"], "Remind me tonight to send Rezi the deck");
  EXPECT_EQ((*got)["offer_label"], "Remind me");
  auto logged = storage::offer_logged(s, "checkin", "ev");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->state, "shown");
  ASSERT_TRUE(logged->offer);
  EXPECT_EQ(logged->offer->why, "You still owe Rezi the deck.");
  EXPECT_EQ((*got)["offer_id"], logged->offer->id);
  for (const auto& r : server.requests()) {
    if (r.header("x-nimbo-purpose") != "next_step") continue;
    EXPECT_NE(r.body.find("[L2] open loop, the reader owes Rezi: Send Rezi the deck (since Tue 14 Nov)"),
              std::string::npos);
  }
}

}  // namespace
