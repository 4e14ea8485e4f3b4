#pragma once
// The audio thread of a voice conversation: the microphone on the sound
// server (echo-cancelled against the player, resampled to 16 kHz frames for
// the loop) and the agent's voice played at 24 kHz with a small jitter
// buffer, barge-in flushes and the check that the voice really plays.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "voice/live_loop.h"

namespace agent {

extern std::atomic<uint64_t> MIC_BUFFER_COUNT;
extern std::atomic<float> MIC_PEAK;
extern std::atomic<bool> ECHO_CANCELLED;
extern std::atomic<bool> VOICE_OWN_ENGINE;

// The player channel: the loop sends, the audio thread waits with a limit.
class PlayerQueue {
 public:
  void send(PlayerMsg msg);
  // None on time-out; a Stop once closed and drained.
  std::optional<PlayerMsg> receive_for(std::chrono::milliseconds limit);
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<PlayerMsg> items_;
  bool closed_ = false;
};

// "live-level" {"level": rms x 3.5 within 0..1, "state": state}.
void emit_live_level(const EmitFn& emit, std::string_view state, double rms);

// Runs `action` and reports its result; an exception is logged as
// "[agent] {step} threw: {what}" and reported as failure.
bool guarded_step(std::string_view step, const std::function<bool()>& action);

// Whether the recogniser is fed zeros in place of this microphone buffer:
// never while the talk key is held; while Nimbo speaks and for 700 ms after,
// unless the voice is echo-cancelled; and always in hold-to-talk.
bool ears_hear_silence(uint64_t now_ms);

struct AudioInputs {
  EmitFn emit;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> speaking;
  std::shared_ptr<PlayerQueue> player;
  std::shared_ptr<MicFeed> mic;
  // The recording device; empty: $PULSE_SOURCE, else the default source.
  std::string source;
};

// The thread body; returns when the conversation ends.
void run_voice_audio(AudioInputs in);

}  // namespace agent
