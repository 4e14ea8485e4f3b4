// The pure rules of the memory search: question shapes, query terms,
// scaling and fusing scores, excerpts (with lower-casing that changes byte
// lengths), reciprocal rank fusion, conversation digests and context lines.
#include <stdlib.h>
#include <time.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/text.h"
#include "memory/memory_search.h"
#include "memory/retrieval.h"

namespace {

using memory_search::MemoryHit;
using memory_search::QueryKind;

TEST(SearchRules, QuestionKinds) {
  struct Case {
    const char* question;
    QueryKind kind;
  } cases[] = {
      {"When did I send the deck?", QueryKind::Episodic},
      {"Tell me about the launch plan", QueryKind::Semantic},
      {"Invoice sent already?", QueryKind::Episodic},  // an episodic word anywhere
      {"Notes on pricing", QueryKind::Balanced},
      {"Whenever you can", QueryKind::Balanced},  // "whenever" is not "when"
      {"Who's there?", QueryKind::Semantic},      // the apostrophe stays in the word
      {"whos the new designer", QueryKind::Semantic},
      {"kya hua kal meeting mein", QueryKind::Episodic},
      {"What   did  Dana say", QueryKind::Episodic},  // words joined by single spaces
      {"what is, honestly, the plan", QueryKind::Semantic},
      {"the plan, what is it", QueryKind::Balanced},  // only the start is tested
      {"", QueryKind::Balanced},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_search::classify_question(c.question), c.kind) << c.question;
  EXPECT_EQ(memory_search::kind_name(QueryKind::Episodic), "Episodic");
}

TEST(SearchRules, QueryTerms) {
  struct Case {
    const char* text;
    std::vector<std::string> terms;
  } cases[] = {
      {"AI and the EU", {"ai", "eu"}},
      {"an ox", {"an ox"}},  // nothing kept: the whole text
      {"Who is the new designer?", {"new", "designer"}},
      {"heyyyy HEYY", {"heyy"}},
      {"Q3 OKRs", {"q3", "okrs"}},
      {"  ", {}},
      {"Budget, budget; BUDGET!", {"budget"}},
      {"a b c", {"a b c"}},
      {"Straße review", {"straße", "review"}},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_search::query_terms(c.text), c.terms) << c.text;
  EXPECT_EQ(memory_search::query_terms(std::string(1'000'000, 'a')), std::vector<std::string>{std::string(2000, 'a')})
      << "a word that keeps no term is searched for its first characters";
  EXPECT_EQ(memory_search::collapse_repeats("soooo"), "soo");
  EXPECT_EQ(memory_search::collapse_repeats("aaabbbab"), "aabbab");
  EXPECT_EQ(memory_search::collapse_repeats("ééé!!!"), "éé!!");
}

TEST(SearchRules, NormaliseAndFuse) {
  using V = std::vector<double>;
  EXPECT_EQ(memory_search::min_max_normalise({3.0}), V{1.0});
  EXPECT_EQ(memory_search::min_max_normalise({0.0, 0.0}), (V{0.0, 0.0}));
  EXPECT_EQ(memory_search::min_max_normalise({1.0, 2.0, 3.0}), (V{0.0, 0.5, 1.0}));
  EXPECT_EQ(memory_search::min_max_normalise({-2.0, -2.0}), (V{0.0, 0.0}));
  EXPECT_TRUE(memory_search::min_max_normalise({}).empty());
  auto with_nan = memory_search::min_max_normalise({std::nan(""), 1.0, 3.0});
  EXPECT_TRUE(std::isnan(with_nan[0]));
  EXPECT_EQ(with_nan[1], 0.0);
  EXPECT_EQ(with_nan[2], 1.0);

  const retrieval::Scores weights{0.25, 2.0, 4.0};
  struct Case {
    std::vector<retrieval::Scores> candidates;
    V fused;
  } cases[] = {
      // Best on all three columns.
      {{{1.0, 0.9, 2.0}, {0.5, 0.0, 0.5}, {0.0, 0.3, 1.0}}, {6.25, 0.125, 2.0 * (0.3 / 0.9) + 4.0 * (0.5 / 1.5)}},
      // The best keyword score without a vector match: 4.0 plus its recency share.
      {{{1.0, 0.9, 1.0}, {0.5, 0.0, 2.0}, {0.0, 0.4, 0.0}}, {4.25, 4.125, 2.0 * (0.4 / 0.9)}},
      // One candidate: every positive column counts fully.
      {{{0.2, 0.0, 1.5}}, {4.25}},
  };
  for (const auto& c : cases) {
    auto fused = retrieval::fuse_scores(c.candidates, weights);
    ASSERT_EQ(fused.size(), c.fused.size());
    for (size_t i = 0; i < fused.size(); ++i) EXPECT_NEAR(fused[i], c.fused[i], 1e-12) << i;
  }
}

TEST(SearchRules, Excerpts) {
  const std::string text = "The quarterly budget review is on Friday";
  const std::string dotted_i = "\u0130";  // two bytes, three once lower-cased
  std::string many_i;
  for (int i = 0; i < 10; ++i) many_i += dotted_i;
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    size_t limit;
    std::string excerpt;
  } cases[] = {
      {text, {"budget"}, 20, "rly budget review is"},
      {text, {"friday", "budget"}, 20, "rly budget review is"},  // the earlier place wins
      {text, {"nowhere"}, 20, "The quarterly budget"},
      {text, {}, 20, "The quarterly budget"},
      {"The quarterly Budget review", {"budget"}, 12, "y Budget rev"},
      {text, {"budget"}, 100, text},
      {"short", {"short"}, 20, "short"},
      // Lower-casing lengthens "İ": the place is carried back to the text, so
      // the term stays inside the window.
      {dotted_i + dotted_i + " budget", {"budget"}, 7, " budget"},
      {many_i + " budget review", {"budget"}, 10, dotted_i + " budget r"},
      // The start backs up to the beginning of a character.
      {"ééééé budget", {"budget"}, 10, "é budget"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retrieval::excerpt_around_terms(c.text, c.terms, c.limit), c.excerpt) << c.text << " / " << c.limit;
}

MemoryHit event_hit(int64_t id, std::string content = "") {
  storage::Event e;
  e.id = id;
  e.content = std::move(content);
  return MemoryHit{e};
}

MemoryHit summary_hit(int64_t id) { return MemoryHit{MemoryHit::Summary{id, {"day", "Slack", "text", 0, 0}}}; }

std::vector<std::string> keys(const std::vector<MemoryHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.key());
  return out;
}

TEST(SearchRules, ReciprocalRankFusion) {
  // A summary found through two of its questions collects two shares and is
  // listed once, ahead of the best event.
  std::vector<MemoryHit> events{event_hit(1), event_hit(2)};
  std::vector<MemoryHit> summaries{summary_hit(7), summary_hit(7)};
  auto fused = memory_search::rrf({{&events, 1.0}, {&summaries, 1.0}});
  EXPECT_EQ(keys(fused), (std::vector<std::string>{"summary:7", "event:1", "event:2"}));

  // Equal scores keep the order of first sight; weights decide otherwise.
  std::vector<MemoryHit> people{MemoryHit{MemoryHit::Person{"p1", "Ann"}}};
  std::vector<MemoryHit> one_event{event_hit(3)};
  EXPECT_EQ(keys(memory_search::rrf({{&one_event, 1.0}, {&people, 1.0}})),
            (std::vector<std::string>{"event:3", "person:p1"}));
  EXPECT_EQ(keys(memory_search::rrf({{&one_event, 0.6}, {&people, 1.5}})),
            (std::vector<std::string>{"person:p1", "event:3"}));

  // The hit kept for a key is the one met first.
  std::vector<MemoryHit> again{event_hit(3, "second copy")};
  std::vector<MemoryHit> first{event_hit(3, "first copy")};
  auto kept = memory_search::rrf({{&first, 1.0}, {&again, 1.0}});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::get<MemoryHit::Event>(kept[0].value).content, "first copy");

  storage::NoteHit note{"gcal", "c|e1", "Standup", "", {}, 0};
  EXPECT_EQ(MemoryHit{note}.key(), "gcal:c|e1");
  EXPECT_EQ((MemoryHit{MemoryHit::Conversation{"c9", "Slack", "Design", ""}}.key()), "conv:c9");
}

TEST(SearchRules, DigestTail) {
  const std::string short_digest = "(3 Mar)\nAnn: hi";
  EXPECT_EQ(memory_search::digest_tail(short_digest), short_digest);

  std::string body;
  for (int i = 0; i < 60; ++i) body += "Ann: message number " + std::to_string(100 + i) + " é\n";  // 26 chars each
  const std::string digest = "(1 Mar)\r\nBo: first\n(2 Mar)\n" + body;
  const std::string tail = memory_search::digest_tail(digest);
  // The last 1200 characters, with the head's first date line in front.
  ASSERT_TRUE(tail.starts_with("(1 Mar)\n")) << tail.substr(0, 40);
  const std::string kept = tail.substr(8);
  EXPECT_EQ(text::char_count(kept), 1200u);
  EXPECT_TRUE(digest.ends_with(kept));

  // A tail that begins with its own date line stands alone.
  const std::string dated = std::string(1300, 'x') + "\n(9 Mar)" + std::string(1193, 'y');
  EXPECT_EQ(memory_search::digest_tail(dated), "(9 Mar)" + std::string(1193, 'y'));
}

TEST(SearchRules, SnippetsAndContextLines) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(memory_search::snippet("  hello\nworld  ", 20), "hello world");
  EXPECT_EQ(memory_search::snippet("abcdef", 3), "abc\u2026");
  EXPECT_EQ(memory_search::snippet("ééé", 3), "ééé");
  EXPECT_EQ(memory_search::snippet("éééé", 3), "ééé\u2026");

  const int64_t mar3 = 1'741'000'000'000;
  storage::Episode episode;
  episode.id = "e1";
  episode.started_at = mar3;
  episode.title = "Deck review";
  storage::Episode summarised = episode;
  summarised.summary = "Went through the slides";
  struct Case {
    MemoryHit hit;
    std::string line;
  } cases[] = {
      {event_hit(1, "  Deck for Friday\nfinal  "), "Deck for Friday final"},
      {MemoryHit{MemoryHit::Summary{4, {"day", "Slack", "Shipped the deck", mar3, mar3}}},
       "[Summary, 3 Mar] Shipped the deck"},
      {MemoryHit{MemoryHit::Person{"p1", "Ann (designer)"}}, "[Person] Ann (designer)"},
      {MemoryHit{MemoryHit::Conversation{"c1", "Slack", "Design", "(3 Mar)\nAnn: ok"}},
       "[Conversation] Slack -- Design: (3 Mar) Ann: ok"},
      {MemoryHit{episode}, "[Episode, 3 Mar] Deck review: "},
      {MemoryHit{summarised}, "[Episode, 3 Mar] Deck review: Went through the slides"},
      {MemoryHit{storage::NoteHit{"card", "k1", "Pricing", "Say the number", {"Ann", "Bo"}, mar3}},
       "[Card from a call with Ann, Bo, 3 Mar] Pricing: Say the number"},
      {MemoryHit{storage::NoteHit{"gcal", "g1", "Standup", "Daily", {}, mar3}},
       "[Calendar event, 3 Mar] Standup: Daily"},
      {MemoryHit{storage::NoteHit{"gdoc", "d1", "Plan", "x", {}, mar3}}, "[Document, 3 Mar] Plan: x"},
      {MemoryHit{storage::NoteHit{"smem", "s1", "Plan", "x", {}, mar3}}, "[From their Supermemory, 3 Mar] Plan: x"},
      {MemoryHit{storage::NoteHit{"smdoc", "s2", "Plan", "x", {}, mar3}},
       "[Document in their Supermemory, 3 Mar] Plan: x"},
      {MemoryHit{storage::NoteHit{"meeting", "m1", "Sync", "x", {}, mar3}}, "[Meeting, 3 Mar] Sync: x"},
      {MemoryHit{storage::NoteHit{"web", "w1", "Page", "x", {}, mar3}}, "[Note, 3 Mar] Page: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_search::render_hit(c.hit, 60), c.line);
  // Only the body is clipped: a long title, names and labels stay whole.
  const std::string long_title(300, 't');
  EXPECT_EQ(memory_search::render_hit(
                MemoryHit{storage::NoteHit{"meeting", "m2", long_title, std::string(50, 'b'), {"Ann", "Bo"}, mar3}}, 40),
            "[Meeting with Ann, Bo, 3 Mar] " + long_title + ": " + std::string(40, 'b') + "\u2026");
  EXPECT_EQ(memory_search::render_hit(MemoryHit{MemoryHit::Conversation{"c2", "Slack", "Design review", "abcdef"}}, 3),
            "[Conversation] Slack -- Design review: abc\u2026");
  EXPECT_EQ(memory_search::render_hit(MemoryHit{episode}, 3), "[Episode, 3 Mar] Deck review: ");
}

// A query is searched within bounds: a question as typed is never cut; a
// longer one loses its end at a word's end, and too many terms are noted.
TEST(SearchRules, QueriesAreCutToTheBounds) {
  using memory_search::kQueryChars;
  std::string many;  // 40 terms in far fewer than kQueryChars characters
  for (int i = 0; i < 40; ++i) many += fmt::format("w{}{}x ", char('a' + i % 26), char('a' + i / 26));
  std::string words_past;  // words of five characters and a space, past the bound
  while (words_past.size() < kQueryChars + 20) words_past += "lease ";
  struct Case {
    std::string text;
    std::string kept;
    bool cut_chars, cut_terms;
  } cases[] = {
      {"  What did Dana say about the lease last week?  ", "What did Dana say about the lease last week?", false, false},
      {std::string(kQueryChars, 'b'), std::string(kQueryChars, 'b'), false, false},
      {std::string(kQueryChars + 1, 'b'), std::string(kQueryChars, 'b'), true, false},
      {std::string(1'000'000, 'b'), std::string(kQueryChars, 'b'), true, false},
      {words_past, text::trim(words_past.substr(0, kQueryChars - kQueryChars % 6)), true, false},
      {std::string(kQueryChars - 1, 'z') + "éé", std::string(kQueryChars - 1, 'z') + "é", true, false},
      {many, text::trim(many), false, true},
  };
  for (const auto& c : cases) {
    const auto b = memory_search::bound_query(c.text);
    EXPECT_EQ(b.text, c.kept) << c.text.substr(0, 60);
    EXPECT_EQ(b.cut_chars, c.cut_chars) << c.text.substr(0, 60);
    EXPECT_EQ(b.cut_terms, c.cut_terms) << c.text.substr(0, 60);
  }
  EXPECT_EQ(memory_search::query_terms(many).size(), memory_search::kQueryTerms);
}

}  // namespace
