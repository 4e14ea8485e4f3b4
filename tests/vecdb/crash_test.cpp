// A writer killed with SIGKILL at arbitrary points must leave the table at a
// committed version: whole batches only, every row readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

#include "fixtures.h"
#include "vecdb/vecdb.h"

using namespace vecdb_test;

namespace {

constexpr uint32_t kDim = 64;
constexpr int64_t kBatch = 50;

float value_of(int64_t id, uint32_t j) { return static_cast<float>(id) + 0.25f * static_cast<float>(j); }

vecdb::Batch batch_from(int64_t first) {
  std::vector<int64_t> ids;
  std::vector<float> v;
  for (int64_t id = first; id < first + kBatch; ++id) {
    ids.push_back(id);
    for (uint32_t j = 0; j < kDim; ++j) v.push_back(value_of(id, j));
  }
  return id_batch(kDim, ids, v);
}

std::shared_ptr<vecdb::Table> open_or_create(const fs::path& root) {
  auto db = ok(vecdb::Database::connect(root));
  auto names = ok(db.table_names());
  if (names.empty()) return ok(db.create_table("events", id_schema(kDim)));
  return ok(db.open_table("events"));
}

// Every committed row reads back, and the count is whole batches.
void check_table(const fs::path& root) {
  auto t = open_or_create(root);
  uint64_t n = ok(t->count_rows());
  ASSERT_EQ(n % kBatch, 0u) << n;
  auto rows = ok(t->read());
  const auto& ids = *rows.int64s("id");
  const auto& v = *rows.floats("vector");
  ASSERT_EQ(ids.size(), n);
  std::set<int64_t> seen(ids.begin(), ids.end());
  ASSERT_EQ(seen.size(), n);
  if (n) {
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), static_cast<int64_t>(n) - 1);
  }
  for (size_t r = 0; r < ids.size(); ++r)
    for (uint32_t j = 0; j < kDim; ++j) ASSERT_EQ(v[r * kDim + j], value_of(ids[r], j)) << ids[r];
  if (n) {
    int64_t probe = static_cast<int64_t>(n) - 1;
    std::vector<float> q;
    for (uint32_t j = 0; j < kDim; ++j) q.push_back(value_of(probe, j));
    auto hit = ok(t->search({q, 1, std::nullopt, "", {"id"}}));
    ASSERT_EQ(hit.num_rows(), 1u);
    EXPECT_EQ((*hit.int64s("id"))[0], probe);
    EXPECT_EQ((*hit.floats(vecdb::kDistanceColumn))[0], 0.0f);
  }
}

}  // namespace

// Runs only as the child of the crash loop below: writes batches forever,
// compacting and pruning now and then, telling the parent after each commit.
TEST(CrashChild, WritesBatchesUntilKilled) {
  const char* dir = std::getenv("VECDB_CRASH_DIR");
  const char* fd_text = std::getenv("VECDB_CRASH_FD");
  if (!dir || !fd_text) GTEST_SKIP() << "only run by the crash loop";
  const int fd = std::atoi(fd_text);
  auto t = open_or_create(dir);
  int64_t next = static_cast<int64_t>(ok(t->count_rows()));
  for (int i = 1; i < 100000; ++i) {
    ok(t->merge_insert("id", batch_from(next)));
    next += kBatch;
    if (i % 7 == 0) ok(t->compact());
    if (i % 11 == 0) ok(t->cleanup_old_versions(0, true));
    if (i % 13 == 0) ok(t->delete_where(vecdb::Eq{"id", int64_t{-1}}));
    char c = 1;
    if (::write(fd, &c, 1) != 1) break;
  }
}

TEST(Crash, KilledWriterLeavesWholeBatches) {
  TempDir dir;
  std::mt19937 rng(1234);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipefd[0]);
      ::setenv("VECDB_CRASH_DIR", dir.path.c_str(), 1);
      ::setenv("VECDB_CRASH_FD", std::to_string(pipefd[1]).c_str(), 1);
      const char* argv[] = {"test_vecdb", "--gtest_filter=CrashChild.WritesBatchesUntilKilled", nullptr};
      ::execv("/proc/self/exe", const_cast<char* const*>(argv));
      ::_exit(127);
    }
    ::close(pipefd[1]);
    // Let it commit a few batches, then kill it somewhere inside the next.
    int commits = std::uniform_int_distribution<int>(1, 16)(rng);
    char c;
    for (int i = 0; i < commits; ++i) ASSERT_EQ(::read(pipefd[0], &c, 1), 1) << "child died early";
    volatile uint64_t spin = std::uniform_int_distribution<uint64_t>(0, 3'000'000)(rng);
    while (spin) spin = spin - 1;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    check_table(dir.path);
  }
  // The leftovers of killed writes go with the next prune.
  auto t = open_or_create(dir.path);
  ok(t->compact());
  ok(t->cleanup_old_versions(0, true));
  check_table(dir.path);
  EXPECT_GT(ok(t->count_rows()), 0u);
}
