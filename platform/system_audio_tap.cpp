// The recording of the other programs' sound behind the system-audio tap.
#include "platform/system_audio_tap.h"

#include <vector>

#include "platform/pulse_others.h"
#include "platform/pulse_record.h"

namespace system_audio {

void on_io(const LevelCallback& level, AudioSink* sink, const float* in, size_t values, size_t channels) {
  const float peak = sink ? sink->push_mixed(in, values, channels) : peak_of(in, values);
  if (level && *level) (*level)(peak);
}

Result<std::unique_ptr<SystemAudioTap>> SystemAudioTap::start(LevelCallback level, std::shared_ptr<AudioSink> sink) {
  auto tap = std::unique_ptr<SystemAudioTap>(new SystemAudioTap());
  // The program's own speech plays on the same output as the call: the
  // other programs' streams are recorded one by one and mixed, and the
  // output's monitor only paces them: the samples run at the output's pace
  // while anything plays on it, our own speech included.
  auto others = pulse::OtherPlayback::open("Quillet meeting notes", kTapRate, std::chrono::milliseconds(3000));
  if (!others) return std::unexpected("could not start the tap (" + others.error() + ")");
  pulse::OtherPlayback* from = others->get();
  auto mixed = std::make_shared<std::vector<float>>();
  auto record = pulse::Record::open(
      "@DEFAULT_MONITOR@", "Quillet meeting notes",
      [level, sink, from, mixed](const float*, size_t n) {
        mixed->assign(n, 0.0f);
        from->mix_into(mixed->data(), n);
        on_io(level, sink.get(), mixed->data(), n, 1);
      },
      std::chrono::milliseconds(3000), pulse::Record::Format{kTapRate, 1});
  if (!record) {
    if (record.error() == pulse::kNoSource)
      return std::unexpected(std::string("no system output device -- nothing is playing anywhere"));
    return std::unexpected("could not start the tap (" + record.error() + ")");
  }
  tap->others_ = std::move(*others);
  tap->record_ = std::move(*record);
  return tap;
}

SystemAudioTap::~SystemAudioTap() { destroy(); }

void SystemAudioTap::destroy() {
  // The pacing recording first: it mixes from the others.
  if (record_) record_->stop();
  record_.reset();
  others_.reset();
}

}  // namespace system_audio
