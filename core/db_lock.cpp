#include "core/db_lock.h"
#include "core/db_lock_turn.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/app_paths.h"
#include "core/clock.h"

namespace db_lock {
namespace {

constexpr int64_t kWaitNoteNs = 60'000'000;
constexpr int64_t kHoldNoteNs = 120'000'000;
constexpr int64_t kReadNoteNs = 150'000'000;

const char* who() { return syscall(SYS_gettid) == getpid() ? "MAIN THREAD" : "background"; }

int64_t now_ns() { return vclock::get().mono_ns(); }

struct ReadEntry {
  std::string app;
  uint32_t count;
  __int128 total_ms;
};
struct ReadStats {
  std::mutex mutex;
  bool open = false;
  int64_t started_ns = 0;
  std::vector<ReadEntry> entries;
};
ReadStats& read_stats() {
  static ReadStats s;
  return s;
}

std::string i128(__int128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u) {
    s.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  if (neg) s.push_back('-');
  std::reverse(s.begin(), s.end());
  return s;
}

}  // namespace

std::string site_text(std::string_view file, uint32_t line) {
  auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file = file.substr(slash + 1);
  return fmt::format("{}:{}", file, line);
}

DbGuard::DbGuard(DbLock* lock, std::string site, int64_t obtained_ns)
    : lock_(lock), site_(std::move(site)), obtained_ns_(obtained_ns), uncaught_at_start_(std::uncaught_exceptions()) {}

DbGuard::DbGuard(DbGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)),
      site_(std::move(other.site_)),
      obtained_ns_(other.obtained_ns_),
      uncaught_at_start_(other.uncaught_at_start_) {}

sqlite3* DbGuard::conn() const { return lock_ ? lock_->conn_ : nullptr; }

DbGuard::~DbGuard() {
  if (!lock_) return;
  const int64_t held = now_ns() - obtained_ns_;
  {
    std::lock_guard h(lock_->holder_mutex_);
    lock_->holder_.reset();
  }
  if (held > lock_->longest_ns_.load(std::memory_order_relaxed)) {
    std::lock_guard g(lock_->longest_mutex_);
    if (held > lock_->longest_ns_.load(std::memory_order_relaxed)) {
      lock_->longest_ns_.store(held, std::memory_order_relaxed);
      lock_->longest_site_ = site_;
    }
  }
  if (held >= kHoldNoteNs) note(fmt::format("[db] {} held the lock {} ms at {}", who(), held / 1'000'000, site_));
  if (std::uncaught_exceptions() > uncaught_at_start_) lock_->abandoned_ = true;
  lock_->conn_mutex_.unlock();
}

LongestHold DbLock::longest_hold_for_tests() const {
  std::lock_guard g(longest_mutex_);
  return {longest_ns_.load(std::memory_order_relaxed), longest_site_};
}

void DbLock::reset_longest_hold() {
  std::lock_guard g(longest_mutex_);
  longest_ns_.store(0, std::memory_order_relaxed);
  longest_site_.clear();
}

DbGuard lock(DbLock& l, std::source_location loc) {
  std::string site = site_text(loc.file_name(), loc.line());
  const int64_t start = now_ns();
  if (!l.conn_mutex_.try_lock()) {
    std::optional<std::string> holder;
    {
      std::lock_guard h(l.holder_mutex_);
      holder = l.holder_;
    }
    l.waiters_.fetch_add(1);
    l.conn_mutex_.lock();
    l.waiters_.fetch_sub(1);
    const int64_t waited = now_ns() - start;
    if (waited >= kWaitNoteNs)
      note(fmt::format("[db] {} waited {} ms at {} for the lock held by {}", who(), waited / 1'000'000, site,
                       holder ? *holder : std::string("?")));
  }
  {
    std::lock_guard h(l.holder_mutex_);
    l.holder_ = site;
  }
  const int64_t obtained = now_ns();
  if (l.abandoned_) {
    l.abandoned_ = false;
    note(fmt::format("[db] recovered the database lock after a panic elsewhere; taken at {}", site));
  }
  return DbGuard(&l, std::move(site), obtained);
}

bool make_way(DbLock& l, int64_t at_most_us) {
  const int waiting = l.waiters();
  if (waiting == 0) return false;
  // Real time, not the process clock: this waits on other threads, which a
  // test's clock would never move.
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(at_most_us);
  // A waiter counts itself out once it holds the lock.
  while (l.waiters() >= waiting) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

void note(std::string_view text) {
  // Timing lines name apps and sites: private like the other logs.
  int fd = app_paths::open_private_log(app_paths::product_log_dir() / "perf.log");
  if (fd < 0) return;
  int64_t secs = vclock::get().now_ms() / 1000;
  if (secs < 0) secs = 0;
  std::string line = fmt::format("{} {}\n", secs, text);
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void note_read(std::string_view app, uint64_t nodes, int64_t duration_ns) {
  const int64_t ms = duration_ns / 1'000'000;
  if (duration_ns >= kReadNoteNs) note(fmt::format("[read] {}: {} nodes in {} ms", app, nodes, ms));
  ReadStats& s = read_stats();
  std::lock_guard g(s.mutex);
  const int64_t now = now_ns();
  if (!s.open) {
    s.open = true;
    s.started_ns = now;
    s.entries.clear();
  }
  auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const ReadEntry& e) { return e.app == app; });
  if (it != s.entries.end()) {
    it->count += 1;
    it->total_ms += ms;
  } else {
    s.entries.push_back({std::string(app), 1, ms});
  }
  if ((now - s.started_ns) / 1'000'000'000 >= 60) {
    uint64_t reads = 0;
    __int128 total = 0;
    for (const auto& e : s.entries) {
      reads += e.count;
      total += e.total_ms;
    }
    std::stable_sort(s.entries.begin(), s.entries.end(),
                     [](const ReadEntry& a, const ReadEntry& b) { return a.total_ms > b.total_ms; });
    std::string list;
    for (size_t i = 0; i < s.entries.size() && i < 4; ++i) {
      if (i) list += ", ";
      list += fmt::format("{} {}x/{}ms", s.entries[i].app, s.entries[i].count, i128(s.entries[i].total_ms));
    }
    note(fmt::format("[read] last minute: {} reads, {} ms inside other apps ({})", reads, i128(total), list));
    s.open = false;
    s.entries.clear();
  }
}

void note_read_cut_short(std::string_view app, uint64_t nodes, int64_t duration_ns) {
  note(fmt::format("[read] CUT SHORT {}: stopped after {} nodes, {} ms", app, nodes, duration_ns / 1'000'000));
}

}  // namespace db_lock
