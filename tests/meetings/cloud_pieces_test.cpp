// The chunked pass's cutter and the two piece transcribers (model
// interface and batch listen) against a loopback back end: where pieces are
// cut, what is sent, and that texts and lines keep piece order when the
// answers come back the other way round.
#include <gtest/gtest.h>

#include <thread>

#include "app/headless_shell.h"
#include "core/log.h"
#include "meetings/cloud_transcribe.h"
#include "meetings/meeting_batch.h"
#include "models/backend.h"
#include "support/loopback_server.h"

namespace {

using namespace std::chrono_literals;
using cloud_transcribe::CloudTranscriber;
using meeting_transcribe::Speaker;
using testsupport::Reply;

std::vector<float> loud(size_t n) { return std::vector<float>(n, 0.5f); }

TEST(CloudCutter, CutsAtTheFirstPauseAfterTwoMinutesAndAtThreeAtMost) {
  struct Case {
    const char* name;
    size_t buffered;
    size_t quiet_from, quiet_to;  // [from, to) set to silence
    std::optional<size_t> cut;
  };
  const Case cases[] = {
      {"under two minutes", 1'919'999, 0, 0, std::nullopt},
      {"exactly two minutes", 1'920'000, 0, 0, 1'920'000},
      {"pause right at two minutes", 2'400'000, 1'920'000, 1'927'200, 1'923'600},
      {"later pause", 2'400'000, 1'999'200, 2'006'400, 2'002'800},
      {"pause off the half-window grid", 2'400'000, 2'000'000, 2'007'200, 2'400'000},
      {"no pause: three minutes", 3'200'000, 0, 0, 2'880'000},
  };
  for (const auto& c : cases) {
    CloudTranscriber t(16000);
    auto s = loud(c.buffered);
    for (size_t i = c.quiet_from; i < c.quiet_to; ++i) s[i] = 0.001f;
    t.push(s);
    auto piece = t.take_piece(false);
    ASSERT_EQ(piece.has_value(), c.cut.has_value()) << c.name;
    if (piece) { EXPECT_EQ(piece->samples.size(), *c.cut) << c.name; }
  }
}

TEST(CloudCutter, LaterPiecesStartWithEightSecondsOfTheOneBefore) {
  CloudTranscriber t(16000);
  auto first = loud(3'200'000);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(i % 1000) / 2000.0f + 0.1f;
  t.push(first);
  auto a = t.take_piece(false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->index, 0u);
  // 320,000 left over; 10 more and the final cut takes them all, after the
  // tail of the first piece.
  t.push(loud(10));
  auto b = t.take_piece(true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->index, 1u);
  ASSERT_EQ(b->samples.size(), 128'000u + 320'000u + 10u);
  EXPECT_TRUE(std::equal(b->samples.begin(), b->samples.begin() + 128'000, a->samples.end() - 128'000));
  // After a final cut the tail is gone: an empty buffer gives nothing.
  EXPECT_FALSE(t.take_piece(true));
}

// The back end of a signed-in user on loopback.
class CloudBackend : public ::testing::Test {
 protected:
  CloudBackend() {
    backend::reset_for_tests();
    setenv("NIMBO_PROXY_URL", server.base_url().c_str(), 1);
    unsetenv("OPENAI_API_KEY");
    backend::set_session_token("tok");
  }
  ~CloudBackend() override {
    unsetenv("NIMBO_PROXY_URL");
    backend::reset_for_tests();
  }
  // A reply held until the test opens the gate.
  static Reply held(Reply r) {
    r.steps.insert(r.steps.begin(), Reply::Step{Reply::Step::Kind::Gate, "", 0ms});
    return r;
  }
  testsupport::LoopbackServer server{std::chrono::seconds(60)};
};

TEST_F(CloudBackend, ChunkTextsKeepPieceOrderWhenTheSecondFinishesFirst) {
  auto t = std::make_shared<CloudTranscriber>(1000);
  t->push(loud(130'000));
  auto a = t->take_piece(false);
  t->push(loud(20'000));
  auto b = t->take_piece(true);
  ASSERT_TRUE(a && b);
  // The first piece is larger: its answer waits at the gate.
  server.set_responder([&](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.body.size() > 200'000) return held(Reply::with(200, "alpha words"));
    return Reply::with(200, "beta words");
  });
  std::thread first([&] { EXPECT_TRUE(t->transcribe_piece(*a, "gpt-4o-mini-transcribe")); });
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(t->transcribe_piece(*b, "gpt-4o-mini-transcribe"));
  // The second is back, but waits for the first.
  EXPECT_EQ(t->text(), "");
  EXPECT_FALSE(t->wait_for_pieces(std::chrono::steady_clock::now() + 100ms));
  server.open_gate();
  first.join();
  EXPECT_TRUE(t->wait_for_pieces(std::chrono::steady_clock::now() + 1s));
  EXPECT_EQ(t->text(), "alpha words beta words");
  EXPECT_EQ(t->seconds_sent.load(), 130u + 28u);
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.target, "/v1/audio/transcriptions");
    EXPECT_EQ(r.header("x-nimbo-model"), "gpt-4o-mini-transcribe");
  }
}

TEST_F(CloudBackend, APromptHoldsOnlyTheEarlierPiecesInOrder) {
  auto t = std::make_shared<CloudTranscriber>(1000);
  t->push(loud(130'000));
  auto a = t->take_piece(false);
  t->push(loud(130'000));
  auto b = t->take_piece(false);
  t->push(loud(10));
  auto c = t->take_piece(true);
  server.enqueue(Reply::with(200, "third"));
  server.enqueue(Reply::with(200, "first"));
  server.enqueue(Reply::with(200, "second"));
  ASSERT_TRUE(t->transcribe_piece(*c, "m"));  // no earlier piece back: no prompt
  ASSERT_TRUE(t->transcribe_piece(*a, "m"));
  ASSERT_TRUE(t->transcribe_piece(*b, "m"));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body.find("name=\"prompt\""), std::string::npos);
  EXPECT_EQ(reqs[1].body.find("name=\"prompt\""), std::string::npos);
  // The second piece's prompt is the first's text, not the third's.
  EXPECT_NE(reqs[2].body.find("name=\"prompt\"\r\n\r\nfirst\r\n"), std::string::npos) << reqs[2].body.substr(0, 0);
  EXPECT_EQ(t->text(), "first second third");
}

TEST_F(CloudBackend, AFailedPieceIsCountedAndLaterOnesStillFile) {
  auto t = std::make_shared<CloudTranscriber>(1000);
  t->push(loud(130'000));
  auto a = t->take_piece(false);
  t->push(loud(10));
  auto b = t->take_piece(true);
  server.enqueue(Reply::with(500, "boom"));
  server.enqueue(Reply::with(200, "after"));
  EXPECT_FALSE(t->transcribe_piece(*a, "m"));
  EXPECT_TRUE(t->transcribe_piece(*b, "m"));
  EXPECT_EQ(t->failed_pieces.load(), 1u);
  EXPECT_EQ(t->text(), "after");
}

TEST_F(CloudBackend, BatchRouteQueryAndErrors) {
  std::vector<std::string> terms;
  for (int i = 0; i < 41; ++i) terms.push_back(i == 0 ? "Ada Lovelace" : "term" + std::to_string(i));
  server.enqueue(Reply::json(200, R"({"results":{"channels":[{"alternatives":[{"transcript":" only words "}]}]}})"));
  auto r = meeting_batch::transcribe_piece(loud(1600), terms, 16000);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].text, "only words");
  EXPECT_EQ((*r)[0].speaker, 0u);
  auto req = server.requests().at(0);
  EXPECT_EQ(req.header("authorization"), "Bearer tok");
  EXPECT_EQ(req.header("content-type"), "audio/wav");
  EXPECT_TRUE(req.target.starts_with("/v1/listen/batch?model=nova-3&language=multi&diarize=true&smart_format=true&"
                                     "punctuate=true&keyterm=Ada%20Lovelace&keyterm=term1&"))
      << req.target;
  // A transcriber keeps only the first 40 key terms of a call.
  shell::HeadlessApp app;
  auto batch = meeting_batch::BatchTranscriber::create(app, Speaker::Others,
                                                       std::make_shared<meeting_transcribe::Transcript>(), terms, 16000);
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->shared->key_terms.size(), 40u);
  EXPECT_EQ(batch->shared->key_terms.back(), "term39");

  server.enqueue(Reply::with(500, std::string(300, 'x')));
  auto bad = meeting_batch::transcribe_piece(loud(1600), {}, 16000);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "HTTP 500 Internal Server Error: " + std::string(200, 'x'));

  server.enqueue(Reply::with(200, "not json"));
  auto garbled = meeting_batch::transcribe_piece(loud(1600), {}, 16000);
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().starts_with("not JSON: ")) << garbled.error();

  backend::set_session_token(std::nullopt);
  EXPECT_FALSE(meeting_batch::route());
  EXPECT_EQ(meeting_batch::transcribe_piece(loud(1600), {}, 16000).error(), "not signed in");
}

TEST_F(CloudBackend, BatchLinesKeepPieceOrderAndSkipTheOverlap) {
  shell::HeadlessApp app;
  auto transcript = std::make_shared<meeting_transcribe::Transcript>();
  std::atomic<int> events{0};
  app.listen("meeting-transcript", [&](const nlohmann::json&) { ++events; });
  auto batch = meeting_batch::BatchTranscriber::create(app, Speaker::Others, transcript, {}, 1000);
  ASSERT_TRUE(batch);
  server.set_responder([&](const testsupport::RecordedRequest& req) -> std::optional<Reply> {
    if (req.body.size() > 200'000)
      return held(Reply::json(200, R"({"results":{"utterances":[{"start":0.4,"speaker":0,"transcript":"first words"}]}})"));
    return Reply::json(200, R"({"results":{"utterances":[
        {"start":7.4,"speaker":0,"transcript":"heard already"},
        {"start":7.5,"speaker":1,"transcript":"second words"},
        {"start":9,"transcript":"  "}]}})");
  });
  batch->chunker->push(loud(130'000));
  batch->send_ready(false);
  ASSERT_TRUE(server.wait_for_requests(1));
  batch->chunker->push(loud(10'000));
  batch->send_ready(true);
  // The second piece is back first; its line waits for the first piece.
  for (int i = 0; i < 100 && batch->shared->in_flight.load() != 1; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(batch->shared->in_flight.load(), 1u);
  EXPECT_TRUE(transcript->snapshot().lines.empty());
  server.open_gate();
  batch->finish();
  auto lines = transcript->snapshot().lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "first words");
  EXPECT_EQ(lines[0].speaker_index, 1u);
  EXPECT_EQ(lines[1].text, "second words");
  EXPECT_EQ(lines[1].speaker_index, 2u);
  EXPECT_EQ(batch->pieces.load(), 2u);
  EXPECT_EQ(batch->shared->seconds_sent.load(), 130u + 18u);
  EXPECT_GE(events.load(), 1);
}

TEST_F(CloudBackend, BatchLinesOfTheMicrophoneHaveNoSpeakerNumber) {
  shell::HeadlessApp app;
  auto transcript = std::make_shared<meeting_transcribe::Transcript>();
  auto batch = meeting_batch::BatchTranscriber::create(app, Speaker::Me, transcript, {}, 1000);
  ASSERT_TRUE(batch);
  server.enqueue(Reply::json(200, R"({"results":{"utterances":[{"start":0,"speaker":3,"transcript":"mine"}]}})"));
  batch->chunker->push(loud(500));
  vlog::Capture cap;
  batch->finish();
  auto lines = transcript->snapshot().lines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].speaker_index);
  EXPECT_NE(cap.text().find("batch transcription finished (You): 0 s sent, 1 piece(s), 0 failed"), std::string::npos)
      << cap.text();
}

}  // namespace
