// The WAV form of a recording sent to a cloud transcriber.
#include <gtest/gtest.h>

#include <cmath>

#include "meetings/meeting_transcribe.h"

namespace {

uint32_t u32_at(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
int16_t s16_at(const std::string& s, size_t at) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8));
}

TEST(EncodeWav, SizesRatesAndSamples) {
  struct Case {
    size_t samples;
    double rate;
    std::optional<size_t> bytes;
    uint32_t header_rate;
  };
  const std::vector<Case> cases = {
      {48000, 48000, 32044, 16000}, {16000, 16000, 32044, 16000}, {8000, 8000, 16044, 8000},
      {5, 48000, 48, 16000},        {0, 48000, std::nullopt, 0},  {10, 0, std::nullopt, 0},
      {10, std::nan(""), std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto wav = meeting_transcribe::encode_wav(std::vector<float>(c.samples, 0.25f), c.rate);
    ASSERT_EQ(wav.has_value(), c.bytes.has_value()) << c.samples << " at " << c.rate;
    if (!wav) continue;
    EXPECT_EQ(wav->size(), *c.bytes);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(*wav, 4), wav->size() - 8);
    EXPECT_EQ(u32_at(*wav, 24), c.header_rate);
    EXPECT_EQ(u32_at(*wav, 28), c.header_rate * 2);
    EXPECT_EQ(u32_at(*wav, 40), wav->size() - 44);
  }
  // Five samples at 48 kHz: the means of three and of two.
  auto wav = *meeting_transcribe::encode_wav({0.3f, 0.3f, 0.3f, 1.5f, 1.0f}, 48000);
  EXPECT_EQ(s16_at(wav, 44), static_cast<int16_t>(0.3f * 32767.0));
  EXPECT_EQ(s16_at(wav, 46), 32767);
}

}  // namespace
