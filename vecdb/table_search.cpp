// A table's vector search: the scan of the 8-bit copy shared by searches that
// come together, the float32 rerank of what can still be among the k best,
// the plain float32 scan, and the pages a search mapped in, handed back
// after a quiet spell.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/cache_read.h"
#include "vecdb/format.h"
#include "vecdb/io.h"
#include "vecdb/kernels.h"
#include "vecdb/scan_pool.h"
#include "vecdb/table_inner.h"
#include "vecdb/vecdb.h"

namespace vecdb {

namespace {

// Rows per scan task: enough to amortise scheduling, small enough to balance.
constexpr size_t kScanChunk = 4096;

// Maps [p, p + n) of a fragment's mapping in from the file cache at once.
void map_in(const void* p, size_t n) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(p) + n;
  // Where the system cannot, the scan's own reads fault the pages in.
  (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
}

std::atomic<uint64_t> g_searches{0}, g_reranked{0};

// A scan thread's room for blocks of the 8-bit copy: kept from one search
// to the next, so the searches of a question do not each map and fault
// in fresh room (3 ms a question at 100,000 rows), and let go with the
// mapped pages once the tables are quiet (sixteen threads' rooms are
// 6 MB). Locked by its thread while a block is read into it; listed for
// as long as the thread lives.
struct ScanRoom;
std::mutex g_rooms_mutex;
std::set<ScanRoom*>& live_rooms() {
  static auto* rooms = new std::set<ScanRoom*>();
  return *rooms;
}

struct ScanRoom {
  ScanRoom() {
    std::lock_guard lock(g_rooms_mutex);
    live_rooms().insert(this);
  }
  ~ScanRoom() {
    std::lock_guard lock(g_rooms_mutex);
    live_rooms().erase(this);
  }
  std::mutex in_use;
  std::vector<RowCode> bytes;  // row codes, then the codes
};

ScanRoom& this_threads_room() {
  thread_local ScanRoom mine;
  return mine;
}

// The bytes of the rooms no scan is reading into, freed with `free_them`.
uint64_t idle_room_bytes(bool free_them) {
  uint64_t bytes = 0;
  std::lock_guard lock(g_rooms_mutex);
  for (ScanRoom* room : live_rooms()) {
    std::unique_lock use(room->in_use, std::try_to_lock);
    if (!use) continue;
    bytes += room->bytes.capacity() * sizeof(RowCode);
    if (free_them) std::vector<RowCode>().swap(room->bytes);
  }
  return bytes;
}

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
    if (!quiet.empty()) (void)idle_room_bytes(true);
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
std::vector<Task> plan_scan(const Snapshot& snap) {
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

// The 8-bit copy of one scan task's rows, a block at a time: read into
// the thread's own buffers, or in place in the mapping when the file
// cannot be read.
class CodeBlocks {
 public:
  // Rows per read: the block's codes stay in the processor's cache while
  // they are scanned (384 KB at 1536 dimensions), and the scan threads'
  // rooms stay small (6 MB for 16 threads); far fewer rows per read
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
      ScanRoom& room = this_threads_room();
      if (!room_lock_) room_lock_ = std::unique_lock(room.in_use);
      // The row codes' alignment first, then the codes, which are bytes.
      const size_t units = kRows + (kRows * stride_ + sizeof(RowCode) - 1) / sizeof(RowCode);
      if (room.bytes.size() < units) room.bytes.resize(units);
      RowCode* row_buf = room.bytes.data();
      auto* code_buf = reinterpret_cast<int8_t*>(row_buf + kRows);
      const char* base = frag_.map->data();
      if (read_all(code_buf, rows * stride_, reinterpret_cast<const char*>(c_.codes + begin_ * stride_) - base) &&
          read_all(row_buf, rows * sizeof(RowCode), reinterpret_cast<const char*>(c_.row_codes + begin_) - base)) {
        codes_ = code_buf;
        row_codes_ = row_buf;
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
  std::unique_lock<std::mutex> room_lock_;  // this thread's room, while blocks are read into it
  size_t begin_ = 0;
  const int8_t* codes_ = nullptr;
  const RowCode* row_codes_ = nullptr;
};

// One task of a scan: bounds from the 8-bit copy for every search taking
// part (the row bytes read once for all), or float32 distances in
// fragments written before the copy existed.
void scan_coded(const Snapshot& snap, size_t col, size_t dim, const Task& task,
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
  // into this thread's room: pages read through the mapping would count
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

// After its scan: the rows that can still be among the k best are
// measured with the float32 kernel the full scan uses (so distances have
// the same bits) and ranked as the full scan ranks them.
void rerank(const Snapshot& snap, size_t col, size_t dim, const std::vector<SearchJob*>& jobs) {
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
std::vector<Candidate> scan_float32(const Snapshot& snap, size_t col, size_t dim, const SearchJob& job) {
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

}  // namespace

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

size_t release_quiet_pages(int64_t now_ns, int64_t quiet_ns) {
  return PageRelease::instance().release_quiet(now_ns, quiet_ns);
}

SearchStats search_stats_for_tests() {
  return {g_searches.load(std::memory_order_relaxed), g_reranked.load(std::memory_order_relaxed),
          idle_room_bytes(false)};
}

uint64_t TableImpl::read_ahead_codes() const {
  auto snap = current();
  // Plain reads: they fill the system's cache without mapping the pages
  // into this process. A fragment whose file has gone (a compaction
  // replaced it) is passed over.
  std::vector<int> fds;
  std::vector<cache_read::Range> ranges;
  for (const auto& f : snap->frags) {
    const auto& d = *f.data;
    if (!d.map || !d.coded()) continue;
    const int fd = ::open(d.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    fds.push_back(fd);
    auto add = [&](const void* p, uint64_t n) {
      if (p) ranges.push_back({fd, static_cast<uint64_t>(static_cast<const char*>(p) - d.map->data()), n});
    };
    for (const auto& c : d.cols) {
      add(c.codes, f.ref.rows * code_stride(c.dim));
      add(c.row_codes, f.ref.rows * sizeof(RowCode));
    }
  }
  const uint64_t done = cache_read::read(ranges);
  for (int fd : fds) ::close(fd);
  return done;
}

Result<Batch> TableImpl::search(const SearchQuery& q) const {
  auto found = TRY(search_all({q}));
  return std::move(found.front());
}

Result<std::vector<Batch>> TableImpl::search_all(const std::vector<SearchQuery>& queries) const {
  auto snap = current();
  PageRelease::instance().searched(snap);
  // Each query checked and its rows chosen as a search of its own.
  struct Planned {
    size_t col = 0, dim = 0;
    std::vector<size_t> cols;
    bool any = false;
    SearchJob job;
    std::vector<Candidate> best;
  };
  std::deque<Planned> plans;
  for (const auto& q : queries) {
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
    Planned& p = plans.emplace_back();
    p.col = col;
    p.dim = dim;
    p.cols = TRY(resolve_columns(q.columns));

    // Which rows take part: deletions and the prefilter, per fragment.
    SearchJob& job = p.job;
    job.masks.resize(snap->frags.size());
    job.none.assign(snap->frags.size(), 0);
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
      p.any |= !job.none[i] && f.ref.rows > 0;
    }
    p.any &= q.k > 0;
    job.vector = q.vector.data();
    job.k = q.k;
    job.kernel = l2_kernel(active_kernel());
    if (p.any && q.full_scan) {
      p.best = scan_float32(*snap, col, dim, job);
      p.any = false;
    }
  }

  // The searches through the 8-bit copy of one column share one scan, which
  // reads each row once for all of them.
  std::vector<bool> scanned(plans.size(), false);
  for (size_t first = 0; first < plans.size(); ++first) {
    if (!plans[first].any || scanned[first]) continue;
    const size_t col = plans[first].col, dim = plans[first].dim;
    const std::vector<Task> tasks = plan_scan(*snap);
    std::vector<SharedScan::Member*> members;
    std::vector<SearchJob*> jobs;
    for (size_t i = first; i < plans.size(); ++i) {
      if (!plans[i].any || scanned[i] || plans[i].col != col) continue;
      scanned[i] = true;
      SearchJob& job = plans[i].job;
      job.code = code_query(job.vector, dim);
      job.key = &snap->manifest.schema.fields[col];
      job.slots.resize(ScanPool::instance().parallelism());
      job.tasks = tasks.size();
      members.push_back(&job);
      jobs.push_back(&job);
    }
    auto scan = [&](size_t t, const std::vector<SharedScan::Member*>& in, size_t slot) {
      scan_coded(*snap, col, dim, tasks[t], in, slot);
    };
    if (!scan_.run(members, scan)) return fail("the search of table '{}' failed", name_);
    snap->handed_back = false;
    rerank(*snap, col, dim, jobs);
    for (size_t i = first; i < plans.size(); ++i)
      if (plans[i].any && plans[i].col == col) plans[i].best = std::move(plans[i].job.best);
  }

  std::vector<Batch> out;
  for (auto& p : plans) {
    std::vector<uint64_t> pos;
    std::vector<float> dists;
    for (const auto& c : p.best) {
      pos.push_back(c.pos);
      dists.push_back(c.d);
    }
    Batch b = gather(*snap, p.cols, pos);
    b.schema.fields.push_back(Field{kDistanceColumn, Type::Float32});
    b.columns.emplace_back(std::move(dists));
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace vecdb
