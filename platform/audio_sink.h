#pragma once
// The shared buffer between an audio callback and one consumer thread: mono
// float samples, appended without ever waiting for the lock, taken whole.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace system_audio {

// 8 s at 48000 samples per second.
inline constexpr size_t kSinkCapacity = 384'000;

class AudioSink {
 public:
  AudioSink() { samples_.reserve(kSinkCapacity); }

  // From the audio thread: appends the samples unless the lock is busy or
  // they would not fit, in which case the batch is lost whole and counted.
  void push(const float* samples, size_t n);
  // Interleaved audio of `channels` channels (0 counts as 1) mixed to mono,
  // each sample the sum of its frame's finite values over the channel
  // count; the peak of those finite values. A busy lock or a batch that
  // would not fit counts a drop and appends nothing, but the peak is still
  // measured.
  float push_mixed(const float* interleaved, size_t values, size_t channels);
  // The samples gathered so far; the sink keeps its reserved room.
  std::vector<float> take();

  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Tests hold the lock to play the busy consumer.
  std::mutex& lock_for_test() { return mutex_; }

 private:
  std::mutex mutex_;
  std::vector<float> samples_;
  std::atomic<uint64_t> dropped_{0};
};

// The largest absolute finite value (0 when there is none).
float peak_of(const float* samples, size_t n);

}  // namespace system_audio
