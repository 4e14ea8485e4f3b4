// Both sides of a call on a private sound server: what is played reaches
// the system-audio sink, and spoken words played into the microphone or the
// speakers become lines of the right side, saved into the note.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/headless_shell.h"
#include "core/log.h"
#include "meetings/meeting_audio.h"
#include "platform/pulse_playback.h"
#include "platform/system_audio_tap.h"
#include "storage/meetings/meetings.h"
#include "storage/storage.h"
#include "support/private_pulse.h"
#include "support/speech_fixture.h"
#include "tests/meetings/note_fixture.h"

namespace {

using namespace std::chrono_literals;
using meeting_transcribe::Speaker;

std::string tone(int rate, double seconds) {
  std::string out;
  for (int i = 0; i < static_cast<int>(rate * seconds); ++i) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * i / rate));
    out.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
    out.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
  }
  return out;
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

bool has_line(const meeting_transcribe::Transcript& t, Speaker side, std::string_view words) {
  for (const auto& l : t.snapshot().lines)
    if (l.speaker == side && l.text.find(words) != std::string::npos) return true;
  return false;
}

class CallAudio : public meeting_test::NoteFixture {
 protected:
  CallAudio() {
    app.listen("meeting-transcript", [this](const nlohmann::json&) { ++transcript_events; });
    open_note();
  }

  testsupport::PrivatePulse pulse;
  std::atomic<int> transcript_events{0};
};

TEST_F(CallAudio, WhatIsPlayedReachesTheSystemSink) {
  ASSERT_TRUE(pulse.ready());
  auto sink = std::make_shared<system_audio::AudioSink>();
  std::atomic<int> levels{0};
  auto level = std::make_shared<std::function<void(float)>>([&](float) { ++levels; });
  auto tap = system_audio::SystemAudioTap::start(level, sink);
  ASSERT_TRUE(tap) << tap.error();
  const auto rms = [](const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
  };
  // This program's own speech on the same output is not recorded, while the
  // recording runs on through it.
  std::vector<float> quiet;
  {
    auto own = pulse::Playback::open(24000, "Nimbo speaking");
    ASSERT_TRUE(own);
    // More than the stream's start-up buffer, so it plays; a busy machine
    // starts it late, and an output nobody asks for low latency hands its
    // sound on in blocks of up to 2 s.
    ASSERT_TRUE(own->write(tone(24000, 6.0)));
    for (int i = 0; i < 500 && own->played_usec().value_or(0) < 300'000; ++i) std::this_thread::sleep_for(10ms);
    (void)sink->take();
    for (int i = 0; i < 40 && quiet.size() < 48000u / 4; ++i) {
      std::this_thread::sleep_for(100ms);
      auto more = sink->take();
      quiet.insert(quiet.end(), more.begin(), more.end());
    }
    own->stop();
  }
  EXPECT_GT(quiet.size(), 48000u / 4);
  EXPECT_LT(rms(quiet), 0.01);
  // Another program's sound is.
  pulse.play("speakers", tone(24000, 0.5));
  std::this_thread::sleep_for(300ms);
  (*tap)->destroy();
  auto samples = sink->take();
  ASSERT_GT(samples.size(), 48000u / 4);
  EXPECT_GT(rms(samples), 0.05);
  EXPECT_GT(levels.load(), 0);

  // Without a sound server the tap says why.
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  auto none = system_audio::SystemAudioTap::start(nullptr, nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "could not start the tap (the sound server did not answer)");
}

// Notes stopped while the system-audio tap is still starting: the tap ends
// as soon as it has started, rather than recording on with nobody to stop
// it.
TEST_F(CallAudio, NotesStoppedWhileTheTapStartsLeaveNothingRecording) {
  ASSERT_TRUE(pulse.ready());
  vlog::Capture out;
  audio->start(nullptr);
  audio->stop();
  ASSERT_TRUE(wait_for(
      [&] {
        const auto t = out.text();
        return t.find("listening to system audio") != std::string::npos ||
               t.find("not listening to it") != std::string::npos;
      },
      20s))
      << out.text();
  (void)audio->system_sink->take();
  pulse.play("speakers", tone(24000, 0.5));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(audio->system_sink->take().empty()) << out.text();
}

TEST_F(CallAudio, WordsIntoTheMicrophoneBecomeAMeLineInTheNote) {
  const auto turn = testsupport::speech_turn();
  ASSERT_TRUE(pulse.ready());
  // The microphone is the bus's monitor: two channels, so the mono mix runs.
  pulse.set_default_source("micbus.monitor");
  vlog::Capture out;
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread run([&] { meeting_transcribe::run_microphone(app, audio->transcript, running); });
  ASSERT_TRUE(wait_for([&] { return out.text().find("microphone open") != std::string::npos; }, 20s)) << out.text();
  std::this_thread::sleep_for(500ms);
  // A loaded machine can lose audio on its way through the sound server, so
  // the words are played again, up to three times, until they are heard.
  bool heard = false;
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    pulse.play("micbus", testsupport::said_twice(), 16000);
    heard = wait_for([&] { return has_line(*audio->transcript, Speaker::Me, "go forward"); }, 20s);
  }
  *running = false;
  run.join();
  EXPECT_TRUE(heard) << audio->transcript->text() << "\n" << out.text();
  EXPECT_NE(out.text().find("microphone input format: 44100 Hz, 2 channel(s)"), std::string::npos) << out.text();
  EXPECT_NE(out.text().find("echo cancellation on for the meeting microphone"), std::string::npos);
  // The run's last save reached the note; the words were not logged.
  EXPECT_NE(stored_transcript().find("You: go forward"), std::string::npos) << stored_transcript();
  EXPECT_EQ(out.text().find("go forward"), std::string::npos) << out.text();
}

TEST_F(CallAudio, WordsFromTheSpeakersBecomeAnOthersLine) {
  const auto turn = testsupport::speech_turn();
  ASSERT_TRUE(pulse.ready());
  auto tap = system_audio::SystemAudioTap::start(nullptr, audio->system_sink);
  ASSERT_TRUE(tap) << tap.error();
  auto running = std::make_shared<std::atomic<bool>>(true);
  std::thread run([&] { meeting_transcribe::run_system_audio(app, audio->system_sink, audio->transcript, running); });
  std::this_thread::sleep_for(500ms);
  bool heard = false;  // played again on a loaded machine, as above
  for (int attempt = 0; attempt < 3 && !heard; ++attempt) {
    pulse.play("speakers", testsupport::said_twice(), 16000);
    heard = wait_for([&] { return has_line(*audio->transcript, Speaker::Others, "go forward"); }, 20s);
  }
  // The periodic save writes the note while the call runs.
  const bool saved = wait_for([&] { return stored_transcript().find("Others: go forward") != std::string::npos; }, 10s);
  *running = false;
  run.join();
  (*tap)->destroy();
  EXPECT_TRUE(heard) << audio->transcript->text();
  EXPECT_TRUE(saved) << stored_transcript();
  EXPECT_GT(transcript_events.load(), 0);
}

}  // namespace
