// Echo cancellation on the WebRTC audio processing module (0.3 interface).
#include "platform/echo_canceller.h"

#include <algorithm>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace audio {

EchoCanceller::EchoCanceller(webrtc::AudioProcessing* apm, int near_rate, int far_rate)
    : apm_(apm),
      near_frame_(static_cast<size_t>(near_rate / 100)),
      far_frame_(static_cast<size_t>(far_rate / 100)),
      near_rate_(near_rate),
      far_rate_(far_rate) {}

EchoCanceller::~EchoCanceller() = default;

std::unique_ptr<EchoCanceller> EchoCanceller::create(int near_rate, int far_rate) {
  if (near_rate < 8000 || far_rate < 8000 || near_rate % 100 || far_rate % 100) return nullptr;
  webrtc::Config config;
  // The sound server's reported latencies are rough; let the module find
  // the delay itself as well.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
  if (!apm) return nullptr;
  webrtc::ProcessingConfig processing{{webrtc::StreamConfig(near_rate, 1), webrtc::StreamConfig(near_rate, 1),
                                       webrtc::StreamConfig(far_rate, 1), webrtc::StreamConfig(far_rate, 1)}};
  if (apm->Initialize(processing) != webrtc::AudioProcessing::kNoError ||
      apm->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError) {
    delete apm;
    return nullptr;
  }
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  return std::unique_ptr<EchoCanceller>(new EchoCanceller(apm, near_rate, far_rate));
}

void EchoCanceller::far_end(const float* samples, size_t n) {
  std::lock_guard lock(mutex_);
  far_pending_.insert(far_pending_.end(), samples, samples + n);
  webrtc::StreamConfig config(far_rate_, 1);
  size_t used = 0;
  for (; used + far_frame_ <= far_pending_.size(); used += far_frame_) {
    float* channel = far_pending_.data() + used;
    apm_->ProcessReverseStream(&channel, config, config, &channel);
  }
  far_pending_.erase(far_pending_.begin(), far_pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

std::vector<float> EchoCanceller::near_end(const float* samples, size_t n) {
  std::lock_guard lock(mutex_);
  near_pending_.insert(near_pending_.end(), samples, samples + n);
  webrtc::StreamConfig config(near_rate_, 1);
  std::vector<float> out;
  size_t used = 0;
  for (; used + near_frame_ <= near_pending_.size(); used += near_frame_) {
    float* channel = near_pending_.data() + used;
    apm_->set_stream_delay_ms(delay_ms_);
    apm_->ProcessStream(&channel, config, config, &channel);
    out.insert(out.end(), channel, channel + near_frame_);
  }
  near_pending_.erase(near_pending_.begin(), near_pending_.begin() + static_cast<std::ptrdiff_t>(used));
  return out;
}

void EchoCanceller::set_delay_ms(int delay_ms) {
  std::lock_guard lock(mutex_);
  delay_ms_ = std::max(0, delay_ms);
}

}  // namespace audio
