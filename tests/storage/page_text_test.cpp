// A captured page's readable text: its address lines go, the rest is
// trimmed and kept to 600 characters.
#include "storage/events/page_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text.h"

namespace {

TEST(PageText, AddressLinesGoAndTheRestIsTrimmedAndBounded) {
  struct Case {
    std::string in, out;
  };
  const std::string long_body(700, 'x');
  std::string e_acute;
  for (int i = 0; i < 650; ++i) e_acute += "é";
  const Case cases[] = {
      {"URL: https://example.org/a\nBudget review\nQ3 numbers", "Budget review\nQ3 numbers"},
      {"Top\nURL: https://example.org/a\nBottom\nURL: https://example.org/b", "Top\nBottom"},
      {"  \n\nURL: https://x.org\n  Hello  \n\n", "Hello"},
      // Only lines that begin with the label go; a mention inside stays.
      {"See URL: here\n URL: indented\nURL:nospace", "See URL: here\n URL: indented\nURL:nospace"},
      {"URL: https://only.example.org", ""},
      {"", ""},
      {"line one\r\nURL: https://x.org\r\nline two", "line one\nline two"},
      {"URL: https://x.org\n" + long_body, std::string(600, 'x')},
      {e_acute, text::first_chars(e_acute, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::page_excerpt(c.in), c.out) << c.in.substr(0, 60);
}

}  // namespace
