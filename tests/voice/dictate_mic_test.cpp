// The dictation microphone: the mix-down over live channels, and the real
// microphone on a private sound server fed a stereo recording whose right
// channel is silent.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "tests/support/private_pulse.h"
#include "voice/dictate_mic.h"

namespace {

using namespace std::chrono_literals;

TEST(DictateMix, AveragesOnlyTheChannelsThatCarrySound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> interleaved;
    size_t channels;
    std::vector<float> mono;
  };
  const std::vector<Case> cases = {
      {"one silent channel: not halved", {0.5f, 0.0f, -0.25f, 0.0f}, 2, {0.5f, -0.25f}},
      {"both live: the mean", {0.5f, 0.1f, -0.2f, 0.4f}, 2, {0.3f, 0.1f}},
      {"below the floor counts as silent", {0.5f, 0.00005f, 0.5f, -0.00005f}, 2, {0.5f, 0.5f}},
      {"all silent: zeros of the length", {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, 3, {0.0f, 0.0f}},
      {"a non-finite sample does not make a channel live", {0.0f, nan, 0.0f, 0.0f}, 2, {0.0f, 0.0f}},
      {"mono passes through", {0.1f, 0.2f}, 1, {0.1f, 0.2f}},
      {"no channels", {0.1f}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = c.channels ? c.interleaved.size() / c.channels : 0;
    auto out = dictate::mix_to_mono(c.interleaved.data(), frames, c.channels);
    ASSERT_EQ(out.size(), c.mono.size());
    for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.mono[i], 1e-6);
  }
  EXPECT_TRUE(dictate::mix_to_mono(nullptr, 0, 2).empty());
}

// Plays interleaved 16-bit stereo into the sink with pacat and waits for it.
void play_stereo(const testsupport::PrivatePulse& pulse, const std::string& file) {
  std::vector<std::string> args{"pacat", "--playback", "--device=micbus", "--raw", "--format=s16le",
                                "--rate=44100", "--channels=2", file};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string server_env = "PULSE_SERVER=" + pulse.server();
  std::string home_env = "HOME=/tmp";
  std::vector<char*> envp{server_env.data(), home_env.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "pacat", nullptr, nullptr, argv.data(), envp.data()), 0);
  int status = 0;
  waitpid(pid, &status, 0);
}

TEST(DictateMicrophone, AOneSidedStereoSourceIsNotHalved) {
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  auto mic = dictate::start_microphone("micbus.monitor");
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ((*mic)->sample_rate(), 44100);
  const std::string file = "/tmp/quillet-dictate-stereo-" + std::to_string(getpid()) + ".raw";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 44100; ++i) {
      auto v = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265 * 300 * i / 44100.0));
      const char left[2] = {static_cast<char>(static_cast<uint16_t>(v) & 0xff),
                            static_cast<char>(static_cast<uint16_t>(v) >> 8)};
      out.write(left, 2);
      out.write("\0\0", 2);  // the right channel is silent
    }
  }
  play_stereo(pulse, file);
  std::filesystem::remove(file);
  std::this_thread::sleep_for(300ms);
  std::vector<float> all;
  for (auto& chunk : (*mic)->take_samples()) all.insert(all.end(), chunk.begin(), chunk.end());
  (*mic)->stop();
  ASSERT_GT(all.size(), 44100u / 2);
  double peak = 0;
  for (float v : all) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  // The tone's own peak is 16000 / 32768; halving would leave about 0.24.
  EXPECT_GT(peak, 0.45);
  EXPECT_NE((*mic)->summary().find(", no echo cancellation"), std::string::npos);
  EXPECT_EQ((*mic)->summary().rfind("mic peak 0.4", 0), 0u) << (*mic)->summary();
}

TEST(DictateMicrophone, NoSoundServerIsAnError) {
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  auto mic = dictate::start_microphone();
  unsetenv("PULSE_SERVER");
  ASSERT_FALSE(mic);
  EXPECT_EQ(mic.error(),
            "the sound service (PipeWire or PulseAudio) did not answer; check that it is running and try again.");
}

}  // namespace
