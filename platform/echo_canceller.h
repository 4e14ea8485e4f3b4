#pragma once
// In-process echo cancellation of the microphone against what the player
// sends to the speakers, in 10 ms frames. The near end runs at the
// microphone's rate, the far end at the player's.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace audio {

class EchoCanceller {
 public:
  // Fails (nullptr) when the processing module cannot be made for the rates.
  static std::unique_ptr<EchoCanceller> create(int near_rate, int far_rate);
  ~EchoCanceller();

  // Samples just handed to the speakers (mono floats in -1..1).
  void far_end(const float* samples, size_t n);
  // Microphone samples in; the cleaned samples that complete whole 10 ms
  // frames out (so up to one frame later than they came in).
  std::vector<float> near_end(const float* samples, size_t n);
  // Render plus capture latency, in ms.
  void set_delay_ms(int delay_ms);

 private:
  EchoCanceller(webrtc::AudioProcessing* apm, int near_rate, int far_rate);
  std::unique_ptr<webrtc::AudioProcessing> apm_;
  size_t near_frame_, far_frame_;
  int near_rate_, far_rate_;
  std::mutex mutex_;  // the far end arrives on the player's thread
  std::vector<float> near_pending_, far_pending_;
  int delay_ms_ = 0;
};

}  // namespace audio
