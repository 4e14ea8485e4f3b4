// Exact top-k search over 1536-wide float vectors: the 8-bit first pass
// against the float32 full scan of the same table in the same run (same
// ids, order and distances on every query), the read-bandwidth floors of
// both, four searches at once against one, write throughput, compaction
// and open times, and resident memory.
//
//   bench_vecdb_search [rows ...]      default: 100000
//   VECDB_BENCH_QUERIES=100 VECDB_BENCH_DIR=/tmp
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vecdb/kernels.h"
#include "vecdb/vecdb.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kDim = 1536;
constexpr size_t kK = 150;
constexpr size_t kBatchRows = 10000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

struct Rng {
  uint64_t s;
  float next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<float>(s >> 40) / static_cast<float>(1 << 24) * 2.0f - 1.0f;
  }
};

void fill(Rng& rng, std::vector<float>& v) {
  for (auto& x : v) x = rng.next();
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

long rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return -1;
}

// Read-only: every thread sums its part of a buffer far larger than the
// caches; bytes read per second, best of five.
double read_bandwidth_gbs() {
  const size_t bytes = size_t{2} << 30;
  const size_t words = bytes / sizeof(uint64_t);
  std::vector<uint64_t> a(words);
  for (size_t i = 0; i < words; ++i) a[i] = i;
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<uint64_t> sums(threads);
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (size_t t = 0; t < threads; ++t)
      ts.emplace_back([&, t] {
        const size_t b = words * t / threads, e = words * (t + 1) / threads;
        uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
        size_t i = b;
        for (; i + 8 <= e; i += 8) {
          s0 += a[i];
          s1 += a[i + 1];
          s2 += a[i + 2];
          s3 += a[i + 3];
          s4 += a[i + 4];
          s5 += a[i + 5];
          s6 += a[i + 6];
          s7 += a[i + 7];
        }
        for (; i < e; ++i) s0 += a[i];
        sums[t] = s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7;
      });
    for (auto& t : ts) t.join();
    best = std::min(best, ms_since(t0));
  }
  uint64_t total = 0;
  for (auto s : sums) total += s;
  if (total == 42) std::printf(" ");  // keeps the sums
  return static_cast<double>(bytes) / (best / 1000.0) / 1e9;
}

struct Hit {
  std::vector<int64_t> ids;
  std::vector<float> d;
};

Hit search(vecdb::Table& t, const std::vector<float>& q, bool full_scan) {
  vecdb::SearchQuery sq{q, kK, std::nullopt, "", {"id"}};
  sq.full_scan = full_scan;
  auto r = t.search(sq);
  if (!r) {
    std::fprintf(stderr, "search failed: %s\n", r.error().c_str());
    std::exit(1);
  }
  return {*r->int64s("id"), *r->floats(vecdb::kDistanceColumn)};
}

// Same ids at the same ranks with the same distance bits; where two rows
// tie exactly, either order.
bool same(const Hit& a, const Hit& b) {
  if (a.ids.size() != b.ids.size()) return false;
  for (size_t i = 0; i < a.ids.size(); ++i) {
    if (std::memcmp(&a.d[i], &b.d[i], sizeof(float)) != 0) return false;
    if (a.ids[i] == b.ids[i]) continue;
    bool tied = false;
    for (size_t j = 0; j < b.ids.size() && !tied; ++j) tied = b.ids[j] == a.ids[i] && b.d[j] == a.d[i];
    if (!tied) return false;
  }
  return true;
}

// Wall time of `n` searches started together, one per thread.
double at_once(vecdb::Table& t, const std::vector<std::vector<float>>& qs, size_t first, size_t n) {
  std::vector<std::thread> ts;
  auto t0 = Clock::now();
  for (size_t i = 0; i < n; ++i) ts.emplace_back([&, i] { (void)search(t, qs[(first + i) % qs.size()], false); });
  for (auto& th : ts) th.join();
  return ms_since(t0);
}

void run(size_t rows, size_t queries, double bw_gbs, const fs::path& base) {
  std::printf("\n== %zu rows x %u floats, k = %zu, %zu queries, float32 kernel %s\n", rows, kDim, kK, queries,
              vecdb::kernel_name_for_tests(vecdb::active_kernel()));
  fs::path dir = base / ("vecdb-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto db = *vecdb::Database::connect(dir);
  vecdb::Schema schema{{vecdb::Field{"id", vecdb::Type::Int64}, vecdb::Field{"vector", vecdb::Type::Float32List, kDim}}};
  auto table = *db.create_table("events", schema);
  Rng rng{0x9e3779b97f4a7c15ull};
  double write_ms = 0;
  for (size_t start = 0; start < rows; start += kBatchRows) {
    size_t n = std::min(kBatchRows, rows - start);
    std::vector<int64_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int64_t>(start + i);
    std::vector<float> v(n * kDim);
    fill(rng, v);
    vecdb::Batch b{schema, {std::move(ids), std::move(v)}};
    auto t0 = Clock::now();
    if (auto r = table->merge_insert("id", b); !r) {
      std::fprintf(stderr, "write failed: %s\n", r.error().c_str());
      std::exit(1);
    }
    write_ms += ms_since(t0);
  }
  std::printf("upsert (merge-insert, %zu-row batches): %.0f rows/s\n", kBatchRows,
              static_cast<double>(rows) / (write_ms / 1000.0));
  size_t frags = table->num_fragments_for_tests();
  auto t0 = Clock::now();
  auto cs = table->compact();
  std::printf("compaction of %zu fragments: %.0f ms (%s)\n", frags, ms_since(t0),
              cs ? cs->to_string().c_str() : cs.error().c_str());
  (void)table->cleanup_old_versions(0, true);
  table.reset();
  const long rss_before = rss_mb();
  t0 = Clock::now();
  auto db2 = *vecdb::Database::connect(dir);
  table = *db2.open_table("events");
  std::printf("open: %.1f ms\n", ms_since(t0));

  std::vector<std::vector<float>> qs(queries, std::vector<float>(kDim));
  for (auto& q : qs) fill(rng, q);
  for (int i = 0; i < 3; ++i) (void)search(*table, qs[i % queries], false);  // warm the mapping

  std::vector<double> ours;
  std::vector<Hit> hits;
  const auto stats0 = vecdb::search_stats_for_tests();
  for (const auto& q : qs) {
    t0 = Clock::now();
    hits.push_back(search(*table, q, false));
    ours.push_back(ms_since(t0));
  }
  const auto stats1 = vecdb::search_stats_for_tests();
  const long rss_coded = rss_mb() - rss_before;

  std::vector<double> full;
  size_t identical = 0;
  for (size_t i = 0; i < queries; ++i) {
    t0 = Clock::now();
    Hit h = search(*table, qs[i], true);
    full.push_back(ms_since(t0));
    identical += same(hits[i], h);
  }
  const long rss_full = rss_mb() - rss_before;

  const double f32_bytes = static_cast<double>(rows) * kDim * sizeof(float);
  const double i8_bytes = static_cast<double>(rows) * (vecdb::code_stride(kDim) + sizeof(vecdb::RowCode));
  const double f32_floor = f32_bytes / (bw_gbs * 1e9) * 1000.0;
  const double i8_floor = i8_bytes / (bw_gbs * 1e9) * 1000.0;
  const double p50 = pct(ours, 0.5);
  std::printf("float32 floor (%.2f GB / %.1f GB/s read): %.2f ms -> search p50 / float32 floor = %.2f\n",
              f32_bytes / 1e9, bw_gbs, f32_floor, p50 / f32_floor);
  std::printf("int8 floor (%.2f GB / %.1f GB/s read): %.2f ms -> search p50 / int8 floor = %.2f\n", i8_bytes / 1e9,
              bw_gbs, i8_floor, p50 / i8_floor);
  std::printf("search (8-bit first pass): p50 %.2f ms  p95 %.2f ms\n", p50, pct(ours, 0.95));
  std::printf("float32 full scan:         p50 %.2f ms  p95 %.2f ms\n", pct(full, 0.5), pct(full, 0.95));
  const uint64_t searched = stats1.searches - stats0.searches;
  std::printf("rows re-ranked in float32 per search: %.0f (of %zu)\n",
              searched ? static_cast<double>(stats1.reranked - stats0.reranked) / static_cast<double>(searched) : 0.0,
              rows);
  std::printf("same as the float32 full scan (ids, order, distances; exact ties either order): %zu of %zu queries\n",
              identical, queries);

  // Four at once against one, in turns, medians of several.
  std::vector<double> one, four;
  for (size_t rep = 0; rep < 9; ++rep) {
    one.push_back(at_once(*table, qs, rep * 5, 1));
    four.push_back(at_once(*table, qs, rep * 5 + 1, 4));
  }
  std::printf("four searches at once: %.2f ms, one: %.2f ms -> four / one = %.2f\n", pct(four, 0.5), pct(one, 0.5),
              pct(four, 0.5) / pct(one, 0.5));
  std::printf("resident memory of the index: %ld MB after %zu searches; %ld MB once the float32 full scans ran "
              "-> %.2f\n",
              rss_coded, queries, rss_full,
              rss_full > 0 ? static_cast<double>(rss_coded) / static_cast<double>(rss_full) : 0.0);
  table.reset();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000};
  size_t queries = 100;
  if (const char* q = std::getenv("VECDB_BENCH_QUERIES")) queries = std::max<size_t>(10, std::strtoull(q, nullptr, 10));
  fs::path base = fs::temp_directory_path();
  if (const char* d = std::getenv("VECDB_BENCH_DIR")) base = d;
  const double bw = read_bandwidth_gbs();
  std::printf("read bandwidth (read-only sum over 2 GB, %u threads): %.1f GB/s\n",
              std::max(1u, std::thread::hardware_concurrency()), bw);
  for (size_t n : sizes) run(n, queries, bw, base);
  return 0;
}
