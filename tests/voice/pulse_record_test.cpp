// The microphone's recording stream on a private sound server: what is
// played into "micbus" reaches the tap at the source's own rate; a source
// that does not exist gives no stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/pulse_record.h"
#include "support/private_pulse.h"

namespace {

using namespace std::chrono_literals;

TEST(PulseRecord, AudioPlayedIntoTheMicBusReachesTheTap) {
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  std::mutex mutex;
  double sum = 0;
  size_t frames = 0, calls = 0;
  auto mic = pulse::Record::open("micbus.monitor", "quillet-test", [&](const float* s, size_t n) {
    std::lock_guard lock(mutex);
    ++calls;
    frames += n;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  });
  ASSERT_TRUE(mic) << mic.error();
  EXPECT_EQ((*mic)->rate(), 44100);
  std::string tone;
  for (int i = 0; i < 24000; ++i) {
    auto v = static_cast<int16_t>(16000 * std::sin(2 * 3.14159265 * 300 * i / 24000.0));
    tone.push_back(static_cast<char>(static_cast<uint16_t>(v) & 0xff));
    tone.push_back(static_cast<char>(static_cast<uint16_t>(v) >> 8));
  }
  pulse.play("micbus", tone);
  std::this_thread::sleep_for(300ms);
  (*mic)->stop();
  std::lock_guard lock(mutex);
  ASSERT_GT(calls, 0u);
  EXPECT_GT(frames, 44100u / 2);
  EXPECT_GT(std::sqrt(sum / static_cast<double>(frames)), 0.05);
}

TEST(PulseRecord, AMissingSourceOrServerGivesNoStream) {
  testsupport::PrivatePulse pulse;
  ASSERT_TRUE(pulse.ready());
  auto missing = pulse::Record::open("no-such-source", "quillet-test", {}, 1000ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no microphone is connected; connect one and try again.");
  setenv("PULSE_SERVER", "unix:/nonexistent/quillet/native", 1);
  auto none = pulse::Record::open("", "quillet-test", {}, 500ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "the sound service (PipeWire or PulseAudio) did not answer; check that it is running and try again.");
}

}  // namespace
