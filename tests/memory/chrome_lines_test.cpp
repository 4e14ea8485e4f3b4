// Interface chrome against content, one line at a time.
#include <gtest/gtest.h>

#include "memory/retrieval.h"

namespace {

TEST(ChromeLines, ChromeAndContent) {
  struct Case {
    const char* line;
    bool chrome;
  } cases[] = {
      // Too short, no letters or digits, mostly symbols.
      {"ok", true},
      {"\u2022\u2022\u2022", true},
      {"-> ** !! x", true},
      // Badges and counts.
      {"(12)", true},
      {"+1,200", true},
      {"[3]", true},
      {"1.5 GB", false},
      // Time stamps.
      {"10:42 am", true},
      {"Mon, 3 Mar", true},
      {"yesterday at 9:15", true},
      {"9:15pm", true},
      {"10:42:05", true},
      {"2024-05-01", true},
      {"12.05.2024", true},
      {"3/4", true},
      {"3rd", true},
      {"21st March 2024", true},
      {"Monday", true},
      {"Meet at 9:15 to review the plan", false},
      {"May", false},  // a date word, but no digit or weekday, and no phrase
      {"Yesterday", true},  // fails the time test; an app phrase
      {"Q3 2024", false},
      // Shortcut hints.
      {"Ctrl+Shift+P", true},
      {"cmd + k", true},
      {"F12+Alt", true},
      {"Ctrl Shift Enter", false},
      {"ctrl++", false},
      {"+ctrl", false},
      {"\u2318 Save", true},
      {"\u2318 Save all", false},
      // Button, menu and page labels, and chat status lines.
      {"Show more\u2026", true},
      {"Settings \u203a", true},
      {"Reply all", true},
      {"Reply all to the thread", false},
      {"People also search for", true},
      {"Search or start new chat:", true},
      {"Anna is typing\u2026", true},
      {"John is recording a voice message", true},
      {"Typing\u2026", true},
      {"Press enter to send", false},
      {"We think the whole team is typing", true},  // seven words ending in a status
      {"one two three four five six seven is typing", false},  // 8 words: content
      {"The budget review moved to Friday", false},
  };
  for (const auto& c : cases) EXPECT_EQ(retrieval::is_chrome_line(c.line), c.chrome) << c.line;
}

TEST(ChromeLines, TimeStamps) {
  struct Case {
    const char* line;
    bool stamp;
  } cases[] = {
      {"Mon, 3 Mar", true}, {"May", false},       {"Monday,", false},  // "monday," is no weekday as split
      {"3 May", true},      {"at 10", true},      {"1 2 3 4 5", false},  // five words
      {"12345", false},     {"10:4:05pm", true},  {"100:42", false},     {"2024/05/01/02", false},
      {"4th", true},        {"4x", false},        {",", false},
  };
  for (const auto& c : cases) EXPECT_EQ(retrieval::is_time_stamp(c.line), c.stamp) << c.line;
}

}  // namespace
