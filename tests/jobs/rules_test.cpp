// Embedding text, question lines, the shared hash and the small rules.
#include <gtest/gtest.h>

#include "jobs/retrieval.h"
#include "google/google_sync.h"
#include "jobs/shared_rules.h"
#include "models/backend.h"

namespace {

TEST(EmbeddingText, TitleOrNot) {
  struct Case {
    std::optional<std::string> title;
    std::string want;
  } cases[] = {
      {"Inbox", "Mail \u2014 Inbox\nhello"},
      {"  Inbox ", "Mail \u2014   Inbox \nhello"},  // the title as stored
      {"   ", "Mail\nhello"},
      {"", "Mail\nhello"},
      {std::nullopt, "Mail\nhello"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> t;
    if (c.title) t = *c.title;
    EXPECT_EQ(jobs::embedding_text("Mail", t, "hello"), c.want);
  }
}

TEST(HypeQuestions, LinesKeptAndCleaned) {
  auto got = jobs::questions_from_reply(
      "1. What was sent on Monday?\r\n- ok?\nNo question mark here\n  2) Who moved the demo to Friday?  \n\n"
      "-- When is the review with Arvid?\n");
  EXPECT_EQ(got, (std::vector<std::string>{"What was sent on Monday?", "Who moved the demo to Friday?",
                                           "When is the review with Arvid?"}));
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "what happened at step " + std::to_string(i) + "?\n";
  auto five = jobs::questions_from_reply(seven);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five.back(), "what happened at step 4?");
  EXPECT_EQ(jobs::question_lines(seven).size(), 7u);
  EXPECT_EQ(jobs::question_lines("1. What did we decide about the budget?\nWhy?"),
            std::vector<std::string>{"What did we decide about the budget?"});
}

TEST(HypeQuestions, SignedOutNamesThePurpose) {
  unsetenv("OPENAI_API_KEY");
  backend::reset_for_tests();
  auto r = jobs::hype_questions("Ann: see you Friday");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not signed in, so hype cannot run -- sign in under Settings");
}

TEST(ContentHash, FixedValues) {
  EXPECT_EQ(capture::content_hash("abc"), "ef09e0f4895a251d");
  EXPECT_NE(capture::content_hash("ABC"), capture::content_hash("abc"));
  for (std::string_view t : {"", "a", "ABC", "a longer text of several blocks, more than eight bytes"})
    EXPECT_EQ(capture::content_hash(t).size(), 16u);
}

TEST(SettlesByOverlap, Cases) {
  struct Case {
    const char* request;
    const char* evidence;
    bool only_one;
    const char* label;
    bool want;
  } cases[] = {
      {"the and of", "anything", false, "Ann", true},                                  // no content words
      {"send the budget deck", "here it is, sent: deck.pdf https://x.io/a", true, "Ann", true},
      {"send the budget deck", "here it is, sent: deck.pdf https://x.io/a", false, "Ann", false},
      {"send the budget deck", "sent, Ann", false, "Ann Berg", false},                 // label word only
      {"send the budget deck", "sent, Ann", true, "Ann Berg", true},
      {"send the budget deck", "here is the budget", false, "Ann", true},              // names a request word
      {"send the budget deck", "here is the invoice", true, "Ann", false},             // other topic
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolution::settles_by_overlap(c.request, c.evidence, c.only_one, c.label), c.want)
        << c.request << " / " << c.evidence;
}

TEST(SmallTests, AttachmentPlaceholdersAndReaderNames) {
  for (const char* yes : {"  Photo ", "Voice message", "Album with 3 photos", "GIF", "location"})
    EXPECT_TRUE(resolution::is_attachment_placeholder(yes)) << yes;
  for (const char* no : {"photos", "album with", "a photo", ""})
    EXPECT_FALSE(resolution::is_attachment_placeholder(no)) << no;

  for (const char* dropped : {"Anna Berg", "anna", "Anna B."})
    EXPECT_FALSE(mail::other_than_reader("anna berg", "anna", dropped)) << dropped;
  for (const char* kept : {"Annabel", "Berg"}) EXPECT_TRUE(mail::other_than_reader("anna berg", "anna", kept)) << kept;
  EXPECT_TRUE(mail::other_than_reader("", "", "Anna"));
  EXPECT_TRUE(mail::other_than_reader("anna berg", "", "Anna"));
}

TEST(SmallTests, FiltersKeepOrder) {
  auto name = [](const std::string& s) { return s; };
  std::vector<std::string> feed = {"A", "A", "B", "A"};
  home::dedup_adjacent(feed, name);
  EXPECT_EQ(feed, (std::vector<std::string>{"A", "B", "A"}));

  std::vector<std::string> texts = {"x", "y", "x"};
  dream::without_text(texts, "x");
  EXPECT_EQ(texts, (std::vector<std::string>{"y"}));
}

TEST(SmallTests, TrimmingOnlyAtTheEnds) {
  EXPECT_EQ(vocab::trim_word("(hello),"), "hello");
  EXPECT_EQ(vocab::trim_word("rock-n-roll."), "rock-n-roll.");
  EXPECT_EQ(vocab::trim_word("«Zürich»!"), "Zürich");
  EXPECT_EQ(vocab::trim_word("!!"), "");
  EXPECT_EQ(vocab::trim_candidate("\"(O'Brien),\""), "O'Brien");
  EXPECT_EQ(google_sync::trim_link("<https://meet.example/abc-defg-hij>"), "https://meet.example/abc-defg-hij");
  EXPECT_EQ(google_sync::trim_link("(https://a.b/c(d))"), "https://a.b/c(d");
}

}  // namespace
