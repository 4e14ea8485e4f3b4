#pragma once
// One recording stream on the sound server (its own threaded main loop):
// 32-bit float, by default mono at the source's own rate, 2048-frame
// fragments, each delivered to a callback on the server thread as it
// arrives.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pulse {

// rate 0: the source's own rate; channels 0: the source's own channels.
struct RecordFormat {
  int rate = 0;
  int channels = 1;
};

// The reasons `Record::open` fails with, each read after "The microphone
// could not start: " by the user.
inline constexpr std::string_view kNoSoundServer =
    "the sound service (PipeWire or PulseAudio) did not answer; check that it is running and try again.";
inline constexpr std::string_view kNoSource = "no microphone is connected; connect one and try again.";
inline constexpr std::string_view kNotRecording =
    "the microphone did not start recording; check that it is connected and try again.";

class Record {
 public:
  // `samples` interleaved values: frames times channels().
  using Tap = std::function<void(const float* samples, size_t samples_count)>;
  using Format = RecordFormat;
  // `device` empty: the default source. Fails with the reason when the
  // server or the stream does not become ready within `limit`.
  static Result<std::unique_ptr<Record>> open(std::string_view device, std::string_view name, Tap tap,
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(3000),
                                              Format format = RecordFormat{});
  ~Record();
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // The source's sample rate the stream records at.
  int rate() const;
  int channels() const;
  // Capture delay in microseconds, when known.
  std::optional<uint64_t> latency_usec();
  void stop();

  struct Impl;

 private:
  explicit Record(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pulse
