#pragma once
// One playback stream on the sound server (its own threaded main loop):
// signed 16-bit little-endian mono at a given rate, written as it comes,
// flushed on interrupt, corked and disconnected on stop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pulse {

class Playback {
 public:
  // None when the server or the stream does not become ready in time.
  static std::unique_ptr<Playback> open(int rate, std::string_view name,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Queues the samples behind what is queued (an odd last byte is dropped).
  bool write(std::string_view bytes);
  // Drops everything queued and not yet played.
  bool flush();
  // Cork and disconnect; later writes fail.
  void stop();
  // The stream's play position in microseconds, when the server's timing
  // information is valid.
  std::optional<uint64_t> played_usec();
  // Queued-to-heard delay in microseconds, when known.
  std::optional<uint64_t> latency_usec();

  struct Impl;

 private:
  explicit Playback(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace pulse
