// Readers, writers and the compactor at once on one table handle.
//
// Under ThreadSanitizer (manual):
//   cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug
//     -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
//   (one command)
//   cmake --build build/tsan --target test_vecdb
//   build/tsan/tests/test_vecdb --gtest_filter='Concurrency.*'
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>

#include "fixtures.h"
#include "vecdb/vecdb.h"

using namespace vecdb_test;

namespace {

constexpr uint32_t kDim = 16;
constexpr int64_t kIds = 400;

// Every row's vector starts with its id, so a reader can check each row.
vecdb::Batch rows_for(const std::vector<int64_t>& ids, float gen) {
  std::vector<float> v;
  for (int64_t id : ids) {
    v.push_back(static_cast<float>(id));
    for (uint32_t j = 1; j < kDim; ++j) v.push_back(gen);
  }
  return id_batch(kDim, ids, v);
}

void check_rows(const vecdb::Batch& b, std::atomic<int>& bad) {
  const auto* ids = b.int64s("id");
  const auto* v = b.floats("vector");
  if (!ids || !v) {
    ++bad;
    return;
  }
  std::set<int64_t> seen;
  for (size_t r = 0; r < ids->size(); ++r) {
    if (!seen.insert((*ids)[r]).second) ++bad;  // one row per id, always
    if ((*v)[r * kDim] != static_cast<float>((*ids)[r])) ++bad;
    if ((*ids)[r] < 0 || (*ids)[r] >= kIds) ++bad;
  }
}

TEST(Concurrency, ReadersWritersAndCompactorAgree) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.create_table("events", id_schema(kDim)));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, errors{0}, reads{0};

  std::thread writer([&] {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int64_t> pick(0, kIds - 1);
    for (int i = 0; i < 300; ++i) {
      std::vector<int64_t> ids(10);
      for (auto& id : ids) id = pick(rng);
      if (!t->merge_insert("id", rows_for(ids, static_cast<float>(i)))) ++errors;
    }
    done = true;
  });
  std::thread deleter([&] {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int64_t> pick(0, kIds - 1);
    while (!done) {
      if (!t->delete_where(vecdb::In{"id", {pick(rng), pick(rng), pick(rng)}})) ++errors;
    }
  });
  std::thread compactor([&] {
    while (!done) {
      if (!t->compact()) ++errors;
      if (!t->cleanup_old_versions(0, false)) ++errors;
    }
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      std::mt19937 rng(10 + r);
      while (!done) {
        auto all = t->read();
        if (!all) {
          ++errors;
          continue;
        }
        check_rows(*all, bad);
        std::vector<float> q(kDim, 0.0f);
        q[0] = static_cast<float>(std::uniform_int_distribution<int64_t>(0, kIds - 1)(rng));
        auto hits = t->search({q, 20, std::nullopt, "", {}});
        if (!hits) {
          ++errors;
          continue;
        }
        check_rows(*hits, bad);
        auto n = t->count_rows();
        if (!n || *n > static_cast<uint64_t>(kIds)) ++bad;
        ++reads;
      }
    });
  writer.join();
  deleter.join();
  compactor.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // A fresh handle reads the same final state.
  auto again = ok(ok(vecdb::Database::connect(dir.path)).open_table("events"));
  EXPECT_EQ(ok(again->count_rows()), ok(t->count_rows()));
  check_rows(ok(again->read()), bad);
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
