#pragma once
// The one lock round the database connection, with timing notes to perf.log.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

struct sqlite3;

namespace db_lock {

class DbLock;

// The longest time the connection was held since the lock was made or last
// reset, and by which call site (empty while nothing was held).
struct LongestHold {
  int64_t ns = 0;
  std::string site;
};

// Proof of holding the connection. Releasing it (end of scope) gives the
// connection back; leaving its scope by an exception marks the lock
// abandoned, which the next taker recovers with a note.
class DbGuard {
 public:
  DbGuard(DbGuard&& other) noexcept;
  DbGuard& operator=(DbGuard&&) = delete;
  DbGuard(const DbGuard&) = delete;
  ~DbGuard();

  sqlite3* conn() const;
  const std::string& site() const { return site_; }

 private:
  friend DbGuard lock(DbLock&, std::source_location);
  DbGuard(DbLock* lock, std::string site, int64_t obtained_ns);
  DbLock* lock_;
  std::string site_;
  int64_t obtained_ns_;
  int uncaught_at_start_;
};

class DbLock {
 public:
  explicit DbLock(sqlite3* conn = nullptr) : conn_(conn) {}
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;

  sqlite3* raw_conn() const { return conn_; }
  void set_conn(sqlite3* conn) { conn_ = conn; }
  // Threads currently blocked waiting for the connection (tests use it to
  // move an injected clock only once a waiter is really waiting).
  int waiters() const { return waiters_.load(); }
  // Kept on every release at the cost of one atomic read; benchmarks print
  // it to show which path keeps everyone else waiting.
  LongestHold longest_hold_for_tests() const;
  void reset_longest_hold();

 private:
  friend class DbGuard;
  friend DbGuard lock(DbLock&, std::source_location);
  sqlite3* conn_;
  std::mutex conn_mutex_;
  bool abandoned_ = false;  // guarded by conn_mutex_
  std::mutex holder_mutex_;
  std::optional<std::string> holder_;  // guarded by holder_mutex_
  std::atomic<int> waiters_{0};
  std::atomic<int64_t> longest_ns_{0};
  mutable std::mutex longest_mutex_;
  std::string longest_site_;  // guarded by longest_mutex_
};

// Takes the connection for the call site (the caller's source location by
// default). Always succeeds; may block.
DbGuard lock(DbLock& lock, std::source_location site = std::source_location::current());

// "file:line" with the file reduced to its last path component.
std::string site_text(std::string_view file, uint32_t line);

// Appends "{epoch seconds} {text}" to perf.log. Never fails.
void note(std::string_view text);

// Capture-read timing, summarised once a minute.
void note_read(std::string_view app, uint64_t nodes, int64_t duration_ns);
void note_read_cut_short(std::string_view app, uint64_t nodes, int64_t duration_ns);

}  // namespace db_lock
