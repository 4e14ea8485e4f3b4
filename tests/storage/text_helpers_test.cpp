// The stores' shared text rules: words, lines, names in window titles,
// fact lines and chosen paths.
#include <gtest/gtest.h>

#include "storage/text_helpers/text_helpers.h"

namespace {

using Words = std::vector<std::string>;

TEST(StoreText, WordsAndLines) {
  EXPECT_EQ(storage::lowercase_words("Don't STOP"), (Words{"don't", "stop"}));
  EXPECT_EQ(storage::lowercase_words("Don\u2019t"), (Words{"don", "t"}));
  EXPECT_EQ(storage::lowercase_words("\u00c9T\u00c9 \u00bd x\u00b2 caf\u00e9-bar 42 a\u00a9b"),
            (Words{"\u00e9t\u00e9", "\u00bd", "x\u00b2", "caf\u00e9", "bar", "42", "a", "b"}));
  EXPECT_EQ(storage::split_trimmed(" a , ,b,", ','), (Words{"a", "b"}));
  EXPECT_EQ(storage::content_lines(" Ann \nMUTE\n\nMute all\nraise hand\n"), (Words{"Ann", "Mute all"}));
}

TEST(StoreText, NamesInWindowTitles) {
  struct Meet {
    std::string title;
    std::optional<std::string> name;
  } meets[] = {
      {"Meet - abc-defg-hij", std::nullopt},
      {"Meet \u2013 Weekly abc-defg-hij \u2013 Chromium", std::nullopt},
      {"Weekly sync - Meet", std::nullopt},
      {"Meet - ", std::nullopt},
      {"  Meet - Budget review - Google Chrome", "Budget review"},
      {"Meet \u2013 Ann and Bob \u2013 Firefox", "Ann and Bob"},
  };
  for (const auto& c : meets) EXPECT_EQ(storage::meet_title_name(c.title), c.name) << c.title;

  struct Names {
    std::string title;
    Words names;
  } names[] = {
      {"Ann Lee & Bob", {"Ann Lee", "Bob"}},
      {"Ann, Bob and \u00c9mile Zola", {"Ann", "Bob", "\u00c9mile Zola"}},
      {"Ann", {}},
      {"Ann and bob", {}},
      {"Ann and Bob Carl Dee Eve Fay", {}},
      {"Ann and O'Neil-Smith J.", {"Ann", "O'Neil-Smith J."}},
  };
  for (const auto& c : names) EXPECT_EQ(storage::names_in_title(c.title), c.names) << c.title;
}

TEST(StoreText, FactsAndPaths) {
  EXPECT_EQ(storage::person_fact_lines({{"drink", "likes tea", "confirmed"},
                                        {"home", "maybe moving", "tentative"},
                                        {"city", "Lyon", "observed"}}),
            (Words{"drink: likes tea", "city: Lyon"}));
  EXPECT_TRUE(storage::person_fact_lines({{"home", "x", "tentative"}}).empty());
  EXPECT_EQ(storage::chosen_paths({"file:///home/a/my%20notes.txt", "https://example.com/x", "file://host", "/tmp/c"}),
            (Words{"/home/a/my notes.txt", "/tmp/c"}));
}

}  // namespace
