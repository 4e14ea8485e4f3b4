// The chime: the user's chime.wav in the data folder read in the usual WAVE
// forms and played at 0.6, our own tone at 0.35 without one (or with a file
// that is not a sound), and heard on a private sound server.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/chime.h"
#include "app/overlay.h"
#include "core/app_paths.h"
#include "support/private_pulse.h"
#include "support/temp_home.h"

namespace {

void put(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A WAVE file: format tag, channels, rate, bits, and the raw data bytes;
// `extra` goes between the format and data chunks.
std::string wave(int format, int channels, uint32_t rate, int bits, const std::string& data,
                 const std::string& extra = "") {
  std::string fmt;
  const bool extensible = format == 0xFFFE;
  put(fmt, extensible ? 0xFFFE : static_cast<uint32_t>(format), 2);
  put(fmt, static_cast<uint32_t>(channels), 2);
  put(fmt, rate, 4);
  put(fmt, rate * static_cast<uint32_t>(channels * bits / 8), 4);
  put(fmt, static_cast<uint32_t>(channels * bits / 8), 2);
  put(fmt, static_cast<uint32_t>(bits), 2);
  if (extensible) {
    put(fmt, 22, 2);
    put(fmt, static_cast<uint32_t>(bits), 2);
    put(fmt, 0, 4);
    put(fmt, 1, 2);  // the sub-format's tag: integer PCM
    fmt += std::string(14, '\0');
  }
  std::string body = "WAVE";
  body += "fmt ";
  put(body, static_cast<uint32_t>(fmt.size()), 4);
  body += fmt;
  body += extra;
  body += "data";
  put(body, static_cast<uint32_t>(data.size()), 4);
  body += data;
  std::string out = "RIFF";
  put(out, static_cast<uint32_t>(body.size()), 4);
  return out + body;
}

std::vector<int16_t> samples(const std::string& pcm) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(pcm[i]) | (static_cast<uint8_t>(pcm[i + 1]) << 8)));
  return out;
}

int peak(const std::string& pcm) {
  int p = 0;
  for (int16_t s : samples(pcm)) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

std::string s16(std::initializer_list<int16_t> values) {
  std::string out;
  for (int16_t v : values) put(out, static_cast<uint16_t>(v), 2);
  return out;
}

TEST(Chime, TheUsualWaveFormsReadAsMonoSixteenBit) {
  std::string f32;
  for (float f : {0.5f, -0.25f}) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put(f32, bits, 4);
  }
  std::string s24;
  put(s24, 0x400000, 3);  // +0.5
  put(s24, 0xC00000, 3);  // -0.5
  struct Case {
    const char* name;
    std::string file;
    std::vector<int16_t> want;
  };
  const Case cases[] = {
      {"16-bit stereo mixes the channels", wave(1, 2, 44100, 16, s16({16384, 0, -8192, -8192})), {8192, -8192}},
      {"8-bit is unsigned around 128", wave(1, 1, 22050, 8, std::string("\xc0\x40", 2)), {16384, -16384}},
      {"24-bit", wave(1, 1, 48000, 24, s24), {16384, -16384}},
      {"32-bit float", wave(3, 1, 48000, 32, f32), {16384, -8192}},
      {"extensible integer PCM", wave(0xFFFE, 1, 16000, 16, s16({1000, -1000})), {1000, -1000}},
      {"an odd-sized chunk before the data is skipped with its pad byte",
       wave(1, 1, 16000, 16, s16({7, -7}), std::string("LIST\x03\0\0\0abc\0", 12)),
       {7, -7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sound = voice_out::read_wav(c.file);
    ASSERT_TRUE(sound);
    auto got = samples(sound->pcm);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 2) << i;
  }
  EXPECT_EQ(voice_out::read_wav(wave(1, 2, 44100, 16, s16({1, 2})))->rate, 44100);

  const std::pair<const char*, std::string> refused[] = {
      {"not RIFF", "RIFX" + wave(1, 1, 16000, 16, s16({1})).substr(4)},
      {"12-bit", wave(1, 1, 16000, 12, s16({1}))},
      {"a compressed format", wave(2, 1, 16000, 16, s16({1}))},
      {"a rate no sound server plays", wave(1, 1, 1000, 16, s16({1}))},
      {"no data chunk", wave(1, 1, 16000, 16, "").substr(0, 36)},
      {"no whole frame", wave(1, 2, 16000, 16, s16({1}))},
      {"cut short in the header", std::string("RIFF\x10\0\0\0WAVEfm", 14)},
  };
  for (const auto& [name, file] : refused) EXPECT_FALSE(voice_out::read_wav(file)) << name;
}

TEST(Chime, TheFileAtSixTenthsElseOurToneAtThirtyFiveHundredths) {
  testsupport::TempHome home;
  const auto path = app_paths::data_dir() / "chime.wav";

  auto tone = voice_out::chime_sound(path);
  EXPECT_FALSE(tone.from_file);
  EXPECT_EQ(tone.volume, 0.35);
  EXPECT_GT(tone.rate, 0);
  EXPECT_GT(tone.pcm.size() / 2, static_cast<size_t>(tone.rate) / 10) << "at least a tenth of a second";
  EXPECT_LE(peak(tone.pcm), std::lround(0.35 * 32767));
  EXPECT_GT(peak(tone.pcm), std::lround(0.30 * 32767));

  testsupport::write_file(path, wave(1, 1, 16000, 16, s16({32767, -20000, 100})));
  auto file = voice_out::chime_sound(path);
  EXPECT_TRUE(file.from_file);
  EXPECT_EQ(file.volume, 0.6);
  EXPECT_EQ(file.rate, 16000);
  const auto got = samples(file.pcm);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NEAR(got[0], 0.6 * 32767, 2);
  EXPECT_NEAR(got[1], -0.6 * 20000, 2);
  EXPECT_NEAR(got[2], 60, 1);

  // A file by that name that is no sound: our tone rather than silence.
  testsupport::write_file(path, "not a sound");
  EXPECT_FALSE(voice_out::chime_sound(path).from_file);
}

TEST(Chime, IsHeardOnTheSpeakersWithoutKeepingTheCaller) {
  testsupport::TempHome home;
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  // Five seconds of a steady tone (the most of a file that plays), so the
  // recording below finds it playing even when the stream is slow to start.
  std::string data;
  for (int i = 0; i < 5 * 24000; ++i)
    put(data, static_cast<uint16_t>(static_cast<int16_t>(20000 * std::sin(2 * M_PI * 440 * i / 24000.0))), 2);
  testsupport::write_file(app_paths::data_dir() / "chime.wav", wave(1, 1, 24000, 16, data));
  const auto before = std::chrono::steady_clock::now();
  voice_out::chime();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  // The recorder ends at once while nothing plays yet, so it is started
  // again until it hears the chime.
  std::string heard;
  for (int attempt = 0; attempt < 5 && testsupport::rms_of(heard) <= 1000.0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    heard = pulse.record("speakers.monitor", 600);
  }
  EXPECT_GT(testsupport::rms_of(heard), 1000.0) << heard.size() << " bytes";
}

}  // namespace
