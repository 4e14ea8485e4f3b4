// The conversation reactor on a real store: which loops the newest message
// opens, what later messages close, the accepted meeting, and the model's
// needs-reply verdict on a loopback server.
#include "jobs/react.h"

#include <gtest/gtest.h>

#include "chat_fixture.h"
#include "core/log.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"

namespace {

using conversations::ParsedMessage;
using loops_test::chat_reply;
using loops_test::kNow;
using testsupport::Reply;

constexpr int64_t kHour = 3'600'000;

ParsedMessage msg(std::optional<std::string> sender, std::string direction, std::string text, int64_t ts) {
  ParsedMessage m;
  m.sender = std::move(sender);
  m.direction = std::move(direction);
  m.text = std::move(text);
  m.ts_utc = ts;
  return m;
}

class Reactor : public jobs_test::ChatAppTest {
 protected:
  void SetUp() override {
    ChatAppTest::SetUp();
    event_id = storage::insert_event(s, "WhatsApp", std::nullopt, std::string("Anna"), "ax", "Anna", "h", 4, 0, 0, 0.5)
                   .second;
  }
  conversations::Reaction react(const std::string& title, const std::vector<ParsedMessage>& ms) {
    return conversations::react(s, "WhatsApp", title, ms, true, event_id, kNow, "c1");
  }
  int64_t event_id = 0;
  std::string loops() {
    return one("SELECT group_concat(kind || ':' || COALESCE(contact, '-') || ':' || description, ' / ') FROM "
               "(SELECT * FROM tasks WHERE status = 'open' ORDER BY created_at, id)");
  }
  void settles(bool yes) {
    server.enqueue_for("reply_settles",
                       Reply::json(200, chat_reply(fmt::format(R"({{"settles": {}, "understanding": "ok"}})", yes))));
  }
};

TEST_F(Reactor, NewestMessageOpensTheRightLoop) {
  struct Case {
    const char* name;
    const char* title;
    ParsedMessage newest;
    int64_t opened;
    const char* loops;
  } cases[] = {
      {"the reader asks", "Anna", msg("You", "outgoing", "can you send the deck?", kNow), 1,
       "followup:Anna:Get an update from Anna"},
      {"the reader asks in an untitled thread", "", msg("You", "outgoing", "can you send the deck?", kNow), 1,
       "followup:them:Get an update from them"},
      {"the reader delivers", "Anna", msg("You", "outgoing", "here you go, can you check it?", kNow), 0, "NULL"},
      {"they ask", "Anna", msg("Anna", "incoming", "can you send the deck?", kNow), 1,
       "reply:Anna:Reply to Anna"},
      {"ok", "Anna", msg("Anna", "incoming", "ok", kNow), 0, "NULL"},
      {"thanks!!", "Anna", msg("Anna", "incoming", "thanks!!", kNow), 0, "NULL"},
      {"a bank the reader never wrote to", "Harbour Bank",
       msg("Harbour Bank", "incoming", "can you confirm your address?", kNow), 0, "NULL"},
      {"missed call an hour ago", "Anna", msg("Anna", "incoming", "Missed voice call", kNow - kHour), 1,
       "reply:Anna:Call back Anna"},
      {"missed call 49 hours ago", "Anna", msg("Anna", "incoming", "Missed voice call", kNow - 49 * kHour), 0, "NULL"},
      {"missed call without a sender", "Anna", msg(std::nullopt, "incoming", "Missed voice call", kNow - kHour), 1,
       "reply:Anna:Call back Anna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM tasks");
    const auto r = react(c.title, {c.newest});
    EXPECT_EQ(r.opened, c.opened);
    EXPECT_EQ(loops(), c.loops);
  }
}

TEST_F(Reactor, ReplyReasonNamesWhyItWasOpened) {
  react("Anna", {msg("Anna", "incoming", "can you send the deck?", kNow)});
  EXPECT_EQ(one("SELECT reasoning FROM tasks"), "Reads as a direct question or request. Sent to you directly.");
}

TEST_F(Reactor, ConnectedCallClosesTheCallBack) {
  react("Anna", {msg("Anna", "incoming", "Missed voice call", kNow - kHour)});
  ASSERT_EQ(loops(), "reply:Anna:Call back Anna");
  const auto r = react("Anna", {msg("You", "outgoing", "Voice call", kNow - kHour / 2)});
  EXPECT_EQ(r.closed, 1);
  EXPECT_EQ(loops(), "NULL");
  EXPECT_EQ(one("SELECT completion_evidence FROM tasks"), "You called Anna back: \u201CVoice call\u201D");
}

TEST_F(Reactor, AcceptedProposalSchedulesOneMeeting) {
  sign_in_with_key();
  conversation("c1", "Anna", "WhatsApp");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const int64_t asked = kNow + round * kHour;
    ASSERT_TRUE(storage::upsert_followup_item(s, "WhatsApp", "Anna", "Anna", "can we meet tomorrow at 5?",
                                              std::nullopt, asked));
    settles(true);
    server.enqueue_for("needs_reply", Reply::json(200, chat_reply(R"({"needs_reply": false})")));
    vlog::Capture cap;
    const auto r = react("Anna", {msg("Anna", "incoming", "sure, works", asked + 60'000)});
    EXPECT_EQ(r.closed, 1);
    EXPECT_EQ(r.opened, 0);
    EXPECT_EQ(one("SELECT count(*), group_concat(kind), group_concat(contact) FROM tasks WHERE description = "
                  "'Meet with Anna'"),
              "1|meet|Anna");
    EXPECT_EQ(cap.text().find("[resolution] scheduled") != std::string::npos, round == 0) << cap.text();
  }
}

TEST_F(Reactor, MeetingLoopIsWrittenWholeOrNotAtAll) {
  sign_in_with_key();
  conversation("c1", "Anna", "WhatsApp");
  // The kind write fails: the new loop must not stay behind as a plain task.
  exec("CREATE TRIGGER refuse_meet BEFORE UPDATE OF kind ON tasks WHEN NEW.kind = 'meet' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_TRUE(storage::upsert_followup_item(s, "WhatsApp", "Anna", "Anna", "can we meet tomorrow at 5?", std::nullopt,
                                            kNow));
  settles(true);
  EXPECT_ANY_THROW(react("Anna", {msg("Anna", "incoming", "sure, works", kNow + 60'000)}));
  EXPECT_EQ(one("SELECT count(*) FROM tasks WHERE description = 'Meet with Anna'"), "0");
}

TEST_F(Reactor, NeedsReplyVerdictFromTheModel) {
  sign_in_with_key();
  const std::string long_why(241, 'a');
  struct Case {
    const char* name;
    Reply reply;
    bool needs_reply;
    std::optional<std::string> why;
  } cases[] = {
      {"true", Reply::json(200, chat_reply(R"({"needs_reply": true, "why": " Asks for the deck "})")), true,
       "Asks for the deck"},
      {"false", Reply::json(200, chat_reply(R"({"needs_reply": false, "why": "Nothing asked"})")), false,
       "Nothing asked"},
      {"fenced", Reply::json(200, chat_reply("```json\n{\"needs_reply\": true}\n```")), true, std::nullopt},
      {"why of 241 bytes", Reply::json(200, chat_reply(R"({"needs_reply": true, "why": ")" + long_why + R"("})")),
       true, std::nullopt},
      {"not a boolean", Reply::json(200, chat_reply(R"({"needs_reply": "yes"})")), false, std::nullopt},
      {"HTTP 500", Reply::json(500, R"({"error": "down"})"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue_for("needs_reply", c.reply);
    vlog::Capture cap;
    const auto v = conversations::needs_reply_verdict("send it?", "the deck");
    EXPECT_EQ(v.needs_reply, c.needs_reply);
    EXPECT_EQ(v.why, c.why);
    if (std::string_view(c.name) == "HTTP 500") {
      EXPECT_NE(cap.text().find("[resolution] needs-reply: model call failed: "), std::string::npos) << cap.text();
    }
  }
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(purposes().back(), "needs_reply");
  EXPECT_EQ(system_text(0), conversations::kNeedsReplyPrompt);
  EXPECT_EQ(user_text(0), "IN REPLY TO (the reader's own message): the deck\n\nMESSAGE: send it?");
}

TEST_F(Reactor, HelpersOfTheReactor) {
  EXPECT_EQ(conversations::caller_name("Anna"), "Anna");
  EXPECT_EQ(conversations::caller_name("you"), std::nullopt);
  EXPECT_EQ(conversations::caller_name("  "), std::nullopt);
  EXPECT_EQ(conversations::followup_contact(" "), "them");
  conversation("c1", "Anna", "WhatsApp");
  EXPECT_FALSE(conversations::recent_exchange(s, "c1"));
  message("c1", "Anna", "incoming", "hi", kNow - 3 * kHour);
  message("c1", "Anna", "incoming", "there?", kNow - 2 * kHour);
  EXPECT_FALSE(conversations::recent_exchange(s, "c1"));  // the reader wrote nothing
  message("c1", nullptr, "outgoing", "yes", kNow - kHour);
  message("c1", "Anna", "incoming", "great", kNow);
  auto ex = conversations::recent_exchange(s, "c1");
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->lines, "Anna: hi\nAnna: there?\nYou: yes");
  ParsedMessage untimed = msg("Anna", "incoming", "never stored", 0);
  untimed.ts_utc.reset();
  EXPECT_EQ(conversations::message_time(s, "c1", untimed, 42), 42);
}

}  // namespace
