// The microphone path of a voice conversation, per 10 ms at 48 kHz: echo
// cancellation against a 24 kHz far end plus resampling to 16 kHz frames,
// as a real-time factor (processing time over the audio's own time) and
// against a plain copy of the same samples in the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/echo_canceller.h"
#include "platform/resample.h"

namespace {

using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  constexpr int kNear = 48000, kFar = 24000, kSeconds = 20;
  constexpr size_t kNearFrame = kNear / 100, kFarFrame = kFar / 100;
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> far(static_cast<size_t>(kFar) * kSeconds), mic(static_cast<size_t>(kNear) * kSeconds);
  for (auto& s : far) s = std::clamp(noise(rng), -1.0f, 1.0f);
  for (size_t i = 0; i < mic.size(); ++i) mic[i] = 0.4f * far[i / 2] + 0.05f * noise(rng);
  const size_t frames = mic.size() / kNearFrame;

  auto aec = audio::EchoCanceller::create(kNear, kFar);
  if (!aec) {
    fmt::print(stderr, "echo canceller could not be made\n");
    return 1;
  }
  audio::Resampler resampler{kNear, 0};
  size_t bytes = 0;
  auto t0 = Clock::now();
  for (size_t k = 0; k < frames; ++k) {
    aec->far_end(far.data() + k * kFarFrame, kFarFrame);
    auto cleaned = aec->near_end(mic.data() + k * kNearFrame, kNearFrame);
    bytes += audio::resample_to_16k(resampler, cleaned.data(), cleaned.size()).size();
  }
  double work_us = us_since(t0);

  std::vector<float> copy(kNearFrame);
  float sink = 0;
  t0 = Clock::now();
  for (size_t k = 0; k < frames; ++k) {
    std::memcpy(copy.data(), mic.data() + k * kNearFrame, kNearFrame * sizeof(float));
    sink += copy[k % kNearFrame];
  }
  double copy_us = std::max(us_since(t0), 1e-3);

  double audio_us = kSeconds * 1e6;
  fmt::print("frames: {} ({} s of audio, {} bytes out)\n", frames, kSeconds, bytes);
  fmt::print("cancel+resample: {:.2f} us per 10 ms frame, real-time factor {:.4f}\n", work_us / frames,
             work_us / audio_us);
  fmt::print("plain copy:      {:.3f} us per 10 ms frame, cancel+resample is {:.0f}x the copy (sink {:.1f})\n",
             copy_us / frames, work_us / copy_us, sink);
  return 0;
}
