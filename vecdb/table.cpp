#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "vecdb/format.h"
#include "vecdb/io.h"
#include "vecdb/kernels.h"
#include "vecdb/scan_pool.h"
#include "vecdb/vecdb.h"

namespace vecdb {

namespace fs = std::filesystem;
using format::Deletions;
using format::Fragment;
using format::FragmentRef;
using format::Manifest;

namespace {

constexpr const char* kDataDir = "data";
constexpr const char* kDelDir = "_deletions";
constexpr const char* kVerDir = "_versions";
constexpr const char* kWriterLock = "_writer.lock";
constexpr const char* kMaintLock = "_maint.lock";
// Rows per scan task: enough to amortise scheduling, small enough to balance.
constexpr size_t kScanChunk = 4096;

int64_t system_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool same_layout(const Schema& a, const Schema& b) {
  if (a.fields.size() != b.fields.size()) return false;
  for (size_t i = 0; i < a.fields.size(); ++i) {
    const Field &x = a.fields[i], &y = b.fields[i];
    if (x.name != y.name || x.type != y.type || x.list_size != y.list_size) return false;
  }
  return true;
}

struct SnapFragment {
  FragmentRef ref;
  std::shared_ptr<const Fragment> data;
  std::shared_ptr<const Deletions> del;  // null: nothing deleted
  bool live(uint64_t row) const { return !del || !del->test(row); }
};

struct Snapshot {
  Manifest manifest;
  std::vector<SnapFragment> frags;
  uint64_t live_rows = 0;
  // Set while its pages may not be mapped in (a version new to this
  // process, or one whose pages were handed back): the next scan maps each
  // task's rows in with one call rather than a fault per few pages.
  mutable std::atomic<bool> handed_back{true};
};

// Maps [p, p + n) of a fragment's mapping in from the file cache at once.
void map_in(const void* p, size_t n) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(p) + n;
  // Where the system cannot, the scan's own reads fault the pages in.
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
}

// A predicate checked against the table layout, with its value sets built.
struct Matcher {
  enum class Op { Set, And } op = Op::And;
  size_t col = 0;
  Type type = Type::Int64;
  std::unordered_set<int64_t> ints;
  std::unordered_set<std::string> strs;
  std::vector<Matcher> kids;

  bool match(const Fragment& f, size_t row) const {
    if (op == Op::And) {
      for (const auto& k : kids)
        if (!k.match(f, row)) return false;
      return true;
    }
    const auto& c = f.cols[col];
    if (type == Type::Int64) return ints.count(c.i64[row]) != 0;
    // A few wanted texts are compared outright: cheaper than hashing the
    // row's text, and every filtered search tests every row.
    if (strs.size() <= kFewTexts) {
      const std::string& value = c.str[row];
      for (const auto& w : few)
        if (w == value) return true;
      return false;
    }
    return strs.count(c.str[row]) != 0;
  }

  static constexpr size_t kFewTexts = 8;
  std::vector<std::string> few;  // strs as a list, when it holds at most kFewTexts
};

Result<Matcher> compile_set(const Schema& schema, const std::string& column, const std::vector<const Value*>& values) {
  int idx = schema.index_of(column);
  if (idx < 0) return fail("the filter names the unknown column '{}'", column);
  const Field& f = schema.fields[static_cast<size_t>(idx)];
  if (f.type != Type::Int64 && f.type != Type::Utf8)
    return fail("the filter compares column '{}', which holds vectors", column);
  Matcher m;
  m.op = Matcher::Op::Set;
  m.col = static_cast<size_t>(idx);
  m.type = f.type;
  for (const Value* v : values) {
    if (f.type == Type::Int64) {
      auto* i = std::get_if<int64_t>(v);
      if (!i) return fail("the filter compares the integer column '{}' with text", column);
      m.ints.insert(*i);
    } else {
      auto* s = std::get_if<std::string>(v);
      if (!s) return fail("the filter compares the text column '{}' with an integer", column);
      m.strs.insert(*s);
    }
  }
  if (m.strs.size() <= Matcher::kFewTexts) m.few.assign(m.strs.begin(), m.strs.end());
  return m;
}

Result<Matcher> compile(const Predicate& p, const Schema& schema) {
  if (auto* eq = std::get_if<Eq>(&p)) return compile_set(schema, eq->column, {&eq->value});
  if (auto* in = std::get_if<In>(&p)) {
    std::vector<const Value*> vs;
    for (const auto& v : in->values) vs.push_back(&v);
    return compile_set(schema, in->column, vs);
  }
  const auto& all = std::get<And>(p).all;
  Matcher m;
  m.op = Matcher::Op::And;
  for (const auto& k : all) m.kids.push_back(TRY(compile(k, schema)));
  return m;
}

Result<std::optional<Matcher>> compile_opt(const std::optional<Predicate>& p, const Schema& schema) {
  if (!p) return std::optional<Matcher>{};
  return std::optional<Matcher>(TRY(compile(*p, schema)));
}

format::RowSource batch_source(const Batch& b, const std::vector<uint32_t>* rows) {
  format::RowSource s;
  s.rows = rows ? rows->size() : b.num_rows();
  auto at = [rows](size_t r) { return rows ? (*rows)[r] : r; };
  s.i64 = [&b, at](size_t c, size_t r) { return std::get<std::vector<int64_t>>(b.columns[c])[at(r)]; };
  s.str = [&b, at](size_t c, size_t r) -> std::string_view {
    return std::get<std::vector<std::string>>(b.columns[c])[at(r)];
  };
  s.vec = [&b, at](size_t c, size_t r) {
    return std::get<std::vector<float>>(b.columns[c]).data() + at(r) * b.schema.fields[c].list_size;
  };
  return s;
}

std::atomic<uint64_t> g_searches{0}, g_reranked{0};

struct Candidate {
  float d;
  uint64_t pos;  // fragment index << 32 | row: the row order, for ties
  bool operator<(const Candidate& o) const { return d < o.d || (d == o.d && pos < o.pos); }
};

// The pages of the mapped fragments a search read count as this process's
// memory for as long as they stay mapped in, though the system holds them
// in its file cache anyway. Once a table has gone unsearched for a quiet
// spell they are handed back: the cache keeps them, and the next search
// maps them in again for little. Searches that follow one another closely
// never pay that.
class PageRelease {
 public:
  static PageRelease& instance() {
    // Never destroyed: its thread is detached and may outlive the exit.
    static PageRelease* release = new PageRelease();
    return *release;
  }

  void searched(const std::shared_ptr<const Snapshot>& snap) {
    std::lock_guard lock(mutex_);
    const int64_t now = steady_ns();
    auto& entry = searched_[snap.get()];
    entry.snap = snap;
    entry.at_ns = now;
    if (!started_) {
      started_ = true;
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        started_ = false;  // pages then stay mapped in, as before
      }
    }
    wake_.notify_one();
  }

  size_t release_quiet(int64_t now_ns, int64_t quiet_ns) {
    std::vector<std::shared_ptr<const Snapshot>> quiet;
    {
      std::lock_guard lock(mutex_);
      for (auto it = searched_.begin(); it != searched_.end();) {
        if (now_ns - it->second.at_ns < quiet_ns) {
          ++it;
          continue;
        }
        if (auto snap = it->second.snap.lock()) quiet.push_back(std::move(snap));
        it = searched_.erase(it);
      }
    }
    // A search that maps a page in meanwhile only finds it again later.
    for (const auto& snap : quiet) {
      snap->handed_back = true;
      for (const auto& f : snap->frags)
        if (f.data->map && f.data->map->size() > 0)
          ::madvise(const_cast<char*>(f.data->map->data()), f.data->map->size(), MADV_DONTNEED);
    }
    return quiet.size();
  }

 private:
  struct Entry {
    std::weak_ptr<const Snapshot> snap;
    int64_t at_ns = 0;
  };

  // Asleep while nothing searched waits to be handed back; otherwise wakes
  // when the first quiet spell ends.
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (searched_.empty()) {
        wake_.wait(lock);
        continue;
      }
      int64_t first = std::numeric_limits<int64_t>::max();
      for (const auto& [key, entry] : searched_) first = std::min(first, entry.at_ns);
      lock.unlock();
      const int64_t left = first + kQuietPagesNs - steady_ns();
      if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
      try {
        release_quiet_pages(steady_ns(), kQuietPagesNs);
      } catch (...) {
        // A bug here must not end the process; the pages stay mapped.
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<const Snapshot*, Entry> searched_;
  bool started_ = false;
};

}  // namespace

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

size_t release_quiet_pages(int64_t now_ns, int64_t quiet_ns) {
  return PageRelease::instance().release_quiet(now_ns, quiet_ns);
}

class TableImpl {
 public:
  TableImpl(fs::path dir, std::string name, Options options)
      : dir_(std::move(dir)), name_(std::move(name)), options_(std::move(options)) {
    if (!options_.now_ms) options_.now_ms = system_now_ms;
  }

  Result<void> open() {
    uint64_t max_listed = 0;
    auto snap = TRY(load_latest(nullptr, max_listed));
    schema_ = snap->manifest.schema;
    next_version_ = std::max(max_listed, snap->manifest.version) + 1;
    snap_ = std::move(snap);
    return {};
  }

  std::shared_ptr<const Snapshot> current() const {
    std::lock_guard g(snap_mu_);
    return snap_;
  }

  uint64_t read_ahead_codes() const {
    auto snap = current();
    uint64_t done = 0;
    constexpr uint64_t kPiece = uint64_t{1} << 20;
    for (const auto& f : snap->frags) {
      const auto& d = *f.data;
      if (!d.map || !d.coded()) continue;
      // A plain read: it fills the system's cache without mapping the
      // pages into this process. A fragment whose file has gone (a
      // compaction replaced it) is passed over.
      const int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      auto read_range = [&](const void* p, uint64_t n) {
        if (!p) return;
        const uint64_t at = static_cast<uint64_t>(static_cast<const char*>(p) - d.map->data());
        for (uint64_t off = 0; off < n; off += kPiece) {
          const size_t len = static_cast<size_t>(std::min(kPiece, n - off));
          if (!io::read_at(fd, d.path, at + off, len)) return;
          done += len;
        }
      };
      for (const auto& c : d.cols) {
        read_range(c.codes, f.ref.rows * code_stride(c.dim));
        read_range(c.row_codes, f.ref.rows * sizeof(RowCode));
      }
      ::close(fd);
    }
    return done;
  }

  // ---- reads ----

  Result<uint64_t> count_rows(const std::optional<Predicate>& filter) const {
    auto snap = current();
    if (!filter) return snap->live_rows;
    auto m = TRY(compile(*filter, schema_));
    uint64_t n = 0;
    for (const auto& f : snap->frags)
      for (uint64_t r = 0; r < f.ref.rows; ++r)
        if (f.live(r) && m.match(*f.data, r)) ++n;
    return n;
  }

  Result<std::vector<size_t>> resolve_columns(const std::vector<std::string>& names) const {
    std::vector<size_t> cols;
    if (names.empty()) {
      for (size_t i = 0; i < schema_.fields.size(); ++i) cols.push_back(i);
      return cols;
    }
    for (const auto& n : names) {
      int i = schema_.index_of(n);
      if (i < 0) return fail("table '{}' has no column '{}'", name_, n);
      cols.push_back(static_cast<size_t>(i));
    }
    return cols;
  }

  Batch gather(const Snapshot& snap, const std::vector<size_t>& cols, const std::vector<uint64_t>& positions) const {
    Batch out;
    for (size_t c : cols) {
      out.schema.fields.push_back(schema_.fields[c]);
      const Field& f = schema_.fields[c];
      switch (f.type) {
        case Type::Int64: {
          std::vector<int64_t> v;
          v.reserve(positions.size());
          for (uint64_t p : positions) v.push_back(snap.frags[p >> 32].data->cols[c].i64[p & 0xffffffff]);
          out.columns.emplace_back(std::move(v));
          break;
        }
        case Type::Utf8: {
          std::vector<std::string> v;
          v.reserve(positions.size());
          for (uint64_t p : positions) v.push_back(snap.frags[p >> 32].data->cols[c].str[p & 0xffffffff]);
          out.columns.emplace_back(std::move(v));
          break;
        }
        default: {
          std::vector<float> v;
          v.reserve(positions.size() * f.list_size);
          for (uint64_t p : positions) {
            const float* src = snap.frags[p >> 32].data->cols[c].vec + (p & 0xffffffff) * f.list_size;
            v.insert(v.end(), src, src + f.list_size);
          }
          out.columns.emplace_back(std::move(v));
          break;
        }
      }
    }
    return out;
  }

  Result<Batch> read(const std::optional<Predicate>& filter, const std::vector<std::string>& columns) const {
    auto snap = current();
    auto m = TRY(compile_opt(filter, schema_));
    auto cols = TRY(resolve_columns(columns));
    std::vector<uint64_t> pos;
    for (size_t i = 0; i < snap->frags.size(); ++i) {
      const auto& f = snap->frags[i];
      for (uint64_t r = 0; r < f.ref.rows; ++r)
        if (f.live(r) && (!m || m->match(*f.data, r))) pos.push_back(uint64_t{i} << 32 | r);
    }
    return gather(*snap, cols, pos);
  }

  Result<Batch> search(const SearchQuery& q) const {
    auto snap = current();
    PageRelease::instance().searched(snap);
    int vcol = -1;
    if (q.column.empty()) {
      for (size_t i = 0; i < schema_.fields.size(); ++i) {
        if (schema_.fields[i].type != Type::Float32List) continue;
        if (vcol >= 0) return fail("table '{}' has several vector columns; name one", name_);
        vcol = static_cast<int>(i);
      }
      if (vcol < 0) return fail("table '{}' has no vector column", name_);
    } else {
      vcol = schema_.index_of(q.column);
      if (vcol < 0 || schema_.fields[static_cast<size_t>(vcol)].type != Type::Float32List)
        return fail("table '{}' has no vector column '{}'", name_, q.column);
    }
    const size_t col = static_cast<size_t>(vcol);
    const size_t dim = schema_.fields[col].list_size;
    if (q.vector.size() != dim)
      return fail("the query vector is {} wide but column '{}' holds {}-wide vectors", q.vector.size(),
                  schema_.fields[col].name, dim);
    for (float x : q.vector)
      if (!std::isfinite(x)) return fail("the query vector holds a value that is not a finite number");
    auto m = TRY(compile_opt(q.filter, schema_));
    auto cols = TRY(resolve_columns(q.columns));

    // Which rows take part: deletions and the prefilter, per fragment.
    SearchJob job;
    job.masks.resize(snap->frags.size());
    job.none.assign(snap->frags.size(), 0);
    bool any = false;
    for (size_t i = 0; i < snap->frags.size(); ++i) {
      const auto& f = snap->frags[i];
      if (m || f.del) {
        auto& mask = job.masks[i];
        mask.resize(f.ref.rows);
        size_t n = 0;
        for (uint64_t r = 0; r < f.ref.rows; ++r) {
          mask[r] = f.live(r) && (!m || m->match(*f.data, r));
          n += mask[r];
        }
        job.none[i] = n == 0;
      }
      any |= !job.none[i] && f.ref.rows > 0;
    }

    std::vector<Candidate> best;
    if (q.k > 0 && any) {
      job.vector = q.vector.data();
      job.k = q.k;
      job.kernel = l2_kernel(active_kernel());
      if (q.full_scan) {
        best = scan_float32(*snap, col, dim, job);
      } else {
        job.code = code_query(q.vector.data(), dim);
        job.key = &snap->manifest.schema.fields[col];
        job.slots.resize(ScanPool::instance().parallelism());
        const std::vector<Task> tasks = plan_scan(*snap);
        job.tasks = tasks.size();
        auto scan = [&](size_t t, const std::vector<SharedScan::Member*>& members, size_t slot) {
          scan_coded(*snap, col, dim, tasks[t], members, slot);
        };
        if (!scan_.run(job, scan)) return fail("the search of table '{}' failed", name_);
        snap->handed_back = false;
        rerank(*snap, col, dim, {&job});
        best = std::move(job.best);
      }
    }
    std::vector<uint64_t> pos;
    std::vector<float> dists;
    for (const auto& c : best) {
      pos.push_back(c.pos);
      dists.push_back(c.d);
    }
    Batch out = gather(*snap, cols, pos);
    out.schema.fields.push_back(Field{kDistanceColumn, Type::Float32});
    out.columns.emplace_back(std::move(dists));
    return out;
  }

  // One search as it takes part in a shared scan.
  struct SearchJob : SharedScan::Member {
    const float* vector = nullptr;
    size_t k = 0;
    L2Kernel kernel = nullptr;
    QueryCode code;
    std::vector<std::vector<uint8_t>> masks;  // per fragment; empty: every row
    std::vector<uint8_t> none;                // per fragment: no row takes part
    // Per scan slot: the smallest upper bounds seen (a max-heap of at most
    // k) and the rows whose lower bound could still make the k best.
    struct alignas(64) Slot {  // a cache line of its own: each scan thread writes one
      std::vector<double> highs;
      std::vector<std::pair<double, uint64_t>> rows;  // (lower bound, position)
    };
    std::vector<Slot> slots;
    // The smallest of the slots' k-th upper bounds so far: the k-th
    // smallest upper bound of all rows is at most this, so a row whose
    // lower bound is above it cannot be among the k best, whichever slot
    // sees it.
    alignas(64) std::atomic<double> bar{std::numeric_limits<double>::infinity()};
    std::vector<Candidate> best;

    bool wants(size_t frag, size_t row) const { return masks[frag].empty() || masks[frag][row]; }
    // The slot's k-th smallest upper bound, infinite until it has k.
    double slot_bar(size_t slot) const {
      const Slot& s = slots[slot];
      return s.highs.size() >= k ? s.highs.front() : std::numeric_limits<double>::infinity();
    }
    // A row whose lower bound is above this is neither among the k
    // smallest upper bounds nor a candidate. Read once per run of rows: the
    // shared bar is written by every scan thread.
    double threshold(size_t slot) const { return std::min(bar.load(std::memory_order_relaxed), slot_bar(slot)); }
    // After a run of rows: the slot's bar for the other slots to use.
    void publish(size_t slot) {
      const double v = slot_bar(slot);
      double b = bar.load(std::memory_order_relaxed);
      while (v < b && !bar.compare_exchange_weak(b, v, std::memory_order_relaxed)) {
      }
    }
    void offer(size_t slot, double lo, double hi, uint64_t pos) {
      Slot& s = slots[slot];
      if (s.highs.size() < k) {
        s.highs.push_back(hi);
        std::push_heap(s.highs.begin(), s.highs.end());
        s.rows.emplace_back(lo, pos);
        return;
      }
      if (hi < s.highs.front()) {
        std::pop_heap(s.highs.begin(), s.highs.end());
        s.highs.back() = hi;
        std::push_heap(s.highs.begin(), s.highs.end());
      }
      // The k-th smallest upper bound of all rows is at most this slot's.
      if (lo <= s.highs.front()) s.rows.emplace_back(lo, pos);
    }
  };

  struct Task {
    size_t frag;
    size_t begin, end;
  };
  // The rows of a snapshot in scan tasks: small enough that the scan
  // threads end together and a search that comes in joins at once.
  static std::vector<Task> plan_scan(const Snapshot& snap) {
    uint64_t total = 0;
    for (const auto& f : snap.frags) total += f.ref.rows;
    const size_t width = ScanPool::instance().parallelism();
    size_t chunk = static_cast<size_t>(total / (16 * width) + 1);
    chunk = std::clamp<size_t>((chunk + 63) / 64 * 64, 256, kScanChunk);
    std::vector<Task> tasks;
    for (size_t i = 0; i < snap.frags.size(); ++i)
      for (size_t b = 0; b < snap.frags[i].ref.rows; b += chunk)
        tasks.push_back({i, b, std::min<size_t>(snap.frags[i].ref.rows, b + chunk)});
    return tasks;
  }

  // One task of a scan: bounds from the 8-bit copy for every search taking
  // part (the row bytes read once for all), or float32 distances in
  // fragments written before the copy existed.
  static void scan_coded(const Snapshot& snap, size_t col, size_t dim, const Task& task,
                         const std::vector<SharedScan::Member*>& all, size_t slot) {
    SearchJob* jobs[kMaxPassQueries];
    size_t nq = 0;
    for (auto* m : all) {
      auto* j = static_cast<SearchJob*>(m);
      if (!j->none[task.frag] && nq < kMaxPassQueries) jobs[nq++] = j;
    }
    if (nq == 0) return;
    const auto& frag = *snap.frags[task.frag].data;
    const auto& c = frag.cols[col];
    constexpr size_t kRun = kBoundRun;
    int32_t dots[kRun * kMaxPassQueries];
    float dist[kRun];
    const int16_t* codes[kMaxPassQueries];
    for (size_t j = 0; j < nq; ++j) codes[j] = jobs[j]->code.codes.data();
    const size_t stride = code_stride(dim);
    auto wanted = [&](size_t row) {
      for (size_t j = 0; j < nq; ++j)
        if (jobs[j]->wants(task.frag, row)) return true;
      return false;
    };
    // The 8-bit copy is read with plain reads, a block of rows at a time,
    // into this thread's buffer: pages read through the mapping would count
    // as this process's memory until handed back (150 MB at 100,000 rows,
    // 1.5 GB at a million), while read they stay in the system's file cache
    // only. Where the file cannot be read (a compaction removed it while
    // this version is still searched) the mapping serves.
    CodeBlocks block(frag, c, stride, task, snap.handed_back.load(std::memory_order_relaxed));
    size_t r = task.begin;
    while (r < task.end) {
      while (r < task.end && !wanted(r)) ++r;
      if (r == task.end) break;
      if (c.codes) block.load(r);
      size_t e = r;
      while (e < task.end && e - r < kRun && wanted(e) && (!c.codes || e < block.end)) ++e;
      const uint64_t pos0 = uint64_t{task.frag} << 32;
      if (c.codes) {
        const size_t m = e - r;
        const RowCode* row_codes = block.row_codes(r);
        dot_codes(codes, nq, block.codes(r), m, stride, dots);
        RowTerms terms;
        row_terms(row_codes, m, terms);
        double lo[kRun];
        for (size_t j = 0; j < nq; ++j) {
          SearchJob& job = *jobs[j];
          const int32_t* dj = dots + j * m;
          lower_bounds(job.code, terms, dj, lo);
          // The bar only falls during the run: a row above it at the start
          // is above it at the end. Most rows stop here.
          double thr = job.threshold(slot);
          for (size_t i = 0; i < m; ++i) {
            if (lo[i] > thr || !job.wants(task.frag, r + i)) continue;
            const Bounds b = row_bounds(job.code, row_codes[i], terms.xn[i], dj[i]);
            job.offer(slot, b.lo, b.hi, pos0 | (r + i));
            thr = std::min(thr, job.slot_bar(slot));
          }
          job.publish(slot);
        }
      } else {
        for (size_t jn = 0; jn < nq; ++jn) {
          SearchJob* j = jobs[jn];
          j->kernel(j->vector, c.vec + r * dim, e - r, dim, dist);
          for (size_t i = r; i < e; ++i)
            if (j->wants(task.frag, i) && !std::isnan(dist[i - r])) j->offer(slot, dist[i - r], dist[i - r], pos0 | i);
        }
      }
      r = e;
    }
  }

  // The 8-bit copy of one scan task's rows, a block at a time: read into
  // the thread's own buffers, or in place in the mapping when the file
  // cannot be read.
  class CodeBlocks {
   public:
    // Rows per read: the block's codes stay in the processor's cache while
    // they are scanned (384 KB at 1536 dimensions), and the scan threads'
    // buffers stay small (6 MB for 16 threads); far fewer rows per read
    // measured slower.
    static constexpr size_t kRows = 256;

    CodeBlocks(const Fragment& frag, const format::LoadedColumn& c, size_t stride, const Task& task, bool map_in_first)
        : frag_(frag), c_(c), stride_(stride), task_(task), map_in_first_(map_in_first) {}
    ~CodeBlocks() {
      if (fd_ >= 0) ::close(fd_);
    }
    CodeBlocks(const CodeBlocks&) = delete;
    CodeBlocks& operator=(const CodeBlocks&) = delete;

    // Makes row `row` and the rest of its block available.
    void load(size_t row) {
      if (row < end) return;
      begin_ = row;
      end = std::min(task_.end, row + kRows);
      if (fd_ == -1) {
        fd_ = ::open(frag_.path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) fd_ = -2;
      }
      const size_t rows = end - begin_;
      if (fd_ >= 0) {
        thread_local std::vector<int8_t> code_buf;
        thread_local std::vector<RowCode> row_buf;
        code_buf.resize(kRows * stride_);
        row_buf.resize(kRows);
        const char* base = frag_.map->data();
        if (read_all(code_buf.data(), rows * stride_, reinterpret_cast<const char*>(c_.codes + begin_ * stride_) - base) &&
            read_all(row_buf.data(), rows * sizeof(RowCode), reinterpret_cast<const char*>(c_.row_codes + begin_) - base)) {
          codes_ = code_buf.data();
          row_codes_ = row_buf.data();
          return;
        }
      }
      codes_ = c_.codes + begin_ * stride_;
      row_codes_ = c_.row_codes + begin_;
      if (map_in_first_) {
        // Pages not mapped in are mapped with one call, not a fault per few.
        map_in(codes_, rows * stride_);
        map_in(row_codes_, rows * sizeof(RowCode));
      }
    }
    const int8_t* codes(size_t row) const { return codes_ + (row - begin_) * stride_; }
    const RowCode* row_codes(size_t row) const { return row_codes_ + (row - begin_); }
    size_t end = 0;  // rows from the loaded one up to this one are available

   private:
    bool read_all(void* into, size_t n, ptrdiff_t at) {
      size_t done = 0;
      while (done < n) {
        const ssize_t got = ::pread(fd_, static_cast<char*>(into) + done, n - done, static_cast<off_t>(at + static_cast<ptrdiff_t>(done)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
      }
      return true;
    }

    const Fragment& frag_;
    const format::LoadedColumn& c_;
    size_t stride_;
    const Task& task_;
    bool map_in_first_;
    int fd_ = -1;  // -2: the file cannot be opened
    size_t begin_ = 0;
    const int8_t* codes_ = nullptr;
    const RowCode* row_codes_ = nullptr;
  };

  // After its scan: the rows that can still be among the k best are
  // measured with the float32 kernel the full scan uses (so distances have
  // the same bits) and ranked as the full scan ranks them.
  static void rerank(const Snapshot& snap, size_t col, size_t dim, const std::vector<SearchJob*>& jobs) {
    struct Work {
      SearchJob* job;
      std::vector<Candidate> rows;
    };
    std::vector<Work> work;
    for (auto* j : jobs) {
      std::vector<double> highs;
      for (const auto& s : j->slots) highs.insert(highs.end(), s.highs.begin(), s.highs.end());
      double kth = std::numeric_limits<double>::infinity();
      if (highs.size() >= j->k) {
        std::nth_element(highs.begin(), highs.begin() + static_cast<std::ptrdiff_t>(j->k - 1), highs.end());
        kth = highs[j->k - 1];
      }
      Work w{j, {}};
      for (const auto& s : j->slots)
        for (const auto& [lo, pos] : s.rows)
          if (lo <= kth) w.rows.push_back({0, pos});
      std::sort(w.rows.begin(), w.rows.end(), [](const Candidate& a, const Candidate& b) { return a.pos < b.pos; });
      j->slots.clear();
      g_searches.fetch_add(1, std::memory_order_relaxed);
      g_reranked.fetch_add(w.rows.size(), std::memory_order_relaxed);
      work.push_back(std::move(w));
    }
    // Small pieces: rows not in the page cache are read from disk, and many
    // reads at once go much faster than one after another.
    constexpr size_t kPiece = 32;
    std::vector<std::pair<size_t, size_t>> pieces;  // (work, first row)
    for (size_t w = 0; w < work.size(); ++w)
      for (size_t b = 0; b < work[w].rows.size(); b += kPiece) pieces.emplace_back(w, b);
    auto measure = [&](size_t t) {
      auto& w = work[pieces[t].first];
      const size_t begin = pieces[t].second, end = std::min(w.rows.size(), begin + kPiece);
      std::vector<float> row(dim);
      // Rows come in position order, so one fragment's rows follow one
      // another and its file stays open for them.
      int fd = -1;
      uint64_t open_frag = UINT64_MAX;
      auto file_of = [&](uint64_t frag) -> int& {
        if (frag != open_frag) {
          if (fd >= 0) ::close(fd);
          fd = -1;
          open_frag = frag;
        }
        return fd;
      };
      // Rows the system holds in memory are read at once; the rest are
      // asked for together, then read.
      std::vector<size_t> missed;
      for (size_t i = begin; i < end; ++i) {
        const uint64_t p = w.rows[i].pos;
        if (snap.frags[p >> 32].data->read_vector_now(col, p & 0xffffffff, row.data(), file_of(p >> 32)))
          w.job->kernel(w.job->vector, row.data(), 1, dim, &w.rows[i].d);
        else
          missed.push_back(i);
      }
      for (size_t i : missed) {
        const uint64_t p = w.rows[i].pos;
        snap.frags[p >> 32].data->prefetch_vector(col, p & 0xffffffff, file_of(p >> 32));
      }
      for (size_t i : missed) {
        const uint64_t p = w.rows[i].pos;
        snap.frags[p >> 32].data->copy_vector(col, p & 0xffffffff, row.data(), file_of(p >> 32));
        w.job->kernel(w.job->vector, row.data(), 1, dim, &w.rows[i].d);
      }
      if (fd >= 0) ::close(fd);
    };
    if (pieces.size() <= 1) {
      for (size_t t = 0; t < pieces.size(); ++t) measure(t);
    } else {
      ScanPool::instance().parallel_for(pieces.size(), [&](size_t t, size_t) { measure(t); });
    }
    for (auto& w : work) {
      std::erase_if(w.rows, [](const Candidate& c) { return std::isnan(c.d); });
      const size_t k = std::min(w.job->k, w.rows.size());
      std::partial_sort(w.rows.begin(), w.rows.begin() + static_cast<std::ptrdiff_t>(k), w.rows.end());
      w.rows.resize(k);
      w.job->best = std::move(w.rows);
    }
  }

  // The plain scan: the float32 distance of every row taking part.
  static std::vector<Candidate> scan_float32(const Snapshot& snap, size_t col, size_t dim, const SearchJob& job) {
    std::vector<Task> tasks;
    for (size_t i = 0; i < snap.frags.size(); ++i) {
      if (job.none[i]) continue;
      for (size_t b = 0; b < snap.frags[i].ref.rows; b += kScanChunk)
        tasks.push_back({i, b, std::min<size_t>(snap.frags[i].ref.rows, b + kScanChunk)});
    }
    auto& pool = ScanPool::instance();
    const size_t k = job.k;
    std::vector<std::vector<Candidate>> heaps(pool.parallelism());
    pool.parallel_for(tasks.size(), [&](size_t t, size_t slot) {
      const Task& task = tasks[t];
      const float* base = snap.frags[task.frag].data->cols[col].vec;
      const auto& mask = job.masks[task.frag];
      auto& heap = heaps[slot];
      float dist[kScanChunk];
      auto offer = [&](size_t row, float d) {
        if (std::isnan(d)) return;
        Candidate c{d, uint64_t{task.frag} << 32 | row};
        if (heap.size() < k) {
          heap.push_back(c);
          std::push_heap(heap.begin(), heap.end());
        } else if (c < heap.front()) {
          std::pop_heap(heap.begin(), heap.end());
          heap.back() = c;
          std::push_heap(heap.begin(), heap.end());
        }
      };
      size_t r = task.begin;
      while (r < task.end) {
        size_t e = r;
        if (mask.empty()) {
          e = task.end;
        } else {
          while (r < task.end && !mask[r]) ++r;
          e = r;
          while (e < task.end && mask[e]) ++e;
          if (r == e) break;
        }
        job.kernel(job.vector, base + r * dim, e - r, dim, dist);
        for (size_t i = r; i < e; ++i) offer(i, dist[i - r]);
        r = e;
      }
    });
    std::vector<Candidate> best;
    for (auto& h : heaps) best.insert(best.end(), h.begin(), h.end());
    std::sort(best.begin(), best.end());
    if (best.size() > k) best.resize(k);
    return best;
  }

  // ---- writes ----

  struct WriteCtx {
    std::shared_ptr<const Snapshot> base;
    Manifest next;
    std::vector<fs::path> created;
    std::unordered_set<uint64_t> dropped;  // fragment ids with every row deleted
  };

  Result<void> check_batch(const Batch& batch) const {
    TRY(validate(batch));
    if (!same_layout(batch.schema, schema_)) return fail("the batch does not have the layout of table '{}'", name_);
    return {};
  }

  Result<void> add_fragment(WriteCtx& ctx, const format::RowSource& src) {
    if (src.rows == 0) return {};
    std::string file = fmt::format("{}/{}.frag", kDataDir, io::random_hex(8));
    TRY(format::write_fragment(dir_ / file, schema_, src));
    ctx.created.push_back(dir_ / file);
    ctx.next.fragments.push_back(FragmentRef{ctx.next.next_fragment_id++, file, src.rows, "", 0});
    return {};
  }

  // Adds deletions to fragments of the base snapshot (by index) in ctx.next.
  Result<void> add_deletions(WriteCtx& ctx, const std::map<size_t, std::vector<uint32_t>>& rows) {
    for (const auto& [i, list] : rows) {
      const auto& sf = ctx.base->frags[i];
      Deletions d = sf.del ? *sf.del : Deletions::empty(sf.ref.rows);
      for (uint32_t r : list) d.set(r);
      auto it = std::find_if(ctx.next.fragments.begin(), ctx.next.fragments.end(),
                             [&](const FragmentRef& f) { return f.id == sf.ref.id; });
      if (it == ctx.next.fragments.end()) continue;
      if (d.count == sf.ref.rows) {
        ctx.dropped.insert(sf.ref.id);
        continue;
      }
      std::string file = fmt::format("{}/{}-{}.del", kDelDir, sf.ref.id, io::random_hex(6));
      TRY(format::write_deletions(dir_ / file, d, sf.ref.rows));
      ctx.created.push_back(dir_ / file);
      it->deletions = file;
      it->deleted = d.count;
    }
    return {};
  }

  std::map<size_t, std::vector<uint32_t>> matching_rows(const Snapshot& snap, const Matcher& m) const {
    std::map<size_t, std::vector<uint32_t>> out;
    for (size_t i = 0; i < snap.frags.size(); ++i) {
      const auto& f = snap.frags[i];
      for (uint64_t r = 0; r < f.ref.rows; ++r)
        if (f.live(r) && m.match(*f.data, r)) out[i].push_back(static_cast<uint32_t>(r));
    }
    return out;
  }

  // Runs one write under the writer locks; `body` fills ctx.next and returns
  // whether there is anything to commit.
  Result<void> run_write(const std::function<Result<bool>(WriteCtx&)>& body) {
    std::lock_guard g(write_mu_);
    auto lock = TRY(io::FileLock::acquire(dir_ / kWriterLock));
    TRY(refresh_locked());
    WriteCtx ctx;
    ctx.base = current();
    ctx.next = ctx.base->manifest;
    auto r = body(ctx);
    if (!r || !*r) {
      for (const auto& p : ctx.created) ::unlink(p.c_str());
      if (!r) return Unexpected(r.error());
      return {};
    }
    return commit(ctx);
  }

  Result<void> commit(WriteCtx& ctx) {
    auto undo = [&] {
      for (const auto& p : ctx.created) ::unlink(p.c_str());
    };
    Manifest& next = ctx.next;
    if (!ctx.dropped.empty())
      std::erase_if(next.fragments, [&](const FragmentRef& f) { return ctx.dropped.count(f.id) != 0; });
    next.version = next_version_;
    next.timestamp_ms = options_.now_ms();
    auto snap = load_snapshot(next, ctx.base.get());
    if (!snap) {
      undo();
      return Unexpected(snap.error());
    }
    // New files must be durable before a manifest names them.
    for (const char* d : {kDataDir, kDelDir}) {
      if (auto r = io::fsync_dir(dir_ / d); !r) {
        undo();
        return r;
      }
    }
    const fs::path final_path = dir_ / kVerDir / format::manifest_name(next.version);
    const fs::path tmp = dir_ / kVerDir / (".tmp-" + io::random_hex(8));
    if (auto r = io::write_new_file(tmp, format::encode_manifest(next)); !r) {
      undo();
      return r;
    }
    if (::rename(tmp.c_str(), final_path.c_str()) != 0) {
      int err = errno;
      ::unlink(tmp.c_str());
      undo();
      return fail("could not commit version {} of table '{}': {}", next.version, name_, io::errno_text(err));
    }
    {
      std::lock_guard g(snap_mu_);
      snap_ = std::move(*snap);
    }
    ++next_version_;
    return io::fsync_dir(dir_ / kVerDir);
  }

  Result<void> append(const Batch& batch) {
    TRY(check_batch(batch));
    if (batch.num_rows() == 0) return {};
    return run_write([&](WriteCtx& ctx) -> Result<bool> {
      TRY(add_fragment(ctx, batch_source(batch, nullptr)));
      return true;
    });
  }

  Result<void> merge_insert(std::string_view key, const Batch& batch) {
    TRY(check_batch(batch));
    int kidx = schema_.index_of(key);
    if (kidx < 0) return fail("table '{}' has no column '{}'", name_, key);
    const size_t kc = static_cast<size_t>(kidx);
    const Type kt = schema_.fields[kc].type;
    if (kt != Type::Int64 && kt != Type::Utf8) return fail("column '{}' cannot be a key", key);
    const size_t n = batch.num_rows();
    if (n == 0) return {};
    // The last row of each key wins; rows keep their batch order.
    std::vector<uint32_t> keep;
    std::unordered_set<int64_t> ints;
    std::unordered_set<std::string> strs;
    for (size_t r = n; r-- > 0;) {
      bool fresh = kt == Type::Int64 ? ints.insert(std::get<std::vector<int64_t>>(batch.columns[kc])[r]).second
                                     : strs.insert(std::get<std::vector<std::string>>(batch.columns[kc])[r]).second;
      if (fresh) keep.push_back(static_cast<uint32_t>(r));
    }
    std::reverse(keep.begin(), keep.end());
    return run_write([&](WriteCtx& ctx) -> Result<bool> {
      std::map<size_t, std::vector<uint32_t>> hits;
      for (size_t i = 0; i < ctx.base->frags.size(); ++i) {
        const auto& f = ctx.base->frags[i];
        const auto& c = f.data->cols[kc];
        for (uint64_t r = 0; r < f.ref.rows; ++r) {
          if (!f.live(r)) continue;
          bool hit = kt == Type::Int64 ? ints.count(c.i64[r]) != 0 : strs.count(c.str[r]) != 0;
          if (hit) hits[i].push_back(static_cast<uint32_t>(r));
        }
      }
      TRY(add_deletions(ctx, hits));
      TRY(add_fragment(ctx, batch_source(batch, keep.size() == n ? nullptr : &keep)));
      return true;
    });
  }

  Result<uint64_t> delete_where(const Predicate& p) {
    auto m = TRY(compile(p, schema_));
    uint64_t deleted = 0;
    TRY(run_write([&](WriteCtx& ctx) -> Result<bool> {
      auto rows = matching_rows(*ctx.base, m);
      for (const auto& [i, l] : rows) deleted += l.size();
      if (!deleted) return false;
      TRY(add_deletions(ctx, rows));
      return true;
    }));
    return deleted;
  }

  Result<void> replace_where(const Predicate& p, const Batch& batch) {
    TRY(check_batch(batch));
    auto m = TRY(compile(p, schema_));
    return run_write([&](WriteCtx& ctx) -> Result<bool> {
      auto rows = matching_rows(*ctx.base, m);
      if (rows.empty() && batch.num_rows() == 0) return false;
      TRY(add_deletions(ctx, rows));
      TRY(add_fragment(ctx, batch_source(batch, nullptr)));
      return true;
    });
  }

  // ---- upkeep ----

  Result<CompactionStats> compact(const CompactionOptions& opt) {
    std::lock_guard mg(maint_mu_);
    auto maint = TRY(io::FileLock::acquire(dir_ / kMaintLock));
    std::shared_ptr<const Snapshot> plan_snap;
    {
      std::lock_guard g(write_mu_);
      auto lock = TRY(io::FileLock::acquire(dir_ / kWriterLock));
      TRY(refresh_locked());
      plan_snap = current();
    }
    // Runs of neighbouring fragments worth rewriting.
    struct Run {
      size_t first = 0, count = 0;
      uint64_t live = 0;
      bool has_deletions = false;
      bool uncoded = false;  // written before the 8-bit copy existed
    };
    std::vector<Run> runs;
    const auto& frags = plan_snap->frags;
    Run cur;
    auto close_run = [&] {
      if (cur.count >= 2 || (cur.count == 1 && (cur.has_deletions || cur.uncoded))) runs.push_back(cur);
      cur = Run{};
    };
    for (size_t i = 0; i < frags.size(); ++i) {
      const auto& f = frags[i];
      uint64_t live = f.ref.rows - f.ref.deleted;
      bool many_deleted = f.ref.deleted > 0 && static_cast<double>(f.ref.deleted) > opt.max_deleted_share * static_cast<double>(f.ref.rows);
      const bool uncoded = !f.data->coded();
      bool candidate = live < opt.target_rows_per_fragment || many_deleted || uncoded;
      if (!candidate || (cur.count && cur.live + live > opt.target_rows_per_fragment)) close_run();
      if (!candidate) continue;
      if (!cur.count) cur.first = i;
      ++cur.count;
      cur.live += live;
      cur.has_deletions |= f.ref.deleted > 0;
      cur.uncoded |= uncoded;
    }
    close_run();

    // Write the merged fragments without blocking writers.
    struct Output {
      Run run;
      std::string file;  // empty when every row was deleted
      uint64_t rows = 0;
      std::vector<std::vector<int64_t>> remap;  // per source row: new row or -1
    };
    std::vector<Output> outs;
    auto drop_outputs = [&] {
      for (const auto& o : outs)
        if (!o.file.empty()) ::unlink((dir_ / o.file).c_str());
    };
    for (const Run& run : runs) {
      Output o;
      o.run = run;
      std::vector<std::pair<size_t, uint32_t>> rows;  // (fragment, row)
      for (size_t i = run.first; i < run.first + run.count; ++i) {
        const auto& f = frags[i];
        if (auto v = f.data->verify_vectors(); !v) {
          drop_outputs();
          return Unexpected(v.error());
        }
        std::vector<int64_t> map(f.ref.rows, -1);
        for (uint64_t r = 0; r < f.ref.rows; ++r)
          if (f.live(r)) {
            map[r] = static_cast<int64_t>(rows.size());
            rows.emplace_back(i, static_cast<uint32_t>(r));
          }
        o.remap.push_back(std::move(map));
      }
      o.rows = rows.size();
      if (!rows.empty()) {
        format::RowSource src;
        src.rows = rows.size();
        src.i64 = [&](size_t c, size_t r) { return frags[rows[r].first].data->cols[c].i64[rows[r].second]; };
        src.str = [&](size_t c, size_t r) -> std::string_view {
          return frags[rows[r].first].data->cols[c].str[rows[r].second];
        };
        src.vec = [&](size_t c, size_t r) {
          const auto& col = frags[rows[r].first].data->cols[c];
          return col.vec + size_t{rows[r].second} * col.dim;
        };
        o.file = fmt::format("{}/{}.frag", kDataDir, io::random_hex(8));
        if (auto w = format::write_fragment(dir_ / o.file, schema_, src); !w) {
          drop_outputs();
          return Unexpected(w.error());
        }
      }
      outs.push_back(std::move(o));
    }
    if (outs.empty()) return CompactionStats{};

    if (options_.before_compaction_commit) options_.before_compaction_commit();
    // Commit: carry over what writers deleted meanwhile.
    CompactionStats stats;
    auto r = run_write([&](WriteCtx& ctx) -> Result<bool> {
      for (const auto& o : outs)
        if (!o.file.empty()) ctx.created.push_back(dir_ / o.file);
      bool any = false;
      std::unordered_map<uint64_t, size_t> base_at;
      for (size_t i = 0; i < ctx.base->frags.size(); ++i) base_at[ctx.base->frags[i].ref.id] = i;
      for (auto& o : outs) {
        // The sources must still be there, side by side.
        std::vector<size_t> at;
        for (size_t s = 0; s < o.run.count; ++s) {
          uint64_t id = frags[o.run.first + s].ref.id;
          auto it = std::find_if(ctx.next.fragments.begin(), ctx.next.fragments.end(),
                                 [&](const FragmentRef& f) { return f.id == id; });
          if (it == ctx.next.fragments.end()) break;
          at.push_back(static_cast<size_t>(it - ctx.next.fragments.begin()));
        }
        bool ok = at.size() == o.run.count;
        for (size_t s = 1; ok && s < at.size(); ++s) ok = at[s] == at[s - 1] + 1;
        if (!ok) {
          if (!o.file.empty()) {
            ::unlink((dir_ / o.file).c_str());
            std::erase(ctx.created, dir_ / o.file);
          }
          continue;
        }
        Deletions extra = Deletions::empty(o.rows);
        for (size_t s = 0; s < o.run.count; ++s) {
          const auto& planned = frags[o.run.first + s];
          const auto& now = ctx.base->frags[base_at.at(planned.ref.id)];
          if (!now.del || (planned.del && now.del->file == planned.del->file)) continue;
          for (uint64_t row = 0; row < now.ref.rows; ++row)
            if (now.del->test(row) && planned.live(row) && o.remap[s][row] >= 0)
              extra.set(static_cast<uint64_t>(o.remap[s][row]));
        }
        for (size_t s = 0; s < o.run.count; ++s) {
          ++stats.files_removed;
          if (!ctx.next.fragments[at[s]].deletions.empty()) ++stats.files_removed;
        }
        stats.fragments_removed += o.run.count;
        auto first = ctx.next.fragments.begin() + static_cast<std::ptrdiff_t>(at.front());
        first = ctx.next.fragments.erase(first, first + static_cast<std::ptrdiff_t>(o.run.count));
        any = true;
        if (o.file.empty() || extra.count == o.rows) continue;
        FragmentRef ref{ctx.next.next_fragment_id++, o.file, o.rows, "", 0};
        if (extra.count) {
          ref.deletions = fmt::format("{}/{}-{}.del", kDelDir, ref.id, io::random_hex(6));
          TRY(format::write_deletions(dir_ / ref.deletions, extra, o.rows));
          ctx.created.push_back(dir_ / ref.deletions);
          ref.deleted = extra.count;
          ++stats.files_added;
        }
        ctx.next.fragments.insert(first, std::move(ref));
        ++stats.fragments_added;
        ++stats.files_added;
      }
      return any;
    });
    if (!r) {
      drop_outputs();
      return Unexpected(r.error());
    }
    return stats;
  }

  Result<CleanupStats> cleanup(int64_t older_than_ms, bool delete_unverified) {
    std::lock_guard mg(maint_mu_);
    auto maint = TRY(io::FileLock::acquire(dir_ / kMaintLock));
    std::lock_guard g(write_mu_);
    auto lock = TRY(io::FileLock::acquire(dir_ / kWriterLock));
    TRY(refresh_locked());
    auto snap = current();
    const uint64_t head = snap->manifest.version;
    const int64_t cutoff = options_.now_ms() - older_than_ms;
    CleanupStats stats;
    std::unordered_set<std::string> keep_files, old_files;
    auto note = [](std::unordered_set<std::string>& set, const Manifest& m) {
      for (const auto& f : m.fragments) {
        set.insert(f.file);
        if (!f.deletions.empty()) set.insert(f.deletions);
      }
    };
    note(keep_files, snap->manifest);
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / kVerDir, ec)) {
      std::string fname = e.path().filename().string();
      uint64_t v = format::parse_manifest_name(fname);
      if (v == 0) {
        if (delete_unverified && fname.starts_with(".tmp-")) doomed.push_back(e.path());
        continue;
      }
      if (v == head) continue;
      auto bytes = io::read_file(e.path());
      auto m = bytes ? format::decode_manifest(*bytes) : Result<Manifest>(Unexpected(bytes.error()));
      if (m && v < head && m->timestamp_ms >= cutoff) {
        note(keep_files, *m);
        continue;
      }
      // Old, or unreadable: a damaged manifest can never be read again.
      if (m) note(old_files, *m);
      doomed.push_back(e.path());
      ++stats.old_versions;
    }
    if (ec) return fail("could not list the versions of table '{}': {}", name_, ec.message());
    // Manifests first, so no remaining version ever names a removed file.
    for (const auto& p : doomed) {
      struct stat st {};
      if (::stat(p.c_str(), &st) == 0) stats.bytes_removed += static_cast<uint64_t>(st.st_size);
      ::unlink(p.c_str());
    }
    if (!doomed.empty()) TRY(io::fsync_dir(dir_ / kVerDir));
    const auto week = std::chrono::hours(24 * 7);
    for (const char* sub : {kDataDir, kDelDir}) {
      for (const auto& e : fs::directory_iterator(dir_ / sub, ec)) {
        std::string rel = std::string(sub) + "/" + e.path().filename().string();
        if (keep_files.count(rel)) continue;
        bool unverified = !old_files.count(rel);
        if (unverified && !delete_unverified) {
          auto age = fs::file_time_type::clock::now() - fs::last_write_time(e.path(), ec);
          if (ec || age < week) continue;
        }
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0) stats.bytes_removed += static_cast<uint64_t>(st.st_size);
        ::unlink(e.path().c_str());
      }
    }
    return stats;
  }

  // ---- versions ----

  Result<std::vector<uint64_t>> list_versions() const {
    std::vector<uint64_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / kVerDir, ec)) {
      uint64_t v = format::parse_manifest_name(e.path().filename().string());
      if (v) out.push_back(v);
    }
    if (ec) return fail("could not list the versions of table '{}': {}", name_, ec.message());
    std::sort(out.rbegin(), out.rend());
    return out;
  }

  Result<std::shared_ptr<const Snapshot>> load_snapshot(const Manifest& m, const Snapshot* prev) const {
    if (prev && !same_layout(m.schema, schema_)) return fail("version {} has another layout", m.version);
    std::unordered_map<std::string, const SnapFragment*> known;
    if (prev)
      for (const auto& f : prev->frags) known[f.ref.file] = &f;
    auto snap = std::make_shared<Snapshot>();
    snap->manifest = m;
    for (const auto& ref : m.fragments) {
      SnapFragment sf;
      sf.ref = ref;
      auto it = known.find(ref.file);
      if (it != known.end()) {
        sf.data = it->second->data;
        if (!ref.deletions.empty() && it->second->del && it->second->del->file == ref.deletions)
          sf.del = it->second->del;
      }
      if (!sf.data) sf.data = TRY(format::load_fragment(dir_, ref.file, m.schema));
      if (sf.data->rows != ref.rows) return fail("fragment {} does not hold the rows its version says", ref.file);
      if (!ref.deletions.empty() && !sf.del) sf.del = TRY(format::load_deletions(dir_, ref.deletions, ref.rows));
      if (sf.del && sf.del->count != ref.deleted)
        return fail("deletion file {} does not match its version", ref.deletions);
      snap->live_rows += ref.rows - ref.deleted;
      snap->frags.push_back(std::move(sf));
    }
    return std::shared_ptr<const Snapshot>(std::move(snap));
  }

  // The newest version whose manifest is whole (a damaged manifest is
  // skipped).
  Result<std::shared_ptr<const Snapshot>> load_latest(const Snapshot* prev, uint64_t& max_listed) const {
    auto versions = TRY(list_versions());
    max_listed = versions.empty() ? 0 : versions.front();
    std::string last_error = "no version was ever committed";
    for (uint64_t v : versions) {
      if (prev && v <= prev->manifest.version) break;
      auto bytes = io::read_file(dir_ / kVerDir / format::manifest_name(v));
      if (!bytes) {
        last_error = bytes.error();
        continue;
      }
      auto m = format::decode_manifest(*bytes);
      if (!m || m->version != v) {
        last_error = m ? "a manifest names the wrong version" : m.error();
        continue;
      }
      // A whole manifest whose files do not read back means damaged data:
      // going back to an older version would hide the loss.
      auto snap = load_snapshot(*m, prev);
      if (!snap) return fail("table '{}' is damaged: {}", name_, snap.error());
      return snap;
    }
    if (prev) return std::shared_ptr<const Snapshot>();
    return fail("table '{}' has no readable version ({})", name_, last_error);
  }

  // Under the writer lock: picks up versions other handles committed.
  Result<void> refresh_locked() {
    auto cur = current();
    uint64_t max_listed = 0;
    auto snap = TRY(load_latest(cur.get(), max_listed));
    if (snap) {
      std::lock_guard g(snap_mu_);
      snap_ = snap;
    }
    next_version_ = std::max({next_version_, max_listed + 1, current()->manifest.version + 1});
    return {};
  }

  fs::path dir_;
  std::string name_;
  Options options_;
  Schema schema_;
  mutable std::mutex snap_mu_;
  mutable SharedScan scan_;
  std::shared_ptr<const Snapshot> snap_;
  std::mutex write_mu_;
  std::mutex maint_mu_;
  uint64_t next_version_ = 1;
};

// ---- Table ----

SearchStats search_stats_for_tests() {
  return {g_searches.load(std::memory_order_relaxed), g_reranked.load(std::memory_order_relaxed)};
}

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}
Table::~Table() = default;
const std::string& Table::name() const { return impl_->name_; }
const Schema& Table::schema() const { return impl_->schema_; }
uint64_t Table::version() const { return impl_->current()->manifest.version; }
size_t Table::num_fragments_for_tests() const { return impl_->current()->frags.size(); }
Result<uint64_t> Table::count_rows(const std::optional<Predicate>& filter) const { return impl_->count_rows(filter); }
Result<Batch> Table::read(const std::optional<Predicate>& filter, const std::vector<std::string>& columns) const {
  return impl_->read(filter, columns);
}
Result<Batch> Table::search(const SearchQuery& query) const { return impl_->search(query); }
uint64_t Table::read_ahead_codes() const { return impl_->read_ahead_codes(); }
Result<void> Table::append(const Batch& batch) { return impl_->append(batch); }
Result<void> Table::merge_insert(std::string_view key, const Batch& batch) { return impl_->merge_insert(key, batch); }
Result<uint64_t> Table::delete_where(const Predicate& p) { return impl_->delete_where(p); }
Result<void> Table::replace_where(const Predicate& p, const Batch& batch) { return impl_->replace_where(p, batch); }
Result<CompactionStats> Table::compact(const CompactionOptions& options) { return impl_->compact(options); }
Result<CleanupStats> Table::cleanup_old_versions(int64_t older_than_ms, bool delete_unverified) {
  return impl_->cleanup(older_than_ms, delete_unverified);
}

// ---- Database ----

namespace {

Result<void> check_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 128;
  for (char c : name)
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  if (!ok) return fail("'{}' is not a valid table name", name);
  return {};
}

Result<void> check_schema(const Schema& s) {
  if (s.fields.empty()) return fail("a table needs at least one column");
  std::unordered_set<std::string> names;
  for (const auto& f : s.fields) {
    if (f.name.empty() || !names.insert(f.name).second) return fail("column names must be present and distinct");
    if (f.type == Type::Float32) return fail("column '{}' has a type tables cannot store", f.name);
    if (f.type == Type::Float32List && f.list_size == 0) return fail("column '{}' has vectors of width 0", f.name);
    if (f.type != Type::Float32List && f.list_size != 0) return fail("column '{}' is not a list", f.name);
  }
  return {};
}

}  // namespace

fs::path Database::table_path(std::string_view name) const { return root_ / (std::string(name) + kSuffix); }

Result<Database> Database::connect(const fs::path& root, Options options) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail("could not create {}: {}", root.string(), ec.message());
  if (!fs::is_directory(root, ec)) return fail("{} is not a folder", root.string());
  Database db;
  db.root_ = root;
  db.options_ = std::move(options);
  // Tables a crash left half dropped.
  for (const auto& e : fs::directory_iterator(root, ec))
    if (e.path().filename().string().starts_with(".dropped-")) fs::remove_all(e.path(), ec);
  return db;
}

Result<std::vector<std::string>> Database::table_names() const {
  std::vector<std::string> out;
  std::error_code ec;
  const std::string suffix = kSuffix;
  for (const auto& e : fs::directory_iterator(root_, ec)) {
    std::string n = e.path().filename().string();
    if (!e.is_directory() || n.size() <= suffix.size() || !n.ends_with(suffix)) continue;
    n.resize(n.size() - suffix.size());
    if (check_name(n)) out.push_back(n);
  }
  if (ec) return fail("could not list {}: {}", root_.string(), ec.message());
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::shared_ptr<Table>> Database::open_table(std::string_view name) const {
  TRY(check_name(name));
  fs::path dir = table_path(name);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return fail("table '{}' does not exist", name);
  auto impl = std::make_unique<TableImpl>(dir, std::string(name), options_);
  TRY(impl->open());
  // The kernel is chosen once, here, rather than inside a first search.
  (void)best_kernel();
  return std::shared_ptr<Table>(new Table(std::move(impl)));
}

Result<std::shared_ptr<Table>> Database::create_table(std::string_view name, const Schema& schema) const {
  TRY(check_name(name));
  TRY(check_schema(schema));
  fs::path dir = table_path(name);
  std::error_code ec;
  if (fs::exists(dir, ec)) return fail("table '{}' already exists", name);
  // Built under a temporary name and renamed: a table folder is always whole.
  fs::path tmp = root_ / fmt::format(".tmp-{}-{}", name, io::random_hex(6));
  for (const char* sub : {kDataDir, kDelDir, kVerDir}) {
    fs::create_directories(tmp / sub, ec);
    if (ec) {
      fs::remove_all(tmp, ec);
      return fail("could not create table '{}': {}", name, ec.message());
    }
  }
  Manifest m;
  m.version = 1;
  m.timestamp_ms = options_.now_ms ? options_.now_ms() : system_now_ms();
  m.schema = schema;
  auto cleanup = [&] { fs::remove_all(tmp, ec); };
  auto w = io::write_new_file(tmp / kVerDir / format::manifest_name(1), format::encode_manifest(m));
  for (const char* sub : {kDataDir, kDelDir, kVerDir})
    if (w) w = io::fsync_dir(tmp / sub);
  if (w) w = io::fsync_dir(tmp);
  if (!w) {
    cleanup();
    return Unexpected(w.error());
  }
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    cleanup();
    if (err == EEXIST || err == ENOTEMPTY) return fail("table '{}' already exists", name);
    return fail("could not create table '{}': {}", name, io::errno_text(err));
  }
  TRY(io::fsync_dir(root_));
  return open_table(name);
}

Result<void> Database::drop_table(std::string_view name) const {
  TRY(check_name(name));
  fs::path dir = table_path(name);
  std::error_code ec;
  if (!fs::exists(dir, ec)) return fail("table '{}' does not exist", name);
  fs::path gone = root_ / fmt::format(".dropped-{}-{}", name, io::random_hex(6));
  if (::rename(dir.c_str(), gone.c_str()) != 0)
    return fail("could not drop table '{}': {}", name, io::errno_text(errno));
  TRY(io::fsync_dir(root_));
  fs::remove_all(gone, ec);
  return {};
}

}  // namespace vecdb
