// Keyword search over events and the spelling suggestions.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/db_lock.h"
#include "core/text.h"
#include "events_fixture.h"
#include "storage/events/events.h"
#include "storage/sql.h"
#include "storage/storage_inner.h"

namespace {

using namespace storage_test;

class SearchTest : public EventStore {};

// The rule a phrase search ranks by: the engine's own bm25 (its weights from
// the whole index), then the newest, over the phrase's newest matches by
// storage order only, 10,000 of them, or 40 for each result asked when
// more are asked. An older match past that window is never listed, however
// well it scores: the window keeps a search of a common word at a million
// events to a few milliseconds.
std::vector<int64_t> engine_order(const storage::Storage& s, std::string_view query,
                                  std::optional<std::pair<int64_t, int64_t>> period, int64_t limit) {
  std::string phrase = "\"";
  for (char c : query) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
  phrase += "\"*";
  const std::string within = period ? "AND e.ts_utc >= ?3 AND e.ts_utc < ?4 " : "";
  auto guard = db_lock::lock(s.db());
  auto st = storage::sql::prepare(
      guard.conn(), "SELECT e.id FROM events_fts JOIN events e ON e.id = events_fts.rowid "
                    "WHERE events_fts MATCH ?1 " + within +
                        "AND e.id IN (SELECT e.id FROM events_fts JOIN events e ON e.id = events_fts.rowid "
                        "WHERE events_fts MATCH ?1 " + within + "ORDER BY e.id DESC LIMIT ?5) "
                        "ORDER BY bm25(events_fts), e.ts_utc DESC LIMIT ?2");
  EXPECT_TRUE(st);
  std::vector<int64_t> out;
  if (!st) return out;
  st->bind(1, phrase);
  st->bind(2, limit);
  if (period) {
    st->bind(3, period->first);
    st->bind(4, period->second);
  }
  st->bind(5, std::max<int64_t>(10'000, 40 * std::clamp<int64_t>(limit, 1, 500)));
  while (st->step() == SQLITE_ROW) out.push_back(st->int64(0));
  return out;
}

TEST_F(SearchTest, PhrasePrefixOverTextTitleAndApplication) {
  int64_t loops = add_at(kT0, "Notes", "we keep open loops here");
  add_at(kT0 + 1, "Notes", "loops open in the other order");
  int64_t titled = add_at(kT0 + 2, "Mail", "nothing", std::string_view("Quarterly budget"));
  int64_t app = add_at(kT0 + 3, "Figmaster", "a drawing");
  auto ids = [](const std::vector<storage::Event>& v) {
    std::vector<int64_t> out;
    for (const auto& e : v) out.push_back(e.id);
    return out;
  };
  EXPECT_EQ(ids(storage::search_events(s, "open lo", 10)), (std::vector<int64_t>{loops}));
  EXPECT_EQ(ids(storage::search_events(s, "budget", 10)), (std::vector<int64_t>{titled}));
  EXPECT_EQ(ids(storage::search_events(s, "figmaster", 10)), (std::vector<int64_t>{app}));
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "open"), 2);
  // Diacritics and case do not matter.
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "ÓPEN"), 2);
}

TEST_F(SearchTest, QuotesAndPunctuationNeverBreakTheQuery) {
  add_at(kT0, "Notes", "he said \"hello\" loudly");
  struct Case {
    const char* query;
    int64_t count;
  };
  const Case cases[] = {{"said \"hello", 1}, {"\"", 0}, {"...", 0}, {"   ", 0}, {"\"\"\"", 0}, {"*", 0},
                        {"NEAR(", 0},        {"a OR b", 0}, {"hello\" OR \"x", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(storage::count_matching_events_for_tests(s, c.query), c.count) << c.query;
    EXPECT_EQ(static_cast<int64_t>(storage::search_events(s, c.query, 10).size()), c.count) << c.query;
    EXPECT_EQ(static_cast<int64_t>(storage::search_events_between(s, c.query, 0, kT0 + 1, 10).size()), c.count) << c.query;
    EXPECT_EQ(storage::count_matching_events_between_for_tests(s, c.query, 0, kT0 + 1), c.count) << c.query;
  }
}

TEST_F(SearchTest, LimitsAreClampedAndRangesIncludeFromOnly) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT 1000 + i, 'A', 'ax', 'common word ' || i, 'h' || i, 1 FROM n");
  struct Case {
    int64_t limit;
    size_t n;
  };
  for (auto c : {Case{0, 1}, Case{-5, 1}, Case{7, 7}, Case{1000, 500}}) {
    EXPECT_EQ(storage::search_events(s, "common", c.limit).size(), c.n) << c.limit;
    EXPECT_EQ(storage::search_events_between(s, "common", 0, 10'000, c.limit).size(), c.n) << c.limit;
  }
  EXPECT_EQ(storage::count_matching_events_between_for_tests(s, "common", 1000, 1010), 10);
  auto in_range = storage::search_events_between(s, "common", 1000, 1002, 10);
  ASSERT_EQ(in_range.size(), 2u);
  // Equal scores: newest first.
  EXPECT_EQ(in_range[0].ts_utc, 1001);
}

TEST_F(SearchTest, CorrectionPrefersSmallDistanceThenMoreEvents) {
  for (int i = 0; i < 40; ++i) add_at(kT0 + i, "A", fmt::format("meetinx {}", i));
  for (int i = 0; i < 90; ++i) add_at(kT0 + 100 + i, "A", fmt::format("meetinz n{}", i));
  add_at(kT0 + 500, "A", "cat meeting");
  // meeting itself is excluded; both meetinx and meetinz are at distance 1
  // from "meetinq", and meetinz is held by more events.
  EXPECT_EQ(storage::suggest_correction(s, "Meetinq"), "meetinz");
  EXPECT_EQ(storage::suggest_correction(s, "ct"), std::nullopt);
  // Three letters allow distance 1 only: "cat" -> "cut" yes, "xyz" no.
  EXPECT_EQ(storage::suggest_correction(s, "cut"), "cat");
  EXPECT_EQ(storage::suggest_correction(s, "xyz"), std::nullopt);
  EXPECT_EQ(storage::edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(storage::edit_distance("é", "e"), 1u);
}

TEST_F(SearchTest, WordSplitTriesShortLeftPartsFirst) {
  add_at(kT0, "A", "open loops ope nloops");
  EXPECT_EQ(storage::suggest_word_split(s, "openloops"), "ope nloops");
  add_at(kT0 + 1, "A", "abc def");
  EXPECT_EQ(storage::suggest_word_split(s, "abcdef"), "abc def");
  EXPECT_EQ(storage::suggest_word_split(s, "abcde"), std::nullopt);
  EXPECT_EQ(storage::suggest_word_split(s, "zzzzzzzz"), std::nullopt);
  // Letters beyond ASCII split between characters, never inside one.
  add_at(kT0 + 2, "A", "привет миров");
  EXPECT_EQ(storage::suggest_word_split(s, "Приветмиров"), "привет миров");
  // Past the longest word tried, neither a split nor a correction is
  // looked for, however well one would fit.
  const std::string left(40, 'q'), right(30, 'r');
  add_at(kT0 + 3, "A", left + " " + right + " " + left + right + "x");
  EXPECT_EQ(storage::suggest_word_split(s, left + right), std::nullopt);
  EXPECT_EQ(storage::suggest_correction(s, left + right), std::nullopt);
  EXPECT_EQ(storage::suggest_word_split(s, std::string(1'000'000, 'q')), std::nullopt);
}

// A write made between searches, and what it is.
struct WriteStep {
  const char* what;
  std::function<void()> write;
};

// The search ranks by its own replay of the engine's bm25 over the newest
// matches (engine_order). On a corpus of texts of many lengths, repeated
// words, words in every text, in some and in one, equal times and a title
// and an application name among the matches, it lists exactly what that
// rule lists, in the same order, and counts every match as the engine
// does.
TEST_F(SearchTest, RankingIsTheEnginesBm25OverTheNewestMatches) {
  const char* words[] = {"alpha", "beta", "gamma", "delta", "omega", "alphabet", "betamax", "rare"};
  for (int i = 0; i < 400; ++i) {
    std::string text = "every";
    for (int k = 0; k < 3 + (i * 7) % 23; ++k) text += std::string(" ") + words[(i * 31 + k * k) % 7];
    if (i % 13 == 0) text += " rare rare";
    if (i % 5 == 0) text += " alpha alpha alpha";
    if (i % 37 == 3) text += " sparse";  // rows far apart: their lengths are looked up one by one
    text += fmt::format(" n{}", i);  // each text its own digest
    // Times repeat, so bm25 ties are broken by time and then by order.
    add_at(kT0 + (i % 40) * 1000, i % 9 ? "Notes" : "Alphamail", text,
           i % 11 ? std::nullopt : std::optional<std::string_view>("Gamma review"));
  }
  auto engine = [&](std::string_view query, std::optional<std::pair<int64_t, int64_t>> period, int64_t limit) {
    return engine_order(s, query, period, limit);
  };
  struct Case {
    const char* query;
    int64_t limit;
  };
  const Case cases[] = {{"every", 50}, {"every", 3},  {"alpha", 50}, {"alpha", 7},     {"alph", 50},
                        {"rare", 50},  {"rare", 500}, {"beta", 1},   {"gamma", 20},    {"alpha gamma", 50},
                        {"every beta", 10}, {"omega", 500}, {"sparse", 50}, {"nothing", 50},
                        // Words no event holds, or holds only in longer words or in another order.
                        {"ALPHA", 50}, {"alph gamma", 50}, {"gamma alph", 50}, {"alphabets", 50}, {"zzz", 50},
                        {"a", 50}};
  const std::optional<std::pair<int64_t, int64_t>> periods[] = {std::nullopt, std::pair{kT0 + 5000, kT0 + 9000}};
  for (const auto& c : cases)
    for (const auto& period : periods) {
      const auto found = storage::search_term(s, c.query, period, c.limit);
      std::vector<int64_t> ids;
      for (const auto& e : found.events) ids.push_back(e.id);
      const std::string where = std::string(c.query) + " limit " + std::to_string(c.limit) + (period ? " in period" : "");
      EXPECT_EQ(ids, engine(c.query, period, c.limit)) << where;
      EXPECT_EQ(found.count, period ? storage::count_matching_events_between_for_tests(s, c.query, period->first, period->second)
                                    : storage::count_matching_events_for_tests(s, c.query))
          << where;
    }
}

// A phrase in thousands of events keeps its matches between searches. Each
// kind of write that follows (new events, a few or many; times changed;
// events deleted; a text changed; an event stored under an id below the
// highest) leaves the search listing exactly what the engine's bm25 over the
// newest matches lists, and counting what the engine counts.
TEST_F(SearchTest, KeptMatchesFollowEveryWrite) {
  auto text = [](int i) {
    std::string t = fmt::format("every word {} n{}", i % 3 ? "common" : "plain", i);
    for (int k = 0; k < i % 7; ++k) t += " common";
    for (int k = 0; k < i % 5; ++k) t += " filler";
    // Other words "comm" begins: the events written since a search are
    // read word by word, and count as the prefix's matches do.
    if (i % 4 == 1) t += " commute";
    if (i % 10 == 3) t += " commons commons";
    return t;
  };
  int next = 0;
  auto add_some = [&](int n) {
    for (int i = 0; i < n; ++i, ++next) add_at(kT0 + (next % 50) * 1000, "Notes", text(next));
  };
  add_some(2400);
  struct Query {
    const char* query;
    int64_t limit;
    bool period;
  };
  const Query queries[] = {{"common", 20}, {"common", 500}, {"comm", 7}, {"every word", 50}, {"common", 30, true}};
  const std::pair<int64_t, int64_t> in_period{kT0 + 10'000, kT0 + 20'000};
  const WriteStep steps[] = {
      {"first search", [] {}},
      {"nothing written", [] {}},
      {"a few new events, short ones among them", [&] {
         add_some(5);
         add_at(kT0 + 49'000, "Notes", "common common");
       }},
      {"many new events", [&] { add_some(150); }},
      {"times changed", [&] { exec("UPDATE events SET ts_utc = ts_utc + 60000 WHERE id % 11 = 0"); }},
      {"events deleted",
       [&] { exec("DELETE FROM events WHERE id % 13 = 5 AND id < 1000 OR id > (SELECT max(id) - 10 FROM events)"); }},
      {"a text changed", [&] { exec("UPDATE events SET content = 'common common common' WHERE id = 77"); }},
      {"an id below the highest", [&] {
         exec(fmt::format("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) "
                          "VALUES (5, {}, 'Notes', 'ax', 'common', 'again', 6)",
                          kT0 + 49'000));
       }},
  };
  for (const auto& step : steps) {
    step.write();
    for (const auto& q : queries) {
      const auto period = q.period ? std::optional(in_period) : std::nullopt;
      const auto found = storage::search_term(s, q.query, period, q.limit);
      std::vector<int64_t> ids;
      for (const auto& e : found.events) ids.push_back(e.id);
      const std::string where = fmt::format("{}: {} limit {}{}", step.what, q.query, q.limit, q.period ? " in period" : "");
      EXPECT_EQ(ids, engine_order(s, q.query, period, q.limit)) << where;
      EXPECT_EQ(found.count, period ? storage::count_matching_events_between_for_tests(s, q.query, period->first, period->second)
                                    : storage::count_matching_events_for_tests(s, q.query))
          << where;
    }
  }
}

// A word in a few dozen events is ranked by its rows' lengths, which a
// search keeps for the next. Each write that changes a length (a text made
// shorter or longer; the highest event deleted and another stored under
// its id) ranks by the new length, as do events added since.
TEST_F(SearchTest, KeptLengthsFollowEveryWrite) {
  std::vector<int64_t> zeta;
  for (int i = 0; i < 40; ++i) {
    std::string text = "zeta";
    for (int k = 0; k < (i * 17) % 40; ++k) text += " filler";
    zeta.push_back(add_at(kT0 + (i % 8) * 1000, "Notes", fmt::format("{} n{}", text, i)));
    // Other events between: the rows' lengths are looked up one by one.
    for (int k = 0; k < 20; ++k) add_at(kT0, "Notes", fmt::format("other n{}-{}", i, k));
  }
  const int64_t last = add_at(kT0, "Notes", "zeta filler filler filler filler filler filler filler filler");
  const std::pair<int64_t, int64_t> period{kT0 + 2000, kT0 + 6000};
  const WriteStep steps[] = {
      {"first search", [] {}},
      {"nothing written", [] {}},
      {"a long text made short", [&] { exec(fmt::format("UPDATE events SET content = 'zeta' WHERE id = {}", zeta[2])); }},
      {"a short text made long",
       [&] { exec(fmt::format("UPDATE events SET content = 'zeta' || printf('%.*c', 400, ' ') || "
                              "replace(printf('%.*c', 60, 'x'), 'x', ' filler') WHERE id = {}", zeta[0])); }},
      {"the highest deleted and another stored under its id", [&] {
         exec(fmt::format("DELETE FROM events WHERE id = {}", last));
         exec(fmt::format("INSERT INTO events (id, ts_utc, app_name, source_type, content, content_hash, char_count) "
                          "VALUES ({}, {}, 'Notes', 'ax', 'zeta', 'again', 4)",
                          last, kT0 + 3000));
       }},
      {"new events", [&] {
         add_at(kT0 + 4000, "Notes", "zeta zeta");
         add_at(kT0 + 5000, "Notes", "zeta filler zeta");
       }},
  };
  for (const auto& step : steps) {
    step.write();
    for (const auto& p : {std::optional<std::pair<int64_t, int64_t>>{}, std::optional(period)})
      for (int64_t limit : {3, 50}) {
        const auto found = storage::search_term(s, "zeta", p, limit);
        std::vector<int64_t> ids;
        for (const auto& e : found.events) ids.push_back(e.id);
        EXPECT_EQ(ids, engine_order(s, "zeta", p, limit)) << step.what << (p ? " in period" : "") << " limit " << limit;
      }
  }
}

TEST_F(SearchTest, CorrectionReadsTheWholeVocabularyInOrder) {
  // Thousands of terms before the two candidates: both are at distance 1
  // and in one event each, so the first in the vocabulary's order wins.
  std::string filler;
  for (int i = 0; i < 2500; ++i) filler += fmt::format(" aa{:04d}", i);
  add_at(kT0, "A", filler);
  add_at(kT0 + 1, "A", "zebre");
  add_at(kT0 + 2, "A", "zebra");
  EXPECT_EQ(storage::suggest_correction(s, "zebrx"), "zebra");
}

// The correction walks only the part of the word counts that can hold a
// near term. Over a vocabulary of several thousand terms (accented,
// non-Latin, long and short ones among them) it picks what a reading of
// every row of the index's own vocabulary picks, for words of each length
// band, typed in capitals, with a near term first or last in the table, or
// none.
TEST_F(SearchTest, CorrectionPicksWhatTheWholeVocabularyGives) {
  const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "pe", "da", "zu", "é", "ß", "жи"};
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    for (int n = i + 14; n > 0; n /= 14) w += syllables[n % 14];
    text += w + " ";
    if (i % 400 == 399) {
      // Several events, so some terms are held by more events than others.
      for (int k = 0; k <= i / 400; ++k) add_at(kT0 + i * 10 + k, "A", text + fmt::format("n{}x{}", i, k));
      text.clear();
    }
  }
  add_at(kT0 + 90'000, "A", "aab zzzy straße ǆemal Ärger");
  auto whole = [&](std::string_view word) -> std::optional<std::string> {
    const std::string lower = text::to_lower(word);
    const size_t n = text::char_count(lower);
    if (n < 3) return std::nullopt;
    const size_t d = n <= 4 ? 1 : 2;
    std::optional<std::string> best;
    size_t best_distance = 0;
    int64_t best_doc = 0;
    auto guard = db_lock::lock(s.db());
    auto st = storage::sql::prepare(guard.conn(), "SELECT term, doc FROM events_fts_vocab");
    EXPECT_TRUE(st);
    while (st && st->step() == SQLITE_ROW) {
      const std::string term = *st->text(0);
      const int64_t doc = st->int64(1);
      const size_t chars = text::char_count(term);
      if (chars + d < n || chars > n + d || term == lower) continue;
      const size_t dist = storage::edit_distance(lower, text::to_lower(term));
      if (dist < 1 || dist > d) continue;
      if (!best || dist < best_distance || (dist == best_distance && doc > best_doc)) {
        best = term;
        best_distance = dist;
        best_doc = doc;
      }
    }
    return best;
  };
  const char* words[] = {"kalx", "LOMI", "kaloq", "mineruq", "zuzuzuzux", "sae", "aac", "zzzz", "strase",
                         "STRASSE", "ǅema", "arger", "kaé", "жижик", "qqqqq", "xyz", "peda", "tivopeq"};
  size_t found = 0;
  for (const char* w : words) {
    const auto picked = storage::suggest_correction(s, w);
    EXPECT_EQ(picked, whole(w)) << w;
    found += picked.has_value();
  }
  EXPECT_GE(found, std::size(words) / 2);  // most of the table has a near term
}

// Counts and suggestions read through connections of their own: they run
// to the end while another thread holds the database lock, and see what was
// written just before.
TEST_F(SearchTest, CountsAndSuggestionsDoNotWaitForTheLock) {
  add_at(kT0, "A", "a quokka on the lawn");
  auto guard = db_lock::lock(s.db());
  int64_t count = 0;
  std::optional<std::string> near, split;
  std::thread reader([&] {
    count = storage::count_matching_events_for_tests(s, "quokka");
    near = storage::suggest_correction(s, "quokkx");
    split = storage::suggest_word_split(s, "quokkalawn");
  });
  reader.join();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(near, "quokka");
  EXPECT_EQ(split, "quokka lawn");
}

// A word in most events gives a tie of thousands at one score. The few rows
// that score better still come first even when they are the oldest, and
// within the tie the newest follow.
TEST_F(SearchTest, RowsThatScoreBetterComeBeforeAHugeTie) {
  for (int i = 0; i < 3; ++i) add_at(kT0 + i, "Notes", fmt::format("kiwi kiwi pear plum n{}", i));
  for (int i = 0; i < 700; ++i) add_at(kT0 + 1000 + i * 10, "Notes", fmt::format("kiwi pear plum fig n{}", i));
  for (int64_t limit : {2, 10, 40}) {
    const auto found = storage::search_term(s, "kiwi", std::nullopt, limit);
    std::vector<int64_t> ids;
    for (const auto& e : found.events) ids.push_back(e.id);
    EXPECT_EQ(ids, engine_order(s, "kiwi", std::nullopt, limit)) << "limit " << limit;
    EXPECT_EQ(found.count, 703);
  }
}

}  // namespace

namespace {

// Past its window a word is ranked among its newest matches only, and still
// counted in full: the oldest rows, though they score best, are left out,
// with or without a period, and the kept matches follow new events.
TEST_F(SearchTest, AWordInMoreEventsThanTheWindowIsRankedAmongItsNewest) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10399) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT 1000 + i, 'A', 'ax', CASE WHEN i < 300 THEN 'common common' ELSE 'common word and more ' || i END, "
       "'h' || i, 1 FROM n");
  const std::pair<int64_t, int64_t> period{1000, 1000 + 10'400};
  auto check = [&](const char* when, int64_t total) {
    for (const auto& within : {std::optional<std::pair<int64_t, int64_t>>{}, std::optional(period)}) {
      const auto found = storage::search_term(s, "common", within, 10);
      std::vector<int64_t> ids;
      for (const auto& e : found.events) ids.push_back(e.id);
      // The new event is after the period.
      const int64_t counted = within ? 10'400 : total;
      EXPECT_EQ(found.count, counted) << when;
      EXPECT_EQ(ids, engine_order(s, "common", within, 10)) << when;
      ASSERT_FALSE(ids.empty()) << when;
      EXPECT_GT(*std::min_element(ids.begin(), ids.end()), counted - 10'000) << when;
    }
  };
  check("first search", 10'400);
  check("kept", 10'400);
  // Asking for 300 widens the window to 12,000, past every match: the
  // oldest rows, the best, are the results.
  const auto wide = storage::search_term(s, "common", std::nullopt, 300);
  std::vector<int64_t> wide_ids;
  for (const auto& e : wide.events) {
    wide_ids.push_back(e.id);
    EXPECT_EQ(e.content, "common common") << e.id;
  }
  EXPECT_EQ(wide_ids.size(), 300u);
  EXPECT_EQ(wide_ids, engine_order(s, "common", std::nullopt, 300));
  exec("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "VALUES (50000, 'A', 'ax', 'common common', 'new', 1)");
  check("after a new event", 10'401);
}

}  // namespace

namespace {

// Past its window a one-word phrase is counted from the word counts kept
// beside the index: exactly when one word begins so, as the union of
// words that fall into events independently when several do, and by
// reading every match when too many words begin so or when events were
// written without the counts following. The hits stay the engine's own.
TEST_F(SearchTest, AWordPastTheWindowIsCountedFromTheWordCounts) {
  // 18,000 events: "solo" in each, "pair" in every second, "pairs" in every
  // third (12,000 hold one of them), and one of 4,097 words "many…".
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 17999) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT 1000 + i, 'A', 'ax', 'solo' || CASE WHEN i % 2 = 0 THEN ' pair' ELSE '' END || "
       "CASE WHEN i % 3 = 0 THEN ' pairs' ELSE '' END || ' many' || (i % 4097) || ' filler' || i, 'h' || i, 1 FROM n");
  auto check = [&](const char* when, const char* query, int64_t count) {
    const auto found = storage::search_term(s, query, std::nullopt, 10);
    std::vector<int64_t> ids;
    for (const auto& e : found.events) ids.push_back(e.id);
    EXPECT_EQ(found.count, count) << when << ": " << query;
    EXPECT_EQ(ids, engine_order(s, query, std::nullopt, 10)) << when << ": " << query;
  };
  const struct {
    const char* query;
    int64_t count;
  } cases[] = {{"solo", 18'000}, {"pair", 12'000}, {"many", 18'000}, {"Pair", 12'000}};
  for (const char* when : {"first search", "kept"})
    for (const auto& c : cases) check(when, c.query, c.count);
  EXPECT_EQ(storage::count_matching_events_for_tests(s, "pair"), 12'000);

  // Another tool writes an event the counts do not follow: the count is
  // the index's own.
  exec("DROP TRIGGER temp.event_terms_count_ai");
  exec("INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "VALUES (50000, 'A', 'ax', 'pair', 'outside', 1)");
  check("after a write from outside", "pair", 12'001);
  check("after a write from outside", "solo", 18'000);
}

}  // namespace

namespace {

// A quiet program lets its idle readers' cached pages go; the searches
// after read what they read before.
TEST_F(SearchTest, IdleReadersLetTheirPagesGoAndSearchOnAsBefore) {
  for (int i = 0; i < 400; ++i)
    add_at(kT0 + i, "Notes", fmt::format("open loops item {} with the budget review and other words", i));
  auto ids = [&] {
    std::vector<int64_t> out;
    for (const auto& e : storage::search_events(s, "budget", 50)) out.push_back(e.id);
    return out;
  };
  const auto before = ids();
  ASSERT_EQ(before.size(), 50u);
  EXPECT_GT(storage::release_idle_reader_memory(), 0);
  EXPECT_EQ(storage::release_idle_reader_memory(), 0);  // nothing left to let go
  EXPECT_EQ(ids(), before);
}

// The quiet program's trim runs on a thread of its own, and may come while
// another store opens its readers: it never walks a list still being added
// to, and the new store searches as it should.
TEST_F(SearchTest, ATrimWhileAStoreOpensLeavesItsReadersWhole) {
  add("Notes", "the budget review");
  std::atomic<bool> stop{false};
  std::thread trims([&] {
    while (!stop.load()) (void)storage::release_idle_reader_memory();
  });
  for (int i = 0; i < 8; ++i) {
    TempDir other;
    auto store = storage::Storage::open_at(other / "vellory.db", test_key());
    EXPECT_TRUE(storage::search_events(store, "budget", 5).empty());
    EXPECT_EQ(storage::search_events(s, "budget", 5).size(), 1u);
  }
  stop = true;
  trims.join();
}

}  // namespace

namespace {

// Within a period, a phrase in few events has its matches' times looked up
// by id, and a common one (or any in a small period) reads the period's
// every time: both list exactly what the engine's bm25 over the period's
// newest matches lists, and count what the engine counts. Ids run out of
// time order and every time is held by two events (ties broken by time,
// then order), and the periods start and end on events' times.
TEST_F(SearchTest, APeriodsSearchListsTheSameWhetherItLooksUpItsMatchesOrReadsThePeriod) {
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2999) "
       "INSERT INTO events (ts_utc, app_name, source_type, content, content_hash, char_count) "
       "SELECT 1000 + (i * 1237) % 1500, 'A', 'ax', 'common' "
       "|| CASE WHEN i % 3 = 0 THEN ' mid' ELSE '' END "
       "|| CASE WHEN i % 100 = 3 THEN ' few' ELSE '' END || CASE WHEN i % 400 = 3 THEN ' few few' ELSE '' END "
       "|| CASE WHEN i % 300 = 7 THEN ' rare' ELSE '' END || substr(' pad pad pad pad', 1, 4 * (i % 5)) "
       "|| ' n' || i, 'h' || i, 1 FROM n");
  // 3,000 events at times 1000-2499; "rare" in 10 (at 1259-2459), "few" in
  // 30 (at 1011-2411), "mid" in 1,000, "common" in all. "rare" and "few"
  // are looked up by id in periods of 2,000 events or more.
  const std::pair<int64_t, int64_t> periods[] = {
      {1000, 2500},  // every event
      {1000, 2499},  // all but the last time's two
      {1011, 2411},  // from the first of "few" to just before its last
      {1259, 2459},  // the same for "rare"
      {2459, 2460},  // only the last two of "rare"
      {1500, 2500},  // the later half
      {1200, 1700},  // a third: "few" reads the period
      {1000, 1001},  // the first time's two events only
      {2499, 2500},  // the last time's two
      {0, 1000},     // before every event
      {2500, 9999},  // after every event
  };
  const char* queries[] = {"rare", "few", "mid", "common", "few few", "n7", "absent"};
  for (const auto& period : periods)
    for (const char* query : queries)
      for (int64_t limit : {3, 50}) {
        const auto found = storage::search_term(s, query, period, limit);
        std::vector<int64_t> ids;
        for (const auto& e : found.events) ids.push_back(e.id);
        const std::string where =
            fmt::format("{} in [{}, {}) limit {}", query, period.first, period.second, limit);
        EXPECT_EQ(ids, engine_order(s, query, period, limit)) << where;
        EXPECT_EQ(found.count, storage::count_matching_events_between_for_tests(s, query, period.first, period.second))
            << where;
      }
}

}  // namespace
