#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  const char* name;
  std::string input;
  bool valid;
  std::string sanitized;
  size_t chars;
};

TEST(Text, ValidityAndSanitizing) {
  const Utf8Case cases[] = {
      {"empty", "", true, "", 0},
      {"ascii with NUL", std::string("a\0b", 3), true, std::string("a\0b", 3), 3},
      {"two three four byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"stray continuation", "a\x80z", false, "a" + kFffd + "z", 3},
      {"two stray continuations", "\x80\xBF", false, kFffd + kFffd, 2},
      {"lone lead at end", "ab\xC3", false, "ab" + kFffd, 3},
      {"truncated three-byte", "\xE2\x82z", false, kFffd + "z", 2},
      {"truncated four-byte at end", "\xF0\x9F\x98", false, kFffd, 1},
      {"overlong slash", "\xC0\xAF", false, kFffd + kFffd, 2},
      {"overlong three-byte NUL", "\xE0\x80\x80", false, kFffd + kFffd + kFffd, 3},
      {"surrogate", "\xED\xA0\x80", false, kFffd + kFffd + kFffd, 3},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd, 4},
      {"byte FF", "x\xFFy", false, "x" + kFffd + "y", 3},
      {"U+FFFD itself is valid", kFffd, true, kFffd, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::is_valid_utf8(c.input), c.valid);
    std::string clean = text::sanitize_utf8(c.input);
    EXPECT_EQ(clean, c.sanitized);
    EXPECT_TRUE(text::is_valid_utf8(clean));
    EXPECT_EQ(text::char_count(c.input), c.chars);
    EXPECT_EQ(text::char_count(clean), c.chars);
  }
}

TEST(Text, LowerCasing) {
  struct Case {
    const char* name;
    std::string input;
    std::string lower;
  } cases[] = {
      {"ascii", "Hello WORLD 42", "hello world 42"},
      {"latin", "ÉCOLE Ärger", "école ärger"},
      // Root locale: dotted capital I keeps its dot as U+0307, plain I
      // becomes plain i (no Turkish dotless ı).
      {"turkish dotted I", "İstanbul", "i\xCC\x87stanbul"},
      {"turkish plain I", "ISPARTA", "isparta"},
      {"greek final sigma", "ΟΔΟΣ", "οδος" /* ends in ς */},
      {"greek sigma inside and end", "ΣΑΣ ΤΟΣ", "σας τος"},
      {"sharp s stays", "Straße", "straße"},
      {"titlecase digraph", "ǅ", "ǆ"},
      {"invalid bytes sanitised", "A\xFF" "B", "a" + kFffd + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text::to_lower(c.input), c.lower);
  }
  EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδο\xCF\x82");
}

TEST(Text, CaseFoldingAndQuoting) {
  EXPECT_EQ(text::fold_case("Straße"), text::fold_case("STRASSE"));
  EXPECT_EQ(text::fold_case("ΟΔΟΣ"), text::fold_case("οδος"));
  EXPECT_NE(text::fold_case("Jo"), text::fold_case("Jö"));
  using namespace std::string_literals;
  EXPECT_EQ(text::quoted("say \"hi\"\\\n\t\r\0\x1b é"s), "\"say \\\"hi\\\"\\\\\\n\\t\\r\\0\\u{1b} é\"");
}

TEST(Text, Trim) {
  struct Case {
    std::string input;
    std::string trimmed;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n x y \n", "x y"},
      {"\xC2\xA0\xC2\xA0nbsp\xC2\xA0", "nbsp"},
      {"\xE3\x80\x80ideographic\xE2\x80\x83", "ideographic"},
      {"\xE2\x80\xA8line sep\xC2\x85", "line sep"},
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      // Zero-width space is not white space.
      {"\xE2\x80\x8Bzw", "\xE2\x80\x8Bzw"},
      // Ill-formed bytes are not white space and are kept.
      {" \xFF x \x80 ", "\xFF x \x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(text::trim(c.input), c.trimmed);
  }
}

TEST(Text, CutBytesEndsOnCharacterBoundary) {
  // "a" (1) + "é" (2) + "€" (3) + "😀" (4) = 10 bytes.
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  struct Case {
    size_t max;
    std::string want;
  } cases[] = {
      {0, ""},
      {1, "a"},
      {2, "a"},
      {3, "a\xC3\xA9"},
      {4, "a\xC3\xA9"},
      {5, "a\xC3\xA9"},
      {6, "a\xC3\xA9\xE2\x82\xAC"},
      {7, "a\xC3\xA9\xE2\x82\xAC"},
      {9, "a\xC3\xA9\xE2\x82\xAC"},
      {10, s},
      {100, s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(text::cut_bytes(s, c.max), c.want);
  }
  // An ill-formed byte is its own unit: the cut may end right after it.
  EXPECT_EQ(text::cut_bytes("a\x80\xC3\xA9", 2), "a\x80");
  EXPECT_EQ(text::cut_bytes("a\x80\xC3\xA9", 3), "a\x80");
}

TEST(Text, FirstChars) {
  const std::string s = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(text::first_chars(s, 0), "");
  EXPECT_EQ(text::first_chars(s, 2), "a\xC3\xA9");
  EXPECT_EQ(text::first_chars(s, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(text::first_chars(s, 99), s);
  EXPECT_EQ(text::char_count(s), 5u);
  EXPECT_EQ(text::first_chars("\xE2\x82z!", 2), "\xE2\x82z");
}

}  // namespace

TEST(Text, SignedIntegersWithinSixtyFourBits) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"+-4", std::nullopt},
      {"++4", std::nullopt},
      {"-+4", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"4 ", std::nullopt},
      {" 4", std::nullopt},
      {"4.0", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(text::parse_i64(in), want) << '"' << in << '"';
}

TEST(Text, ReplaceAllNeverSearchesWhatItWrote) {
  struct Case {
    std::string in, from, to, want;
  };
  const std::vector<Case> cases = {
      {"a, b, c", ", ", "\n", "a\nb\nc"},
      {"aaa", "aa", "b", "ba"},        // left to right, no overlap
      {"a.a", "a", "aa", "aa.aa"},     // the replacement holds what is sought
      {"x  y   z", "  ", " ", "x y  z"},  // one pass only
      {"abc", "", "-", "abc"},         // nothing to look for
      {"", "a", "b", ""},
      {"caf\xc3\xa9!", "\xc3\xa9", "e", "cafe!"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::replace_all(c.in, c.from, c.to), c.want) << '"' << c.in << '"';
}
