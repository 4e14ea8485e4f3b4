#include <gtest/gtest.h>

#include "capture/text.h"

namespace {

TEST(CleanText, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"wo\u200Brd", "word"},
      {"\u200Fhello", "hello"},
      {"one   \tтwo", "one тwo"},
      {"one  \n  \r\n two", "one\ntwo"},
      {"  \n lead and trail \n ", "lead and trail"},
      {" \t\n\r ", ""},
      {"\x01\x02\x7f", ""},
      {"a\u00A0b", "a b"},
      {"a\u2028b", "a b"},
      {"a\fb", "ab"},
      {"play \uE8B6 now", "play now"},
      {"a\uE8B6b", "ab"},
      {"Hi \uFFFC there", "Hi there"},
      {"x\u0085y", "xy"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::clean_text(c.in), c.out) << c.in;
}

TEST(CleanText, InvalidBytesNeverBreakIt) {
  EXPECT_EQ(capture::clean_text("a\xff b"), "a\uFFFD b");
}

TEST(LinePreviews, SkipsBlankLinesCutsAndStopsAtSix) {
  std::string t = "1\n \n\t\n4\n5\n6\r\n7\n8\n9\n10";
  EXPECT_EQ(capture::line_previews(t), (std::vector<std::string>{"1", "4", "5", "6", "7", "8"}));
  auto long_line = capture::line_previews(std::string(200, 'x'));
  ASSERT_EQ(long_line.size(), 1u);
  EXPECT_EQ(long_line[0].size(), 140u);
}

}  // namespace
