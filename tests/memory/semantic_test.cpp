// The semantic indexing pass against a loopback embedding server: the
// summary backlog drains in batches of 20, and a failed batch leaves its
// summaries pending while the people are still indexed.
#include <gtest/gtest.h>

#include <set>

#include "core/db_lock.h"
#include "core/log.h"
#include "memory/semantic.h"
#include "memory_fixture.h"
#include "storage/episodes/episodes.h"
#include "storage/people/people.h"
#include "storage/remote_memory/remote_memory.h"
#include "storage/sql.h"

namespace {

using memory_test::kDay;
using memory_test::kNow;
using memory_test::vec;
using memory_test::vectors_reply;
using testsupport::Reply;

class Semantic : public memory_test::MemoryTest {
 protected:
  void summaries(int n) {
    for (int i = 0; i < n; ++i)
      storage::record_summary(store, {"day", fmt::format("2025-03-{:02}|slack", i + 1), "Slack", std::nullopt,
                                      fmt::format("Day {} went into the launch deck and its numbers.", i),
                                      kNow - (30 - i) * kDay, kNow - (30 - i) * kDay + 3'600'000, 4});
  }
  static std::string batch(size_t n) {
    std::vector<std::vector<float>> v;
    for (size_t i = 0; i < n; ++i) v.push_back(vec(1, static_cast<float>(i) / 100));
    return vectors_reply(v);
  }
  size_t inputs(size_t request) {
    return nlohmann::json::parse(server.requests().at(request).body)["input"].size();
  }
  std::set<std::string> indexed_summaries() {
    std::set<std::string> ids;
    for (const auto& h : vectors.search_questions(vec(1, 0), {"summary"}, 100)) ids.insert(h.ref_id);
    return ids;
  }
};

TEST_F(Semantic, TwentyFiveSummariesAreIndexedAsTwentyThenFive) {
  summaries(25);
  server.enqueue(Reply::json(200, batch(20)));
  server.enqueue(Reply::json(200, batch(5)));
  vlog::Capture log;
  semantic::index_pass(store, vectors, kNow);
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(inputs(0), 20u);
  EXPECT_EQ(storage::summaries_needing_embedding(store, 100).size(), 5u);
  EXPECT_EQ(indexed_summaries().size(), 20u);

  semantic::index_pass(store, vectors, kNow);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(inputs(1), 5u);
  EXPECT_TRUE(storage::summaries_needing_embedding(store, 100).empty());
  EXPECT_EQ(indexed_summaries().size(), 25u);
  EXPECT_EQ(log.text(), "[semantic] indexed 20 summary(ies)\n[semantic] indexed 5 summary(ies)\n");

  // Nothing left: no request at all.
  semantic::index_pass(store, vectors, kNow);
  EXPECT_EQ(server.request_count(), 2u);

  // The entry is the summary's own text under its id.
  auto row = storage::summary_by_id(store, std::stoll(*indexed_summaries().begin()));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->text.starts_with("Day ")) << row->text;
}

TEST_F(Semantic, AFailedSummaryBatchLeavesThemPendingAndThePassGoesOn) {
  summaries(2);
  {
    auto guard = db_lock::lock(store.db());
    ASSERT_TRUE(storage::sql::exec(guard.conn(), "INSERT INTO people (id, display_name, created_at, kind) "
                                                 "VALUES ('p-dana', 'Dana', 0, 'person')"));
  }
  storage::add_person_note(store, "p-dana", "owns the launch", kNow);
  server.enqueue(Reply::json(500, "down"));
  server.enqueue(Reply::json(200, batch(1)));
  vlog::Capture log;
  semantic::index_pass(store, vectors, kNow);
  // The people step still ran after the summaries failed.
  EXPECT_EQ(log.text(),
            "[semantic] summary embedding failed: embeddings returned HTTP 500 Internal Server Error: down\n"
            "[semantic] indexed 1 person blurb(s)\n");
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_NE(server.requests()[1].body.find("owns the launch"), std::string::npos) << server.requests()[1].body;
  EXPECT_EQ(vectors.search_questions(vec(1, 0), {"person"}, 10).size(), 1u);
  EXPECT_EQ(storage::summaries_needing_embedding(store, 100).size(), 2u);
  EXPECT_TRUE(indexed_summaries().empty());

  server.enqueue(Reply::json(200, batch(2)));
  semantic::index_pass(store, vectors, kNow);
  EXPECT_TRUE(storage::summaries_needing_embedding(store, 100).empty());
  EXPECT_EQ(indexed_summaries().size(), 2u);
}

TEST_F(Semantic, AVectorOfAnotherWidthLeavesOnlyThatSummaryPending) {
  summaries(2);
  server.enqueue(Reply::json(200, vectors_reply({vec(1, 0), {1.0f, 2.0f, 3.0f}})));
  vlog::Capture log;
  semantic::index_pass(store, vectors, kNow);
  EXPECT_EQ(log.text(), "[semantic] indexed 1 summary(ies)\n");
  auto pending = storage::summaries_needing_embedding(store, 100);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0].second.starts_with("Day 1 ")) << pending[0].second;
}

}  // namespace

namespace {

TEST_F(Semantic, RemoteDocumentPartsAreIndexedFiftyAtATime) {
  for (int i = 0; i < 120; ++i)
    storage::upsert_supermemory_doc(store, {"work", "d" + std::to_string(i), "Doc", "text",
                                            "A short remote note number " + std::to_string(i), std::nullopt, kNow - i},
                                    kNow);
  ASSERT_EQ(storage::supermemory_parts_needing_index(store, 500).size(), 120u);
  server.enqueue(Reply::json(200, batch(50)));
  server.enqueue(Reply::json(200, batch(50)));
  server.enqueue(Reply::json(200, batch(20)));
  vlog::Capture log;
  EXPECT_EQ(semantic::index_remote_parts(store, vectors), 120u);
  ASSERT_EQ(server.request_count(), 3u);
  EXPECT_EQ(inputs(0), 50u);
  EXPECT_EQ(inputs(1), 50u);
  EXPECT_EQ(inputs(2), 20u);
  EXPECT_TRUE(storage::supermemory_parts_needing_index(store, 500).empty());
  EXPECT_EQ(vectors.search_questions(vec(1, 0), {"smdoc"}, 500).size(), 120u);
  EXPECT_TRUE(log.text().starts_with("[supermemory] 120 part(s) made searchable in ")) << log.text();

  // A failed embedding stops the step with its parts still waiting.
  storage::upsert_supermemory_doc(store, {"work", "late", "Doc", "text", "Another note", std::nullopt, kNow}, kNow);
  server.enqueue(Reply::json(500, "{}"));
  EXPECT_EQ(semantic::index_remote_parts(store, vectors), 0u);
  EXPECT_EQ(storage::supermemory_parts_needing_index(store, 500).size(), 1u);
}

}  // namespace
