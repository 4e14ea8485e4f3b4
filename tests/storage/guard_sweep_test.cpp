#include "app/guard_sweep.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/clock.h"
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

// Moves 10 ms on each reading, so a slice ends after a fixed number of rows.
struct TickingClock final : vclock::Clock {
  mutable std::atomic<int64_t> ns{0};
  int64_t now_ms() const override { return 1'700'000'000'000; }
  int64_t mono_ns() const override { return ns += 10'000'000; }
};

TEST(SweepSlices, ASweepStoppedMidWalkResumesWhereItStoppedAfterARestart) {
  storage_test::TempDir dir;
  const auto path = dir.path() / "vellory.db";
  std::optional<storage::Storage> db(storage::Storage::open_at(path, storage_test::test_key()));
  std::vector<int64_t> ids;
  auto add = [&](std::string_view app, std::string_view content) {
    ids.push_back(
        storage::insert_event(*db, app, std::nullopt, "Page", "screen", content, std::string(content), 1, 0, 0, 0.0)
            .second);
  };
  add("Editor", "plain one");
  add("MetaMask", "seed words");
  add("Editor", "plain three");
  add("Editor", "plain four");
  add("Editor", "plain five");
  add("Editor", "plain six");
  add("Firefox", "URL: https://www.chase.com/accounts\nbalance");
  add("Editor", "plain eight");

  TickingClock clock;
  guard::SweepPace pace;
  pace.clock = &clock;
  pace.slice_ms = 25;  // three rows a slice
  pace.between = [] { return false; };  // the program quits after the first slice
  auto refuse = [](std::string_view) -> Result<void> { return fail("no episodes here"); };
  auto first = guard::sweep_sensitive_events_in(*db, nullptr, refuse, pace);
  EXPECT_TRUE(first.ran);
  EXPECT_TRUE(first.stopped);
  EXPECT_FALSE(first.complete);
  EXPECT_EQ(first.captures, 1u);
  EXPECT_EQ(storage::get_events_by_ids(*db, {ids[1]}).size(), 0u);
  EXPECT_EQ(storage::get_events_by_ids(*db, {ids[6]}).size(), 1u);
  EXPECT_FALSE(db->get_bool_setting("never_read_sweep_v3", false));

  // An event the first slice already walked is changed behind the sweep's
  // back: a resumed walk does not read it again, a restarted one would.
  {
    auto g = db_lock::lock(db->db());
    auto st = storage::sql::prepare(g.conn(), "UPDATE events SET app_name = 'MetaMask' WHERE id = ?1");
    ASSERT_TRUE(st);
    st->bind(1, ids[0]);
    ASSERT_TRUE(st->run());
  }
  db.reset();
  db.emplace(storage::Storage::open_at(path, storage_test::test_key()));

  pace.between = [] { return true; };
  auto second = guard::sweep_sensitive_events_in(*db, nullptr, refuse, pace);
  EXPECT_TRUE(second.ran);
  EXPECT_FALSE(second.stopped);
  EXPECT_TRUE(second.complete);
  EXPECT_EQ(second.captures, 1u);
  EXPECT_EQ(storage::get_events_by_ids(*db, {ids[6]}).size(), 0u);
  EXPECT_EQ(storage::get_events_by_ids(*db, {ids[0], ids[2], ids[3], ids[4], ids[5], ids[7]}).size(), 6u);
  EXPECT_TRUE(db->get_bool_setting("never_read_sweep_v3", false));
}

TEST(SweepSlices, ARunBudgetStopsTheWalkAndTheNextPassFinishesIt) {
  storage_test::TempDir dir;
  storage::Storage db = storage::Storage::open_at(dir.path() / "vellory.db", storage_test::test_key());
  for (int i = 0; i < 10; ++i) {
    const std::string text = "plain " + std::to_string(i);
    storage::insert_event(db, "Editor", std::nullopt, "Page", "screen", text, text, 1, 0, 0, 0.0);
  }
  const int64_t wallet =
      storage::insert_event(db, "MetaMask", std::nullopt, "Page", "screen", "seed", "seed", 1, 0, 0, 0.0).second;
  TickingClock clock;
  guard::SweepPace pace;
  pace.clock = &clock;
  pace.slice_ms = 25;
  pace.run_ms = 45;
  auto none = [](std::string_view) -> Result<void> { return {}; };
  int passes = 0;
  guard::SweepResult r;
  do {
    r = guard::sweep_sensitive_events_in(db, nullptr, none, pace);
    ++passes;
  } while (r.stopped && passes < 10);
  EXPECT_GT(passes, 1);
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(storage::get_events_by_ids(db, {wallet}).empty());
}

}  // namespace
