// The start-up marks' file line and where they are written.
#include "core/startup_mark.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.h"
#include "support/temp_home.h"

namespace {

TEST(StartupMark, FileLinesKeepTheirColumns) {
  struct Case {
    int64_t now_ms;
    int64_t elapsed;
    const char* text;
    const char* line;
  } cases[] = {
      {1'700'000'000'123, 0, "run() entered", "1700000000 +     0 ms  run() entered\n"},
      {1'700'000'000'999, 42, "database open", "1700000000 +    42 ms  database open\n"},
      {1'700'000'000'000, 1234567, "setup ends", "1700000000 +1234567 ms  setup ends\n"},
      {-5, 7, "a\nb", "0 +     7 ms  a\\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::mark_line(c.now_ms, c.elapsed, c.text), c.line) << c.text;
}

TEST(StartupMark, WithoutAHomeOnlyTheStandardOutputLine) {
  testsupport::TempHome home;
  const std::string saved = std::getenv("HOME");
  ::unsetenv("HOME");
  vlog::Capture log;
  shell::startup_mark("no home");
  ::setenv("HOME", saved.c_str(), 1);
  EXPECT_NE(log.text().find("[startup] +"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find(" ms no home\n"), std::string::npos) << log.text();
  EXPECT_FALSE(std::filesystem::exists(home.root() / ".local/state")) << "no folder is made without HOME";
}

}  // namespace
