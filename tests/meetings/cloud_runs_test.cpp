// Both capture runs in their cloud modes on a private sound server: the
// other side streamed to a loopback listen service and written back as a
// diarized line, and the microphone's words sent as the final chunk of the
// chunked pass and filed in the note's cloud section.
#include <gtest/gtest.h>

#include <thread>

#include "app/headless_shell.h"
#include "core/log.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_stream.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "platform/system_audio_tap.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/private_pulse.h"
#include "support/speech_fixture.h"
#include "support/ws_server.h"
#include "tests/meetings/note_fixture.h"

namespace {

using namespace std::chrono_literals;
using meeting_transcribe::Speaker;

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

class CloudRuns : public meeting_test::NoteFixture {
 protected:
  CloudRuns() {
    backend::reset_for_tests();
    unsetenv("OPENAI_API_KEY");
    open_note();
  }
  ~CloudRuns() override {
    unsetenv("NIMBO_PROXY_URL");
    unsetenv("OPENAI_API_KEY");
    backend::reset_for_tests();
    endpoints::set(saved_endpoints);
  }
  std::string stored() { return stored_transcript(); }
  testsupport::PrivatePulse pulse;
  endpoints::Table saved_endpoints = endpoints::get();
};

TEST_F(CloudRuns, TheOtherSideIsStreamedAndComesBackAsADiarizedLine) {
  const auto turn = testsupport::speech_turn();
  ASSERT_TRUE(pulse.ready());
  testsupport::WsServer listen{"tok", 0ms, "/v1/listen"};
  listen.on_first_audio({R"({"type":"Results","is_final":true,"speech_final":true,"channel":{"alternatives":[)"
                         R"({"transcript":"go forward","words":[{"word":"go","speaker":0},{"word":"forward","speaker":0}]}]}})"});
  setenv("NIMBO_PROXY_URL", ("http://127.0.0.1:" + std::to_string(listen.port())).c_str(), 1);
  backend::set_session_token("tok");
  const int64_t before = meeting_transcribe::CLOUD_PASSES_RUNNING.load();
  auto tap = system_audio::SystemAudioTap::start(nullptr, audio->system_sink);
  ASSERT_TRUE(tap) << tap.error();
  vlog::Capture out;
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread run([&] { meeting_transcribe::run_system_audio(app, audio->system_sink, audio->transcript, running); });
  pulse.play("speakers", testsupport::said_twice(), 16000);
  const bool heard = wait_for([&] { return audio->transcript->text().find("Speaker 1: go forward") != std::string::npos; }, 20s);
  // What was played reached the service as audio.
  const bool sound = listen.wait_for(
      [](const auto& frames) { return std::any_of(frames.begin(), frames.end(), [](auto& f) { return f.binary && f.rms > 100; }); },
      10000ms);
  EXPECT_EQ(meeting_transcribe::CLOUD_PASSES_RUNNING.load(), before + 1);
  *running = false;
  run.join();
  (*tap)->destroy();
  EXPECT_TRUE(heard) << audio->transcript->text() << out.text();
  EXPECT_TRUE(sound);
  const std::string log = out.text();
  EXPECT_NE(log.find("system-audio transcript: streaming, with the chunked cloud pass held as fallback"), std::string::npos)
      << log;
  EXPECT_NE(log.find("chunked cloud pass not needed (system audio) -- the stream carried the whole call"), std::string::npos);
  EXPECT_EQ(meeting_transcribe::CLOUD_PASSES_RUNNING.load(), before);
  EXPECT_NE(stored().find("Speaker 1: go forward"), std::string::npos) << stored();
  ASSERT_EQ(listen.accepted_targets().size(), 1u);
  EXPECT_NE(listen.accepted_targets()[0].find("sample_rate=48000"), std::string::npos);
}

TEST_F(CloudRuns, TheMicrophonesWordsGoOutAsTheFinalChunkAndReachTheCloudSection) {
  const auto turn = testsupport::speech_turn();
  ASSERT_TRUE(pulse.ready());
  pulse.set_default_source("micbus.monitor");
  testsupport::LoopbackServer model{std::chrono::seconds(90)};
  model.route("/v1/audio/transcriptions", std::nullopt, testsupport::Reply::with(200, "go forward"));
  auto table = endpoints::get();
  table.openai = model.base_url();
  endpoints::set(table);
  setenv("OPENAI_API_KEY", "sk-env", 1);
  vlog::Capture out;
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread run([&] { meeting_transcribe::run_microphone(app, audio->transcript, running); });
  ASSERT_TRUE(wait_for([&] { return out.text().find("microphone open") != std::string::npos; }, 20s)) << out.text();
  pulse.play("micbus", testsupport::said_twice(), 16000);
  std::this_thread::sleep_for(4s);
  *running = false;
  run.join();
  const std::string log = out.text();
  EXPECT_NE(log.find("microphone transcript: chunked cloud pass only (not signed in, so no stream)"), std::string::npos)
      << log;
  EXPECT_NE(log.find("cloud transcription (microphone) finished"), std::string::npos) << log;
  auto reqs = model.requests();
  ASSERT_EQ(reqs.size(), 1u);
  // Seconds of the microphone's audio, at 16 kHz 16-bit.
  EXPECT_GT(reqs[0].body.size(), 3u * 32000u);
  EXPECT_NE(stored().find("[cloud, You]\ngo forward"), std::string::npos) << stored();
}

// The names of people and projects go only where they are taken: the batch
// transcriber sends them; the on-device model and the chunked pass take
// none, so the log does not say they were offered.
TEST_F(CloudRuns, TheKnownNamesAreSaidToBeOfferedOnlyWhenTheBatchTranscriberTakesThem) {
  ASSERT_TRUE(pulse.ready());
  pulse.set_default_source("micbus.monitor");
  meeting_transcribe::set_keyterm_source(
      [](const storage::Storage&) { return std::vector<std::string>{"Priya", "Atlas"}; });
  testsupport::LoopbackServer service;
  auto table = endpoints::get();
  table.openai = service.base_url();
  endpoints::set(table);
  setenv("NIMBO_PROXY_URL", service.base_url().c_str(), 1);
  struct Case {
    const char* mode;
    bool signed_in, own_key;
    const char* mode_line;
    bool offered;
  } cases[] = {
      {"batch", true, false, "microphone transcript: in pieces after each pause", true},
      {"chunked only", false, true, "microphone transcript: chunked cloud pass only", false},
      {"on-device only", false, false, "microphone transcript: on-device only", false},
  };
  db->set_string_setting("meeting_assist_suggest", "false");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    backend::reset_for_tests();
    if (c.signed_in) backend::set_session_token("tok");
    if (c.own_key) setenv("OPENAI_API_KEY", "sk-env", 1);
    else unsetenv("OPENAI_API_KEY");
    vlog::Capture out;
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::thread run([&] { meeting_transcribe::run_microphone(app, audio->transcript, running); });
    const bool began = wait_for([&] { return out.text().find("microphone transcription") != std::string::npos; }, 20s);
    *running = false;
    run.join();
    const std::string log = out.text();
    EXPECT_TRUE(began) << log;
    EXPECT_NE(log.find(c.mode_line), std::string::npos) << log;
    EXPECT_EQ(log.find("2 known names offered to the recogniser") != std::string::npos, c.offered) << log;
  }
  meeting_transcribe::set_keyterm_source(nullptr);
}

}  // namespace
