// Exact top-k search over 1536-wide float vectors: our engine against faiss
// IndexFlatL2 (when built with it) and a single-threaded scalar scan, on the
// same data in the same run; plus write throughput, compaction and open
// times, resident memory, and the memory-bandwidth floor of a full scan
// (bytes scanned / copy bandwidth measured here).
//
//   bench_vecdb_search [rows ...]      default: 100000
//   VECDB_BENCH_QUERIES=50 VECDB_BENCH_DIR=/tmp
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "vecdb/kernels.h"
#include "vecdb/vecdb.h"

#ifdef HAVE_FAISS
#include <faiss/IndexFlat.h>
#endif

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

// STREAM-style copy: bytes read plus bytes written per second, all threads.
double copy_bandwidth_gbs() {
  const size_t bytes = size_t{1} << 30;
  std::vector<char> a(bytes, 1), b(bytes, 2);
  const size_t threads = std::max(1u, std::thread::hardware_concurrency());
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    std::vector<std::thread> ts;
    for (size_t i = 0; i < threads; ++i)
      ts.emplace_back([&, i] {
        size_t chunk = bytes / threads, off = i * chunk;
        std::memcpy(b.data() + off, a.data() + off, i + 1 == threads ? bytes - off : chunk);
      });
    for (auto& t : ts) t.join();
    best = std::min(best, ms_since(t0));
  }
  return 2.0 * static_cast<double>(bytes) / (best / 1000.0) / 1e9;
}

std::vector<int64_t> scalar_top(const std::vector<float>& data, size_t rows, const float* q) {
  std::vector<std::pair<float, int64_t>> d(rows);
  auto kernel = vecdb::l2_kernel(vecdb::Kernel::Scalar);
  for (size_t r = 0; r < rows; ++r) {
    kernel(q, data.data() + r * kDim, 1, kDim, &d[r].first);
    d[r].second = static_cast<int64_t>(r);
  }
  std::partial_sort(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(std::min(kK, rows)), d.end());
  std::vector<int64_t> out;
  for (size_t i = 0; i < std::min(kK, rows); ++i) out.push_back(d[i].second);
  return out;
}

double exact_l2(const float* q, const float* r) {
  double acc = 0;
  for (size_t j = 0; j < kDim; ++j) {
    const double d = static_cast<double>(q[j]) - static_cast<double>(r[j]);
    acc += d * d;
  }
  return acc;
}

// Where two rankings put different ids at a rank: how many places, and the
// largest gap between the two ids' exact (double) distances relative to
// the distance. A gap under the rounding of a float sum of kDim terms
// (kDim * 2^-24) means the two are tied in float arithmetic.
struct RankGaps {
  size_t differing = 0;
  double worst_gap = 0;
  void add(const std::vector<float>& data, const float* q, const std::vector<int64_t>& a,
           const std::vector<int64_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (a[i] == b[i]) continue;
      ++differing;
      const double da = exact_l2(q, data.data() + static_cast<size_t>(a[i]) * kDim);
      const double db = exact_l2(q, data.data() + static_cast<size_t>(b[i]) * kDim);
      worst_gap = std::max(worst_gap, std::abs(da - db) / std::max(da, db));
    }
  }
};

void run(size_t rows, size_t queries, double bw_gbs, const fs::path& base) {
  std::printf("\n== %zu rows x %u floats, k = %zu, %zu single queries, kernel %s\n", rows, kDim, kK, queries,
              vecdb::kernel_name(vecdb::active_kernel()));
  fs::path dir = base / ("vecdb-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  auto db = *vecdb::Database::connect(dir);
  vecdb::Schema schema{{vecdb::Field{"id", vecdb::Type::Int64}, vecdb::Field{"vector", vecdb::Type::Float32List, kDim}}};
  auto table = *db.create_table("events", schema);
  // The scalar baseline keeps a copy only at sizes where it is run.
  const bool scalar_baseline = rows <= 200000;
  std::vector<float> copy;
  if (scalar_baseline) copy.reserve(rows * kDim);
#ifdef HAVE_FAISS
  faiss::IndexFlatL2 flat(kDim);
#endif
  Rng rng{0x9e3779b97f4a7c15ull};
  double write_ms = 0;
  for (size_t start = 0; start < rows; start += kBatchRows) {
    size_t n = std::min(kBatchRows, rows - start);
    std::vector<int64_t> ids(n);
    for (size_t i = 0; i < n; ++i) ids[i] = static_cast<int64_t>(start + i);
    std::vector<float> v(n * kDim);
    fill(rng, v);
#ifdef HAVE_FAISS
    flat.add(static_cast<faiss::Index::idx_t>(n), v.data());
#endif
    if (scalar_baseline) copy.insert(copy.end(), v.begin(), v.end());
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
  size_t frags = table->num_fragments();
  auto t0 = Clock::now();
  auto cs = table->compact();
  std::printf("compaction of %zu fragments: %.0f ms (%s)\n", frags, ms_since(t0),
              cs ? cs->to_string().c_str() : cs.error().c_str());
  (void)table->cleanup_old_versions(0, true);
  table.reset();
  t0 = Clock::now();
  auto db2 = *vecdb::Database::connect(dir);
  table = *db2.open_table("events");
  std::printf("open: %.1f ms\n", ms_since(t0));

  std::vector<std::vector<float>> qs(queries, std::vector<float>(kDim));
  for (auto& q : qs) fill(rng, q);
  for (int i = 0; i < 3; ++i) (void)table->search({qs[0], kK, std::nullopt, "", {"id"}});  // warm the mapping
  std::vector<double> ours, theirs, scalar;
  size_t agree = 0, compared = 0;
  RankGaps gaps;
  for (const auto& q : qs) {
    t0 = Clock::now();
    auto r = table->search({q, kK, std::nullopt, "", {"id"}});
    ours.push_back(ms_since(t0));
    const auto& ids = *r->int64s("id");
#ifdef HAVE_FAISS
    std::vector<float> d(kK);
    std::vector<faiss::Index::idx_t> l(kK);
    t0 = Clock::now();
    flat.search(1, q.data(), kK, d.data(), l.data());
    theirs.push_back(ms_since(t0));
    for (size_t i = 0; i < kK && i < ids.size(); ++i) agree += ids[i] == l[i];
    compared += kK;
    if (scalar_baseline) gaps.add(copy, q.data(), ids, std::vector<int64_t>(l.begin(), l.end()));
#endif
    if (scalar_baseline && scalar.size() < 5) {
      t0 = Clock::now();
      auto s = scalar_top(copy, rows, q.data());
      scalar.push_back(ms_since(t0));
#ifndef HAVE_FAISS
      for (size_t i = 0; i < s.size() && i < ids.size(); ++i) agree += ids[i] == s[i];
      compared += s.size();
      gaps.add(copy, q.data(), ids, s);
#endif
    }
  }
  const double scanned = static_cast<double>(rows) * kDim * sizeof(float);
  const double floor_ms = scanned / (bw_gbs * 1e9) * 1000.0;
  std::printf("ours:   p50 %.2f ms  p90 %.2f ms\n", pct(ours, 0.5), pct(ours, 0.9));
#ifdef HAVE_FAISS
  std::printf("faiss IndexFlatL2: p50 %.2f ms  p90 %.2f ms  -> ours/faiss p50 = %.2f\n", pct(theirs, 0.5),
              pct(theirs, 0.9), pct(ours, 0.5) / pct(theirs, 0.5));
#else
  std::printf("faiss: not built in (libfaiss-dev missing)\n");
#endif
  if (!scalar.empty())
    std::printf("scalar single-thread scan: p50 %.2f ms  -> ours/scalar = %.3f\n", pct(scalar, 0.5),
                pct(ours, 0.5) / pct(scalar, 0.5));
  if (compared) {
    const char* baseline =
#ifdef HAVE_FAISS
        "faiss";
#else
        "the scalar scan (faiss not built in)";
#endif
    std::printf("same ids at the same ranks as %s: %.4f (%zu ranks)\n", baseline,
                static_cast<double>(agree) / static_cast<double>(compared), compared);
    const double rounding = static_cast<double>(kDim) * std::ldexp(1.0, -24);
    if (gaps.differing)
      std::printf("  where they differ (%zu ranks), the two ids' exact distances are at most %.2e apart (relative); "
                  "float rounding of the sum is up to %.2e: %s\n",
                  gaps.differing, gaps.worst_gap, rounding, gaps.worst_gap <= rounding ? "ties" : "NOT ties");
  }
  std::printf("bandwidth floor (%.2f GB / %.1f GB/s): %.2f ms  -> ours p50 / floor = %.2f\n", scanned / 1e9, bw_gbs,
              floor_ms, pct(ours, 0.5) / floor_ms);
  // Every kernel on every query, in turns, so drift in the machine's load
  // falls on all of them alike.
  const vecdb::Kernel chosen = vecdb::best_kernel();
  std::vector<vecdb::Kernel> kernels;
  for (auto k : {vecdb::Kernel::Avx512, vecdb::Kernel::Avx2, vecdb::Kernel::Scalar})
    if (vecdb::kernel_supported(k)) kernels.push_back(k);
  std::vector<std::vector<double>> per_kernel(kernels.size());
  for (size_t i = 0; i < queries; ++i)
    for (size_t k = 0; k < kernels.size(); ++k) {
      vecdb::force_kernel(kernels[k]);
      t0 = Clock::now();
      (void)table->search({qs[i], kK, std::nullopt, "", {"id"}});
      per_kernel[k].push_back(ms_since(t0));
    }
  double fastest = 1e30, chosen_p50 = 0;
  for (size_t k = 0; k < kernels.size(); ++k) {
    const double p50 = pct(per_kernel[k], 0.5);
    fastest = std::min(fastest, p50);
    if (kernels[k] == chosen) chosen_p50 = p50;
    std::printf("  kernel %-9s p50 %.2f ms%s\n", vecdb::kernel_name(kernels[k]), p50,
                kernels[k] == chosen ? "  (chosen at open)" : "");
  }
  std::printf("chosen kernel p50 / fastest kernel p50 = %.2f\n", chosen_p50 / fastest);
  vecdb::force_kernel(std::nullopt);
  std::printf("resident memory: %ld MB (engine mapping%s)\n", rss_mb(),
#ifdef HAVE_FAISS
              " + faiss copy"
#else
              ""
#endif
              );
  table.reset();
  fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000};
  size_t queries = 50;
  if (const char* q = std::getenv("VECDB_BENCH_QUERIES")) queries = std::max<size_t>(1, std::strtoull(q, nullptr, 10));
  fs::path base = fs::temp_directory_path();
  if (const char* d = std::getenv("VECDB_BENCH_DIR")) base = d;
  double bw = copy_bandwidth_gbs();
  std::printf("copy bandwidth (STREAM-like, %u threads): %.1f GB/s\n", std::max(1u, std::thread::hardware_concurrency()), bw);
  for (size_t n : sizes) run(n, queries, bw, base);
  return 0;
}
