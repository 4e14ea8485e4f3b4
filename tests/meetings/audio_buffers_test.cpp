// The audio buffers between the sound server's callbacks and the runs: the
// system sink's mono mix and drop rules, and the microphone's mix and mute.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "meetings/meeting_audio.h"
#include "platform/system_audio_tap.h"

namespace {

using system_audio::AudioSink;

TEST(AudioSink, MixesDropsAndTakes) {
  AudioSink sink;
  // 512 stereo frames: one mono sample each, the mean of left and right.
  std::vector<float> stereo;
  for (int i = 0; i < 512; ++i) {
    stereo.push_back(0.2f);
    stereo.push_back(0.4f);
  }
  float peak = sink.push_mixed(stereo.data(), stereo.size(), 2);
  EXPECT_FLOAT_EQ(peak, 0.4f);
  auto got = sink.take();
  ASSERT_EQ(got.size(), 512u);
  EXPECT_FLOAT_EQ(got[0], 0.3f);
  EXPECT_TRUE(sink.take().empty());

  // A NaN is left out of the sum and the peak; the divisor stays 2.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  float odd[] = {nan, 0.5f};
  EXPECT_FLOAT_EQ(sink.push_mixed(odd, 2, 2), 0.5f);
  EXPECT_FLOAT_EQ(sink.take()[0], 0.25f);

  // The consumer holding the lock: the callback is dropped whole but its
  // level is still measured.
  {
    std::lock_guard busy(sink.lock_for_test());
    EXPECT_FLOAT_EQ(sink.push_mixed(stereo.data(), stereo.size(), 2), 0.4f);
    sink.push(stereo.data(), 10);
  }
  EXPECT_EQ(sink.dropped(), 2u);
  EXPECT_TRUE(sink.take().empty());

  // Fewer than 512 places left: dropped whole.
  std::vector<float> big(system_audio::kSinkCapacity - 511, 0.1f);
  sink.push(big.data(), big.size());
  sink.push_mixed(stereo.data(), stereo.size(), 2);
  EXPECT_EQ(sink.dropped(), 3u);
  EXPECT_EQ(sink.take().size(), big.size());

  // The level callback hears the peak even without a sink.
  float heard = -1;
  auto level = std::make_shared<std::function<void(float)>>([&](float p) { heard = p; });
  float mono[] = {-0.7f, 0.1f};
  system_audio::on_io(level, nullptr, mono, 2, 1);
  EXPECT_FLOAT_EQ(heard, 0.7f);
}

TEST(Meter, DecaysBetweenReports) {
  meeting_audio::Meter m;
  m.report(1.0f);
  m.report(0.0f);
  EXPECT_EQ(m.level.load(), 8200u);
  EXPECT_EQ(m.updates.load(), 2u);
}

TEST(MicBuffer, MonoMixAndMute) {
  struct Case {
    const char* name;
    std::vector<float> interleaved;
    size_t channels;
    bool muted;
    std::vector<float> expected;
    uint64_t peak;
  };
  const std::vector<Case> cases = {
      {"a silent second channel does not halve the first", {0.5f, 0.0f, -0.25f, 0.0f}, 2, false, {0.5f, -0.25f}, 5000},
      {"two live channels are averaged", {0.5f, 0.1f, 0.3f, 0.1f}, 2, false, {0.3f, 0.2f}, 5000},
      {"mono passes as it is", {0.125f, -0.5f}, 1, false, {0.125f, -0.5f}, 5000},
      {"muted in Meet: zeros, but the real peak", {0.5f, 0.5f, 0.5f, 0.5f}, 2, true, {0.0f, 0.0f}, 5000},
      {"no channel with sound: zeros", {0.00005f, 0.0f}, 2, false, {0.0f}, 0},
  };
  for (const auto& c : cases) {
    meeting_transcribe::RequestSlot slot;
    meeting_audio::MEET_MUTED = c.muted;
    meeting_transcribe::on_mic_buffer(slot, c.interleaved.data(), c.interleaved.size(), c.channels);
    meeting_audio::MEET_MUTED = false;
    auto got = slot.samples->take();
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.name;
    EXPECT_EQ(slot.peak.load(), c.peak) << c.name;
    EXPECT_EQ(slot.orphaned.load(), 1u) << c.name;
  }
  // Before the stream is open (no channels yet) nothing is counted.
  meeting_transcribe::RequestSlot slot;
  float one = 0.5f;
  meeting_transcribe::on_mic_buffer(slot, &one, 1, 0);
  EXPECT_EQ(slot.orphaned.load() + slot.fed.load(), 0u);
  slot.attached = true;
  meeting_transcribe::on_mic_buffer(slot, &one, 1, 1);
  EXPECT_EQ(slot.fed.load(), 1u);
}

}  // namespace
