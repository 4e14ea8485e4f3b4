#include "app/guard_sweep.h"

#include <gtest/gtest.h>

#include "memory/vector_store.h"
#include "storage/episodes/episodes.h"
#include "storage/events/events.h"
#include "storage/loops/loops.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage_fixture.h"

namespace {

struct SweepFixture : ::testing::Test {
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  vector_store::VectorStore vectors = vector_store::VectorStore::open(dir.path());

  int64_t event(std::string_view app, std::string_view title, std::string_view content) {
    auto [recaptured, id] =
        storage::insert_event(db, app, std::nullopt, title, "screen", content, std::string(content), 1, 0, 0, 0.0);
    EXPECT_FALSE(recaptured);
    std::vector<float> v(vector_store::kWidth, static_cast<float>(id));
    EXPECT_TRUE(vectors.upsert_many({{id, v}}));
    return id;
  }
  void episode(std::string_view id, std::string_view summary) {
    auto g = db_lock::lock(db.db());
    auto st = storage::sql::prepare(g.conn(),
                                    "INSERT INTO episodes (id, started_at, ended_at, title, activity, summary, "
                                    "created_at) VALUES (?1, 0, 1, 'Work', 'work', ?2, 0)");
    ASSERT_TRUE(st);
    st->bind(1, id);
    st->bind(2, summary);
    ASSERT_TRUE(st->run());
  }
  bool episode_exists(std::string_view id) {
    for (const auto& [eid, text] : storage::episode_texts(db))
      if (eid == id) return true;
    return false;
  }
  guard::ForgetEpisode forget_really() {
    return [this](std::string_view id) -> Result<void> {
      auto g = db_lock::lock(db.db());
      auto st = storage::sql::prepare(g.conn(), "DELETE FROM episodes WHERE id = ?1");
      st->bind(1, id);
      return st->run();
    };
  }
};

TEST_F(SweepFixture, RemovesFlaggedCapturesEmptiesNamedOnesAndRunsOnce) {
  const int64_t bank = event("Firefox", "Statement", "URL: https://www.chase.com/accounts\nbalance quokka");
  const int64_t wallet = event("MetaMask", "Wallet", "seed words quokka");
  const int64_t named = event("Firefox", "Login", "URL: https://chase.com/login\nzebrafish transfer");
  const int64_t plain = event("Editor", "Notes", "a plain quokka note");
  storage::NewTask t;
  t.description = "Send the statement";
  t.source_event_id = named;
  t.source_app_name = "Firefox";
  t.source_snippet = "transfer";
  t.confidence = "high";
  storage::insert_task_at(db, t);
  episode("ep-eth", "talked about ethereum staking");
  episode("ep-short", "read about eth");

  auto r = guard::sweep_sensitive_events_in(db, &vectors, forget_really());
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.captures, 3u);
  EXPECT_EQ(r.episodes, 1u);

  auto left = storage::get_events_by_ids(db, {bank, wallet, named, plain});
  ASSERT_EQ(left.size(), 2u);
  for (const auto& e : left) {
    if (e.id == named) {
      EXPECT_EQ(e.content, "");
      EXPECT_FALSE(e.window_title.has_value());
    } else {
      EXPECT_EQ(e.id, plain);
    }
  }
  // Nothing of the flagged texts is found by words any more.
  EXPECT_TRUE(storage::search_events(db, "zebrafish", 10).empty());
  auto hits = storage::search_events(db, "quokka", 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].id, plain);
  EXPECT_EQ(vectors.count(), 1u);
  EXPECT_FALSE(episode_exists("ep-eth"));
  EXPECT_TRUE(episode_exists("ep-short"));

  EXPECT_FALSE(guard::sweep_sensitive_events_in(db, &vectors, forget_really()).ran);
}

TEST_F(SweepFixture, AnEpisodeThatCouldNotBeForgottenKeepsTheSweepDue) {
  episode("ep-aadhaar", "uploaded the e-aadhaar copy");
  auto refuse = [](std::string_view) -> Result<void> { return fail("not now"); };
  auto first = guard::sweep_sensitive_events_in(db, nullptr, refuse);
  EXPECT_TRUE(first.ran);
  EXPECT_FALSE(first.complete);
  EXPECT_FALSE(db.get_bool_setting("never_read_sweep_v3", false));
  auto second = guard::sweep_sensitive_events_in(db, nullptr, forget_really());
  EXPECT_TRUE(second.complete);
  EXPECT_EQ(second.episodes, 1u);
  EXPECT_TRUE(db.get_bool_setting("never_read_sweep_v3", false));
}

}  // namespace
