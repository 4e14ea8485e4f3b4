// The hybrid search of captured events on a real database and vector index:
// nearness decides, near-duplicates go, a period keeps to itself and falls
// back when empty, touched events are queued for embedding, a blank query
// searches nothing, and searches at once each find what they find alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cmath>
#include <thread>

#include "core/db_lock.h"
#include "core/guard.h"
#include "core/log.h"
#include "memory_fixture.h"
#include "storage/sql.h"

namespace {

using memory_test::kDay;
using memory_test::kNow;
using memory_test::vec;
using memory_test::vectors_reply;
using testsupport::Reply;

class HybridSearch : public memory_test::MemoryTest {
 protected:
  std::vector<int64_t> ids(std::string_view query, memory_search::EventSearchOptions options) {
    std::vector<int64_t> out;
    for (const auto& e : commands::hybrid_events(store, vectors, query, options)) out.push_back(e.id);
    return out;
  }
  static memory_search::EventSearchOptions near_query(bool within = false, int64_t from = 0, int64_t to = 0) {
    return {within, from, to, vec(1, 0), kNow};
  }
  std::string queued_embeddings() {
    auto guard = db_lock::lock(store.db());
    auto n = storage::sql::query_text(guard.conn(), "SELECT COUNT(*) FROM jobs WHERE kind = 'embed_event'");
    return n && *n ? **n : "?";
  }
};

TEST_F(HybridSearch, AFarVectorNeverOutranksANearOne) {
  const int64_t at = kNow - kDay;
  const int64_t far = embedded_event("Gym schedule moved to Thursday evening", at, vec(-1, 0));  // distance 4
  const int64_t near = embedded_event("Lunch menu for the week with soups", at, vec(1, 0));     // distance 0
  const int64_t mid = embedded_event("Quarterly tax filing reminder from the bank", at, vec(0.6f, 0.8f));
  EXPECT_EQ(ids("plumage", near_query()), (std::vector<int64_t>{near, mid, far}));
}

TEST_F(HybridSearch, NearDuplicatesAreDropped) {
  const int64_t at = kNow - kDay;
  const std::string page = "Pricing page draft: starter plan 9 dollars, team plan 29 dollars, annual discount";
  const int64_t best = embedded_event(page, at, vec(1, 0));
  embedded_event(page, at, vec(0.9f, 0.1f));  // the same page captured again
  const int64_t other = embedded_event("Dentist appointment moved to next Tuesday morning", at, vec(0.5f, 0.5f));
  EXPECT_EQ(ids("plumage", near_query()), (std::vector<int64_t>{best, other}));
}

TEST_F(HybridSearch, APeriodKeepsToItselfAndQueuesWhatTheSearchTouched) {
  const int64_t from = kNow - 2 * kDay, to = kNow - kDay;
  embedded_event("Deck outline from last month", kNow - 30 * kDay, vec(1, 0));  // nearest, but outside
  const int64_t inside = event("Final deck for the board", from + 3'600'000);
  const int64_t quiet = event("Parking permit renewal", from + 7'200'000);
  vlog::Capture log;
  EXPECT_EQ(ids("deck", near_query(true, from, to)), (std::vector<int64_t>{inside}));
  // The candidate and the period's other unembedded event.
  EXPECT_NE(log.text().find("[retrieval] queued 2: older event(s) for embedding after a search touched them"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(queued_embeddings(), "2");
  (void)quiet;

  // Already queued: nothing more, and no line.
  vlog::Capture again;
  ids("deck", near_query(true, from, to));
  EXPECT_EQ(again.text().find("queued"), std::string::npos) << again.text();
}

TEST_F(HybridSearch, AMisspelledWordIsSearchedInItsCorrectedForm) {
  const int64_t hit = event("Budget review with finance", kNow - kDay);
  EXPECT_EQ(ids("budgte", near_query()), (std::vector<int64_t>{hit}));
  // A phrase term with no match is skipped rather than corrected.
  EXPECT_TRUE(ids("qq zz", near_query()).empty());
}

TEST_F(HybridSearch, AnEmptyPeriodFallsBackToTheWholeMemory) {
  server.set_fallback(Reply::json(200, vectors_reply({vec(1, 0)})));
  const int64_t old = event("Send the deck to Dana", kNow - 3 * kDay);
  vlog::Capture log;
  auto found = commands::hybrid_search_impl(store, vectors, "deck yesterday", kNow);
  ASSERT_EQ(found.size(), 1u) << log.text();
  EXPECT_EQ(found[0].id, old);
  EXPECT_NE(log.text().find("[retrieval] period yesterday -> 2 Mar .. 2 Mar\n"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("[retrieval] nothing in that period; searching without it"), std::string::npos);
  // The period's search embeds the query without its time words; the
  // fallback the query as given.
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_NE(server.requests()[0].body.find(R"("input":["deck"])"), std::string::npos) << server.requests()[0].body;
  EXPECT_NE(server.requests()[1].body.find(R"("input":["deck yesterday"])"), std::string::npos);
}

TEST_F(HybridSearch, ABlankQuerySearchesNothing) {
  embedded_event("Anything at all", kNow - kDay, vec(1, 0));
  vlog::Capture log;
  EXPECT_TRUE(ids(" \t ", near_query()).empty());
  EXPECT_TRUE(commands::hybrid_search_impl(store, vectors, "   ", kNow).empty());
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(queued_embeddings(), "0");
  // Without a vector and without a way to embed, nothing is found either.
  server.set_fallback(Reply::json(500, "down"));
  EXPECT_TRUE(ids("anything", {false, 0, 0, std::nullopt, kNow}).empty());
}

}  // namespace

namespace {

// Until the one-time never-read sweep has walked the whole store, a capture
// it will remove is neither found nor queued for embedding; once its mark is
// set the search no longer judges.
TEST_F(HybridSearch, WhatTheSweepWillRemoveIsLeftOutUntilItHasWalkedTheStore) {
  const int64_t at = kNow - kDay;
  const int64_t wallet = event("Seed phrase backup reminder for the wallet", at, "Exodus", "Wallet");
  ASSERT_TRUE(vectors.upsert_many({{wallet, vec(1, 0)}}));
  storage::mark_embedded(store, {wallet}, at);
  const int64_t plain = embedded_event("Lunch menu for the week with soups", at, vec(0.9f, 0.1f));
  const int64_t unembedded = event("Exodus wallet balance page", at - 3'600'000, "Exodus", "Wallet");
  (void)unembedded;

  store.set_bool_setting(guard::kNeverReadSweepMark, false);
  EXPECT_EQ(ids("wallet soups", near_query()), (std::vector<int64_t>{plain}));
  EXPECT_EQ(queued_embeddings(), "0");

  store.set_bool_setting(guard::kNeverReadSweepMark, true);
  auto after = ids("wallet soups", near_query());
  EXPECT_NE(std::find(after.begin(), after.end(), wallet), after.end());
}

}  // namespace

namespace {

// Searches at once share the term threads, the read connections and the
// vector scan: each still gets exactly the list it gets alone, whatever
// else runs beside it.
TEST_F(HybridSearch, SearchesAtOnceEachGetWhatTheyGetAlone) {
  const std::vector<std::string> words = {"harbour", "invoice", "lantern", "meadow", "orchid",  "pebble",
                                          "quarry",  "ribbon",  "saddle",  "thistle", "uplift", "velvet"};
  for (int i = 0; i < 160; ++i) {
    std::string text;
    for (int k = 0; k < 6; ++k) text += (k ? " " : "") + words[(i * 7 + k * (i % 5 + 1)) % words.size()];
    const float a = static_cast<float>(std::cos(i * 0.37)), b = static_cast<float>(std::sin(i * 0.37));
    embedded_event(fmt::format("{} note {}", text, i), kNow - (i % 40) * kDay - i * 60'000, vec(a, b));
  }
  struct Query {
    std::string text;
    memory_search::EventSearchOptions options;
  };
  std::vector<Query> queries;
  for (int q = 0; q < 8; ++q) {
    const float a = static_cast<float>(std::cos(q * 0.9)), b = static_cast<float>(std::sin(q * 0.9));
    memory_search::EventSearchOptions o{q % 3 == 0, kNow - 20 * kDay, kNow - 5 * kDay, vec(a, b), kNow};
    queries.push_back({fmt::format("{} {} {}", words[q], words[(q + 5) % words.size()], words[(q + 9) % words.size()]), o});
  }
  std::vector<std::vector<int64_t>> alone;
  for (const auto& q : queries) {
    alone.push_back(ids(q.text, q.options));
    ASSERT_FALSE(alone.back().empty()) << q.text;
  }
  // Lists that differ, so one handed to the wrong search shows.
  ASSERT_NE(alone[1], alone[2]);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::vector<int64_t>> together(queries.size());
    std::barrier start(static_cast<std::ptrdiff_t>(queries.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < queries.size(); ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        together[i] = ids(queries[i].text, queries[i].options);
      });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(together[i], alone[i]) << queries[i].text;
  }
}

}  // namespace
