// The model's check before an act in another app, against a loopback
// server playing the model: each check's policy, the 90-second cache, and
// what the request carries.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/screen_look.h"
#include "core/clock.h"
#include "core/log.h"
#include "models/gateway_fixture.h"

namespace {

using testsupport::Reply;
using namespace screen_look;

std::string model_says(const std::string& content) {
  return nlohmann::json{{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}}.dump();
}

class ActingConsent : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    use_env_key();
    vclock::install(&clock);
    // The cache outlives a test: start each with it expired.
    clock.advance_ms(1'000'000 * ++round_);
  }
  void TearDown() override {
    vclock::install(nullptr);
    GatewayTest::TearDown();
  }
  std::string refusal(const Result<void>& r) { return r ? "go ahead" : r.error(); }
  vclock::ManualClock clock;
  static inline int round_ = 0;
};

constexpr const char* kTalk = "Nimbo: Want me to draft it?\nUser (09:14): yes type it and send it";

TEST_F(ActingConsent, EachCheckReadsTheAnswerItsOwnWay) {
  const std::string j = "I couldn't confirm they asked for this to be typed. Ask them.";
  const std::string g = "They did not say to send it. It is typed and waiting in the box; they can say \"send it\".";
  const std::string c_no = "They did not ask for a picture to be put in. Ask them if they want one.";
  const std::string d =
      "Not drawn. If they asked to see something but no clear thing was named, ask in one short sentence which thing "
      "they want to see; if you could not make out what they said, ask them to say it again. Never draw choices.";
  struct Case {
    std::string reply;
    std::string typing, send, clear, picture, draw;
  };
  Case cases[] = {
      {R"({"allowed":true})", "go ahead", "go ahead", "go ahead", "go ahead", "go ahead"},
      // A string is not a yes: no check goes ahead on it.
      {R"({"allowed":"yes"})", j, g, "I couldn't confirm they asked for the box to be emptied. Ask them.", c_no, d},
      {"no JSON at all", j, g, "I couldn't confirm they asked for the box to be emptied. Ask them.", c_no, d},
      {"Sure:\n```json\n{\"allowed\": false}\n```",
       "They did not ask you to type this. Say your suggestion out loud instead, and type only when they ask you to put "
       "it in the box.",
       g, "They did not ask for the box to be emptied. Ask them.", c_no, d},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    clock.advance_ms(91'000);
    server.set_fallback(Reply::json(200, model_says(c.reply)));
    EXPECT_EQ(refusal(check_typing(kTalk, "See you Friday", "Fixture")), c.typing);
    EXPECT_EQ(refusal(check_send(kTalk)), c.send);
    EXPECT_EQ(refusal(check_clear(kTalk)), c.clear);
    EXPECT_EQ(refusal(check_picture(kTalk)), c.picture);
    EXPECT_EQ(refusal(check_draw(kTalk)), c.draw);
  }
  // Blank conversations are refused without asking (clear still asks).
  const size_t before = server.request_count();
  EXPECT_EQ(refusal(check_typing("  ", "x", "Fixture")), "They have not asked you to type anything. Say it out loud instead.");
  EXPECT_EQ(refusal(check_send("")), "They have not asked you to send anything.");
  EXPECT_EQ(refusal(check_picture("")), "They have not asked for a picture.");
  EXPECT_EQ(refusal(check_draw(" \n")), d);
  EXPECT_EQ(server.request_count(), before);
}

// A check that cannot be made lets nothing through: no message is typed or
// sent, no box emptied, no picture put in, nothing drawn.
TEST_F(ActingConsent, ServerDownRefusesEveryAct) {
  server.set_fallback(Reply::with(500, "down"));
  vlog::Capture log;
  EXPECT_EQ(refusal(check_send(kTalk)),
            "Not sent: I couldn't double-check that they said to send it, because my connection is slow right now. It "
            "is typed and waiting in the box. Ask them to say \"send it\" once more, or to press Return.");
  EXPECT_EQ(refusal(check_typing(kTalk, "See you Friday", "Fixture")),
            "I couldn't confirm they asked for this to be typed. Ask them.");
  EXPECT_EQ(refusal(check_clear(kTalk)), "I couldn't confirm they asked for the box to be emptied. Ask them.");
  EXPECT_EQ(refusal(check_picture(kTalk)), "I couldn't confirm they asked for a picture. Ask them if they want one.");
  EXPECT_EQ(refusal(check_draw(kTalk)), "I couldn't confirm they asked to be shown this. Ask them to say it again.");
  for (const char* line : {"[look] typing check not made (", "[look] clear check not made (",
                           "[look] picture check not made (", "[look] drawing check not made ("})
    EXPECT_NE(log.text().find(line), std::string::npos) << line;
  EXPECT_NE(log.text().find("); not typed"), std::string::npos);
  // A failed call is not cached: once the model answers, the act goes ahead.
  server.set_fallback(Reply::json(200, model_says(R"({"allowed":true})")));
  EXPECT_EQ(refusal(check_clear(kTalk)), "go ahead");
  EXPECT_EQ(refusal(check_draw(kTalk)), "go ahead");
}

TEST_F(ActingConsent, OneRequestPerCheckWithinNinetySeconds) {
  server.set_fallback(Reply::json(200, model_says(R"({"allowed":true})")));
  ASSERT_TRUE(check_send(kTalk));
  // Earlier lines and the time in brackets do not change the request.
  ASSERT_TRUE(check_send("User: hi\nNimbo: hello\nUser (09:20): yes type it and send it\r\n"));
  EXPECT_EQ(server.request_count(), 1u);
  // Another text to type is another question.
  ASSERT_TRUE(check_typing(kTalk, "one", "Fixture"));
  ASSERT_TRUE(check_typing(kTalk, "one", "Fixture"));
  ASSERT_TRUE(check_typing(kTalk, "two", "Fixture"));
  EXPECT_EQ(server.request_count(), 3u);
  clock.advance_ms(91'000);
  ASSERT_TRUE(check_send(kTalk));
  EXPECT_EQ(server.request_count(), 4u);
  // The typing check shows the model the target and the text.
  const auto body = nlohmann::json::parse(server.requests()[1].body);
  const std::string user = body["messages"][1]["content"];
  EXPECT_NE(user.find("NIMBO WANTS TO TYPE INTO Fixture:\none"), std::string::npos);
  EXPECT_EQ(server.requests()[0].header("x-nimbo-purpose"), "type_check");
}

}  // namespace
