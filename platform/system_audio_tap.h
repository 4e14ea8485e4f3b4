#pragma once
// Hearing the other side of a call: a recording of what every other
// program plays (this program's own speech left out), paced by the default
// output, 32-bit float mono at 48000 Hz, handed to a level callback and an
// AudioSink.
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/audio_sink.h"

namespace pulse {
class Record;
class OtherPlayback;
}

namespace system_audio {

using LevelCallback = std::shared_ptr<std::function<void(float)>>;

inline constexpr int kTapRate = 48000;

class SystemAudioTap {
 public:
  // A running tap or why it could not start.
  static Result<std::unique_ptr<SystemAudioTap>> start(LevelCallback level, std::shared_ptr<AudioSink> sink);
  ~SystemAudioTap();
  // Stops the recording; the callback is not called afterwards.
  void destroy();

 private:
  SystemAudioTap() = default;
  std::unique_ptr<pulse::OtherPlayback> others_;
  std::unique_ptr<pulse::Record> record_;
};

// One callback's audio: appended to the sink (when there is one) by the
// sink's rules, and its peak handed to the level callback.
void on_io(const LevelCallback& level, AudioSink* sink, const float* interleaved, size_t values, size_t channels);

}  // namespace system_audio
