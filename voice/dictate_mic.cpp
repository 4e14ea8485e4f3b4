// The dictation microphone on the sound server.
#include "voice/dictate_mic.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/clock.h"
#include "platform/audio_sink.h"
#include "platform/pulse_record.h"

namespace dictate {

std::vector<float> mix_to_mono(const float* interleaved, size_t frames, size_t channels) {
  if (frames == 0 || channels == 0 || !interleaved) return {};
  std::vector<size_t> live;
  for (size_t c = 0; c < channels; ++c) {
    float peak = 0;
    for (size_t f = 0; f < frames; ++f) {
      const float v = interleaved[f * channels + c];
      if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
    }
    if (peak > 1e-4f) live.push_back(c);
  }
  std::vector<float> out(frames, 0.0f);
  if (live.empty()) return out;
  const float n = static_cast<float>(live.size());
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (size_t c : live) sum += interleaved[f * channels + c];
    out[f] = sum / n;
  }
  return out;
}

namespace {

struct Counters {
  std::atomic<uint32_t> peak_bits{0};  // a float's bits
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> calls{0};
  system_audio::AudioSink sink;
};

class PulseMicrophone final : public Microphone {
 public:
  PulseMicrophone(std::unique_ptr<pulse::Record> record, std::shared_ptr<Counters> counters)
      : record_(std::move(record)), counters_(std::move(counters)), rate_(record_->rate()) {}
  ~PulseMicrophone() override { stop(); }

  std::vector<std::vector<float>> take_samples() override {
    auto samples = counters_->sink.take();
    if (samples.empty()) return {};
    return {std::move(samples)};
  }
  void stop() override {
    if (record_) record_->stop();
    record_.reset();
  }
  double sample_rate() const override { return rate_; }
  std::string summary() const override {
    return fmt::format("mic peak {:.3f}, {} frames, {} calls{}", std::bit_cast<float>(counters_->peak_bits.load()),
                       counters_->frames.load(), counters_->calls.load(), ", no echo cancellation");
  }

 private:
  std::unique_ptr<pulse::Record> record_;
  std::shared_ptr<Counters> counters_;
  double rate_;
};

}  // namespace

Result<std::unique_ptr<Microphone>> start_microphone(std::string_view device) {
  auto counters = std::make_shared<Counters>();
  // 0 until the stream reports its channels: a buffer before that is
  // counted and not mixed, rather than mixed as the wrong layout.
  auto channels = std::make_shared<std::atomic<int>>(0);
  auto tap = [counters, channels](const float* samples, size_t count) {
    counters->calls.fetch_add(1);
    const int known = channels->load();
    if (known <= 0) return;
    const size_t ch = static_cast<size_t>(known);
    auto mono = mix_to_mono(samples, count / ch, ch);
    if (mono.empty()) return;
    counters->frames.fetch_add(mono.size());
    const float peak = system_audio::peak_of(mono.data(), mono.size());
    // Only the tap writes the peak.
    if (peak > std::bit_cast<float>(counters->peak_bits.load())) counters->peak_bits.store(std::bit_cast<uint32_t>(peak));
    counters->sink.push(mono.data(), mono.size());
  };
  // Rate and channels 0: the source's own.
  auto record = pulse::Record::open(device, "Quillet dictation", tap, std::chrono::milliseconds(3000),
                                    pulse::RecordFormat{0, 0});
  if (!record) return std::unexpected(record.error());
  channels->store((*record)->channels());
  log(fmt::format("[dictate] microphone {} ({} ch at {} Hz, {}), running {}", "plain", (*record)->channels(),
                  (*record)->rate(), "float", "true"));
  return std::unique_ptr<Microphone>(std::make_unique<PulseMicrophone>(std::move(*record), std::move(counters)));
}

}  // namespace dictate
