#include "core/speed.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "support/temp_home.h"

namespace {

constexpr int64_t kNow = 1'760'000'000'000;  // ms
constexpr int64_t kNowS = kNow / 1000;
const std::string kAnswer = "Ask Nimbo, whole answer in chat";

TEST(SpeedReport, NoRecords) {
  testsupport::TempHome home;
  EXPECT_EQ(speed::report_with_voice({}, kNow), "Nimbo has no timing records on this computer for the last 30 days.");
}

TEST(SpeedReport, ReadsLogLinesSkippingBadAndOld) {
  testsupport::TempHome home;
  setenv("TZ", "UTC", 1);
  tzset();
  const std::string lines = "garbage [chat] answer took 5 ms\n" +                                   // no number
                            std::to_string(kNowS - 31 * 86400) + " [chat] answer took 7 ms\n" +   // too old
                            std::to_string(kNowS - 10) + " [chat] answer took 850 ms\r\n";
  testsupport::write_file(app_paths::product_log_dir() / "perf.log", lines);
  const std::string r = speed::report_with_voice({{kNow - 5000, 1234}}, kNow);
  EXPECT_EQ(r,
            "Nimbo's own measured speed on this computer, last 30 days:\n"
            "- Ask Nimbo, whole answer in chat: once, 850 ms on 9 Oct\n"
            "- Talk (voice), from the end of a question to the first word of the reply: once, 1.2 s on 9 Oct");
}

TEST(SpeedLine, TenSamplesAndLatest) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::vector<speed::Sample> s;
  for (int i = 10; i >= 1; --i) s.push_back({kNowS - i, i * 100});
  s.push_back({kNowS - 1, 1000});  // same time as the 100 ms sample: later in the list wins
  s.erase(s.begin());              // keep ten samples: 900..100, 1000
  auto line = speed::line(kAnswer, s);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line,
            "- Ask Nimbo, whole answer in chat: 10 times; usually 600 ms, the slow one in ten 1.0 s, from 100 ms to "
            "1.0 s; latest 1.0 s on 9 Oct");
  EXPECT_FALSE(speed::line(kAnswer, {}));
}

}  // namespace
