// The check-in and offer commands through the registry on the window-less
// shell, with a loopback model server.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/loops.h"
#include "core/clock.h"
#include "core/db_lock.h"
#include "tests/commands/command_fixture.h"
#include "storage/loops/loops.h"
#include "storage/sessions/sessions.h"
#include "support/loopback_models.h"

namespace {

using testsupport::chat_reply;

class CheckinCommands : public command_test::CommandFixture {
 protected:
  void SetUp() override {
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
    tasks::register_commands(reg);
    record("checkins-changed");
  }
  void TearDown() override {
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
  }
  void exec(const std::string& sql) {
    auto guard = db_lock::lock(db->db());
    ASSERT_EQ(sqlite3_exec(guard.conn(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  testsupport::LoopbackServer server;
};

TEST_F(CheckinCommands, AnswerThenUndo) {
  exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                   "updated_at, deadline_ts) VALUES ('ev', 'Lunch with Bo', 'Slack', 's', 'high', {0}, {0}, {0})",
                   vclock::get().now_ms() - 3'600'000));
  storage::save_checkin_judgement(*db, "ev", true, "Lunch?", "Back from lunch?", "How was lunch with Bo?", 0, 0);
  server.enqueue_for("checkin_answer", testsupport::Reply::json(200, chat_reply(R"({"outcome": "off"})")));
  server.enqueue_for("next_step", testsupport::Reply::json(200, chat_reply(R"({"candidates": [], "pick": null})")));
  EXPECT_EQ(rejected("checkin_answer", R"({"taskId": "ev", "line": "  "})"), "Say a few words first.");
  auto got = ok("checkin_answer", R"({"taskId": "ev", "line": "we cancelled"})");
  EXPECT_EQ(got["saved"], true);
  EXPECT_EQ(storage::get_task(*db, "ev")->status, "dismissed");
  EXPECT_EQ(ok("checkin_undo", R"({"taskId": "ev"})"), nullptr);
  EXPECT_EQ(storage::get_task(*db, "ev")->status, "open");
  EXPECT_EQ(rejected("checkin_undo", R"({"taskId": "ev"})"), "Nothing to undo.");
  EXPECT_EQ(emitted("checkins-changed").size(), 2u);
}

TEST_F(CheckinCommands, AnswerOfferRepliesNullUntilMade) {
  exec("INSERT INTO sessions (id, title, kind, source_app, started_at, status) VALUES ('c', 't', 'chat', 'a', 0, "
       "'open')");
  storage::insert_session_turn(*db, "c", "user", "hi");
  storage::insert_session_turn(*db, "c", "nimbo", "Hello there, how can I help today?");
  EXPECT_EQ(ok("answer_offer", R"({"chatId": "c", "make": false})"), nullptr);
  // Without make nothing is weighed either.
  EXPECT_EQ(ok("answer_offer", R"({"chatId": "c"})"), nullptr);
  EXPECT_FALSE(storage::offer_logged(*db, "answer", "c:1"));
  server.enqueue_for("next_step", testsupport::Reply::json(200, chat_reply(R"({"candidates": [], "pick": null})")));
  EXPECT_EQ(ok("answer_offer", R"({"chatId": "c", "make": true})"), nullptr);
  EXPECT_EQ(ok("answer_offer", R"({"chatId": "c", "make": false})"), nullptr);
  auto logged = storage::offer_logged(*db, "answer", "c:1");
  ASSERT_TRUE(logged);
  EXPECT_EQ(logged->state, "none");
  EXPECT_EQ(ok("meeting_notes_offer", R"({"meetingId": "nope"})"), nullptr);
  EXPECT_EQ(ok("meeting_prep_offer", R"({"taskId": "nope"})"), nullptr);
}

TEST_F(CheckinCommands, AnAppliedProposalComesAsAnObjectOrAsItsNineValues) {
  for (const char* id : {"a", "b"})
    exec(fmt::format("INSERT INTO tasks (id, description, source_app_name, source_snippet, confidence, created_at, "
                     "updated_at) VALUES ('{}', 'Lunch with Bo', 'Slack', 's', 'high', 0, 0)",
                     id));
  for (int i = 0; i < 2; ++i)
    server.enqueue_for("next_step", testsupport::Reply::json(200, chat_reply(R"({"candidates": [], "pick": null})")));
  EXPECT_EQ(ok("checkin_apply", R"({"taskId": "a", "line": "we cancelled",
                                    "proposal": {"outcome": "off", "done": [], "new": [], "extra": 1}})"),
            nullptr);
  EXPECT_EQ(storage::get_task(*db, "a")->status, "dismissed");
  EXPECT_EQ(ok("checkin_apply", R"({"taskId": "b", "line": "we cancelled",
                                    "proposal": ["off", null, null, [], [], null, null, null, null]})"),
            nullptr);
  EXPECT_EQ(storage::get_task(*db, "b")->status, "dismissed");
  struct Case {
    const char* proposal;
    const char* message;
  };
  const Case cases[] = {
      {R"(["off", null, null, [], [], null, null, null])",
       "invalid length 8, expected struct Proposal with 9 elements"},
      {R"(["off", null, null, [], [], null, null, null, null, null])",
       "invalid length 10, expected fewer elements in array"},
      {R"("off")", "invalid type: string \"off\", expected struct Proposal"},
      {R"({"done": []})", "missing field `outcome`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rejected("checkin_apply", fmt::format(R"({{"taskId": "a", "line": "x", "proposal": {}}})", c.proposal)),
              std::string("invalid args `proposal` for command `checkin_apply`: ") + c.message);
}

}  // namespace
