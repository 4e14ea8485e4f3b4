// How a call side chooses its cloud passes, replaces a dropped stream and
// falls back to the chunked pass, and how the cloud text reaches the note:
// at once after every piece, and at the end even for a piece still out.
#include <gtest/gtest.h>

#include <thread>

#include "app/headless_shell.h"
#include "core/log.h"
#include "meetings/cloud_passes.h"
#include "meetings/meeting_audio.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/ws_server.h"
#include "tests/meetings/note_fixture.h"

namespace {

using namespace std::chrono_literals;
using meeting_transcribe::CloudState;
using meeting_transcribe::Speaker;
using testsupport::Reply;

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CloudPasses : public meeting_test::NoteFixture {
 protected:
  CloudPasses() {
    backend::reset_for_tests();
    unsetenv("OPENAI_API_KEY");
  }
  ~CloudPasses() override {
    unsetenv("NIMBO_PROXY_URL");
    unsetenv("OPENAI_API_KEY");
    backend::reset_for_tests();
  }
  std::string stored(const std::string& id) {
    note = id;
    return stored_transcript();
  }
  std::shared_ptr<meeting_transcribe::Transcript> transcript = std::make_shared<meeting_transcribe::Transcript>();
};

TEST_F(CloudPasses, TheMicrophoneModeFollowsSignInKeysAndSettings) {
  setenv("NIMBO_PROXY_URL", "http://127.0.0.1:9", 1);
  struct Case {
    const char* name;
    bool signed_in, own_openai_env;
    const char* cloud_setting;   // nullptr: absent
    const char* helper_setting;  // nullptr: absent
    bool batch, stream, chunked;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"signed in", true, false, nullptr, nullptr, false, true, true,
       {"microphone transcript: streaming, with the chunked cloud pass held as fallback"}},
      {"cloud off", true, false, "false", nullptr, false, true, false,
       {"microphone transcript: streaming (cloud transcription is off, so no chunked fallback)"}},
      {"own OpenAI key only", false, true, nullptr, nullptr, false, false, true,
       {"microphone transcript: chunked cloud pass only (not signed in, so no stream)"}},
      {"helper off", true, false, nullptr, "false", true, false, false,
       {"microphone transcript: in pieces after each pause (the live helper is off)",
        "microphone transcript: on-device only (not signed in, cloud transcription off) -- expect fragments"}},
      {"nothing", false, false, "true", "true", false, false, false,
       {"microphone transcript: on-device only (not signed in, cloud transcription off) -- expect fragments"}},
  };
  for (const auto& c : cases) {
    backend::reset_for_tests();
    if (c.signed_in) backend::set_session_token("tok");
    if (c.own_openai_env)
      setenv("OPENAI_API_KEY", "sk-env", 1);
    else
      unsetenv("OPENAI_API_KEY");
    db->set_string_setting("cloud_transcription_enabled", c.cloud_setting ? c.cloud_setting : "true");
    db->set_string_setting("meeting_assist_suggest", c.helper_setting ? c.helper_setting : "true");
    auto m = meeting_transcribe::choose_mic_modes(db.get());
    EXPECT_EQ(m.batch, c.batch) << c.name;
    EXPECT_EQ(m.stream, c.stream) << c.name;
    EXPECT_EQ(m.chunked, c.chunked) << c.name;
    vlog::Capture cap;
    meeting_transcribe::log_modes(Speaker::Me, m);
    std::string want;
    for (const auto& l : c.lines) want += "[meeting] " + l + "\n";
    EXPECT_EQ(cap.text(), want) << c.name;
  }
  // Without a store nothing goes to the cloud.
  backend::set_session_token("tok");
  EXPECT_FALSE(meeting_transcribe::cloud_allowed(nullptr));
}

TEST_F(CloudPasses, BothSidesChunkedWithAnOwnKeyAreCountedWhileTheyRun) {
  setenv("OPENAI_API_KEY", "sk-env", 1);
  const int64_t before = meeting_transcribe::CLOUD_PASSES_RUNNING.load();
  CloudState mic, system;
  mic.modes = meeting_transcribe::choose_mic_modes(db.get());
  ASSERT_TRUE(mic.modes.chunked);
  mic.counted = true;
  ++meeting_transcribe::CLOUD_PASSES_RUNNING;
  meeting_transcribe::open_mic_cloud(app, mic, transcript, {}, 16000);
  meeting_transcribe::choose_system_modes(app, system, db.get(), transcript, {});
  EXPECT_TRUE(system.modes.chunked && !system.modes.stream && !system.modes.batch);
  EXPECT_TRUE(mic.chunker && system.chunker);
  EXPECT_EQ(meeting_transcribe::CLOUD_PASSES_RUNNING.load(), before + 2);
  meeting_transcribe::finish_cloud(app, mic);
  meeting_transcribe::finish_cloud(app, system);
  EXPECT_EQ(meeting_transcribe::CLOUD_PASSES_RUNNING.load(), before);
}

TEST_F(CloudPasses, AStreamThatFailsFourTimesFallsBackToTheChunkedPass) {
  // The relay refuses this token: every stream fails at once. Its plain
  // HTTP side is not found, which is enough to count the pieces sent.
  testsupport::WsServer relay{"other", 0ms, "/v1/listen"};
  setenv("NIMBO_PROXY_URL", ("http://127.0.0.1:" + std::to_string(relay.port())).c_str(), 1);
  backend::set_session_token("tok");
  CloudState s;
  s.side = Speaker::Me;
  s.rate = 1000;
  s.modes = {false, true, true};
  meeting_transcribe::open_mic_cloud(app, s, transcript, {}, 1000);
  ASSERT_TRUE(s.stream && s.chunker);
  // While the stream works, only the newest piece is held.
  s.chunker->push(std::vector<float>(130'000, 0.5f));
  meeting_transcribe::cloud_piece_step(app, s);
  s.chunker->push(std::vector<float>(130'000, 0.5f));
  meeting_transcribe::cloud_piece_step(app, s);
  ASSERT_TRUE(s.held);
  EXPECT_EQ(s.held->index, 1u);
  vlog::Capture cap;
  for (int i = 0; i < 400 && !s.stream_given_up; ++i) {
    meeting_transcribe::cloud_stream_check(app, s, transcript);
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(s.stream_given_up);
  const std::string log = cap.text();
  EXPECT_EQ(count_of(log, "-- reconnecting, attempt"), 3u) << log;
  EXPECT_NE(log.find("streaming transcript dropped (Me): connect: HTTP 401 Unauthorized: bad token -- reconnecting, attempt 3/3"),
            std::string::npos);
  EXPECT_NE(log.find("streaming transcript (microphone) failed: connect: HTTP 401 Unauthorized: bad token -- falling back "
                     "to the chunked cloud pass"),
            std::string::npos)
      << log;
  auto sent = [&] {
    auto r = relay.refused_targets();
    return static_cast<size_t>(std::count(r.begin(), r.end(), "/v1/audio/transcriptions"));
  };
  for (int i = 0; i < 100 && sent() < 1; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent(), 1u);
  // From now on every cut piece goes at once.
  s.chunker->push(std::vector<float>(130'000, 0.5f));
  meeting_transcribe::cloud_piece_step(app, s);
  EXPECT_FALSE(s.held);
  for (int i = 0; i < 100 && sent() < 2; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sent(), 2u);
  EXPECT_EQ(s.reconnect_attempts, 3u);
}

TEST_F(CloudPasses, CloudTextReachesTheNoteAtOnceAndAPieceOutAtTheEndIsFiled) {
  // Not signed in, with an OpenAI key of the environment: the chunked
  // pass alone, straight to the model interface.
  testsupport::LoopbackServer server{std::chrono::seconds(60)};
  auto table = endpoints::get();
  const auto saved = table;
  table.openai = server.base_url();
  endpoints::set(table);
  setenv("OPENAI_API_KEY", "sk-env", 1);
  const std::string note = *storage::start_meeting_note(*db, "Google Meet", std::nullopt);
  audio->set_note_id(note);
  std::atomic<int> answered{0};
  server.set_responder([&](const testsupport::RecordedRequest&) -> std::optional<Reply> {
    const int n = answered++;
    if (n == 0) return Reply::with(200, "alpha");
    if (n == 1) {
      Reply r = Reply::with(200, "beta");
      r.steps.insert(r.steps.begin(), Reply::Step{Reply::Step::Kind::Gate, "", 0ms});
      return r;
    }
    return Reply::with(200, "gamma");
  });
  const int64_t before = meeting_transcribe::CLOUD_PASSES_RUNNING.load();
  CloudState s;
  meeting_transcribe::choose_system_modes(app, s, db.get(), transcript, {});
  ASSERT_TRUE(s.chunker && s.modes.chunked && !s.stream);
  const size_t two_min = static_cast<size_t>(120 * s.rate);
  s.chunker->push(std::vector<float>(two_min, 0.5f));
  meeting_transcribe::cloud_piece_step(app, s);
  for (int i = 0; i < 200 && stored(note).find("alpha") == std::string::npos; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_NE(stored(note).find("[cloud, Others]\nalpha"), std::string::npos) << stored(note);
  // The second piece is still out when the call ends.
  s.chunker->push(std::vector<float>(two_min, 0.5f));
  meeting_transcribe::cloud_piece_step(app, s);
  ASSERT_TRUE(server.wait_for_requests(2));
  transcript->append_final_in(Speaker::Others, std::nullopt, "live words", std::nullopt);
  audio->close_note(*db);
  s.chunker->push(std::vector<float>(1000, 0.5f));
  std::thread opener([&] {
    std::this_thread::sleep_for(300ms);
    server.open_gate();
  });
  vlog::Capture cap;
  meeting_transcribe::finish_cloud(app, s);
  opener.join();
  EXPECT_NE(cap.text().find("cloud transcript saved: 16 chars from 4.3 minutes of audio"), std::string::npos) << cap.text();
  EXPECT_EQ(meeting_transcribe::CLOUD_PASSES_RUNNING.load(), before);
  // The last save of the live transcript keeps the cloud section.
  meeting_transcribe::save_transcript(app, *transcript);
  const std::string text = stored(note);
  EXPECT_NE(text.find("live words"), std::string::npos) << text;
  EXPECT_NE(text.find("[cloud, Others]\nalpha beta gamma"), std::string::npos) << text;
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-env");
  endpoints::set(saved);
}

TEST_F(CloudPasses, AMicrophoneStreamWithNoRouteIsRetriedAtEveryOpening) {
  // Signed in, but the own OpenAI key without a speech key leaves the
  // listen socket no route; cloud transcription is off, so no chunked pass.
  setenv("NIMBO_PROXY_URL", "http://127.0.0.1:9", 1);
  backend::set_session_token("tok");
  backend::set_own_openai_key("sk-own");
  db->set_string_setting("cloud_transcription_enabled", "false");
  CloudState s;
  s.modes = meeting_transcribe::choose_mic_modes(db.get());
  ASSERT_TRUE(s.modes.stream && !s.modes.chunked && !s.modes.batch);
  vlog::Capture cap;
  for (int opening = 0; opening < 2; ++opening) meeting_transcribe::open_mic_cloud(app, s, transcript, {}, 16000);
  EXPECT_FALSE(s.stream);
  EXPECT_FALSE(s.modes.on_device_only());
  EXPECT_EQ(count_of(cap.text(), "streaming transcript (microphone) could not be opened -- signed out mid-call?"), 2u);
}

TEST_F(CloudPasses, ACloudTextWithNoNoteIsDropped) {
  vlog::Capture cap;
  meeting_transcribe::save_cloud_transcript(app, Speaker::Me, "words", 300);
  EXPECT_NE(cap.text().find("cloud transcript has no note to be saved into -- dropped"), std::string::npos);
  const std::string note = *storage::start_meeting_note(*db, "Zoom", std::nullopt);
  audio->set_note_id(note);
  vlog::Capture cap2;
  meeting_transcribe::save_cloud_transcript(app, Speaker::Me, "words", 300);
  EXPECT_NE(cap2.text().find("cloud transcript saved: 5 chars from 5.0 minutes of audio (about $0.015)"),
            std::string::npos)
      << cap2.text();
}

}  // namespace
