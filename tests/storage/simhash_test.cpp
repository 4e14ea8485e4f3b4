// Text fingerprints: fixed values, and what must not change them.
#include <gtest/gtest.h>

#include <bit>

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

}  // namespace
