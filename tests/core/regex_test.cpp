#include "core/regex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/log.h"
#include "support/match_limit.h"

namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

Spans spans(const std::vector<rx::Match>& ms) {
  Spans out;
  for (const auto& m : ms) out.emplace_back(m.begin, m.end);
  return out;
}

TEST(Regex, CompileErrorsAreResults) {
  auto bad = rx::Regex::compile("(unclosed");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(bad.error().empty());
  EXPECT_THROW(rx::Regex::must("a{2,1}"), std::invalid_argument);
  EXPECT_TRUE(rx::Regex::compile("ok").has_value());
}

TEST(Regex, UnicodeClassesAndCaseless) {
  struct Case {
    const char* pattern;
    bool caseless;
    std::string subject;
    bool found;
    std::string whole;
  } cases[] = {
      {R"(^\w+$)", false, "naïve", true, "naïve"},
      {R"(\bcafé\b)", false, "un café noir", true, "café"},
      {R"(\d+)", false, "x ٣٤ y", true, "٣٤"},  // Arabic-Indic digits
      {R"(σας)", true, "ΣΑΣ", true, "ΣΑΣ"},
      {R"(straße)", true, "STRAẞE", true, "STRAẞE"},
      {R"(\bAnn\b)", false, "Joann came", false, ""},
      {R"(\bAnn\b)", false, "with Ann.", true, "Ann"},
      {R"(.)", false, "😀", true, "😀"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto re = rx::Regex::must(c.pattern, c.caseless);
    EXPECT_EQ(re.search(c.subject), c.found);
    auto m = re.find(c.subject);
    ASSERT_EQ(m.has_value(), c.found);
    if (m) {
      EXPECT_EQ(m->group(c.subject, 0), c.whole);
    }
  }
}

TEST(Regex, GroupsAreByteOffsets) {
  auto re = rx::Regex::must(R"((\w+)@(\w+)(?:\.(x))?)");
  std::string s = "été: ann@host";
  auto m = re.find(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->begin, 7u);  // "été: " is 7 bytes
  EXPECT_EQ(s.substr(m->begin, m->end - m->begin), "ann@host");
  ASSERT_EQ(m->groups.size(), 4u);
  EXPECT_EQ(m->group(s, 1), "ann");
  EXPECT_EQ(m->group(s, 2), "host");
  EXPECT_FALSE(m->groups[3].has_value());
  EXPECT_EQ(m->group(s, 3), "");
  EXPECT_EQ(m->group(s, 9), "");
  // find from an offset
  auto again = re.find("a@b c@d", 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->begin, 4u);
  EXPECT_FALSE(re.find("a@b", 4).has_value());
}

// find_at gives what find gives where that match begins at the offset, and
// nothing where the first match begins later: each branch of the pattern
// is held there, the case rule and the groups stay, a lookbehind still
// reads what stands before.
TEST(Regex, FindAtIsFindHeldToItsOffset) {
  struct Case {
    const char* pattern;
    bool caseless;
    std::string subject;
    size_t at;
    std::optional<std::pair<size_t, size_t>> want;  // group 1
  } cases[] = {
      {R"(x(a)|y(b))", false, "zz yb", 3, {{4, 5}}},
      {R"(x(a)|y(b))", false, "zz yb", 2, std::nullopt},  // a later match
      {R"(x(a)|y(b))", false, "xa yb", 0, {{1, 2}}},
      {R"((?i)pass(word))", false, "a PASSWORD", 2, {{6, 10}}},
      {R"(pass(word))", true, "a PASSWORD", 2, {{6, 10}}},
      {R"((?<!\w)(k)ey)", false, "akey key", 1, std::nullopt},
      {R"((?<!\w)(k)ey)", false, "akey key", 5, {{5, 6}}},
      {R"((?&w)(\d)(?(DEFINE)(?<w>ab)))", false, "ab1 ab2", 4, {{6, 7}}},
      {R"((*UCP)(*LIMIT_MATCH=1000)(\w)b)", false, "ab éb", 3, {{3, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + std::string(" on ") + c.subject + " at " + std::to_string(c.at));
    const auto re = rx::Regex::must(c.pattern, c.caseless);
    const auto m = re.find_at(c.subject, c.at);
    ASSERT_EQ(m.has_value(), c.want.has_value());
    if (!m) continue;
    EXPECT_EQ(m->begin, c.at);
    const auto f = re.find(c.subject, c.at);
    ASSERT_TRUE(f);
    EXPECT_EQ(m->end, f->end);
    EXPECT_EQ(m->groups, f->groups);
    std::optional<std::pair<size_t, size_t>> g1 = m->groups[1] ? m->groups[1] : m->groups[2];
    EXPECT_EQ(g1, c.want);
  }
  EXPECT_FALSE(rx::Regex::must("a").find_at("a", 2).has_value());
}

TEST(Regex, FindAllIsLeftmostFirstNonOverlappingAndAdvancesPastEmptyMatches) {
  struct Case {
    const char* pattern;
    std::string subject;
    Spans want;
  } cases[] = {
      {"aa", "aaaaa", {{0, 2}, {2, 4}}},
      {"a*", "baaac", {{0, 0}, {1, 4}, {5, 5}}},
      {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
      // An empty match steps over a whole character, never into it.
      {"", "é😀", {{0, 0}, {2, 2}, {6, 6}}},
      {"x*", "", {{0, 0}}},
      {"a|ab", "ab", {{0, 1}}},
      {R"(\w+)", "naïve café", {{0, 6}, {7, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + std::string(" on ") + c.subject);
    EXPECT_EQ(spans(rx::Regex::must(c.pattern).find_all(c.subject)), c.want);
  }
}

TEST(Regex, ReplaceAll) {
  auto re = rx::Regex::must(R"((\w)(\w*))");
  std::string s = "élan vital";
  std::string out = re.replace_all(s, [&](const rx::Match& m) {
    return std::string(m.group(s, 2)) + std::string(m.group(s, 1));
  });
  EXPECT_EQ(out, "lané italv");
  EXPECT_EQ(rx::Regex::must("x*").replace_all("ab", [](const rx::Match&) { return "-"; }), "-a-b-");
  EXPECT_EQ(rx::Regex::must("z").replace_all("abc", [](const rx::Match&) { return "!"; }), "abc");
}

TEST(Regex, IllFormedSubjectsNeverCrash) {
  auto word = rx::Regex::must(R"(\w+)");
  std::string s = "ab\xFF\xC3 cd\x80";
  EXPECT_EQ(spans(word.find_all(s)), (Spans{{0, 2}, {5, 7}}));
  auto any = rx::Regex::must("");
  // A truncated sequence is stepped over as one unit.
  EXPECT_EQ(spans(any.find_all("\xF0\x9F\x98")), (Spans{{0, 0}, {3, 3}}));
  // A start offset inside a character is read as an ill-formed byte.
  auto inside = rx::Regex::must(R"(\w)").find("\xC3\xA9z", 1);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->begin, 2u);
  auto dot = rx::Regex::must(".");
  EXPECT_FALSE(dot.search("\xFF\xFE"));
}

TEST(Regex, EscapeMatchesTheLiteralOnly) {
  std::string literal = "a.b*(c)?[d]\\e$^|{2}+ é";
  auto re = rx::Regex::must("^" + rx::escape(literal) + "$");
  EXPECT_TRUE(re.search(literal));
  EXPECT_FALSE(re.search("aXb*(c)?[d]\\e$^|{2}+ é"));
  EXPECT_TRUE(rx::Regex::must(rx::escape(std::string("a\0b", 3))).search(std::string("xa\0b", 4)));
}

TEST(Regex, CopiesShareCodeAcrossThreads) {
  auto re = rx::Regex::must(R"(\b(\w+)@(\w+)\b)");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([copy = re, &wrong, t] {
      std::string s = "mail u" + std::to_string(t) + "@h" + std::to_string(t) + " now";
      for (int i = 0; i < 2000; ++i) {
        auto m = copy.find(s);
        if (!m || m->group(s, 1) != "u" + std::to_string(t)) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  rx::Regex moved = std::move(re);
  EXPECT_TRUE(moved.search("a@b"));
}

TEST(Regex, AMatchStoppedAtItsLimitIsNotedByTheWatchNotTakenForAMiss) {
  // Nested alternatives that must backtrack before they fail at the "c".
  auto re = rx::Regex::must("(a|aa)+b");
  const std::string subject = std::string(24, 'a') + "cb";
  {
    rx::LimitWatch clean;
    EXPECT_FALSE(re.search(subject));
    EXPECT_FALSE(clean.stopped()) << "within PCRE2's own limit the search finishes";
  }
  vlog::Capture log;
  rx::LimitWatch outer;
  {
    testsupport::MatchLimit limit;
    rx::LimitWatch inner;
    EXPECT_FALSE(re.find(subject).has_value());
    EXPECT_EQ(inner.stopped(), re.pattern());
    EXPECT_FALSE(outer.stopped()) << "the innermost watch takes the note while it lives";
  }
  EXPECT_EQ(outer.stopped(), re.pattern());
  EXPECT_NE(log.text().find("[regex] matching stopped: "), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("aaaa"), std::string::npos) << "the subject never reaches the log";
  EXPECT_EQ(log.text().find("(a|aa)"), std::string::npos) << "nor the pattern, which may hold a name";
}

}  // namespace

TEST(Regex, WholeWordNeedsABoundaryOnBothSides) {
  struct Case {
    const char* subject;
    const char* word;
    bool caseless;
    bool found;
  } cases[] = {
      {"call Ann today", "Ann", false, true},  {"call Joann today", "Ann", false, false},
      {"Annabel", "Ann", false, false},        {"ann, later", "Ann", true, true},
      {"ann, later", "Ann", false, false},     {"a_ann", "ann", false, false},
      {"(Ann)", "Ann", false, true},           {"Zoë.", "Zoë", false, true},
      {"Zoëy", "Zoë", false, false},           {"anything", "", false, false},
      {"1+1=2 is 1+1", "1+1", false, true},
  };
  for (const auto& c : cases) EXPECT_EQ(rx::has_whole_word(c.subject, c.word, c.caseless), c.found) << c.subject;
}

TEST(Regex, LiteralWordsAreWhatEveryMatchBeginsWithOrHolds) {
  struct Case {
    const char* pattern;
    std::vector<std::string> words;  // empty: the pattern runs on every text
  } cases[] = {
      {R"((?i)(?<![\p{L}])(?:office|Büro)\h+x)", {"büro", "office"}},
      {"o(?:ffice|ficina)", {"office", "oficina"}},
      {R"((?i)\bpin\b|(?-i:PIN))", {"pin"}},
      {R"(\d{4}\h+is\h+(?:your|the))", {"the", "your"}},
      {"colou?r", {"colo"}},
      {"(?:ab)?cd", {"cd"}},
      {"x{0,2}yz", {"yz"}},
      {"ab+c", {"ab"}},
      {"[ab]cd|ef", {"cd", "ef"}},
      {R"(\G(?:()(?>key|Schlüssel)))", {"key", "schlüssel"}},
      {"ΣΊΣΥΦΟΣ", {"σίσυφοσ"}},
      {"a{,2}", {"a{,2}"}},
      // A part no match needs, or one the reading cannot follow.
      {R"((?:a|\d))", {}},
      {R"(\d+)", {}},
      {"(?x) pass word", {}},
      {R"(a\Qb\E)", {}},
      {"(?(DEFINE)(?<w>abc))(?&w)", {}},
      {"(?:)", {}},
      {"(*ACCEPT)abc", {}},
      {"(?(1)ab|cd)", {}},
      {"a**", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rx::literal_words(c.pattern), c.words) << c.pattern;
}

// The gate folds characters as caseless matching compares them: every
// character a cased one matches caselessly folds as it does, or the gate
// would hide a match.
TEST(Regex, TheGatesFoldingAgreesWithCaselessMatching) {
  std::string all;
  std::vector<std::string> chars;
  for (UChar32 c = 0x41; c <= 0x1FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!u_hasBinaryProperty(c, UCHAR_CASED) && !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEMAPPED)) continue;
    std::string s;
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    s.assign(buf, static_cast<size_t>(n));
    chars.push_back(s);
    all += s;
    all += ' ';
  }
  ASSERT_GT(chars.size(), 1000u);
  size_t mismatches = 0;
  for (const std::string& c : chars) {
    const auto re = rx::Regex::must(rx::escape(c), true);
    const auto want = rx::literal_words(rx::escape(c));
    if (want.empty()) continue;  // an escape the reading leaves ungated
    for (const auto& m : re.find_all(all)) {
      const auto got = rx::literal_words(rx::escape(std::string(m.group(all, 0))));
      if (got != want && ++mismatches < 10) ADD_FAILURE() << c << " matches " << m.group(all, 0);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// Under a gate, every pattern finds what it finds without one, on the
// gated text, on a piece of it and on any other text; one whose words the
// gated text lacks finds nothing there without running.
TEST(Regex, AGateNeverHidesAMatch) {
  const std::string text =
      "The PASSWORD is ſecret; KELVIN ist 5 K. Ärger über Öl. ΟΔΥΣΣΕΥΣ έφυγε\xff\xfe mot de passe: x "
      "Büro 9-5, σίσυφος";
  const char* patterns[] = {
      R"((?i)password\h+is)", R"((?i)\bsecret\b)", R"((?i)kelvin\h+ist)", "(?i)k\\.", R"((?i)ärger|öl)",
      R"((?i)οδυσσευσ)",      R"((?i)σίσυφοσ)",    R"((?i)mot\h+de\h+passe:\h*(\S+))", R"((?i)büro\h+\d)",
      R"(\d-\d)",             R"((?i)no\h+such\h+word)", "(?i)ΈΦΥΓΕ", R"((?i)(?:pass|word)+)",
  };
  std::vector<Spans> open, shut, piece;
  const std::string_view part = std::string_view(text).substr(4, 40);
  for (const char* p : patterns) {
    const auto re = rx::Regex::must(p);
    open.push_back(spans(re.find_all(text)));
    piece.push_back(spans(re.find_all(part)));
  }
  {
    const rx::TextGate gate(text);
    for (size_t i = 0; i < std::size(patterns); ++i) {
      const auto re = rx::Regex::must(patterns[i]);
      EXPECT_EQ(spans(re.find_all(text)), open[i]) << patterns[i];
      EXPECT_EQ(spans(re.find_all(part)), piece[i]) << patterns[i];
    }
    // Another text is searched as it is.
    const std::string other = "no such word";
    EXPECT_TRUE(rx::Regex::must(R"((?i)no\h+such\h+word)").search(other));
  }
  EXPECT_TRUE(open[0].size() == 1 && open[1].size() == 1 && open[2].size() == 1 && open[5].size() == 1 && open[6].size() == 1);
  EXPECT_TRUE(open[10].empty());
}

// A long gated text is searched only where a pattern's leading words
// stand, and finds what the matcher finds: words inside other words, after
// a look-behind, across the end of a piece, cased otherwise, in a text
// whose folding keeps every length and in one where it does not ("ſ").
TEST(Regex, ALongTextSearchedWhereItsWordsStandFindsWhatTheMatcherFinds) {
  std::string same, changed;
  for (int i = 0; same.size() < 40 * 1024; ++i)
    same += "Border ORDER " + std::to_string(i) + " Übung invoice#" + std::to_string(i * 7) + " Ärger order: x" +
            std::to_string(i % 10) + " orderly ";
  changed = same + " ſecret order 5";
  const char* patterns[] = {
      R"((?i)order\h*:?\h*(\S+))", R"((?i)(?<![\p{L}])order\b)", R"((?i)(?:invoice|order)#?\d+)",
      R"((?i)ärger\h+order)",      R"((?i)(?:übung|secret)\h+\S+)", R"(ORDER \d)",
  };
  rx::check_gates_for_tests(true);
  const size_t hidden = rx::hidden_by_gates_for_tests(), led = rx::led_searches_for_tests();
  for (const std::string* t : {&same, &changed}) {
    const std::string_view part = std::string_view(*t).substr(1001, 20000);
    std::vector<Spans> open, piece;
    for (const char* p : patterns) {
      const auto re = rx::Regex::must(p);
      open.push_back(spans(re.find_all(*t)));
      piece.push_back(spans(re.find_all(part)));
    }
    const rx::TextGate gate(*t);
    for (size_t i = 0; i < std::size(patterns); ++i) {
      const auto re = rx::Regex::must(patterns[i]);
      EXPECT_EQ(spans(re.find_all(*t)), open[i]) << patterns[i];
      EXPECT_EQ(spans(re.find_all(part)), piece[i]) << patterns[i];
      EXPECT_FALSE(open[i].empty()) << patterns[i];
    }
  }
  EXPECT_EQ(rx::hidden_by_gates_for_tests(), hidden);
  EXPECT_GT(rx::led_searches_for_tests(), led);
  rx::check_gates_for_tests(false);
}

// Words read through an assertion group, a class of a few letters and a
// branch that goes on with no word still lead a search: each pattern is
// tried only where its words stand, and finds what the matcher finds,
// including where a class letter differs or the group's look-behind fails.
TEST(Regex, WordsReadThroughGroupsAndSmallClassesLeadTheSearch) {
  std::string text;
  for (int i = 0; text.size() < 40 * 1024; ++i)
    text += "plain words and numbers " + std::to_string(i) + " go on here; " +
            (i % 7 == 0 ? "número 12 numero 3 xnúmero 4 " : "") + (i % 9 == 0 ? "mail id 7 mail 8 MAIL-ID 9 " : "") +
            (i % 11 == 0 ? "order: 5 xorder 6 " : "");
  const char* patterns[] = {
      R"((?i)(?:(?<![\p{L}])|(?<=x))order\h*:?\h*\d)",
      R"((?i)(?<![\p{L}])n[úu]mero\h+\d+)",
      R"((?i)(?<![\p{L}])ma(?:[\h_-]+number|il)\h+\d)",
      R"(()(?i)(?:número|mail)\h+(\d))",
  };
  rx::check_gates_for_tests(true);
  const size_t hidden = rx::hidden_by_gates_for_tests();
  for (const char* p : patterns) {
    const auto re = rx::Regex::must(p);
    const Spans open = spans(re.find_all(text));
    ASSERT_FALSE(open.empty()) << p;
    const rx::TextGate gate(text);
    const size_t led = rx::led_searches_for_tests();
    EXPECT_EQ(spans(re.find_all(text)), open) << p;
    EXPECT_GT(rx::led_searches_for_tests(), led) << p;
  }
  EXPECT_EQ(rx::hidden_by_gates_for_tests(), hidden);
  rx::check_gates_for_tests(false);
}
