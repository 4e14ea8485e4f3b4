#include "core/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Oracle values: CPython 3.11 hashes bytes with SipHash-1-3 under zero keys
// when PYTHONHASHSEED=0, e.g. `PYTHONHASHSEED=0 python3 -c 'print(hash(b"abc\xff") % 2**64)'`.
// (CPython returns 0 for empty bytes without hashing, so "" is not here.)
TEST(Hash, SipHash13MatchesIndependentOracle) {
  std::string all_bytes;
  for (int i = 0; i < 64; ++i) all_bytes.push_back(static_cast<char>(i));
  std::string long_bytes;
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; i < 256; ++i) long_bytes.push_back(static_cast<char>(i));
  }
  struct Case {
    std::string bytes;
    uint64_t want;
  } cases[] = {
      {"abc\xff", 17224545590736200989ULL},
      {"\xff", 3476900567878811119ULL},
      {"a", 4644417185603328019ULL},
      {"abcdefg", 7904145750247929094ULL},
      {"abcdefgh", 4574395652268504554ULL},
      {"abcdefghi", 17913969820989044453ULL},
      {"hello world\xff", 8170069951894177743ULL},
      {"naïve café\xff", 7739399299676511528ULL},
      {std::string(15, '\0'), 16614021036528374165ULL},
      {all_bytes, 8493894268803903686ULL},
      {long_bytes, 5999386843481300712ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    EXPECT_EQ(vhash::siphash13_for_tests(c.bytes), c.want);
  }
  EXPECT_EQ(vhash::siphash13_str("abc"), 17224545590736200989ULL);
  EXPECT_EQ(vhash::hex16(vhash::siphash13_str("abc")), "ef09e0f4895a251d");
}

TEST(Hash, StreamingDoesNotDependOnHowBytesAreSplit) {
  std::string data = "The quick brown fox jumps over the lazy dog, twice over.";
  uint64_t whole = vhash::siphash13_for_tests(data);
  for (size_t a = 0; a <= data.size(); a += 3) {
    for (size_t b = a; b <= data.size(); b += 5) {
      vhash::SipHasher13 h;
      h.write(data.substr(0, a));
      h.write(data.substr(a, b - a));
      h.write(data.substr(b));
      ASSERT_EQ(h.finish(), whole) << a << "," << b;
    }
  }
  // A mixed stream (text, 0xFF, a little-endian time, ...), checked against
  // CPython over the same bytes.
  vhash::SipHasher13 h;
  h.write_str("hello world");
  h.write_i64(1700000000123);
  h.write_str("incoming");
  h.write_str("ann");
  EXPECT_EQ(h.finish(), 9921429722244936200ULL);
}

TEST(Hash, Fnv1aStandardVectors) {
  struct Case {
    std::string bytes;
    uint64_t want64;
  } cases[] = {
      {"", 0xcbf29ce484222325ULL},
      {"a", 0xaf63dc4c8601ec8cULL},
      {"foobar", 0x85944171f73967e8ULL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(vhash::fnv1a64(c.bytes), c.want64);
  }
  // Another starting value for ids that use one.
  EXPECT_EQ(vhash::fnv1a64("", 0x14650fb0739d0383ULL), 0x14650fb0739d0383ULL);
  EXPECT_EQ(vhash::fnv1a64("doc-1", 0x14650fb0739d0383ULL), 0xbd1db9a98d96037dULL);
}

TEST(Hash, Hex16IsZeroPadded) {
  EXPECT_EQ(vhash::hex16(0), "0000000000000000");
  EXPECT_EQ(vhash::hex16(0xabcULL), "0000000000000abc");
  EXPECT_EQ(vhash::hex16(~0ULL), "ffffffffffffffff");
}

}  // namespace
