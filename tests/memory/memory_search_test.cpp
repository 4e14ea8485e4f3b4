// The fused memory search end to end on a real store and vector index, with
// the query embedded by a loopback server: a recorded summary indexed by the
// semantic pass is found beside events, people the question names come first,
// a period that holds nothing falls back for events only, and the fusion
// switch leaves events alone.
#include <gtest/gtest.h>

#include <tuple>

#include "core/app_paths.h"
#include "core/db_lock.h"
#include "core/log.h"
#include "memory/semantic.h"
#include "memory_fixture.h"
#include "storage/episodes/episodes.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "support/temp_home.h"

namespace {

using memory_search::MemoryHit;
using memory_search::QueryKind;
using memory_test::kDay;
using memory_test::kNow;
using memory_test::vec;
using memory_test::vectors_reply;
using testsupport::Reply;

class MemorySearch : public memory_test::MemoryTest {
 protected:
  void SetUp() override {
    MemoryTest::SetUp();
    event_id = embedded_event("Launch deck shared with the team", kNow - 3 * kDay, vec(1, 0));
    summary_id = storage::record_summary(
        store, {"day", "2025-02-28|slack", "Slack", std::nullopt,
                "We finished the launch deck and agreed to send it on Friday.", kNow - 3 * kDay - 3'600'000,
                kNow - 3 * kDay, 3});
  }
  // The semantic pass indexes the summary near the query's vector.
  void index_summary() {
    server.enqueue(Reply::json(200, vectors_reply({vec(0.8f, 0.6f)})));  // distance 0.4
    semantic::index_pass(store, vectors, kNow);
  }
  void query_vector_next() { server.enqueue(Reply::json(200, vectors_reply({vec(1, 0)}))); }
  static std::vector<std::string> keys(const memory_search::FusedSearch& found) {
    std::vector<std::string> out;
    for (const auto& h : found.hits) out.push_back(h.key());
    return out;
  }
  std::string summary_key() const { return "summary:" + std::to_string(summary_id); }
  std::string event_key() const { return "event:" + std::to_string(event_id); }

  int64_t event_id = 0;
  int64_t summary_id = 0;
};

TEST_F(MemorySearch, AnIndexedSummaryIsFoundBesideEvents) {
  index_summary();
  query_vector_next();
  vlog::Capture log;
  auto found = memory_search::search(store, vectors, "launch deck status", kNow);
  EXPECT_EQ(keys(found), (std::vector<std::string>{event_key(), summary_key()}));
  EXPECT_EQ(found.kind, QueryKind::Balanced);
  EXPECT_EQ(found.query, "launch deck status");
  EXPECT_FALSE(found.period);
  ASSERT_TRUE(found.query_vector);
  EXPECT_EQ(found.query_vector->size(), vector_store::kWidth);
  EXPECT_NE(log.text().find("[retrieval] Balanced: 2 hit(s) -- events 1, summaries 1, people 0, conversations 0, "
                            "episodes 0, notes 0\n"),
            std::string::npos)
      << log.text();
  const auto& summary = std::get<MemoryHit::Summary>(found.hits[1].value);
  EXPECT_EQ(summary.row.app_name, "Slack");
  // The timing goes to the performance log.
  const std::string perf = testsupport::slurp(app_paths::product_log_dir() / "perf.log");
  EXPECT_NE(perf.find(" [search] "), std::string::npos) << perf;
  EXPECT_NE(perf.find(" ms: embedding "), std::string::npos) << perf;
}

TEST_F(MemorySearch, ASummaryFoundThroughTwoQuestionsIsListedOnceAndFirst) {
  ASSERT_TRUE(vectors.replace_questions("summary", std::to_string(summary_id),
                                        {{"When is the deck going out?", vec(0.9f, 0.1f)},
                                         {"Who finished the launch deck?", vec(0.8f, 0.2f)}}));
  query_vector_next();
  vlog::Capture log;
  auto found = memory_search::search(store, vectors, "launch deck status", kNow);
  EXPECT_EQ(keys(found), (std::vector<std::string>{summary_key(), event_key()}));
  EXPECT_NE(log.text().find("-- events 1, summaries 2, people 0"), std::string::npos) << log.text();
}

TEST_F(MemorySearch, AnEmptyPeriodFallsBackForEventsOnly) {
  index_summary();
  query_vector_next();
  vlog::Capture log;
  auto found = memory_search::search(store, vectors, "what happened with the launch deck yesterday", kNow);
  // Events come from outside the period; the summary stays out.
  EXPECT_EQ(keys(found), (std::vector<std::string>{event_key()}));
  EXPECT_EQ(found.kind, QueryKind::Episodic);
  ASSERT_TRUE(found.period);
  EXPECT_EQ(found.period->label, "yesterday");
  EXPECT_EQ(found.query, "what happened with the launch deck");
  const std::string text = log.text();
  EXPECT_NE(text.find("[retrieval] period yesterday -> 2 Mar .. 2 Mar\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[retrieval] nothing in that period; searching without it\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[retrieval] Episodic: 1 hit(s) -- events 1, summaries 0,"), std::string::npos) << text;
  // The fallback keeps the query without its time words: one embedding.
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(text.find("Supermemory"), std::string::npos) << text;
}

TEST_F(MemorySearch, PeriodEpisodesRankByTermsFound) {
  const int64_t from = kNow - 2 * kDay;
  auto episode = [&](std::string title, std::optional<std::string> summary, int64_t at) {
    storage::NewEpisode e{at, at + 600'000, std::move(title), "work", std::nullopt, {"Keynote"}, std::move(summary),
                          std::nullopt};
    return storage::insert_episode(store, e).value();
  };
  const auto both = episode("Launch deck polish", std::string("Numbers for the launch"), from + 1000);
  const auto one_late = episode("Deck fonts", std::nullopt, from + 5000);
  const auto one_early = episode("Old deck", std::nullopt, from + 3000);
  episode("Lunch", std::string("Soup"), from + 4000);  // no term
  query_vector_next();
  auto found = memory_search::search(store, vectors, "launch deck", kNow, std::pair{from, kNow}, std::nullopt);
  std::vector<std::string> episodes;
  for (const auto& h : found.hits)
    if (auto* e = std::get_if<MemoryHit::Episode>(&h.value)) episodes.push_back(e->id);
  EXPECT_EQ(episodes, (std::vector<std::string>{both, one_late, one_early}));
  EXPECT_EQ(found.kind, QueryKind::Episodic);  // a caller's period makes it episodic
  EXPECT_FALSE(found.period);                   // the question itself named none
}

TEST_F(MemorySearch, TheFusionSwitchLeavesEventsOnly) {
  index_summary();
  setenv("NIMBO_MEMORY_FUSION", "0", 1);
  query_vector_next();
  vlog::Capture log;
  auto found = memory_search::search(store, vectors, "launch deck status", kNow);
  EXPECT_EQ(keys(found), (std::vector<std::string>{event_key()}));
  EXPECT_EQ(log.text().find("hit(s) --"), std::string::npos) << log.text();

  setenv("NIMBO_MEMORY_FUSION", "1", 1);  // any other value fuses (the query's vector is cached now)
  EXPECT_EQ(memory_search::search(store, vectors, "launch deck status", kNow, std::nullopt, QueryKind::Semantic)
                .hits.size(),
            2u);
}

TEST_F(MemorySearch, PeopleNamedInTheQuestionComeFirstAndOnce) {
  for (const auto& [id, name, note] :
       {std::tuple{"p-dana", "Dana", "owns the launch"}, std::tuple{"p-priya", "Priya", "designs the deck"}}) {
    auto guard = db_lock::lock(store.db());
    auto st = storage::sql::prepare(
        guard.conn(), "INSERT INTO people (id, display_name, created_at, kind) VALUES (?1, ?2, 0, 'person')");
    ASSERT_TRUE(st);
    st->bind(1, std::string_view(id));
    st->bind(2, std::string_view(name));
    ASSERT_TRUE(st->run());
  }
  storage::add_person_note(store, "p-dana", "owns the launch", kNow);
  storage::add_person_note(store, "p-priya", "designs the deck", kNow);
  // The summary lands far from the question; Priya's blurb nearer than Dana's.
  server.enqueue(Reply::json(200, vectors_reply({vec(-1, 0)})));
  server.enqueue(Reply::json(200, vectors_reply({vec(0.8f, 0.6f), vec(0.9f, 0.1f)})));
  semantic::index_pass(store, vectors, kNow);
  query_vector_next();
  vlog::Capture log;
  auto found = memory_search::search(store, vectors, "Dana and the launch deck", kNow);
  EXPECT_EQ(keys(found), (std::vector<std::string>{event_key(), "person:p-dana", "person:p-priya"}));
  EXPECT_NE(log.text().find("-- events 1, summaries 0, people 2, conversations 0"), std::string::npos) << log.text();

  const auto dana = *storage::people_context_for(store, "p-dana");
  EXPECT_EQ(memory_search::search_for_context(store, vectors, "Dana and the launch deck", kNow, 5, 200, false),
            (std::vector<std::string>{"Launch deck shared with the team"}));
  auto with_people = memory_search::search_for_context(store, vectors, "Dana and the launch deck", kNow, 2, 200, true);
  EXPECT_EQ(with_people, (std::vector<std::string>{"Launch deck shared with the team", "[Person] " + dana}));
}

TEST_F(MemorySearch, ContextLines) {
  index_summary();
  const size_t requests = server.request_count();
  EXPECT_TRUE(memory_search::search_for_context(store, vectors, "  \n", kNow, 5, 100, false).empty());
  EXPECT_EQ(server.request_count(), requests);

  query_vector_next();
  auto lines = memory_search::search_for_context(store, vectors, "launch deck status", kNow, 5, 40, false);
  EXPECT_EQ(lines, (std::vector<std::string>{"Launch deck shared with the team",
                                             "[Summary, 28 Feb] We finished the launch deck and agreed t\u2026"}));
  EXPECT_FALSE(memory_search::REMOTE_SEARCH_OFF);
  EXPECT_EQ(memory_search::search_for_context(store, vectors, "launch deck status", kNow, 1, 40, true).size(), 1u);
}

}  // namespace
