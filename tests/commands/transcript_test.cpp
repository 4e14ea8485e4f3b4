// Tidying a heard transcript: when the model is asked, what it is sent, and
// that the raw text stands whenever the model cannot help.
#include "commands/transcript.h"

#include <cstdlib>

#include "core/log.h"
#include "tests/commands/command_fixture.h"
#include "tests/support/loopback_models.h"

namespace {

using command_test::json;
using testsupport::Reply;

using testsupport::chat_reply;

class Transcript : public command_test::CommandFixture {
 protected:
  testsupport::LoopbackServer server;
  void SetUp() override {
    unsetenv("OPENAI_API_KEY");
    testsupport::point_models_at(server);
    commands::register_transcript(reg);
  }
  void TearDown() override {
    unsetenv("OPENAI_API_KEY");
    testsupport::restore_models();
  }
  json clean(const std::string& text) { return ok("clean_voice_transcript", json{{"text", text}}.dump()); }
};

TEST_F(Transcript, BlankTextOrNoBackEndNeverReachesTheModel) {
  EXPECT_EQ(clean("   "), "   ");
  EXPECT_EQ(clean("um so like book the the flight"), "um so like book the the flight") << "signed out, no key";
  setenv("OPENAI_API_KEY", "sk-test", 1);
  EXPECT_EQ(clean(" \n "), " \n ");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(rejected("clean_voice_transcript").empty());
}

TEST_F(Transcript, TheModelsCleanSentenceReplacesTheRawText) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.enqueue_for("cleanup", Reply::json(200, chat_reply("  Hello, world.\n")));
  vlog::Capture log;
  EXPECT_EQ(clean("  hello world "), "Hello, world.");
  ASSERT_EQ(server.request_count(), 1u);
  const json sent = json::parse(server.requests()[0].body);
  ASSERT_EQ(sent["messages"].size(), 2u) << sent;
  EXPECT_EQ(sent["messages"][0]["content"], std::string(commands::kCleanupPrompt));
  EXPECT_EQ(sent["messages"][1]["content"], "RAW TEXT: hello world");
  EXPECT_EQ(log.text().find("hello world"), std::string::npos) << "no captured words in the log by default";

  // With captured text allowed in the log, both texts are written quoted.
  server.enqueue_for("cleanup", Reply::json(200, chat_reply("Say \"hi\".")));
  setenv("VELLORY_LOG_CONTENT", "1", 1);
  EXPECT_EQ(clean("say hi"), "Say \"hi\".");
  unsetenv("VELLORY_LOG_CONTENT");
  EXPECT_NE(log.text().find(R"([voice] cleaned transcript: "say hi" -> "Say \"hi\"."
)"), std::string::npos) << log.text();
}

TEST_F(Transcript, ABlankReplyOrAFailureKeepsTheRawText) {
  setenv("OPENAI_API_KEY", "sk-test", 1);
  server.enqueue_for("cleanup", Reply::json(200, chat_reply(" \n ")));
  EXPECT_EQ(clean("call ann tomorrow"), "call ann tomorrow");
  // However often the call is tried, the service stays down.
  server.route("/v1/chat/completions", "cleanup", Reply::json(500, R"({"error":{"message":"down"}})"));
  vlog::Capture log;
  EXPECT_EQ(clean("call ann tomorrow"), "call ann tomorrow");
  EXPECT_NE(log.text().find("[voice] transcript cleanup failed, using raw text: "), std::string::npos) << log.text();
}

TEST(CleanTranscriptText, SignedOutNamesThePurpose) {
  unsetenv("OPENAI_API_KEY");
  backend::reset_for_tests();
  auto r = commands::clean_transcript_text("hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so cleanup cannot run -- sign in under Settings");
}

}  // namespace
