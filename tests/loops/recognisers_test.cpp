// The message recognisers, the same-person rule, the call-notice test and
// the bounded meeting-time search against the literal one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/timeref.h"
#include "loops/recognisers.h"
#include "relay/recognisers.h"

namespace resolution {
void PrintTo(const ArrangeResult& r, std::ostream* os) {
  *os << "{" << r.has_time << ", " << r.time_ms << ", " << (r.label ? "\"" + *r.label + "\"" : "none") << "}";
}
}  // namespace resolution

namespace {

struct TextCase {
  std::string text;
  bool expected;
};

TEST(Recognisers, Requests) {
  const TextCase cases[] = {
      {"done?", true},
      {"ok?", false},
      {"sharepoint link", false},
      {"Please", true},
      {"pls send", true},
      {"can you check this", true},
      {"Can You check", true},
      {"what is it? no wait", true},
      {"file bhej", true},
      {"replying later", false},
      {"call me when free", true},
      {"Missed voice call", false},
      {"Missed voice call, tap to call back", false},
      {"I’ll be late", false},
      // Matching is on whole characters: the Kelvin sign lower-cases to a
      // shorter "k", and a letter before a phrase still blocks it.
      {"\u212Aindly help", true},
      {"\u00E9please", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution::is_request(c.text), c.expected) << c.text;
}

TEST(Recognisers, BareAcknowledgements) {
  const TextCase cases[] = {
      {"Thanks!!", true},
      {"thanks a lot for sending it over", false},
      {"ok will send, attached the draft", false},
      {"will send tomorrow", true},
      {"give me 5 mins", true},
      {"Give me a moment", true},
      {"give me the file", false},
      {"ok done", false},
      {"here's the link", false},
      {"Liked an image", true},
      {"theek hai", true},
      {"", false},
      {"   ", false},
      {"the budget is final", false},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution::only_acknowledges(c.text), c.expected) << c.text;
  EXPECT_TRUE(resolution::give_me_time_pattern().search("GIVE ME 10 SECONDS"));
  EXPECT_EQ(resolution::give_me_time_pattern().pattern().size(), 97u);
}

TEST(Recognisers, ReactionNoticesAndCallNotices) {
  const TextCase reactions[] = {
      {"Loved \u201Csee you at 5\u201D", true},
      {"Liked an image", true},
      {"Loved it", false},
      {"\U0001F44D to your message", true},
      {"\u2764\uFE0F to your photo", true},
      {"ok to your message", false},
      {"\u200BReacted \U0001F44D to \"hi\"", true},
  };
  for (const auto& c : reactions) EXPECT_EQ(resolution::is_reaction_notice(c.text), c.expected) << c.text;
  const TextCase calls[] = {
      {"Missed voice call.", true},
      {"Missed voice call, tap to call back", true},
      {"  WhatsApp group video call ", true},
      {"I missed your call", false},
      {"call ended...", true},
  };
  for (const auto& c : calls) EXPECT_EQ(conversations::is_call_notice(c.text), c.expected) << c.text;
}

TEST(Recognisers, MentionedNames) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"@Sam Lee can you send the deck", "Sam Lee"},
      {"@team please check", std::nullopt},
      {"@sam can you", std::nullopt},
      {"@Alex Morgan Reed", "Alex Morgan"},
      {"hey @Priya, please", "Priya"},
      {"@ Ann", "Ann"},
      {"@Ann Please", "Ann"},
      {"no at sign", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolution::mentioned_name(c.text), c.name) << c.text;
}

TEST(Recognisers, QuotesOfARequest) {
  EXPECT_TRUE(resolution::quote_matches_request("send the budget deck", "Please send the deck for review"));
  EXPECT_FALSE(resolution::quote_matches_request("", "send the deck"));
  EXPECT_FALSE(resolution::quote_matches_request("lunch plans today", "send the deck"));
}

TEST(Recognisers, ContinuedExchanges) {
  using resolution::ExchangeMessage;
  int asked = 0;
  auto fallback = [&]() -> std::optional<std::string> {
    ++asked;
    return "fallback";
  };
  const std::vector<std::string> me = {"Sam Lee"};
  const std::string reason = "Continues the exchange you just had with Ann";
  struct Case {
    const char* name;
    std::vector<ExchangeMessage> messages;
    std::vector<std::string> own;
    std::optional<std::string> expected;
  } cases[] = {
      {"no message from the sender", {{"incoming", "hi all", "Bob", {}}}, me, "fallback"},
      {"mentions the reader", {{"incoming", "@Sam can you send it", "Ann", {}}}, me, reason},
      {"mentions someone else", {{"incoming", "@Bob can you send it", "Ann", {}}}, me, std::nullopt},
      {"mention without own names", {{"incoming", "@Bob can you", "Ann", {}}}, {}, "fallback"},
      {"replies to the reader",
       {{"outgoing", "the numbers are in", std::nullopt, {}}, {"incoming", "which ones?", "Ann", "the numbers are in"}},
       me,
       reason},
      {"replies to another",
       {{"incoming", "the numbers are in", "Bob", {}}, {"incoming", "which ones?", "Ann", "the numbers are in"}},
       me,
       std::nullopt},
      {"answers the reader's mention",
       {{"outgoing", "@Ann could you look", std::nullopt, {}}, {"incoming", "sure, when?", "Ann", {}}},
       me,
       reason},
      {"answers another's mention",
       {{"incoming", "@Ann could you look", "Bob", {}}, {"incoming", "sure, when?", "Ann", {}}},
       me,
       std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolution::continues_exchange("Ann", c.own, c.messages, fallback), c.expected) << c.name;
  EXPECT_EQ(asked, 2);
}

class ArrangedMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "Europe/London", 1);
    tzset();
    now = *timeref::local_time_on({2025, 3, 12}, 10, 0);  // a Wednesday
  }
  int64_t now = 0;
};

TEST_F(ArrangedMeetings, TimesAndSubjects) {
  using resolution::ArrangeResult;
  const int64_t fri5 = *timeref::local_time_on({2025, 3, 14}, 17, 0);
  struct Case {
    std::string text;
    ArrangeResult expected;
  } cases[] = {
      {"Let's meet on friday 5pm then", {true, fri5, "friday 5pm then"}},
      {"let's sync on the budget", {false, 0, "on the budget"}},
      {"call", {}},
      {"Call tomorrow? sure", {false, 0, "tomorrow? sure"}},
      {"can we talk tomorrow  at 4pm", {true, *timeref::local_time_on({2025, 3, 13}, 16, 0), "tomorrow at 4pm"}},
      // A time not later than now is no arranged time, even with a meeting word.
      {"meet at 9:00 today", {false, 0, "at 9:00 today"}},
      {"CATCH UP re: Q3 plan", {false, 0, "re: Q3 plan"}},
      // Only the whole run reads as the first weekday.
      {"friday works, not saturday", {true, fri5 + 419 * 60'000, "friday works, not saturday"}},
      {"\u0130stanbul call \u2014 \u00E9quipe", {false, 0, "équipe"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolution::arranged_meeting_time(c.text, now), c.expected) << c.text;
    EXPECT_EQ(resolution::arranged_meeting_time_literal_for_tests(c.text, now), c.expected) << c.text;
  }
}

// Every word the deadline reader knows, and some it does not.
const std::vector<std::string>& deadline_vocabulary() {
  static const std::vector<std::string> words = {
      "due", "by", "on", "the", "before", "or", "no", "later", "than", "latest", "till", "until", "til", "at",
      "end", "of", "today", "tonight", "now", "asap", "eod", "urgent", "right", "away", "tomorrow", "tmr", "tmrw",
      "morning", "first", "thing", "evening", "night", "this", "week", "eow", "next", "weekend", "month", "eom",
      "kal", "kl", "aaj", "aj", "abhi", "turant", "raat", "subah", "sham", "parso", "hafte", "is", "agle", "ke",
      "mahine", "din", "me", "mein", "do", "teen", "char", "ek", "thodi", "der", "in", "within", "a", "an", "one",
      "two", "three", "2", "3", "hours", "hr", "mins", "minute", "days", "weeks", "months", "monday", "tue", "wed.",
      "thurs", "friday", "sat,", "sun", "5pm", "5", "pm", "p.m.", "am", "17:00", "9:30", "12am", "13pm", "+3",
      "5/3", "31/2", "29/2/24", "5-3-25", "march", "feb", "dec.", "31st", "2nd", "30", "tommorow", "tomorow!",
      "today.", "-", "n/a", "none", "!", ".", "meet", "call", "sync", "budget", "ok", "Friday", "TOMORROW",
      "notes", "maybe", "marketing", "100", "1:30", "sept", "25"};
  return words;
}

TEST_F(ArrangedMeetings, BoundedSearchReadsLikeTheLiteralOne) {
  std::mt19937 rng(20250312);
  const auto& vocab = deadline_vocabulary();
  std::uniform_int_distribution<size_t> pick(0, vocab.size() - 1);
  std::uniform_int_distribution<int> length(1, 40);
  std::uniform_int_distribution<int64_t> shift(0, 400LL * 86'400'000);
  for (int i = 0; i < 1500; ++i) {
    std::string text;
    for (int w = length(rng); w > 0; --w) text += vocab[pick(rng)] + (w % 7 == 0 ? "  " : " ");
    const int64_t at = now + shift(rng);
    EXPECT_EQ(resolution::arranged_meeting_time(text, at), resolution::arranged_meeting_time_literal_for_tests(text, at))
        << text << " @ " << at;
    if (HasFailure()) break;
  }
}

TEST_F(ArrangedMeetings, LongMessagesReadLikeTheLiteralOne) {
  // Runs long enough to be read through their shorter stand-in.
  std::mt19937 rng(7);
  const auto& vocab = deadline_vocabulary();
  const std::vector<std::string> plain = {"we", "talked", "about", "numbers", "and", "then", "went", "home"};
  std::uniform_int_distribution<size_t> pick(0, vocab.size() - 1), pick_plain(0, plain.size() - 1);
  std::uniform_int_distribution<int> coin(0, 99);
  for (int i = 0; i < 400; ++i) {
    const int percent = 2 + i % 4 * 6;  // deadline words from 2% to 20% of the words
    std::string text;
    for (int w = 0; w < 60; ++w) text += (coin(rng) < percent ? vocab[pick(rng)] : plain[pick_plain(rng)]) + " ";
    EXPECT_EQ(resolution::arranged_meeting_time(text, now), resolution::arranged_meeting_time_literal_for_tests(text, now))
        << text;
    if (HasFailure()) break;
  }
}

}  // namespace
