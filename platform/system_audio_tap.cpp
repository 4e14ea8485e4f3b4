// The monitor recording behind the system-audio tap.
#include "platform/system_audio_tap.h"

#include "platform/pulse_record.h"

namespace system_audio {

void on_io(const LevelCallback& level, AudioSink* sink, const float* in, size_t values, size_t channels) {
  const float peak = sink ? sink->push_mixed(in, values, channels) : peak_of(in, values);
  if (level && *level) (*level)(peak);
}

Result<std::unique_ptr<SystemAudioTap>> SystemAudioTap::start(LevelCallback level, std::shared_ptr<AudioSink> sink) {
  auto tap = std::unique_ptr<SystemAudioTap>(new SystemAudioTap());
  auto record = pulse::Record::open(
      "@DEFAULT_MONITOR@", "Quillet meeting notes",
      [level, sink](const float* s, size_t n) { on_io(level, sink.get(), s, n, 1); },
      std::chrono::milliseconds(3000), pulse::Record::Format{kTapRate, 1});
  if (!record) {
    if (record.error() == "no such microphone")
      return std::unexpected(std::string("no system output device -- nothing is playing anywhere"));
    return std::unexpected("could not start the tap (" + record.error() + ")");
  }
  tap->record_ = std::move(*record);
  return tap;
}

SystemAudioTap::~SystemAudioTap() { destroy(); }

void SystemAudioTap::destroy() {
  if (record_) record_->stop();
  record_.reset();
}

}  // namespace system_audio
