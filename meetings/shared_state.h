#pragma once
// placeholder: the voice listener and the meeting-audio state arrive with
// meeting audio; until then they are created idle and hold no threads.
#include <cstdint>
#include <memory>
#include <vector>

namespace speech {

// Idle: every flag cleared, no listening thread, counters zero.
class VoiceListener {};

}  // namespace speech

namespace meeting_audio {

class MeetingAudio {
 public:
  // Idle, with its sample buffer allocated for 384,000 32-bit samples.
  static MeetingAudio new_idle() {
    MeetingAudio a;
    a.samples.reserve(384'000);
    return a;
  }
  std::vector<float> samples;
};

}  // namespace meeting_audio
