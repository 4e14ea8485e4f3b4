// The sink's lock-free-for-the-producer append and its mono mix.
#include "platform/audio_sink.h"

#include <cmath>

namespace system_audio {

float peak_of(const float* samples, size_t n) {
  float peak = 0;
  for (size_t i = 0; i < n; ++i)
    if (std::isfinite(samples[i])) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

void AudioSink::push(const float* samples, size_t n) {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || samples_.size() + n > kSinkCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  samples_.insert(samples_.end(), samples, samples + n);
}

float AudioSink::push_mixed(const float* in, size_t values, size_t channels) {
  if (channels == 0) channels = 1;
  const size_t frames = values / channels;
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock() || samples_.size() + frames > kSinkCapacity) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return peak_of(in, frames * channels);
  }
  float peak = 0;
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c) {
      const float v = in[f * channels + c];
      if (!std::isfinite(v)) continue;
      sum += v;
      peak = std::max(peak, std::fabs(v));
    }
    samples_.push_back(sum / static_cast<float>(channels));
  }
  return peak;
}

std::vector<float> AudioSink::take() {
  std::vector<float> fresh;
  fresh.reserve(kSinkCapacity);
  std::lock_guard lock(mutex_);
  fresh.swap(samples_);
  return fresh;
}

}  // namespace system_audio
