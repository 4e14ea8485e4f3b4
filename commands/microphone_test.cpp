// The microphone test of the settings: the microphone transcribed live into
// the shared transcript for a few seconds, with a countdown sent to the
// page. One test at a time: a new one ends the running one first, since two
// recorders writing one transcript garble it.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "commands/meetings.h"
#include "core/clock.h"
#include "meetings/meeting_audio.h"
#include "meetings/meeting_transcribe.h"

namespace commands {

namespace {

constexpr const char* kMeetingRunning = "A meeting is being transcribed right now -- stop it first.";

struct Running {
  std::shared_ptr<std::atomic<bool>> flag;
  std::thread microphone;
  std::thread timer;
  void end() {
    if (flag) flag->store(false);
    if (timer.joinable()) timer.join();
    if (microphone.joinable()) microphone.join();
    flag.reset();
  }
  ~Running() { end(); }
};

struct Slot {
  std::mutex mutex;  // held while a test is ended or started
  Running running;
  std::mutex parts_mutex;
  MicrophoneTestParts parts;
};

Slot& slot() {
  static Slot s;
  return s;
}

MicrophoneTestParts parts() {
  std::lock_guard lock(slot().parts_mutex);
  MicrophoneTestParts p = slot().parts;
  if (!p.microphone) p.microphone = meeting_transcribe::run_microphone;
  if (!p.wait) p.wait = [](int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return p;
}

jsonx::ordered_json probe_event(bool running, int64_t remaining, const meeting_transcribe::Transcript& transcript) {
  jsonx::ordered_json j;
  j["running"] = running;
  j["remaining"] = std::max<int64_t>(remaining, 0);
  j["transcript"] = meeting_transcribe::snapshot_json(transcript.snapshot());
  return j;
}

}  // namespace

void set_microphone_test_parts(MicrophoneTestParts p) {
  std::lock_guard lock(slot().parts_mutex);
  slot().parts = std::move(p);
}

void end_microphone_test_for_tests() {
  std::lock_guard lock(slot().mutex);
  slot().running.end();
}

Result<void> probe_transcription(shell::App& app, meeting_audio::MeetingAudio& audio, uint64_t seconds) {
  if (auto error = meeting_transcribe::ensure_speech_permission()) return std::unexpected(*error);
  if (audio.listening()) return std::unexpected(std::string(kMeetingRunning));
  const int64_t limit = static_cast<int64_t>(std::clamp<uint64_t>(seconds, 5, 120));
  const MicrophoneTestParts p = parts();
  std::lock_guard lock(slot().mutex);
  slot().running.end();
  auto transcript = audio.transcript;
  transcript->reset();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  Running& r = slot().running;
  r.flag = flag;
  shell::App* a = &app;
  r.microphone = std::thread([a, transcript, flag, mic = p.microphone] { mic(*a, transcript, flag); });
  r.timer = std::thread([a, transcript, flag, limit, wait = p.wait] {
    const int64_t start = vclock::get().mono_ns();
    auto passed = [start] { return (vclock::get().mono_ns() - start) / 1'000'000'000; };
    for (;;) {
      // A newer test ended this one: it says nothing more.
      if (!flag->load()) return;
      if (passed() >= limit) break;
      wait(300);
      if (!flag->load()) return;
      (void)a->emit_ordered("probe-transcript", probe_event(true, limit - passed(), *transcript));
    }
    flag->store(false);
    // The recorder gets a moment to hand over its last words.
    wait(1200);
    (void)a->emit_ordered("probe-transcript", probe_event(false, 0, *transcript));
  });
  return {};
}

}  // namespace commands
