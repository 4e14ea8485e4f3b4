// The live recogniser against a loopback socket in the realtime
// transcription protocol, on a clock the test moves: the session update,
// commits at pauses, clears of long silence, the service's errors and a
// server that hangs up; and the pure pieces it is made of.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "core/clock.h"
#include "core/log.h"
#include "tests/support/temp_home.h"
#include "tests/support/ws_server.h"
#include "voice/dictate_live.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WsFrame;

TEST(DictateLive, TheSessionUpdateIsExact) {
  EXPECT_EQ(dictate_live::session_update("Mira is dictating.", {"Quillet", "Dari Zodez"}, {"en", "hi"}),
            R"({"type":"session.update","session":{"type":"transcription","audio":{"input":{"format":)"
            R"({"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-live-transcribe",)"
            R"("prompt":"Mira is dictating.","keywords":["Quillet","Dari Zodez"],"languages":["en","hi"],)"
            R"("delay":"low"},"turn_detection":null}}}})");
  EXPECT_EQ(dictate_live::session_update("", {}, {}).find(R"("keywords":[],"languages":[])") != std::string::npos, true);
}

TEST(DictateLive, ResampleInterpolatesLinearly) {
  struct Case {
    const char* name;
    std::vector<float> in;
    double from, to;
    std::vector<float> out;
  };
  for (const auto& c : std::vector<Case>{
           {"empty", {}, 48000, 24000, {}},
           {"within 1 Hz is a copy", {0.1f, 0.2f, 0.3f}, 24000.5, 24000, {0.1f, 0.2f, 0.3f}},
           {"halving takes every other sample", {0.0f, 0.5f, 1.0f, 0.5f}, 48000, 24000, {0.0f, 1.0f}},
           {"doubling interpolates; the last index is capped", {0.0f, 1.0f}, 12000, 24000, {0.0f, 0.5f, 1.0f, 1.0f}},
           {"16 kHz to 24 kHz", {0.0f, 0.3f, 0.6f}, 16000, 24000, {0.0f, 0.2f, 0.4f, 0.6f}},
       }) {
    SCOPED_TRACE(c.name);
    const auto out = dictate_live::resample(c.in, c.from, c.to);
    ASSERT_EQ(out.size(), c.out.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6);
  }
}

class LiveSocket : public ::testing::Test {
 protected:
  LiveSocket() : server("tok", 0ms, "/v1/dictate") { vclock::install(&clock); }
  ~LiveSocket() override { vclock::install(nullptr); }

  std::shared_ptr<dictate_live::LiveTranscribe> open() {
    return dictate_live::LiveTranscribe::open_at(backend::SocketEndpoint{server.url(), std::nullopt}, transcript,
                                                 dictate_live::Config{"Mira is dictating.", {"Quillet"}, {"en", "hi"}},
                                                 48000);
  }
  // `seconds` of a 300 Hz tone (speech) or of silence at 48 kHz, in 100 ms
  // chunks.
  static void feed(dictate_live::LiveTranscribe& live, double seconds, bool speech) {
    for (int c = 0; c < static_cast<int>(seconds * 10 + 0.5); ++c) {
      std::vector<float> chunk(4800, 0.0f);
      if (speech)
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = 0.2f * static_cast<float>(std::sin(i * 0.04));
      live.send(chunk);
    }
  }
  size_t count(const std::string& type) {
    size_t n = 0;
    for (const auto& f : server.frames())
      if (f.text.find("\"type\":\"" + type + "\"") != std::string::npos) ++n;
    return n;
  }
  bool wait_count(const std::string& type, size_t n) {
    return server.wait_for([&, type, n](const std::vector<WsFrame>& frames) {
      size_t k = 0;
      for (const auto& f : frames)
        if (f.text.find("\"type\":\"" + type + "\"") != std::string::npos) ++k;
      return k >= n;
    });
  }

  testsupport::TempHome home;
  vclock::ManualClock clock;
  testsupport::WsServer server;
  std::shared_ptr<meeting_transcribe::Transcript> transcript = std::make_shared<meeting_transcribe::Transcript>();
  vlog::Capture log;
};

TEST_F(LiveSocket, SpeechThenAPauseIsCommittedOnceAndSilenceIsCleared) {
  server.on_type("input_audio_buffer.commit",
                 {R"({"type":"conversation.item.input_audio_transcription.delta","delta":"Hello "})",
                  R"({"type":"conversation.item.input_audio_transcription.completed","transcript":" Hello there. "})"});
  auto live = open();
  ASSERT_TRUE(wait_count("session.update", 1));
  EXPECT_EQ(server.frames().front().text,
            dictate_live::session_update("Mira is dictating.", {"Quillet"}, {"en", "hi"}));
  feed(*live, 1.0, true);
  ASSERT_TRUE(wait_count("input_audio_buffer.append", 10));
  clock.advance_ms(600);  // a pause
  ASSERT_TRUE(wait_count("input_audio_buffer.commit", 1));
  for (int i = 0; i < 200 && transcript->snapshot().lines.empty(); ++i) std::this_thread::sleep_for(5ms);
  const auto snap = transcript->snapshot();
  ASSERT_EQ(snap.lines.size(), 1u);
  EXPECT_EQ(snap.lines[0].text, "Hello there.");
  EXPECT_EQ(snap.lines[0].speaker, meeting_transcribe::Speaker::Me);

  // Twice 14.5 s of silence: a clear each time, no further commit.
  feed(*live, 14.5, false);
  ASSERT_TRUE(wait_count("input_audio_buffer.clear", 1));
  feed(*live, 14.5, false);
  ASSERT_TRUE(wait_count("input_audio_buffer.clear", 2));
  clock.advance_ms(2000);
  live->finish("test audio");
  EXPECT_TRUE(live->finished());
  EXPECT_FALSE(live->failed());
  EXPECT_EQ(count("input_audio_buffer.commit"), 1u);
  EXPECT_EQ(count("input_audio_buffer.clear"), 2u);
  // The append carries 100 ms at 24 kHz as 16-bit PCM in base64.
  for (const auto& f : server.frames())
    if (f.text.find("append") != std::string::npos) {
      EXPECT_EQ(f.text.size(), std::string(R"({"type":"input_audio_buffer.append","audio":""})").size() + 6400);
      break;
    }
  EXPECT_NE(log.text().find("[dictate] live recogniser connected (1 keyword(s), languages [\"en\", \"hi\"])"),
            std::string::npos);
  EXPECT_NE(log.text().find("[dictate] live recogniser closed"), std::string::npos);
}

TEST_F(LiveSocket, ARejectedCommitCostsOneCommitNotTheSession) {
  server.on_type("input_audio_buffer.commit",
                 {R"({"type":"error","error":{"code":"input_audio_buffer_commit_empty","message":"too short"}})"});
  auto live = open();
  feed(*live, 0.5, true);
  ASSERT_TRUE(wait_count("input_audio_buffer.append", 5));
  clock.advance_ms(600);
  ASSERT_TRUE(wait_count("input_audio_buffer.commit", 1));
  for (int i = 0; i < 200 && log.text().find("too short") == std::string::npos; ++i) std::this_thread::sleep_for(5ms);
  // Nothing is left open, so the end does not wait 5 s for a transcript.
  live->finish("test audio");
  EXPECT_TRUE(live->finished());
  EXPECT_FALSE(live->failed());
  EXPECT_NE(log.text().find("[dictate] live recogniser error input_audio_buffer_commit_empty: too short"),
            std::string::npos);
}

TEST_F(LiveSocket, ServiceErrorsAndAHangUpFailTheRecogniser) {
  struct Case {
    const char* name;
    bool drop;
    const char* error;
  };
  for (const auto& c : {Case{"service error", false, "rate_limited slow down"},
                        Case{"server hangs up", true, "closed by the server"}}) {
    SCOPED_TRACE(c.name);
    testsupport::WsServer s("tok", 0ms, "/v1/dictate");
    if (!c.drop) s.on_type("session.update", {R"({"type":"error","error":{"code":"rate_limited","message":"slow down"}})"});
    auto live = dictate_live::LiveTranscribe::open_at(backend::SocketEndpoint{s.url(), std::nullopt}, transcript,
                                                      dictate_live::Config{"p", {}, {"en"}}, 24000);
    ASSERT_TRUE(s.wait_for([](const std::vector<WsFrame>& f) { return !f.empty(); }));
    if (c.drop) s.drop();
    for (int i = 0; i < 400 && !live->finished(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(live->failed());
    EXPECT_EQ(live->error(), c.error);
    // A failed recogniser takes no more audio.
    live->send(std::vector<float>(100, 0.5f));
    live->finish("test audio");
  }
}

TEST_F(LiveSocket, ARefusedHandshakeNamesTheStatus) {
  auto live = dictate_live::LiveTranscribe::open_at(
      backend::SocketEndpoint{server.url() + "x", std::nullopt}, transcript, dictate_live::Config{"p", {}, {"en"}}, 24000);
  for (int i = 0; i < 400 && !live->finished(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(live->failed());
  EXPECT_EQ(live->error()->rfind("connect: ", 0), 0u) << *live->error();
  // The address carries the token: it is never logged.
  EXPECT_EQ(log.text().find("token=tok"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LiveSocket, AStalledSocketOverflowsTheQueueInsteadOfGrowing) {
  auto live = open();
  ASSERT_TRUE(wait_count("session.update", 1));
  server.pause_reading();
  // Far more than 30 s of audio while nothing is read.
  for (int i = 0; i < 400 && !live->failed(); ++i) feed(*live, 1.0, true);
  for (int i = 0; i < 400 && !live->finished(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(live->failed());
  EXPECT_EQ(live->error(), "the audio queue overflowed");
}

}  // namespace
