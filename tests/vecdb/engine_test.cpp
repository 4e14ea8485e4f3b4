#include <bit>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <numeric>

#include "fixtures.h"
#include "vecdb/kernels.h"
#include "vecdb/vecdb.h"

using namespace vecdb_test;
using vecdb::And;
using vecdb::Eq;
using vecdb::In;

namespace {

// The table as a plain list in row order, ranked in double precision.
struct Oracle {
  uint32_t dim;
  std::vector<std::pair<int64_t, std::vector<float>>> rows;

  void upsert(const std::vector<int64_t>& ids, const std::vector<float>& flat) {
    std::map<int64_t, size_t> last;
    for (size_t i = 0; i < ids.size(); ++i) last[ids[i]] = i;
    std::erase_if(rows, [&](const auto& r) { return last.count(r.first) != 0; });
    for (size_t i = 0; i < ids.size(); ++i)
      if (last[ids[i]] == i) rows.emplace_back(ids[i], std::vector<float>(flat.begin() + i * dim, flat.begin() + (i + 1) * dim));
  }
  void remove(const std::vector<int64_t>& ids) {
    std::erase_if(rows, [&](const auto& r) { return std::find(ids.begin(), ids.end(), r.first) != ids.end(); });
  }
  std::vector<std::pair<int64_t, double>> top(const std::vector<float>& q, size_t k) const {
    std::vector<std::tuple<double, size_t, int64_t>> all;
    for (size_t i = 0; i < rows.size(); ++i) {
      double d = 0;
      for (size_t j = 0; j < dim; ++j) {
        double x = static_cast<double>(q[j]) - rows[i].second[j];
        d += x * x;
      }
      all.emplace_back(d, i, rows[i].first);
    }
    std::sort(all.begin(), all.end());
    std::vector<std::pair<int64_t, double>> out;
    for (size_t i = 0; i < std::min(k, all.size()); ++i) out.emplace_back(std::get<2>(all[i]), std::get<0>(all[i]));
    return out;
  }
};

std::vector<std::pair<int64_t, float>> hits(const vecdb::Batch& b) {
  std::vector<std::pair<int64_t, float>> out;
  const auto* ids = b.int64s("id");
  const auto* d = b.floats(vecdb::kDistanceColumn);
  EXPECT_TRUE(ids && d);
  if (!ids || !d) return out;
  for (size_t i = 0; i < ids->size(); ++i) out.emplace_back((*ids)[i], (*d)[i]);
  return out;
}

struct KernelGuard {
  ~KernelGuard() { vecdb::force_kernel(std::nullopt); }
};

class OracleTest : public ::testing::TestWithParam<vecdb::Kernel> {};

// Many fragments, merge-inserts, deletions and a compaction; small integer
// values make ties exact, so the order after the distance must be row order.
TEST_P(OracleTest, MatchesDoublePrecisionBruteForce) {
  KernelGuard guard;
  if (!vecdb::force_kernel(GetParam())) GTEST_SKIP() << "processor lacks " << vecdb::kernel_name_for_tests(GetParam());
  TempDir dir;
  constexpr uint32_t dim = 37;  // not a multiple of any vector width: tails run
  auto db = ok(vecdb::Database::connect(dir.path / "db"));
  auto t = ok(db.create_table("events", id_schema(dim)));
  Oracle oracle{dim, {}};
  std::mt19937 rng(42);
  std::uniform_int_distribution<int64_t> pick(0, 2999);

  auto check = [&](const char* stage) {
    SCOPED_TRACE(stage);
    ASSERT_EQ(ok(t->count_rows()), oracle.rows.size());
    for (int qi = 0; qi < 12; ++qi) {
      auto q = int_vectors(rng, 1, dim);
      for (size_t k : {size_t{1}, size_t{25}, size_t{150}}) {
        auto got = hits(ok(t->search({q, k, std::nullopt, "", {"id"}})));
        auto want = oracle.top(q, k);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(got[i].first, want[i].first) << "rank " << i << " k " << k;
          ASSERT_EQ(static_cast<double>(got[i].second), want[i].second);
        }
      }
    }
  };

  // One large write spans several scan tasks; then many small fragments.
  {
    std::vector<int64_t> ids(9000);
    std::iota(ids.begin(), ids.end(), 10000);
    auto v = int_vectors(rng, ids.size(), dim);
    ok(t->merge_insert("id", id_batch(dim, ids, v)));
    oracle.upsert(ids, v);
  }
  for (int round = 0; round < 40; ++round) {
    std::vector<int64_t> ids(60);
    for (auto& id : ids) id = pick(rng);  // repeats inside a batch: last wins
    auto v = int_vectors(rng, ids.size(), dim);
    ok(t->merge_insert("id", id_batch(dim, ids, v)));
    oracle.upsert(ids, v);
    if (round % 5 == 4) {
      std::vector<vecdb::Value> del;
      std::vector<int64_t> del_ids;
      for (int i = 0; i < 30; ++i) {
        del_ids.push_back(pick(rng));
        del.emplace_back(del_ids.back());
      }
      del_ids.push_back(10000 + round);
      del.emplace_back(del_ids.back());
      ok(t->delete_where(In{"id", del}));
      oracle.remove(del_ids);
    }
  }
  EXPECT_GT(t->num_fragments_for_tests(), 30u);
  check("before compaction");
  auto stats = ok(t->compact());
  EXPECT_GT(stats.fragments_removed, 30u);
  EXPECT_EQ(t->num_fragments_for_tests(), stats.fragments_added + 0u);
  check("after compaction");
  // Reopened from disk, the same answers.
  auto again = ok(ok(vecdb::Database::connect(dir.path / "db")).open_table("events"));
  t = again;
  check("after reopening");
}

INSTANTIATE_TEST_SUITE_P(Kernels, OracleTest,
                         ::testing::Values(vecdb::Kernel::Scalar, vecdb::Kernel::Avx2, vecdb::Kernel::Avx512),
                         [](const auto& info) { return std::string(info.param == vecdb::Kernel::Avx2 ? "avx2" : vecdb::kernel_name_for_tests(info.param)); });

// Real-valued data: every kernel's distances agree with double precision.
TEST(Kernels, AgreeWithDoublePrecisionAtEveryWidth) {
  std::mt19937 rng(7);
  for (size_t dim : {1, 3, 8, 15, 16, 17, 31, 33, 63, 64, 65, 100, 129, 1536}) {
    auto q = float_vectors(rng, 1, static_cast<uint32_t>(dim));
    auto rows = float_vectors(rng, 9, static_cast<uint32_t>(dim));
    for (auto k : {vecdb::Kernel::Scalar, vecdb::Kernel::Avx2, vecdb::Kernel::Avx512}) {
      if (!vecdb::kernel_supported(k)) continue;
      std::vector<float> out(9);
      vecdb::l2_kernel(k)(q.data(), rows.data(), 9, dim, out.data());
      for (size_t i = 0; i < 9; ++i) {
        double want = 0;
        for (size_t j = 0; j < dim; ++j) {
          double x = static_cast<double>(q[j]) - rows[i * dim + j];
          want += x * x;
        }
        EXPECT_NEAR(out[i], want, 1e-5 * want + 1e-6) << vecdb::kernel_name_for_tests(k) << " dim " << dim;
      }
    }
  }
  EXPECT_TRUE(vecdb::kernel_supported(vecdb::best_kernel()));
}

// The two vector kernels give the same bits at every width, so the kernel
// chosen never changes a distance or a ranking.
TEST(Kernels, TheVectorKernelsGiveTheSameBits) {
  if (!vecdb::kernel_supported(vecdb::Kernel::Avx2) || !vecdb::kernel_supported(vecdb::Kernel::Avx512))
    GTEST_SKIP() << "processor lacks one of the vector kernels";
  std::mt19937 rng(11);
  for (size_t dim : {1, 7, 15, 16, 17, 48, 63, 64, 65, 100, 129, 513, 1536}) {
    auto q = float_vectors(rng, 1, static_cast<uint32_t>(dim));
    auto rows = float_vectors(rng, 33, static_cast<uint32_t>(dim));
    std::vector<float> narrow(33), wide(33);
    vecdb::l2_kernel(vecdb::Kernel::Avx2)(q.data(), rows.data(), 33, dim, narrow.data());
    vecdb::l2_kernel(vecdb::Kernel::Avx512)(q.data(), rows.data(), 33, dim, wide.data());
    for (size_t i = 0; i < 33; ++i)
      EXPECT_EQ(std::bit_cast<uint32_t>(narrow[i]), std::bit_cast<uint32_t>(wide[i])) << "dim " << dim << " row " << i;
  }
  const auto best = vecdb::best_kernel();
  EXPECT_TRUE(best == vecdb::Kernel::Avx2 || best == vecdb::Kernel::Avx512) << vecdb::kernel_name_for_tests(best);
}

TEST(Search, PrefilterKeepsOtherKindsFromCrowdingOut) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("q", kind_schema(2)));
  // 50 "near" rows of kind a, 3 far rows of kind b.
  std::vector<std::string> kinds, refs;
  std::vector<float> v;
  for (int i = 0; i < 50; ++i) {
    kinds.push_back("a");
    refs.push_back(std::to_string(i));
    v.insert(v.end(), {0.0f, static_cast<float>(i) * 0.01f});
  }
  for (int i = 0; i < 3; ++i) {
    kinds.push_back("b");
    refs.push_back("b" + std::to_string(i));
    v.insert(v.end(), {100.0f + i, 0.0f});
  }
  ok(t->append(kind_batch(2, kinds, refs, v)));
  auto r = ok(t->search({{0, 0}, 5, vecdb::Predicate(In{"kind", {std::string("b")}}), "", {}}));
  ASSERT_EQ(r.num_rows(), 3u);
  EXPECT_EQ(*r.texts("ref_id"), (std::vector<std::string>{"b0", "b1", "b2"}));
  EXPECT_EQ(r.schema.fields.back().name, vecdb::kDistanceColumn);
  // Empty In matches nothing; And of nothing matches everything.
  EXPECT_EQ(ok(t->search({{0, 0}, 5, vecdb::Predicate(In{"kind", {}}), "", {}})).num_rows(), 0u);
  EXPECT_EQ(ok(t->search({{0, 0}, 100, vecdb::Predicate(And{}), "", {}})).num_rows(), 53u);
}

TEST(Search, RefusesBadQueriesAndHandlesEmptyTables) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("events", id_schema(4)));
  EXPECT_EQ(ok(t->search({{1, 2, 3, 4}, 10, std::nullopt, "", {}})).num_rows(), 0u);
  EXPECT_FALSE(t->search({{1, 2, 3}, 10, std::nullopt, "", {}}));
  EXPECT_FALSE(t->search({{1, 2, 3, std::nanf("")}, 10, std::nullopt, "", {}}));
  EXPECT_FALSE(t->search({{1, 2, 3, 4}, 10, vecdb::Predicate(Eq{"id", std::string("7")}), "", {}}));
  EXPECT_FALSE(t->search({{1, 2, 3, 4}, 10, vecdb::Predicate(Eq{"nope", int64_t{7}}), "", {}}));
  EXPECT_FALSE(t->search({{1, 2, 3, 4}, 10, std::nullopt, "", {"nope"}}));
}

// Keys and kinds are values, never text: quotes, backslashes, wildcards and
// NUL bytes select exactly their own rows.
TEST(Predicates, AwkwardTextMatchesOnlyItself) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("q", kind_schema(1)));
  const std::vector<std::string> keys = {"it's", "it''s", "a\\b", "a\\\\b", "50%", "5%", "%", "_",
                                         std::string("x\0y", 3), "x", std::string("\0", 1), "", "' OR '1'='1",
                                         "kind = 'note'", "\xc3\xa9t\xc3\xa9"};
  std::vector<std::string> kinds, refs;
  std::vector<float> v;
  for (size_t i = 0; i < keys.size(); ++i)
    for (const std::string& kind : {std::string("note"), keys[i]}) {
      kinds.push_back(kind);
      refs.push_back(keys[i]);
      v.push_back(static_cast<float>(i));
    }
  ok(t->append(kind_batch(1, kinds, refs, v)));
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ok(t->count_rows(vecdb::Predicate(Eq{"ref_id", keys[i]}))), 2u);
    EXPECT_EQ(ok(t->count_rows(vecdb::Predicate(And{{Eq{"kind", keys[i]}, Eq{"ref_id", keys[i]}}}))),
              keys[i] == "note" ? 2u : 1u);
  }
  // Deleting one item leaves every other one whole.
  EXPECT_EQ(ok(t->delete_where(And{{Eq{"kind", std::string("note")}, Eq{"ref_id", std::string("it's")}}})), 1u);
  EXPECT_EQ(ok(t->count_rows()), keys.size() * 2 - 1);
  EXPECT_EQ(ok(t->count_rows(vecdb::Predicate(Eq{"ref_id", std::string("it''s")}))), 2u);
  EXPECT_EQ(ok(t->delete_where(Eq{"kind", std::string("x\0y", 3)})), 1u);
  EXPECT_EQ(ok(t->count_rows(vecdb::Predicate(Eq{"ref_id", std::string("x")}))), 2u);
}

TEST(Writes, BadBatchIsRefusedWholeBeforeAnyWrite) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("events", id_schema(3)));
  ok(t->append(id_batch(3, {1}, {1, 2, 3})));
  const uint64_t version = t->version();
  struct Case {
    const char* what;
    vecdb::Batch batch;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Case> cases = {
      {"a short vector", id_batch(3, {2, 3}, {1, 2, 3, 4, 5})},
      {"a NaN", id_batch(3, {2, 3}, {1, 2, 3, 4, nan, 6})},
      {"an infinity", id_batch(3, {2, 3}, {1, 2, 3, 4, inf, 6})},
      {"fewer ids than vectors", id_batch(3, {2}, {1, 2, 3, 4, 5, 6})},
      {"another width", id_batch(4, {2}, {1, 2, 3, 4})},
      {"bad UTF-8", kind_batch(3, {"a"}, {"\xff"}, {1, 2, 3})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(t->merge_insert("id", c.batch));
    EXPECT_FALSE(t->append(c.batch));
    EXPECT_FALSE(t->replace_where(Eq{"id", int64_t{1}}, c.batch));
  }
  EXPECT_EQ(t->version(), version);
  EXPECT_EQ(ok(t->count_rows()), 1u);
  EXPECT_FALSE(t->merge_insert("vector", id_batch(3, {2}, {1, 2, 3})));
  // Nothing half-written lies about.
  EXPECT_EQ(std::distance(fs::directory_iterator(db.table_path("events") / "data"), fs::directory_iterator()), 1);
}

TEST(Writes, ReplaceWhereIsOneVersion) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("q", kind_schema(1)));
  ok(t->append(kind_batch(1, {"k", "k", "k"}, {"a", "a", "b"}, {1, 2, 3})));
  const uint64_t v = t->version();
  ok(t->replace_where(And{{Eq{"kind", std::string("k")}, Eq{"ref_id", std::string("a")}}},
                      kind_batch(1, {"k"}, {"a"}, {9})));
  EXPECT_EQ(t->version(), v + 1);
  auto rows = ok(t->read());
  EXPECT_EQ(*rows.texts("ref_id"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*rows.floats("vector"), (std::vector<float>{3, 9}));
}

TEST(Tables, CreateListOpenDrop) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path / "new" / "folder"));
  EXPECT_TRUE(ok(db.table_names()).empty());
  ok(db.create_table("events", id_schema(8)));
  ok(db.create_table("hype_questions", kind_schema(8)));
  EXPECT_FALSE(db.create_table("events", id_schema(8)));
  EXPECT_FALSE(db.create_table("../evil", id_schema(8)));
  EXPECT_FALSE(db.create_table("x", vecdb::Schema{}));
  EXPECT_EQ(ok(db.table_names()), (std::vector<std::string>{"events", "hype_questions"}));
  auto t = ok(db.open_table("events"));
  EXPECT_EQ(t->schema(), id_schema(8));
  EXPECT_EQ(t->schema().fields[1].item_name, "item");
  ok(db.drop_table("events"));
  EXPECT_EQ(ok(db.table_names()), (std::vector<std::string>{"hype_questions"}));
  EXPECT_FALSE(db.open_table("events"));
  EXPECT_FALSE(db.drop_table("events"));
}

// A damaged newest manifest: open takes the newest valid one. Damaged data
// is an error, never a silent step back to an older version.
TEST(Durability, OpenSkipsDamagedManifestsAndDetectsDamagedData) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("events", id_schema(2)));
  ok(t->append(id_batch(2, {1}, {1, 1})));
  ok(t->append(id_batch(2, {2}, {2, 2})));
  const fs::path versions = db.table_path("events") / "_versions";
  std::vector<fs::path> manifests;
  for (const auto& e : fs::directory_iterator(versions)) manifests.push_back(e.path());
  std::sort(manifests.begin(), manifests.end());
  ASSERT_EQ(manifests.size(), 3u);
  {
    std::fstream f(manifests.back(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-3, std::ios::end);
    f.put('#');
  }
  auto reopened = ok(db.open_table("events"));
  EXPECT_EQ(ok(reopened->count_rows()), 1u);
  // The next write goes past the damaged number.
  ok(reopened->append(id_batch(2, {3}, {3, 3})));
  EXPECT_EQ(reopened->version(), 4u);
  EXPECT_EQ(ok(ok(db.open_table("events"))->count_rows()), 2u);

  // A damaged fragment.
  for (const auto& e : fs::directory_iterator(db.table_path("events") / "data")) {
    std::fstream f(e.path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-30, std::ios::end);
    f.put('#');
  }
  auto bad = db.open_table("events");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("is damaged: fragment"), std::string::npos) << bad.error();
}

TEST(Upkeep, PruneKeepsRecentVersionsAndRemovesUncommittedFiles) {
  TempDir dir;
  int64_t now = 1'000'000;
  vecdb::Options opt;
  opt.now_ms = [&] { return now; };
  auto db = ok(vecdb::Database::connect(dir.path, opt));
  auto t = ok(db.create_table("events", id_schema(2)));
  for (int64_t i = 0; i < 5; ++i) ok(t->append(id_batch(2, {i}, {1, 1})));
  now += 700'000;
  for (int64_t i = 5; i < 8; ++i) ok(t->append(id_batch(2, {i}, {1, 1})));
  // A write that never committed left a fragment behind.
  const fs::path data = db.table_path("events") / "data";
  { std::ofstream(data / "0123456789abcdef.frag") << "partial"; }
  auto cs = ok(t->compact());
  EXPECT_EQ(cs.fragments_removed, 8u);
  EXPECT_EQ(cs.fragments_added, 1u);
  auto ps = ok(t->cleanup_old_versions(600'000, true));
  EXPECT_EQ(ps.old_versions, 6u);  // versions 1..6 are older than ten minutes
  EXPECT_GT(ps.bytes_removed, 0u);
  EXPECT_FALSE(fs::exists(data / "0123456789abcdef.frag"));
  // The versions of the last ten minutes still open... and read.
  size_t manifests = std::distance(fs::directory_iterator(db.table_path("events") / "_versions"), fs::directory_iterator());
  EXPECT_EQ(manifests, 4u);
  EXPECT_EQ(ok(ok(db.open_table("events"))->count_rows()), 8u);
  // Files the remaining versions use are all still there; later, they go too.
  now += 700'000;
  ok(t->cleanup_old_versions(600'000, true));
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 1);
  EXPECT_EQ(ok(ok(db.open_table("events"))->count_rows()), 8u);
}

// Deletions and merge-inserts that land while compaction writes are kept.
TEST(Upkeep, CompactionCarriesOverConcurrentWrites) {
  TempDir dir;
  std::shared_ptr<vecdb::Table> other;
  vecdb::Options opt;
  opt.before_compaction_commit = [&] {
    ok(other->delete_where(In{"id", {int64_t{3}, int64_t{12}}}));
    ok(other->merge_insert("id", id_batch(1, {5, 100}, {55, 100})));
  };
  auto db = ok(vecdb::Database::connect(dir.path, opt));
  auto t = ok(db.create_table("events", id_schema(1)));
  for (int64_t i = 0; i < 20; i += 4) ok(t->append(id_batch(1, {i, i + 1, i + 2, i + 3}, {float(i), float(i + 1), float(i + 2), float(i + 3)})));
  ok(t->delete_where(Eq{"id", int64_t{0}}));
  other = ok(ok(vecdb::Database::connect(dir.path)).open_table("events"));
  auto stats = ok(t->compact());
  EXPECT_EQ(stats.fragments_added, 1u);
  auto rows = ok(t->read());
  std::vector<int64_t> want = {1, 2, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 5, 100};
  EXPECT_EQ(*rows.int64s("id"), want);
  EXPECT_EQ(ok(ok(db.open_table("events"))->read()).int64s("id")->size(), want.size());
}

}  // namespace
