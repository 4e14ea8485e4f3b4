#include <gtest/gtest.h>

#include "assistant/speak.h"
#include "models/backend.h"
#include "support/loopback_server.h"

namespace {

using testsupport::Reply;

class Speak : public ::testing::Test {
 protected:
  void SetUp() override { backend::reset_for_tests(); }
  void TearDown() override { backend::reset_for_tests(); }
  agent::SpeakRequest request(std::string text) {
    agent::SpeakRequest r;
    r.url = server.base_url() + "/v1/speak?model=aura&encoding=linear16&sample_rate=24000&container=none";
    r.scheme = "Bearer";
    r.key = "tok";
    r.via_back_end = true;
    r.body = {{"text", text}};
    r.text = std::move(text);
    return r;
  }
  testsupport::LoopbackServer server;
};

TEST_F(Speak, SendsTheHeadersAndReturnsTheAudio) {
  server.enqueue(Reply::with(200, std::string("\x01\x00\x02", 3)));
  server.enqueue(Reply::with(204));
  auto audio = agent::fetch_speech(request("Héllo"));
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(*audio, std::string("\x01\x00\x02", 3));
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("x-nimbo-purpose"), "speak");
  EXPECT_EQ(req.header("x-nimbo-tts-chars"), "5");
  EXPECT_EQ(req.body, R"({"text":"Héllo"})");
  auto empty = agent::fetch_speech(request(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(server.requests().at(1).header("x-nimbo-tts-chars"), "0");
}

TEST_F(Speak, FailuresBecomeSentences) {
  backend::set_session_token(std::string("tok"));
  server.enqueue(Reply::with(500, std::string(1000, 'e')));
  server.enqueue(Reply::with(599, "odd"));
  server.enqueue(Reply::with(401, "no"));
  EXPECT_EQ(agent::fetch_speech(request("hi")).error(), "voice returned HTTP 500 Internal Server Error: " + std::string(200, 'e'));
  EXPECT_EQ(agent::fetch_speech(request("hi")).error(), "voice returned HTTP 599 <unknown status code>: odd");
  EXPECT_EQ(agent::fetch_speech(request("hi")).error(), "voice returned HTTP 401 Unauthorized: no");
  EXPECT_FALSE(backend::session_token());  // through the back end a 401 signs out
}

TEST_F(Speak, AStalledVoiceEndsAtTheTimeLimit) {
  server.enqueue(Reply::raw("").stall());  // not even a response head
  server.enqueue(Reply::stream(200, {}).piece("\x01\x02").stall());  // audio that stops coming
  auto r = request("hi");
  r.time_limit = std::chrono::seconds(1);
  auto silent = agent::fetch_speech(r);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().starts_with("failed to reach the voice: ")) << silent.error();
  auto cut = agent::fetch_speech(r);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("bad audio response: ")) << cut.error();
}

}  // namespace
