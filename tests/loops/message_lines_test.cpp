// Conversation lines for loop prompts: labels, the reader's names as "You",
// reply quotes with their sender, reaction markers.
#include <gtest/gtest.h>

#include "loops/message_lines.h"

namespace {

storage::Message msg(std::string direction, std::optional<std::string> sender, std::string text,
                     std::optional<std::string> reply = std::nullopt) {
  storage::Message m;
  m.direction = std::move(direction);
  m.sender = std::move(sender);
  m.text = std::move(text);
  m.reply_to_text = std::move(reply);
  return m;
}

TEST(MessageLines, OneLinePerMessage) {
  const std::string long_quote(200, 'q');
  const std::vector<storage::Message> messages = {
      msg("outgoing", "Me", "line one\nline two"),
      msg("incoming", "Ann", "Samantha and Sam, ping @Sam or SAM. Samuel? Al"),
      msg("incoming", std::nullopt, "the deck is ready for review"),
      // A picture without text begins every quote; it is never the source.
      msg("incoming", "Dee", ""),
      msg("incoming", "Bob", "when?", "the deck is"),
      msg("incoming", "Bob", "hm", "the deck is ready for review and more"),
      msg("incoming", "Bob", "which?", "abc"),
      msg("incoming", "Bob", "that one", "  \n "),
      msg("incoming", "Bob", "long", long_quote),
      msg("incoming", "Cy", "Loved \u201Cwhen?\u201D", "x"),
  };
  const std::vector<std::string> expected = {
      "[You] line one line two",
      "[Ann] Samantha and You, ping @You or You. Samuel? Al",
      "[Unknown] the deck is ready for review",
      "[Dee] ",
      "[Bob] (replying to Unknown: \"the deck is\") when?",
      "[Bob] (replying to Unknown: \"the deck is ready for review and more\") hm",
      "[Bob] (replying to \"abc\") which?",
      "[Bob] that one",
      "[Bob] (replying to \"" + std::string(90, 'q') + "…\") long",
      "[Cy] (reacted to your message)",
  };
  EXPECT_EQ(tasks::message_lines(messages, {" Sam ", "Al"}), expected);
}

TEST(MessageLines, NameReplacementAndQuotes) {
  struct Case {
    std::string text, word;
    std::string expected;
    bool replaced;
  } cases[] = {
      {"Priya, Priyanka and PRIYA", "priya", "You, Priyanka and You", true},
      {"email priya@x.com", "priya", "email You@x.com", true},
      {"nothing here", "", "nothing here", false},
      // Lower-casing the Kelvin sign shortens it; the original text is kept
      // around the match.
      {"\u212Aim and \u212AIM", "kim", "You and You", true},
      {"\u00C9mile\u00C9mile", "\u00E9mile", "\u00C9mile\u00C9mile", false},
  };
  for (const auto& c : cases) {
    auto [out, replaced] = tasks::replace_whole_word(c.text, c.word, "You");
    EXPECT_EQ(out, c.expected) << c.text;
    EXPECT_EQ(replaced, c.replaced) << c.text;
  }
  const std::string words =
      "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho sigma tau";
  EXPECT_EQ(tasks::shorten_quote(words),
            "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho…");
  EXPECT_EQ(tasks::shorten_quote(std::string(90, 'a')), std::string(90, 'a'));
  // The last space lies at byte 10: the cut stays at 90 characters.
  EXPECT_EQ(tasks::shorten_quote("0123456789 " + std::string(100, 'b')), "0123456789 " + std::string(79, 'b') + "…");
  const std::string accented = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\u00E9";
    return s;
  }();
  EXPECT_EQ(tasks::shorten_quote(accented).size(), 90 * 2 + std::string("…").size());
}

}  // namespace
