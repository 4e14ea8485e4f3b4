#pragma once
// What the other programs play, without this program's own streams: every
// playback stream on the sound server whose process is not ours is recorded
// on its own (a monitor of that one stream), and the recordings are mixed
// into one mono signal on demand.
#include <chrono>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace pulse {

class OtherPlayback {
 public:
  // Follows the streams of every other process, 32-bit float mono at
  // `rate`; fails with the reason when the server does not answer within
  // `limit`.
  static Result<std::unique_ptr<OtherPlayback>> open(std::string_view name, int rate,
                                                     std::chrono::milliseconds limit);
  ~OtherPlayback();
  OtherPlayback(const OtherPlayback&) = delete;
  OtherPlayback& operator=(const OtherPlayback&) = delete;

  // Adds to `out` the next `n` samples of each stream's recording, as far as
  // each has them (what a stream has not delivered yet stays silent here and
  // comes in a later call); safe from any thread.
  void mix_into(float* out, size_t n);
  void stop();

  struct Impl;

 private:
  explicit OtherPlayback(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pulse
