// The microphone's resampling to 16 kHz frames and the echo canceller on
// pure buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/echo_canceller.h"
#include "platform/resample.h"

namespace {

std::vector<int16_t> samples_of(const std::string& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  return out;
}

TEST(Resample, FortyEightKilohertzBuffersGive683Then682Then682) {
  audio::Resampler r{48000, 0};
  std::vector<float> buffer(2048, 0.25f);
  size_t want[] = {683, 682, 682, 683, 682, 682};
  for (size_t expected : want) EXPECT_EQ(audio::resample_to_16k(r, buffer.data(), buffer.size()).size(), expected * 2);
}

TEST(Resample, OneFrameGivesNothingAndKeepsThePosition) {
  audio::Resampler r{48000, 1.5};
  float one = 0.5f;
  EXPECT_TRUE(audio::resample_to_16k(r, &one, 1).empty());
  EXPECT_TRUE(audio::resample_to_16k(r, &one, 0).empty());
  EXPECT_DOUBLE_EQ(r.pos, 1.5);
}

TEST(Resample, ClipsAndInterpolates) {
  audio::Resampler r{16000, 0};
  std::vector<float> x{2.0f, -3.0f, 0.5f, 0.0f};
  EXPECT_EQ(samples_of(audio::resample_to_16k(r, x.data(), x.size())), (std::vector<int16_t>{32767, -32767, 16383}));
  // Half the rate: every other output falls half-way between two inputs.
  audio::Resampler half{8000, 0};
  std::vector<float> y{0.0f, 1.0f, 0.0f};
  EXPECT_EQ(samples_of(audio::resample_to_16k(half, y.data(), y.size())),
            (std::vector<int16_t>{0, 16383, 32767, 16383}));
}

double energy(const std::vector<float>& x, size_t from) {
  double e = 0;
  for (size_t i = from; i < x.size(); ++i) e += static_cast<double>(x[i]) * x[i];
  return e;
}

TEST(EchoCanceller, AttenuatesTheFarEndLeakingIntoTheMicrophone) {
  constexpr int kNear = 48000, kFar = 24000, kSeconds = 8, kDelayMs = 30;
  auto aec = audio::EchoCanceller::create(kNear, kFar);
  ASSERT_TRUE(aec);
  aec->set_delay_ms(kDelayMs);
  // A voice-like far end: noise shaped by a slow envelope.
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.15f);
  std::vector<float> far(static_cast<size_t>(kFar * kSeconds));
  float lp = 0;
  for (size_t i = 0; i < far.size(); ++i) {
    lp = 0.7f * lp + 0.3f * noise(rng);
    float envelope = 0.6f + 0.4f * std::sin(static_cast<float>(i) * 2.0f * 3.14159f * 3.0f / kFar);
    far[i] = std::clamp(lp * envelope * 2.0f, -1.0f, 1.0f);
  }
  // The microphone hears it twice as fast sampled, delayed and quieter.
  std::vector<float> mic(static_cast<size_t>(kNear * kSeconds), 0.0f);
  size_t delay = static_cast<size_t>(kNear * kDelayMs / 1000);
  for (size_t i = delay; i < mic.size(); ++i) {
    size_t j = (i - delay) / 2;
    float f = ((i - delay) % 2) ? 0.5f : 0.0f;
    float v = j + 1 < far.size() ? (1 - f) * far[j] + f * far[j + 1] : far[j];
    mic[i] = 0.5f * v;
  }
  std::vector<float> out;
  size_t far_chunk = kFar / 100, near_chunk = kNear / 100;
  for (size_t k = 0; k * near_chunk < mic.size(); ++k) {
    aec->far_end(far.data() + k * far_chunk, far_chunk);
    auto cleaned = aec->near_end(mic.data() + k * near_chunk, near_chunk);
    out.insert(out.end(), cleaned.begin(), cleaned.end());
  }
  ASSERT_EQ(out.size(), mic.size());
  size_t from = static_cast<size_t>(kNear * (kSeconds - 3));  // after it has adapted
  double reduction_db = 10.0 * std::log10(energy(mic, from) / std::max(energy(out, from), 1e-12));
  EXPECT_GE(reduction_db, 10.0);
  RecordProperty("reduction_db", std::to_string(reduction_db));
}

TEST(EchoCanceller, RefusesRatesItCannotFrame) {
  EXPECT_FALSE(audio::EchoCanceller::create(44101, 24000));
  EXPECT_FALSE(audio::EchoCanceller::create(48000, 0));
}

}  // namespace
