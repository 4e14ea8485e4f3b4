// The 8-bit first pass: bounds that always hold the float32 kernel's
// distance, the kernels' sums for several queries at once and for rows at
// the very end of their mapping, searches equal to the float32 full scan on
// adversarial data, tables written before the 8-bit copy existed, searches
// at once, searches that read the copy without mapping it into the
// process, and pages handed back after a quiet spell.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <latch>
#include <numeric>
#include <random>
#include <sstream>
#include <thread>

#include "fixtures.h"
#include "vecdb/kernels.h"
#include "vecdb/vecdb.h"

using namespace vecdb_test;

namespace {

struct Hits {
  std::vector<int64_t> ids;
  std::vector<uint32_t> dist_bits;
  bool operator==(const Hits&) const = default;
};

Hits search(const vecdb::Table& t, const std::vector<float>& q, size_t k, std::optional<vecdb::Predicate> filter,
            bool full_scan) {
  vecdb::SearchQuery sq{q, k, std::move(filter), "", {"id"}};
  sq.full_scan = full_scan;
  auto b = ok(t.search(sq));
  Hits h;
  h.ids = *b.int64s("id");
  for (float d : *b.floats(vecdb::kDistanceColumn)) h.dist_bits.push_back(std::bit_cast<uint32_t>(d));
  return h;
}

std::string show(const Hits& h) {
  std::ostringstream o;
  for (size_t i = 0; i < h.ids.size() && i < 12; ++i) o << h.ids[i] << ":" << std::bit_cast<float>(h.dist_bits[i]) << " ";
  return o.str();
}

std::vector<float> normal(std::mt19937& rng, size_t n, float scale) {
  std::normal_distribution<float> d(0.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng) * scale;
  return v;
}

struct Case {
  const char* name;
  uint32_t dim;
  size_t rows;
  size_t k;
  // Rows and queries of the case.
  std::function<std::vector<float>(std::mt19937&, size_t rows, uint32_t dim)> data;
  std::function<std::vector<float>(std::mt19937&, const std::vector<float>& data, uint32_t dim)> query;
  std::optional<vecdb::Predicate> filter;
};

std::vector<float> random_query(std::mt19937& rng, const std::vector<float>&, uint32_t dim) { return normal(rng, dim, 1.0f); }
// A stored row, so one distance is exactly zero and its neighbours are close.
std::vector<float> row_query(std::mt19937& rng, const std::vector<float>& data, uint32_t dim) {
  size_t rows = data.size() / dim;
  size_t r = std::uniform_int_distribution<size_t>(0, rows - 1)(rng);
  return std::vector<float>(data.begin() + static_cast<std::ptrdiff_t>(r * dim),
                            data.begin() + static_cast<std::ptrdiff_t>((r + 1) * dim));
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"all equal but one", 64, 3000, 10,
       [](std::mt19937& rng, size_t rows, uint32_t dim) {
         auto one = normal(rng, dim, 1.0f);
         std::vector<float> v;
         for (size_t r = 0; r < rows; ++r) v.insert(v.end(), one.begin(), one.end());
         v[1234 * dim + 5] += 1e-3f;
         return v;
       },
       row_query},
      {"many exact ties at the k-th place", 16, 5000, 150,
       [](std::mt19937& rng, size_t rows, uint32_t dim) {
         auto few = int_vectors(rng, 7, dim);
         std::vector<float> v;
         for (size_t r = 0; r < rows; ++r)
           v.insert(v.end(), few.begin() + static_cast<std::ptrdiff_t>((r % 7) * dim),
                    few.begin() + static_cast<std::ptrdiff_t>((r % 7 + 1) * dim));
         return v;
       },
       [](std::mt19937& rng, const std::vector<float>&, uint32_t dim) { return int_vectors(rng, 1, dim); }},
      {"components at the int8 range's edges and half steps", 48, 4000, 50,
       [](std::mt19937& rng, size_t rows, uint32_t dim) {
         std::uniform_int_distribution<int> c(-127, 127), half(0, 1);
         std::vector<float> v(rows * dim);
         for (size_t r = 0; r < rows; ++r)
           for (size_t j = 0; j < dim; ++j)
             v[r * dim + j] = j == 0 ? (r % 2 ? 1.0f : -1.0f) : (static_cast<float>(c(rng)) + 0.5f * static_cast<float>(half(rng))) / 127.0f;
         return v;
       },
       row_query},
      {"zeros", 32, 2000, 20,
       [](std::mt19937& rng, size_t rows, uint32_t dim) {
         auto v = normal(rng, rows * dim, 1.0f);
         for (size_t r = 0; r < rows; r += 2) std::fill_n(v.begin() + static_cast<std::ptrdiff_t>(r * dim), dim, 0.0f);
         return v;
       },
       [](std::mt19937&, const std::vector<float>&, uint32_t dim) { return std::vector<float>(dim, 0.0f); }},
      {"components of 1e-30", 40, 3000, 25, [](std::mt19937& rng, size_t rows, uint32_t dim) { return normal(rng, rows * dim, 1e-30f); },
       [](std::mt19937& rng, const std::vector<float>&, uint32_t dim) { return normal(rng, dim, 1e-30f); }},
      {"components of 1e30 (distances overflow)", 40, 3000, 25,
       [](std::mt19937& rng, size_t rows, uint32_t dim) { return normal(rng, rows * dim, 1e30f); }, row_query},
      {"1e30 beside 1e-30 and subnormals", 24, 3000, 30,
       [](std::mt19937& rng, size_t rows, uint32_t dim) {
         auto v = normal(rng, rows * dim, 1.0f);
         for (size_t i = 0; i < v.size(); ++i) v[i] *= (i / dim) % 3 == 0 ? 1e19f : (i / dim) % 3 == 1 ? 1e-30f : 1e-41f;
         return v;
       },
       row_query},
      {"dimension 1", 1, 6000, 40, [](std::mt19937& rng, size_t rows, uint32_t) { return int_vectors(rng, rows, 1); },
       [](std::mt19937& rng, const std::vector<float>&, uint32_t dim) { return int_vectors(rng, 1, dim); }},
      {"dimension 1536", 1536, 1500, 150, [](std::mt19937& rng, size_t rows, uint32_t dim) { return normal(rng, rows * dim, 1.0f); },
       random_query},
      {"k larger than the table", 12, 40, 100, [](std::mt19937& rng, size_t rows, uint32_t dim) { return normal(rng, rows * dim, 1.0f); },
       random_query},
      {"a predicate that leaves three rows", 20, 5000, 10,
       [](std::mt19937& rng, size_t rows, uint32_t dim) { return normal(rng, rows * dim, 1.0f); }, random_query,
       vecdb::In{"id", {int64_t{17}, int64_t{2501}, int64_t{4999}}}},
      {"enough rows for many scan tasks", 8, 40000, 64,
       [](std::mt19937& rng, size_t rows, uint32_t dim) { return normal(rng, rows * dim, 1.0f); }, random_query},
  };
  return all;
}

// Rows in three fragments, a few deleted: positions and deletions as a
// table that lived a while has them.
std::shared_ptr<vecdb::Table> load(vecdb::Database& db, const Case& c, const std::vector<float>& data) {
  auto t = ok(db.create_table("t", id_schema(c.dim)));
  for (size_t part = 0; part < 3; ++part) {
    size_t b = c.rows * part / 3, e = c.rows * (part + 1) / 3;
    std::vector<int64_t> ids;
    for (size_t r = b; r < e; ++r) ids.push_back(static_cast<int64_t>(r));
    ok(t->append(id_batch(c.dim, ids, std::vector<float>(data.begin() + static_cast<std::ptrdiff_t>(b * c.dim),
                                                          data.begin() + static_cast<std::ptrdiff_t>(e * c.dim)))));
  }
  if (c.rows > 100) ok(t->delete_where(vecdb::In{"id", {int64_t{3}, int64_t{static_cast<int64_t>(c.rows / 2)}}}));
  return t;
}

TEST(FirstPass, BoundsHoldTheFloat32DistanceOfEveryKernel) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(7);
    auto data = c.data(rng, std::min<size_t>(c.rows, 2000), c.dim);
    const size_t rows = data.size() / c.dim, stride = vecdb::code_stride(c.dim);
    std::vector<int8_t> codes(rows * stride);
    std::vector<vecdb::RowCode> rc(rows);
    for (size_t r = 0; r < rows; ++r) rc[r] = vecdb::code_row(data.data() + r * c.dim, c.dim, codes.data() + r * stride);
    for (int qi = 0; qi < 3; ++qi) {
      auto q = c.query(rng, data, c.dim);
      auto qc = vecdb::code_query(q.data(), c.dim);
      const int16_t* qp = qc.codes.data();
      std::vector<int32_t> dots(rows);
      vecdb::dot_codes(&qp, 1, codes.data(), rows, stride, dots.data());
      for (auto kernel : {vecdb::Kernel::Scalar, vecdb::Kernel::Avx2, vecdb::Kernel::Avx512}) {
        if (!vecdb::kernel_supported(kernel)) continue;
        for (size_t r = 0; r < rows; ++r) {
          float d;
          vecdb::l2_kernel(kernel)(q.data(), data.data() + r * c.dim, 1, c.dim, &d);
          auto b = vecdb::row_bounds(qc, rc[r], dots[r]);
          ASSERT_LE(b.lo, static_cast<double>(d)) << vecdb::kernel_name_for_tests(kernel) << " row " << r;
          ASSERT_GE(b.hi, static_cast<double>(d)) << vecdb::kernel_name_for_tests(kernel) << " row " << r;
        }
      }
      // The scan's lower bounds, a run at a time, are row_bounds()'s.
      for (size_t r = 0; r < rows; r += vecdb::kBoundRun) {
        vecdb::RowTerms terms;
        vecdb::row_terms(rc.data() + r, rows - r, terms);
        double lo[vecdb::kBoundRun];
        vecdb::lower_bounds(qc, terms, dots.data() + r, lo);
        for (size_t i = 0; i < terms.n; ++i) {
          const double want = vecdb::row_bounds(qc, rc[r + i], dots[r + i]).lo;
          ASSERT_EQ(std::bit_cast<uint64_t>(lo[i]), std::bit_cast<uint64_t>(want)) << "row " << r + i;
        }
      }
    }
  }
}

// Every kernel's integer sums for one to eight queries at once, against
// plain sums, at widths around the kernels' steps and at the code range's
// ends.
TEST(FirstPass, EveryKernelSumsOneToEightQueriesAtOnce) {
  std::mt19937 rng(13);
  for (size_t dim : {1, 15, 16, 31, 32, 33, 100, 1536}) {
    SCOPED_TRACE(dim);
    const size_t stride = vecdb::code_stride(dim), rows = 70;
    const int top = static_cast<int>(std::min(32767.0, std::floor(2147483647.0 / (128.0 * static_cast<double>(dim)))));
    std::vector<int8_t> codes(rows * stride, 0);
    for (size_t r = 0; r < rows; ++r)
      for (size_t j = 0; j < dim; ++j)
        codes[r * stride + j] = r == 0 ? 127 : r == 1 ? -128 : static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
    std::vector<std::vector<int16_t>> q(vecdb::kMaxPassQueries, std::vector<int16_t>(stride, 0));
    for (size_t k = 0; k < q.size(); ++k)
      for (size_t j = 0; j < dim; ++j)
        q[k][j] = static_cast<int16_t>(k == 0 ? top : k == 1 ? -top : static_cast<int>(rng() % (2 * top + 1)) - top);
    const int16_t* qp[vecdb::kMaxPassQueries];
    for (size_t k = 0; k < q.size(); ++k) qp[k] = q[k].data();
    for (size_t nq = 1; nq <= vecdb::kMaxPassQueries; ++nq)
      for (auto kernel : {vecdb::Kernel::Scalar, vecdb::Kernel::Avx2, vecdb::Kernel::Avx512}) {
        std::vector<int32_t> out(rows * nq, 7);
        if (!vecdb::dot_codes_with(kernel, qp, nq, codes.data(), rows, stride, out.data())) continue;
        for (size_t k = 0; k < nq; ++k)
          for (size_t r = 0; r < rows; ++r) {
            int64_t want = 0;
            for (size_t j = 0; j < dim; ++j) want += int64_t{q[k][j]} * codes[r * stride + j];
            ASSERT_EQ(out[k * rows + r], want) << vecdb::kernel_name_for_tests(kernel) << " nq " << nq << " query " << k
                                               << " row " << r;
          }
      }
  }
}

// The kernels ask for the lines of rows ahead of the one they sum; rows that
// end where their mapping ends, before a page nothing may read, are summed
// all the same.
TEST(FirstPass, RowsEndingAtTheEdgeOfTheirMappingAreSummedByEveryKernel) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::mt19937 rng(29);
  for (size_t dim : {32, 1536}) {
    SCOPED_TRACE(dim);
    const size_t stride = vecdb::code_stride(dim), rows = 2 * page / stride;
    const size_t mapped = (rows * stride + page - 1) / page * page;
    void* base = ::mmap(nullptr, mapped + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(::mprotect(static_cast<char*>(base) + mapped, page, PROT_NONE), 0);
    auto* codes = reinterpret_cast<int8_t*>(static_cast<char*>(base) + mapped - rows * stride);
    for (size_t i = 0; i < rows * stride; ++i) codes[i] = static_cast<int8_t>(static_cast<int>(rng() % 256) - 128);
    std::vector<std::vector<int16_t>> q(2, std::vector<int16_t>(stride, 0));
    for (auto& v : q)
      for (size_t j = 0; j < dim; ++j) v[j] = static_cast<int16_t>(static_cast<int>(rng() % 2001) - 1000);
    const int16_t* qp[2] = {q[0].data(), q[1].data()};
    for (size_t nq : {1, 2})
      for (auto kernel : {vecdb::Kernel::Avx2, vecdb::Kernel::Avx512}) {
        std::vector<int32_t> out(rows * nq, 7);
        if (!vecdb::dot_codes_with(kernel, qp, nq, codes, rows, stride, out.data())) continue;
        for (size_t k = 0; k < nq; ++k)
          for (size_t r = 0; r < rows; ++r) {
            int64_t want = 0;
            for (size_t j = 0; j < dim; ++j) want += int64_t{q[k][j]} * codes[r * stride + j];
            ASSERT_EQ(out[k * rows + r], want) << vecdb::kernel_name_for_tests(kernel) << " nq " << nq << " row " << r;
          }
      }
    ::munmap(base, mapped + page);
  }
}

TEST(FirstPass, SearchesEqualTheFloat32ScanOnAdversarialSets) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = ok(vecdb::Database::connect(dir.path));
    std::mt19937 rng(11);
    auto data = c.data(rng, c.rows, c.dim);
    auto t = load(db, c, data);
    for (int qi = 0; qi < 4; ++qi) {
      auto q = c.query(rng, data, c.dim);
      Hits full = search(*t, q, c.k, c.filter, true);
      Hits first = search(*t, q, c.k, c.filter, false);
      ASSERT_EQ(first, full) << "first pass: " << show(first) << "\nfull scan: " << show(full);
      if (c.filter) {
        EXPECT_EQ(full.ids.size(), 3u);
      }
    }
  }
}

TEST(FirstPass, LeavesMostRowsUnreadInFloat32) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  std::mt19937 rng(3);
  const uint32_t dim = 256;
  const size_t rows = 20000;
  auto data = normal(rng, rows * dim, 1.0f);
  std::vector<int64_t> ids(rows);
  std::iota(ids.begin(), ids.end(), 0);
  auto t = ok(db.create_table("t", id_schema(dim)));
  ok(t->append(id_batch(dim, ids, data)));
  auto q = normal(rng, dim, 1.0f);
  const auto before = vecdb::search_stats_for_tests();
  Hits first = search(*t, q, 20, std::nullopt, false);
  const auto after = vecdb::search_stats_for_tests();
  EXPECT_EQ(first, search(*t, q, 20, std::nullopt, true));
  EXPECT_GE(after.searches, before.searches + 1);
  EXPECT_LT(after.reranked - before.reranked, rows / 10);
}

// A table written before the 8-bit copy existed (two fragments, one row
// deleted), kept as it was written.
TEST(FirstPass, OldTablesOpenSearchExactlyAndGainTheCopyAtCompaction) {
  TempDir dir;
  fs::copy(fs::path(QUILLET_TESTS_DIR) / "vecdb" / "data" / "old.vdb", dir.path / "old.vdb", fs::copy_options::recursive);
  auto db = ok(vecdb::Database::connect(dir.path));
  auto t = ok(db.open_table("old"));
  ASSERT_EQ(t->num_fragments_for_tests(), 2u);
  EXPECT_EQ(ok(t->count_rows()), 39u);
  auto all = ok(t->read());
  const auto& flat = *all.floats("vector");
  auto has_codes = [&] {
    for (const auto& e : fs::directory_iterator(dir.path / "old.vdb" / "data")) {
      std::ifstream f(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(f)), {});
      if (bytes.find("\"codes\"") == std::string::npos) return false;
    }
    return true;
  };
  EXPECT_FALSE(has_codes());
  // Nothing to read ahead until the copy exists.
  EXPECT_EQ(t->read_ahead_codes(), 0u);
  auto check = [&] {
    for (size_t r = 0; r < 39; r += 5) {
      std::vector<float> q(flat.begin() + static_cast<std::ptrdiff_t>(r * 5), flat.begin() + static_cast<std::ptrdiff_t>(r * 5 + 5));
      q[4] += 0.125f;
      for (size_t k : {1, 7, 39, 50}) {
        Hits full = search(*t, q, k, std::nullopt, true);
        ASSERT_EQ(search(*t, q, k, std::nullopt, false), full);
        ASSERT_EQ(full.ids.size(), std::min<size_t>(k, 39));
      }
    }
  };
  check();
  auto stats = ok(t->compact());
  EXPECT_EQ(stats.fragments_added, 1u);
  ok(t->cleanup_old_versions(0, true));
  EXPECT_TRUE(has_codes());
  EXPECT_EQ(t->read_ahead_codes(), 39 * (vecdb::code_stride(5) + sizeof(vecdb::RowCode)));
  check();
  // Once coded, a lone whole fragment is left alone.
  EXPECT_EQ(ok(t->compact()).fragments_removed, 0u);
}

TEST(FirstPass, SearchesAtOnceEachGetTheirOwnExactAnswer) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  std::mt19937 rng(5);
  const uint32_t dim = 32;
  const size_t rows = 40000;
  auto t = ok(db.create_table("t", kind_schema(dim)));
  std::vector<std::string> kinds, refs;
  for (size_t r = 0; r < rows; ++r) {
    kinds.push_back(r % 3 == 0 ? "a" : r % 3 == 1 ? "b" : "c");
    refs.push_back(std::to_string(r));
  }
  ok(t->append(kind_batch(dim, kinds, refs, normal(rng, rows * dim, 1.0f))));
  struct Ask {
    std::optional<vecdb::Predicate> filter;
    size_t k;
  };
  const std::vector<Ask> asks = {{std::nullopt, 5},
                                 {vecdb::Eq{"kind", std::string("a")}, 40},
                                 {vecdb::In{"kind", {std::string("b"), std::string("c")}}, 150},
                                 {vecdb::Eq{"ref_id", std::string("123")}, 3}};
  auto run = [&](const std::vector<float>& q, const Ask& a, bool full) {
    vecdb::SearchQuery sq{q, a.k, a.filter, "", {"ref_id"}};
    sq.full_scan = full;
    auto b = ok(t->search(sq));
    std::vector<std::pair<std::string, uint32_t>> out;
    for (size_t i = 0; i < b.num_rows(); ++i)
      out.emplace_back((*b.texts("ref_id"))[i], std::bit_cast<uint32_t>((*b.floats(vecdb::kDistanceColumn))[i]));
    return out;
  };
  const size_t per_thread = 12;
  std::vector<std::vector<std::vector<float>>> queries(asks.size());
  std::vector<std::vector<std::vector<std::pair<std::string, uint32_t>>>> expect(asks.size());
  for (size_t a = 0; a < asks.size(); ++a)
    for (size_t i = 0; i < per_thread; ++i) {
      queries[a].push_back(normal(rng, dim, 1.0f));
      expect[a].push_back(run(queries[a].back(), asks[a], true));
    }
  std::latch start(static_cast<std::ptrdiff_t>(asks.size()));
  std::vector<size_t> wrong(asks.size(), 0);
  std::vector<std::thread> threads;
  for (size_t a = 0; a < asks.size(); ++a)
    threads.emplace_back([&, a] {
      start.arrive_and_wait();
      for (size_t i = 0; i < per_thread; ++i) wrong[a] += run(queries[a][i], asks[a], false) != expect[a][i];
    });
  for (auto& th : threads) th.join();
  for (size_t a = 0; a < asks.size(); ++a) EXPECT_EQ(wrong[a], 0u) << "searcher " << a;
  EXPECT_EQ(expect[3][0].size(), 1u);

  // Asked together in one call, more than one pass of the kernels holds,
  // with a plain scan and an empty ask among them: each answer is its own.
  std::vector<vecdb::SearchQuery> together;
  std::vector<std::vector<std::pair<std::string, uint32_t>>> want;
  for (size_t i = 0; i < 3; ++i)
    for (size_t a = 0; a < asks.size(); ++a) {
      together.push_back({queries[a][i], asks[a].k, asks[a].filter, "", {"ref_id"}});
      want.push_back(expect[a][i]);
    }
  together[5].full_scan = true;
  together[7].k = 0;
  want[7].clear();
  auto found = ok(t->search_all(together));
  ASSERT_EQ(found.size(), together.size());
  for (size_t i = 0; i < found.size(); ++i) {
    std::vector<std::pair<std::string, uint32_t>> got;
    for (size_t r = 0; r < found[i].num_rows(); ++r)
      got.emplace_back((*found[i].texts("ref_id"))[r],
                       std::bit_cast<uint32_t>((*found[i].floats(vecdb::kDistanceColumn))[r]));
    EXPECT_EQ(got, want[i]) << "ask " << i;
  }
  // One bad query fails the call, as it fails a search of its own.
  together[3].vector.pop_back();
  auto bad = t->search_all(together);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "the query vector is 31 wide but column 'vector' holds 32-wide vectors");
}

// The resident kilobytes of this process's mappings of files under `dir`.
size_t mapped_kb_under(const fs::path& dir) {
  std::ifstream in("/proc/self/smaps");
  size_t kb = 0;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.find('-') < colon) {
      inside = line.find(dir.string()) != std::string::npos;
      continue;
    }
    if (inside && line.starts_with("Rss:")) kb += std::stoul(line.substr(4));
  }
  return kb;
}

}  // namespace

// Searches read the 8-bit copy without mapping it into the process (it
// would count as the process's memory while questions come). After a quiet
// spell the pages other reads mapped in are handed back, and the scan
// threads' room with them; the next searches read the same file again and answer exactly as before, and
// a version replaced meanwhile is simply passed over.
TEST(FirstPass, HandedBackPagesAnswerAlikeAndOnlyQuietVersionsAreHandedBack) {
  TempDir dir;
  auto db = ok(vecdb::Database::connect(dir.path));
  std::mt19937 rng(9);
  const uint32_t dim = 48;
  auto t = ok(db.create_table("t", id_schema(dim)));
  const size_t rows = 30000;
  for (size_t part = 0; part < 2; ++part) {
    std::vector<int64_t> ids(rows / 2);
    std::iota(ids.begin(), ids.end(), static_cast<int64_t>(part * rows / 2));
    ok(t->append(id_batch(dim, ids, float_vectors(rng, rows / 2, dim))));
  }
  std::vector<std::vector<float>> queries;
  for (int i = 0; i < 6; ++i) queries.push_back(float_vectors(rng, 1, dim));
  auto answers = [&](bool full) {
    std::vector<std::vector<std::pair<int64_t, uint32_t>>> out;
    for (const auto& q : queries) {
      vecdb::SearchQuery sq{q, 20, std::nullopt, "", {"id"}};
      sq.full_scan = full;
      auto b = ok(t->search(sq));
      auto& one = out.emplace_back();
      for (size_t i = 0; i < b.num_rows(); ++i)
        one.emplace_back((*b.int64s("id"))[i], std::bit_cast<uint32_t>((*b.floats(vecdb::kDistanceColumn))[i]));
    }
    return out;
  };
  const size_t mapped_kb = mapped_kb_under(dir.path);
  const auto before = answers(false);
  const size_t copy_kb = rows * (vecdb::code_stride(dim) + sizeof(vecdb::RowCode)) / 1024;
  EXPECT_LT(mapped_kb_under(dir.path), mapped_kb + copy_kb / 10) << "the copy is " << copy_kb << " KB";
  ASSERT_EQ(before, answers(true));

  const int64_t now = vecdb::steady_ns();
  // Just searched: nothing is quiet yet, and the scan threads keep their
  // room for the next search.
  EXPECT_EQ(vecdb::release_quiet_pages(now, vecdb::kQuietPagesNs), 0u);
  EXPECT_GE(vecdb::search_stats_for_tests().scan_room_bytes, vecdb::code_stride(dim));
  EXPECT_EQ(vecdb::release_quiet_pages(now + vecdb::kQuietPagesNs, vecdb::kQuietPagesNs), 1u);
  EXPECT_EQ(vecdb::search_stats_for_tests().scan_room_bytes, 0u);
  EXPECT_EQ(answers(false), before);
  // The start-up's read-ahead asks for the copy of both fragments, and the
  // scans after it answer alike.
  EXPECT_EQ(t->read_ahead_codes(), rows * (vecdb::code_stride(dim) + sizeof(vecdb::RowCode)));
  EXPECT_EQ(vecdb::release_quiet_pages(vecdb::steady_ns() + vecdb::kQuietPagesNs, vecdb::kQuietPagesNs), 1u);
  EXPECT_EQ(answers(false), before);

  // The searched version is replaced and pruned before the spell ends.
  ok(t->compact());
  ok(t->cleanup_old_versions(0, true));
  EXPECT_EQ(vecdb::release_quiet_pages(vecdb::steady_ns() + vecdb::kQuietPagesNs, vecdb::kQuietPagesNs), 0u);
  EXPECT_EQ(answers(false), before);
  EXPECT_EQ(vecdb::release_quiet_pages(vecdb::steady_ns() + vecdb::kQuietPagesNs, vecdb::kQuietPagesNs), 1u);
  EXPECT_EQ(answers(false), before);
  EXPECT_EQ(answers(true), before);
}
