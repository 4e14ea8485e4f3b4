// Text fingerprints: fixed values, and what must not change them.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <map>
#include <string>

#include "core/hash.h"
#include "core/text.h"
#include "storage/mail/mail.h"

namespace {

TEST(TextSimhash, KnownValuesAndInvariants) {
  // Values computed independently from SipHash-1-3 (zero keys) of each word's bytes + 0xFF.
  EXPECT_EQ(storage::text_simhash("The quick brown fox jumps over the lazy dog, the end."), 1694674868709804049ULL);
  EXPECT_EQ(storage::text_simhash("Ünïcode wörds, é and ÉCOLE école 42 x7"), 6192952318936813685ULL);
  EXPECT_EQ(storage::text_simhash("a b c"), 0u);  // single ASCII letters are no words
  EXPECT_EQ(storage::text_simhash(""), 0u);
  EXPECT_EQ(storage::text_simhash("!!! ... ---"), 0u);

  const uint64_t base = storage::text_simhash("meeting notes for the budget review");
  EXPECT_EQ(storage::text_simhash("REVIEW budget the for notes, Meeting!"), base);
  EXPECT_EQ(storage::text_simhash("meeting\tnotes/for-the budget...review"), base);
  // A small edit lands near, a different text far.
  const uint64_t edited = storage::text_simhash(
      "meeting notes for the budget review: revenue targets, hiring plan, travel costs, office move, next steps");
  const uint64_t edited2 = storage::text_simhash(
      "meeting notes for the budget review: revenue targets, hiring plan, travel costs, office move, next step");
  EXPECT_LT(std::popcount(edited ^ edited2), 9);
  EXPECT_GE(std::popcount(base ^ storage::text_simhash("completely unrelated words about gardening tomatoes")), 9);
}

// The fingerprint as it is defined: each distinct lower-cased word of two
// bytes or more votes on every bit with its count. Stored fingerprints
// (events, the mail noise cache) were made this way, so the computation
// must give these bits exactly.
uint64_t by_definition(std::string_view text) {
  std::map<std::string, int64_t> counts;
  for (const auto& word : text::alnum_words(text))
    if (word.size() >= 2) ++counts[text::to_lower(word)];
  std::array<int64_t, 64> tally{};
  for (const auto& [word, n] : counts) {
    const uint64_t h = vhash::siphash13_str(word);
    for (int i = 0; i < 64; ++i) tally[i] += ((h >> i) & 1) ? n : -n;
  }
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i)
    if (tally[i] > 0) out |= uint64_t{1} << i;
  return out;
}

TEST(TextSimhash, MatchesItsDefinitionOnRepeatsCaseAndOtherScripts) {
  std::string long_page;
  for (int i = 0; i < 400; ++i) long_page += "Budget review " + std::to_string(i % 37) + " budget, Zürich CAFÉ café; ";
  const std::vector<std::string> texts = {
      "one two",                      // two words: many bits tie and stay clear
      "one one two",                  // a repeat outvotes
      "Straße STRASSE strasse",       // lower-casing keeps ß, so two words
      "İstanbul istanbul ISTANBUL",   // İ lower-cases to two code points
      "Ωmega ωMEGA ΩΜΕΓΑ 日本語 テキスト ١٢٣ ½",
      std::string("bad \xff\xfe bytes \xc3 split w\xe2\x82rds"),
      "x y z ab",                     // only ab counts
      long_page,
  };
  for (const auto& t : texts) EXPECT_EQ(storage::text_simhash(t), by_definition(t)) << t.substr(0, 60);
}

TEST(TextWords, AsciiLettersAndDigitsAloneAreWordCharacters) {
  // The word walk classifies ASCII without the character database; it
  // must agree with it on every ASCII character.
  for (int c = 0; c < 0x80; ++c) {
    const std::string s = "ab" + std::string(1, static_cast<char>(c)) + "cd";
    const auto words = text::alnum_words(s);
    EXPECT_EQ(words.size() == 1, text::is_alnum(c)) << "character " << c;
  }
  EXPECT_EQ(text::alnum_words("über-all 2x ½ ١٢٣"), (std::vector<std::string>{"über", "all", "2x", "½", "١٢٣"}));
}

}  // namespace
