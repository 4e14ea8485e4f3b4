#include "memory/vector_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>

#include "core/accounts.h"
#include "core/clock.h"
#include "core/fatal.h"
#include "core/log.h"
#include "vecdb/fixtures.h"

namespace {

namespace fs = std::filesystem;
using vector_store::kWidth;
using vector_store::VectorStore;
using vecdb_test::TempDir;

std::vector<float> vec(float a, float b = 0, size_t width = kWidth) {
  std::vector<float> v(width, 0.0f);
  v[0] = a;
  if (width > 1) v[1] = b;
  return v;
}

void damage_every_fragment(const fs::path& data) {
  for (const auto& e : fs::directory_iterator(data)) {
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-30, std::ios::end);
    f.put('#');
  }
}

class VectorStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  vclock::ManualClock clock{1'736'000'000'000};
  void SetUp() override { vclock::install(&clock); }
  void TearDown() override { vclock::install(nullptr); }
  fs::path index() const { return vector_store::index_dir(dir.path); }
};

TEST_F(VectorStoreTest, FirstOpenCreatesBothTablesEmpty) {
  EXPECT_EQ(vector_store::fragment_count(dir.path), 0u);
  vlog::Capture cap;
  auto vs = VectorStore::open(dir.path);
  EXPECT_EQ(cap.text(), "");
  EXPECT_EQ(index().filename(), "vectors.vdb");
  EXPECT_TRUE(fs::is_directory(index() / "events.vdb" / "data"));
  EXPECT_TRUE(fs::is_directory(index() / "hype_questions.vdb" / "data"));
  EXPECT_EQ(vs.width, 1536u);
  EXPECT_EQ(vs.count(), 0u);
  EXPECT_EQ(vs.fragment_count(), 0u);
  EXPECT_EQ(vs.events->schema(), vector_store::schema(1536));
  EXPECT_EQ(vs.hype_questions->schema(), vector_store::question_schema(1536));
  const auto& item = vs.events->schema().fields[1];
  EXPECT_EQ(item.item_name, "item");
  EXPECT_TRUE(item.item_nullable);
}

TEST_F(VectorStoreTest, OpensInTheAccountsDataFolder) {
  setenv("XDG_DATA_HOME", dir.path.c_str(), 1);
  auto vs = VectorStore::open();
  EXPECT_EQ(vs.data_dir, accounts::data_dir());
  EXPECT_TRUE(fs::is_directory(vector_store::index_dir(accounts::data_dir()) / "events.vdb"));
}

TEST_F(VectorStoreTest, UnusablePathsStopTheProgram) {
  struct Case {
    fs::path data_dir;
    std::string message_start;
  };
  { std::ofstream(dir.path / "file") << "x"; }
  fs::create_directories(dir.path / "plain");
  { std::ofstream(dir.path / "plain" / "vectors.vdb") << "not a folder"; }
  const Case cases[] = {
      {dir.path / "bad\xff\xfename", "non-UTF8 vector store path"},
      {dir.path / "plain", "could not open the vector database at "},
      {dir.path / "file" / "below", "could not open the vector database at "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data_dir.string());
    try {
      VectorStore::open(c.data_dir);
      ADD_FAILURE() << "opened";
    } catch (const vfatal::Fatal& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
    }
  }
}

TEST_F(VectorStoreTest, UpsertSearchDeleteAndCount) {
  auto vs = VectorStore::open(dir.path);
  EXPECT_TRUE(vs.search(vec(1), 5).empty());
  const uint64_t v0 = vs.events->version();
  ASSERT_TRUE(vs.upsert_many({}));
  vs.delete_ids({});
  EXPECT_EQ(vs.events->version(), v0);  // no call reached the table

  ASSERT_TRUE(vs.upsert_many({{1, vec(1)}, {2, vec(2)}, {3, vec(3)}}));
  EXPECT_EQ(vs.events->version(), v0 + 1);  // one version per call
  EXPECT_EQ(vs.count(), 3u);
  auto hits = vs.search(vec(2.1f), 2);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, 2);
  EXPECT_EQ(hits[1].id, 3);
  EXPECT_NEAR(hits[0].distance, 0.01f, 1e-5);

  // Upserting a present id replaces its vector.
  ASSERT_TRUE(vs.upsert_many({{2, vec(50)}}));
  EXPECT_EQ(vs.count(), 3u);
  EXPECT_EQ(vs.search(vec(50), 1)[0].id, 2);

  EXPECT_TRUE(vs.search(vec(1, 0, 3), 5).empty());  // a query of another width
  EXPECT_TRUE(vs.search(vec(NAN), 5).empty());

  testing::internal::CaptureStderr();
  vs.delete_ids({1, 999});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(vs.count(), 2u);
  // Reopened, the same rows.
  EXPECT_EQ(VectorStore::open(dir.path).count(), 2u);
}

TEST_F(VectorStoreTest, BadVectorsAreRefusedBeforeAnyWrite) {
  auto vs = VectorStore::open(dir.path);
  ASSERT_TRUE(vs.upsert_many({{1, vec(1)}}));
  const uint64_t v = vs.events->version();
  auto short_one = vs.upsert_many({{2, vec(2)}, {3, vec(3, 0, 3)}});
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "upsert_many failed for 2 row(s): the vector of event 3 is 3 wide but the index is 1536");
  auto nan = vs.upsert_many({{1, vec(9)}, {4, vec(NAN)}});
  ASSERT_FALSE(nan);
  EXPECT_TRUE(nan.error().starts_with("upsert_many failed for 2 row(s): ")) << nan.error();
  EXPECT_EQ(vs.events->version(), v);
  EXPECT_EQ(vs.count(), 1u);
  EXPECT_EQ(vs.search(vec(1), 1)[0].distance, 0.0f);
}

// A write that fails part-way leaves the previous version in place.
TEST_F(VectorStoreTest, FailedWriteKeepsThePreviousVersion) {
  auto vs = VectorStore::open(dir.path);
  ASSERT_TRUE(vs.upsert_many({{1, vec(1)}}));
  ASSERT_TRUE(vs.replace_questions("note", "n", {{"q", vec(1)}}));
  const fs::path events_data = index() / "events.vdb" / "data";
  const fs::path questions_data = index() / "hype_questions.vdb" / "data";
  for (const auto& d : {events_data, questions_data}) {
    fs::rename(d, d.string() + ".away");
    std::ofstream(d) << "in the way";
  }
  auto r = vs.upsert_many({{1, vec(9)}, {2, vec(2)}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("upsert_many failed for 2 row(s): could not create ")) << r.error();
  auto q = vs.replace_questions("note", "n", {{"q2", vec(2)}});
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().starts_with("replace_questions failed for 1 row(s): ")) << q.error();
  for (const auto& d : {events_data, questions_data}) {
    fs::remove(d);
    fs::rename(d.string() + ".away", d);
  }
  EXPECT_EQ(vs.count(), 1u);
  EXPECT_EQ(vs.search(vec(1), 1)[0].distance, 0.0f);
  EXPECT_EQ(vs.search_questions(vec(1), {"note"}, 5).size(), 1u);
  auto again = VectorStore::open(dir.path);
  EXPECT_EQ(again.count(), 1u);
  EXPECT_EQ(again.search_questions(vec(1), {}, 5).size(), 1u);
}

TEST_F(VectorStoreTest, TableOfAnotherWidthIsRebuilt) {
  {
    auto db = *vecdb::Database::connect(index());
    auto t = *db.create_table("events", vector_store::schema(3072));
    std::vector<float> v(3072, 1.0f);
    ASSERT_TRUE(t->append(vecdb::Batch{vector_store::schema(3072), {std::vector<int64_t>{7}, v}}));
    // A vector column that is not a fixed-size list is left alone.
    ASSERT_TRUE(db.create_table("hype_questions", vecdb::Schema{{{"kind", vecdb::Type::Utf8}, {"vector", vecdb::Type::Utf8}}}));
  }
  vlog::Capture cap;
  auto vs = VectorStore::open(dir.path);
  EXPECT_EQ(cap.text(), "[vector_store] events is 3072-wide but the model is 1536-wide -- rebuilding\n");
  EXPECT_EQ(vs.count(), 0u);
  EXPECT_EQ(vs.events->schema(), vector_store::schema(1536));
  EXPECT_EQ(vs.hype_questions->schema().fields.size(), 2u);
  EXPECT_FALSE(vs.replace_questions("note", "1", {{"q", vec(1)}}));
}

TEST_F(VectorStoreTest, DamagedIndexIsMovedAsideAndRecreated) {
  {
    auto vs = VectorStore::open(dir.path);
    ASSERT_TRUE(vs.upsert_many({{1, vec(1)}}));
  }
  damage_every_fragment(index() / "events.vdb" / "data");
  vlog::Capture cap;
  auto vs = VectorStore::open(dir.path);
  std::string out = cap.text();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_TRUE(out.starts_with("[vector_store] the vector index is damaged (")) << out;
  EXPECT_NE(out.find("moved it to vectors.vdb.damaged-2025"), std::string::npos) << out;
  EXPECT_EQ(vs.count(), 0u);
  ASSERT_TRUE(vs.upsert_many({{5, vec(5)}}));
  EXPECT_EQ(vs.count(), 1u);
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(dir.path))
    aside += e.path().filename().string().starts_with("vectors.vdb.damaged-");
  EXPECT_EQ(aside, 1u);
}

TEST_F(VectorStoreTest, OptimizeCompactsAndPrunes) {
  auto vs = VectorStore::open(dir.path);
  for (int64_t i = 0; i < 12; i += 2)
    ASSERT_TRUE(vs.upsert_many({{i, vec(static_cast<float>(i))}, {i + 1, vec(static_cast<float>(i + 1))}}));
  vs.delete_ids({0});
  EXPECT_EQ(vs.fragment_count(), 6u);
  clock.advance_ms(11 * 60 * 1000);
  {
    vlog::Capture cap;
    vs.optimize();
    std::string out = cap.text();
    const std::string first =
        "[vector_store] compaction: fragments_removed: 6, fragments_added: 1, files_removed: 7, files_added: 1\n";
    EXPECT_TRUE(out.starts_with(first)) << out;
    EXPECT_TRUE(out.substr(first.size()).starts_with("[vector_store] optimized; prune stats: bytes_removed: ")) << out;
    EXPECT_TRUE(out.ends_with(", old_versions: 8\n")) << out;
  }
  EXPECT_EQ(vs.fragment_count(), 1u);
  EXPECT_EQ(vs.count(), 11u);
  EXPECT_EQ(vs.search(vec(3), 1)[0].id, 3);

  // A failed compaction prints its error and prunes nothing.
  ASSERT_TRUE(vs.upsert_many({{10, vec(10)}}));
  for (const auto& e : fs::directory_iterator(index() / "events.vdb" / "data")) {
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(1000);  // inside the vectors
    f.put('#');
  }
  vlog::Capture cap;
  testing::internal::CaptureStderr();
  vs.optimize();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[vector_store] compaction failed: ")) << err;
  EXPECT_EQ(cap.text(), "");
}

TEST_F(VectorStoreTest, QuestionsReplaceSearchAndDelete) {
  auto vs = VectorStore::open(dir.path);
  ASSERT_TRUE(vs.replace_questions("note", "1", {{"what?", vec(1)}, {"when?", vec(1.5f)}}));
  ASSERT_TRUE(vs.replace_questions("conv", "1", {{"who?", vec(2)}}));
  ASSERT_TRUE(vs.replace_questions("gcal", "e1", {{"meeting?", vec(0.9f)}}));
  ASSERT_TRUE(vs.replace_questions("gdoc", "d1", {{"doc?", vec(1.1f)}}));

  auto all = vs.search_questions(vec(1), {}, 10);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].kind, "note");
  EXPECT_EQ(all[0].ref_id, "1");
  auto some = vs.search_questions(vec(1), {"conv", "note"}, 2);
  ASSERT_EQ(some.size(), 2u);
  for (const auto& h : some) EXPECT_TRUE(h.kind == "conv" || h.kind == "note");
  EXPECT_EQ(vs.search_questions(vec(1), {"conv"}, 10).size(), 1u);  // far rows still come back
  EXPECT_TRUE(vs.search_questions(vec(1, 0, 3), {}, 10).empty());
  // Several sets of kinds in one read of the index: each list is the one
  // its own search gives.
  const std::vector<std::vector<std::string>> sets = {{}, {"conv", "note"}, {"gdoc"}, {"nothing"}};
  auto each = vs.search_questions_each(vec(1), sets, 2);
  ASSERT_EQ(each.size(), sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    auto alone = vs.search_questions(vec(1), sets[i], 2);
    ASSERT_EQ(each[i].size(), alone.size()) << i;
    for (size_t j = 0; j < alone.size(); ++j) {
      EXPECT_EQ(each[i][j].kind, alone[j].kind);
      EXPECT_EQ(each[i][j].ref_id, alone[j].ref_id);
      EXPECT_EQ(each[i][j].distance, alone[j].distance);
    }
  }
  EXPECT_EQ(each[2].size(), 1u);
  EXPECT_TRUE(each[3].empty());

  // The width error names the bad vector; the old questions stay.
  auto bad = vs.replace_questions("note", "1", {{"a", vec(3)}, {"b", vec(3, 0, 3)}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "question vector is 3 wide but the index is 1536");
  // A failed write keeps the old questions too: the replace is one write.
  EXPECT_FALSE(vs.replace_questions("note", "1", {{"a", vec(3)}, {"b", vec(NAN)}}));
  EXPECT_EQ(vs.search_questions(vec(1), {"note"}, 10).size(), 2u);

  ASSERT_TRUE(vs.replace_questions("note", "1", {{"only", vec(7)}}));
  auto notes = vs.search_questions(vec(1), {"note"}, 10);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NEAR(notes[0].distance, 36.0f, 1e-4);

  ASSERT_TRUE(vs.replace_questions("note", "1", {}));
  EXPECT_TRUE(vs.search_questions(vec(1), {"note"}, 10).empty());

  vs.delete_kind("gcal");
  auto left = vs.search_questions(vec(1), {}, 10);
  ASSERT_EQ(left.size(), 2u);
  for (const auto& h : left) EXPECT_NE(h.kind, "gcal");
}

// Whether any file under `dir` holds `text` among its bytes.
bool any_file_holds(const fs::path& dir, const std::string& text) {
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos) return true;
  }
  return false;
}

// The index lies outside the encrypted database: no question's text is
// written there, and rows an earlier build stored with their text (live,
// or only in older versions once deleted) are gone from its files after
// the next open, the items still found.
TEST_F(VectorStoreTest, NoQuestionTextIsKeptInTheIndexFiles) {
  {
    auto vs = VectorStore::open(dir.path);
    ASSERT_TRUE(vs.replace_questions("note", "n1", {{"the alarm code is 4471", vec(1)}}));
    EXPECT_FALSE(any_file_holds(index(), "alarm code")) << "written with its text";
    // As an earlier build wrote them: a live row and a row deleted since.
    auto old = [&](const std::string& ref, const std::string& text, float at) {
      vecdb::Batch b{vector_store::question_schema(kWidth),
                     {std::vector<std::string>{"note"}, std::vector<std::string>{ref},
                      std::vector<std::string>{text}, vec(at)}};
      return vs.hype_questions->append(b);
    };
    ASSERT_TRUE(old("n2", "wifi key hunter2-casa", 2));
    ASSERT_TRUE(old("n3", "door code 7391", 3));
    ASSERT_TRUE(vs.delete_questions("note", "n3"));
    ASSERT_TRUE(any_file_holds(index(), "hunter2-casa"));
    ASSERT_TRUE(any_file_holds(index(), "door code 7391"));
  }
  vlog::Capture cap;
  auto vs = VectorStore::open(dir.path);
  EXPECT_EQ(cap.text(), "[vector_store] 2 question row(s) written again without their item's text\n");
  for (const char* text : {"hunter2-casa", "door code 7391"}) EXPECT_FALSE(any_file_holds(index(), text)) << text;
  auto hits = vs.search_questions(vec(2), {"note"}, 10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].ref_id, "n2");
  EXPECT_EQ(hits[0].distance, 0.0f);
  EXPECT_EQ(hits[1].ref_id, "n1");
  // Written once: the next open finds nothing to do.
  const uint64_t version = vs.hype_questions->version();
  vlog::Capture again;
  auto reopened = VectorStore::open(dir.path);
  EXPECT_EQ(again.text(), "");
  EXPECT_EQ(reopened.hype_questions->version(), version);
}

// Kinds and ids travel as values: quotes, backslashes, wildcards and NUL
// bytes pick out exactly their own item.
TEST_F(VectorStoreTest, AwkwardKindsAndIdsSelectOnlyTheirOwnRows) {
  auto vs = VectorStore::open(dir.path);
  const std::vector<std::string> names = {"Bob's notes", "Bob''s notes", "a\\", "a\\'", "100%", "%", "_",
                                          std::string("n\0ul", 4), "n", "' OR kind != '", ""};
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(vs.replace_questions("note", names[i], {{"q", vec(static_cast<float>(i))}}));
    ASSERT_TRUE(vs.replace_questions(names[i], "same", {{"q", vec(static_cast<float>(i))}}));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(vs.replace_questions("note", names[i], {{"q1", vec(100)}, {"q2", vec(101)}}));
    auto hits = vs.search_questions(vec(100), {"note"}, 100);
    size_t mine = 0;
    for (const auto& h : hits) mine += h.ref_id == names[i];
    EXPECT_EQ(mine, 2u);
    EXPECT_EQ(hits.size(), names.size() + 1);
    ASSERT_TRUE(vs.replace_questions("note", names[i], {{"q", vec(static_cast<float>(i))}}));
    auto kind = vs.search_questions(vec(0), {names[i]}, 100);
    ASSERT_EQ(kind.size(), 1u);
  }
  vs.delete_kind("%");
  vs.delete_kind(std::string("n\0ul", 4));
  EXPECT_EQ(vs.search_questions(vec(0), {}, 100).size(), names.size() * 2 - 2);
  EXPECT_EQ(vs.search_questions(vec(0), {"n"}, 100).size(), 1u);
}

}  // namespace
