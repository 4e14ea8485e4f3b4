// Dictation polish and recheck: the prompt pieces, the two repairs of the
// model's replies, and both calls against a loopback model.
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/log.h"
#include "support/loopback_models.h"
#include "support/loopback_server.h"
#include "tests/support/temp_home.h"
#include "voice/dictate_polish.h"

namespace {

using testsupport::chat_reply;
using testsupport::Reply;

TEST(DictatePolish, TheContextBlockQuotesOrSaysNothing) {
  EXPECT_EQ(dictate::context_block("Hi Sam, ", " \n"),
            "TEXT IN THE BOX BEFORE THE CURSOR (the end of it): \u201cHi Sam, \u201d\n\n"
            "TEXT IN THE BOX AFTER THE CURSOR: (nothing)\n\n");
  const std::string long_before = std::string(900, 'a') + "\u00e9";
  const std::string block = dictate::context_block(long_before, std::string(400, 'b'));
  EXPECT_NE(block.find("\u201c" + std::string(799, 'a') + "\u00e9\u201d"), std::string::npos);
  EXPECT_NE(block.find("\u201c" + std::string(300, 'b') + "\u201d"), std::string::npos);
}

TEST(DictatePolish, UnquoteUnwrapsOnlyWhatTheModelWrapped) {
  struct Case {
    const char* reply;
    const char* heard;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{{" \u201cSee you at 6.\u201d ", "see you at 6", "See you at 6."},
                                         {"\"See you.\"", "see you", "See you."},
                                         {"\"Quote me.\"", "\"quote me.\"", "\"Quote me.\""},
                                         {"\u201cHi\u201d", "\u201chi\u201d", "\u201cHi\u201d"},
                                         {"\"", "x", "\""},
                                         {"\u201cHe said\u201d and left", "x", "\u201cHe said\u201d and left"}}) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(dictate::unquote_reply(c.reply, c.heard), c.out);
  }
}

TEST(DictatePolish, CutEchoDropsARepeatOfTheTextBeforeTheCursor) {
  struct Case {
    const char* name;
    const char* reply;
    const char* heard;
    const char* before;
    const char* out;
  };
  for (const auto& c : std::vector<Case>{
           {"echo of the last words", "meeting on Friday. See you then.", "see you then", "Hello, about the meeting on Friday. ",
            "See you then."},
           {"the heard text starts the same way", "meeting on Friday again", "meeting on Friday again",
            "about the meeting on Friday", "meeting on Friday again"},
           {"before shorter than 12 characters", "Hi there. Bye", "bye", "Hi there.", "Hi there. Bye"},
           {"no repeat", "All good.", "all good", "Some earlier text here.", "All good."},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dictate::cut_echo(c.reply, c.heard, c.before), c.out);
  }
}

class PolishCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("OPENAI_API_KEY", "sk-test", 1);
    testsupport::point_models_at(server);
  }
  void TearDown() override {
    testsupport::restore_models();
    unsetenv("OPENAI_API_KEY");
  }
  testsupport::TempHome home;
  testsupport::LoopbackServer server;
  vlog::Capture log;
};

TEST_F(PolishCalls, APolishReplyIsCleanedAndAFailedOneLeavesTheSentence) {
  struct Case {
    const char* name;
    int status;
    std::string content;
    std::string text;
    bool delete_last;
  };
  for (const auto& c : std::vector<Case>{
           {"good", 200, R"({"delete_last": false, "text": "\u201cSee you at 6.\u201d"})", "See you at 6.", false},
           {"take back", 200, R"({"delete_last": true, "text": ""})", "", true},
           {"not JSON", 200, "sure thing", "see you at 5 sorry 6", false},
           {"text not a string", 200, R"({"delete_last": "yes", "text": 3})", "see you at 5 sorry 6", false},
           {"server error", 500, "", "see you at 5 sorry 6", false},
       }) {
    SCOPED_TRACE(c.name);
    server.enqueue_for("dictation", c.status == 200 ? Reply::json(200, chat_reply(c.content))
                                                    : Reply::json(500, R"({"error":"down"})"));
    const auto got = dictate::polish_sentence("see you at 5 sorry 6", "WHERE THEY ARE TYPING: Slack (a chat).\n",
                                              {"Quillet", "Nimbo"}, "", "");
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.delete_last, c.delete_last);
  }
  EXPECT_NE(log.text().find("[dictate] polish failed ("), std::string::npos);
  auto body = jsonx::parse_strict(server.requests().front().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][0]["content"], std::string(dictate::kPolishPrompt));
  EXPECT_EQ((*body)["messages"][1]["content"],
            "WHERE THEY ARE TYPING: Slack (a chat).\n\nNAMES AND TERMS FROM THEIR MEMORY (people, products, "
            "features; spell them as listed): Quillet, Nimbo\n\nTEXT IN THE BOX BEFORE THE CURSOR (the end of it): "
            "(nothing)\n\nTEXT IN THE BOX AFTER THE CURSOR: (nothing)\n\nTHE SENTENCE AS HEARD: \u201csee you at 5 "
            "sorry 6\u201d");
}

TEST_F(PolishCalls, ARecheckReplyIsCleanedAndAFailedOneLeavesTheText) {
  struct Case {
    const char* name;
    int status;
    std::string content;
    std::string text;
  };
  const std::string typed = "Let's meet tomorrow at 5. Sorry, I meant Friday.";
  for (const auto& c : std::vector<Case>{
           {"good, with the text before echoed", 200, R"({"text": "Dear Sam, thanks. Let's meet Friday at 5."})",
            "Let's meet Friday at 5."},
           {"malformed", 200, R"({"txt": "x"})", typed},
           {"server error", 500, "", typed},
       }) {
    SCOPED_TRACE(c.name);
    server.enqueue_for("dictation_recheck", c.status == 200 ? Reply::json(200, chat_reply(c.content))
                                                            : Reply::json(500, R"({"error":"down"})"));
    EXPECT_EQ(dictate::recheck(typed, "", {}, "Dear Sam, thanks. ", ""), c.text);
  }
  EXPECT_NE(log.text().find("[dictate] recheck failed ("), std::string::npos);
  auto body = jsonx::parse_strict(server.requests().front().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["messages"][0]["content"], std::string(dictate::kRecheckPrompt));
  EXPECT_NE((*body)["messages"][1]["content"].get<std::string>().find("THE DICTATION: \u201cLet's meet"),
            std::string::npos);
}

}  // namespace
