// The live transcription socket against a loopback listen service, and the
// reading of the provider's results into the live transcript.
#include <gtest/gtest.h>

#include <thread>

#include "core/log.h"
#include "meetings/meeting_stream.h"
#include "models/backend.h"
#include "support/ws_server.h"

namespace {

using namespace std::chrono_literals;
using meeting_stream::Pending;
using meeting_transcribe::Speaker;
using meeting_transcribe::Transcript;

TEST(LiveStreamWire, Pcm16) {
  const std::vector<float> in{1.0f, -1.0f, 2.0f, -0.00001f, std::nanf(""), 0.5f};
  const std::string out = meeting_stream::pcm16(in);
  ASSERT_EQ(out.size(), 12u);
  auto at = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(out[2 * i]) | (static_cast<uint8_t>(out[2 * i + 1]) << 8));
  };
  const int16_t want[] = {32767, -32767, 32767, 0, 0, 16383};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(at(i), want[i]) << i;
}

TEST(LiveStreamWire, MeetingQueryAndRelayAddress) {
  struct Case {
    double rate;
    Speaker side;
    const char* tail;
  };
  const Case cases[] = {{47999.6, Speaker::Others, "sample_rate=48000&"},
                        {16000, Speaker::Me, "sample_rate=16000&"},
                        {16000.5, Speaker::Me, "sample_rate=16001&"}};
  for (const auto& c : cases) {
    const std::string q = meeting_stream::meeting_query(c.rate, c.side);
    EXPECT_TRUE(q.starts_with("model=nova-3&language=multi&encoding=linear16&")) << q;
    EXPECT_NE(q.find(c.tail), std::string::npos) << q;
    EXPECT_TRUE(q.ends_with(c.side == Speaker::Me ? "&diarize=false" : "&diarize=true")) << q;
  }
  backend::reset_for_tests();
  EXPECT_FALSE(meeting_transcribe::stream_url("q=1"));
  backend::set_session_token("a b");
  setenv("NIMBO_PROXY_URL", "https://relay.example/base", 1);
  EXPECT_EQ(meeting_transcribe::stream_url("q=1"), "wss://relay.example/base/v1/listen?token=a%20b&q=1");
  setenv("NIMBO_PROXY_URL", "http://127.0.0.1:9", 1);
  EXPECT_EQ(meeting_transcribe::stream_url("q=1"), "ws://127.0.0.1:9/v1/listen?token=a%20b&q=1");
  unsetenv("NIMBO_PROXY_URL");
  backend::reset_for_tests();
}

// ---- results ----

std::string results(bool is_final, bool speech_final, const std::string& transcript, const std::string& extra = "") {
  return fmt::format(R"({{"type":"Results","is_final":{},"speech_final":{},"channel":{{"alternatives":[{{"transcript":"{}"{}}}]}}}})",
                     is_final, speech_final, transcript, extra);
}

TEST(StreamResults, LowConfidenceShortFinalsAreNoise) {
  struct Case {
    const char* name;
    std::string message;
    bool kept;
  };
  const Case cases[] = {
      {"two words at 0.5", results(true, true, "hello there", R"(,"confidence":0.5)"), false},
      {"two words at 0.55", results(true, true, "hello there", R"(,"confidence":0.55)"), true},
      {"four words at 0.1", results(true, true, "one two three four", R"(,"confidence":0.1)"), true},
      {"one word, no confidence", results(true, true, "yes"), true},
  };
  for (const auto& c : cases) {
    Transcript t;
    Pending p;
    vlog::Capture cap;
    meeting_stream::handle_message(c.message, Speaker::Others, t, p);
    EXPECT_EQ(t.snapshot().lines.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(cap.text().find("dropped as noise (Others, 0.50)") != std::string::npos, std::string(c.name) == "two words at 0.5")
        << c.name << cap.text();
  }
}

TEST(StreamResults, DiarizedWordsBecomeSegmentsSettledInOrder) {
  Transcript t;
  Pending p;
  const std::string words =
      R"(,"words":[{"word":"hi","punctuated_word":"Hi","speaker":0,"language":"en"},{"word":"all","speaker":0,"language":"en"},)"
      R"({"word":"hello","speaker":1,"language":"hi"}])";
  meeting_stream::handle_message(results(true, false, "Hi all hello", words), Speaker::Others, t, p);
  EXPECT_EQ(t.snapshot().partial_others, "Hi all hello");
  // The next final starts with speaker 1 again: it joins the second segment.
  meeting_stream::handle_message(results(true, false, "again", R"(,"words":[{"word":"again","speaker":1,"language":"en"}])"),
                                 Speaker::Others, t, p);
  ASSERT_EQ(p.segments().size(), 2u);
  EXPECT_EQ(p.segments()[1].text, "hello again");
  // An interim result shows after the pending words.
  meeting_stream::handle_message(results(false, false, "and more"), Speaker::Others, t, p);
  EXPECT_EQ(t.snapshot().partial_others, "Hi all hello again and more");
  EXPECT_EQ(p.languages(), "en 3, hi 1");
  meeting_stream::handle_message(R"({"type":"UtteranceEnd"})", Speaker::Others, t, p);
  auto snap = t.snapshot();
  ASSERT_EQ(snap.lines.size(), 2u);
  EXPECT_EQ(snap.lines[0].text, "Hi all");
  EXPECT_EQ(snap.lines[0].speaker_index, 1u);
  EXPECT_EQ(snap.lines[0].lang, "en");
  EXPECT_EQ(snap.lines[1].text, "hello again");
  EXPECT_EQ(snap.lines[1].speaker_index, 2u);
  // One "hi" and one "en": the tie goes to the code that sorts last.
  EXPECT_EQ(snap.lines[1].lang, "hi");
  EXPECT_EQ(snap.partial_others, "");
}

TEST(StreamResults, AWordWithoutSpeakerMakesOneUndiarizedSegment) {
  Transcript t;
  Pending p;
  meeting_stream::handle_message(
      results(true, true, " one two ", R"(,"words":[{"word":"one","speaker":0},{"word":"two"}])"), Speaker::Others, t, p);
  auto lines = t.snapshot().lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "one two");
  EXPECT_FALSE(lines[0].speaker_index);
}

TEST(StreamResults, EndsWithNothingPendingOnlyClearThePartial) {
  for (const std::string& end : {std::string(R"({"type":"UtteranceEnd"})"), results(true, true, "")}) {
    Transcript t;
    Pending p;
    t.set_partial(Speaker::Me, "stale");
    vlog::Capture cap;
    meeting_stream::handle_message(end, Speaker::Me, t, p);
    EXPECT_TRUE(t.snapshot().lines.empty());
    EXPECT_EQ(t.snapshot().partial_me, "");
    EXPECT_EQ(cap.text().find("utterance end"), std::string::npos);
  }
  // Unreadable messages and notices change nothing.
  Transcript t;
  Pending p;
  vlog::Capture cap;
  for (const char* m : {"{", R"({"type":7})", R"({"type":"Results"})", R"({"type":"Error","message":"bad"})",
                        R"({"type":"Warning","description":"slow"})"})
    meeting_stream::handle_message(m, Speaker::Me, t, p);
  EXPECT_TRUE(t.snapshot().lines.empty());
  EXPECT_NE(cap.text().find("streaming transcript error (You): bad"), std::string::npos);
  EXPECT_NE(cap.text().find("streaming transcript warning (You): slow"), std::string::npos);
}

// ---- the socket ----

class ListenService : public ::testing::Test {
 protected:
  ListenService() {
    backend::reset_for_tests();
    setenv("NIMBO_PROXY_URL", ("http://127.0.0.1:" + std::to_string(server.port())).c_str(), 1);
    backend::set_session_token("tok");
  }
  ~ListenService() override {
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
  }
  std::vector<testsupport::WsFrame> texts() const {
    std::vector<testsupport::WsFrame> out;
    for (auto& f : server.frames())
      if (!f.binary) out.push_back(f);
    return out;
  }
  testsupport::WsServer server{"tok", 0ms, "/v1/listen"};
  std::shared_ptr<Transcript> transcript = std::make_shared<Transcript>();
};

TEST_F(ListenService, StreamsAudioAndWritesWhatTheProviderHeard) {
  server.on_first_audio({results(true, true, "go forward", R"(,"words":[{"word":"go","speaker":0},{"word":"forward","speaker":0}])")});
  auto stream = meeting_stream::LiveStream::open(Speaker::Others, transcript, 16000);
  ASSERT_TRUE(stream);
  stream->push(std::vector<float>(1600, 0.25f));
  ASSERT_TRUE(server.wait_for([](const auto& f) { return std::any_of(f.begin(), f.end(), [](auto& x) { return x.binary; }); }));
  for (int i = 0; i < 100 && transcript->snapshot().lines.empty(); ++i) std::this_thread::sleep_for(20ms);
  auto lines = transcript->snapshot().lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "go forward");
  EXPECT_EQ(lines[0].speaker_index, 1u);
  // The provider never answers the close request: the stream ends by
  // itself 4 s after the last thing that happened.
  vlog::Capture cap;
  const auto t0 = std::chrono::steady_clock::now();
  stream->finish();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 6500ms);
  EXPECT_TRUE(stream->shared->finished.load());
  EXPECT_FALSE(stream->failed());
  EXPECT_NE(cap.text().find("streaming transcript closed (Others)"), std::string::npos) << cap.text();
  auto targets = server.accepted_targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0], "/v1/listen?token=tok&" + meeting_stream::meeting_query(16000, Speaker::Others));
  auto t = texts();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t.front().text, R"({"type":"KeepAlive"})");
  EXPECT_EQ(t.back().text, R"({"type":"CloseStream"})");
  auto frames = server.frames();
  auto audio = std::find_if(frames.begin(), frames.end(), [](auto& f) { return f.binary; });
  EXPECT_EQ(audio->size, 3200u);
  EXPECT_EQ(stream->shared->samples_sent.load(), 1600u);
}

TEST_F(ListenService, AServerThatClosesFirstFailsTheStreamButKeepsThePendingWords) {
  server.on_first_audio({results(true, false, "half said")});
  auto stream = meeting_stream::LiveStream::open(Speaker::Me, transcript, 16000);
  ASSERT_TRUE(stream);
  stream->push(std::vector<float>(160, 0.1f));
  for (int i = 0; i < 100 && transcript->snapshot().partial_me.empty(); ++i) std::this_thread::sleep_for(20ms);
  server.drop();
  for (int i = 0; i < 200 && !stream->failed(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(stream->failed());
  EXPECT_EQ(stream->last_error(), "closed by the server");
  auto lines = transcript->snapshot().lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "half said");
  // A failed stream takes no more audio.
  stream->push(std::vector<float>(160, 0.1f));
  EXPECT_EQ(stream->shared->samples_sent.load(), 160u);
  stream->finish();
}

TEST_F(ListenService, ARefusedUpgradeFailsWithTheServersAnswerAndNoAddress) {
  backend::set_session_token("wrong-token");
  auto stream = meeting_stream::LiveStream::open(Speaker::Me, transcript, 16000);
  ASSERT_TRUE(stream);
  for (int i = 0; i < 200 && !stream->failed(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(stream->failed());
  const std::string error = stream->last_error().value_or("");
  EXPECT_EQ(error, "connect: HTTP 401 Unauthorized: bad token");
  EXPECT_EQ(error.find("wrong-token"), std::string::npos);
  stream->finish();
}

TEST_F(ListenService, AProviderThatStopsReadingFailsTheStream) {
  // A low rate keeps the 30 s limit small against the socket's buffers.
  auto stream = meeting_stream::LiveStream::open(Speaker::Others, transcript, 100);
  ASSERT_TRUE(stream);
  stream->push(std::vector<float>(10, 0.1f));
  ASSERT_TRUE(server.wait_for([](const auto& f) { return std::any_of(f.begin(), f.end(), [](auto& x) { return x.binary; }); }));
  server.pause_reading();
  std::this_thread::sleep_for(100ms);
  const std::vector<float> chunk(100'000, 0.3f);
  for (int i = 0; i < 400 && !stream->failed(); ++i) {
    stream->push(chunk);
    std::this_thread::sleep_for(5ms);
  }
  for (int i = 0; i < 200 && !stream->failed(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(stream->failed());
  EXPECT_EQ(stream->last_error(), "the provider stopped taking audio");
  stream->finish();
}

TEST(LiveStreamRoute, NoRouteStartsNothing) {
  backend::reset_for_tests();
  auto t = std::make_shared<Transcript>();
  EXPECT_FALSE(meeting_stream::LiveStream::open(Speaker::Me, t, 16000));
  // An own OpenAI key without a speech key gets no stream either.
  backend::set_session_token("tok");
  backend::set_own_openai_key("sk-own");
  if (backend::own_openai_active()) { EXPECT_FALSE(meeting_stream::LiveStream::open(Speaker::Me, t, 16000)); }
  backend::reset_for_tests();
}

}  // namespace
