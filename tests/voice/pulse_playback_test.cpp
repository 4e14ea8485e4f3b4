// The voice's playback stream on a private sound server: what is written
// is heard on the speakers' monitor, a flush silences it early, the play
// position advances, and a missing server gives no stream.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/pulse_playback.h"
#include "support/private_pulse.h"

namespace {

using namespace std::chrono_literals;

std::string tone(double seconds, int rate = 24000) {
  std::string out;
  size_t n = static_cast<size_t>(seconds * rate);
  for (size_t i = 0; i < n; ++i) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265 * 440 * static_cast<double>(i) / rate));
    out.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
    out.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
  }
  return out;
}

TEST(PulsePlayback, PlayedAudioIsHeardAndAFlushSilencesItEarly) {
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  auto player = pulse::Playback::open(24000, "quillet-test");
  ASSERT_TRUE(player);
  ASSERT_TRUE(player->write(tone(3.0)));
  // The play position is valid and moves on. It is known once the server's
  // first timing report has come, which on a busy machine can take a while.
  auto first = player->played_usec();
  for (int i = 0; i < 500 && !first; ++i) {
    std::this_thread::sleep_for(10ms);
    first = player->played_usec();
  }
  std::this_thread::sleep_for(300ms);
  auto later = player->played_usec();
  ASSERT_TRUE(first && later);
  EXPECT_GT(*later, *first);

  auto heard = pulse.record("speakers.monitor", 1500);
  EXPECT_GT(testsupport::rms_of(heard), 1000.0) << heard.size() << " bytes";

  // Well before the 3 s tone ends, a flush leaves only silence.
  ASSERT_TRUE(player->flush());
  std::this_thread::sleep_for(200ms);
  auto after = pulse.record("speakers.monitor", 600);
  EXPECT_LT(testsupport::rms_of(after), 50.0);

  player->stop();
  EXPECT_FALSE(player->write(tone(0.1)));
  EXPECT_FALSE(player->played_usec());
}

TEST(PulsePlayback, NoServerGivesNoStream) {
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  EXPECT_FALSE(pulse::Playback::open(24000, "quillet-test", 500ms));
  unsetenv("PULSE_SERVER");
}

}  // namespace
