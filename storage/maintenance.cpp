// Keeping the file healthy while the program runs: checkpoints (automatic
// ones are off), a bound on the write-ahead log (copied back on a
// connection of its own, outside the lock), one integrity check after
// start-up, and merging the full-text index (which writes leave to the
// housekeeping pass), also on a connection of its own; and the file read
// ahead into the system's cache after a start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/cache_read.h"
#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "core/log.h"
#include "core/log_stderr.h"
#include "storage/maintenance.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

// The first row of "PRAGMA quick_check(1)" on a read-only connection of its
// own: WAL lets it read a snapshot beside the writer, so the check (most of
// a second on a large file) keeps no one waiting for the program's lock.
Result<std::optional<std::string>> check_on_own_connection(const std::filesystem::path& path,
                                                           const std::string& key_spec) {
  auto conn = open_read_only(path, key_spec);
  if (!conn) return fail(conn.error());
  return sql::query_text(conn->get(), "PRAGMA quick_check(1)");
}

// The engine's blocking checkpoints wait for readers through the busy
// handler, under our lock: a read-only connection of ours (the integrity
// check) may keep an old snapshot for a second or more, so they wait
// briefly and leave the rest to a later try. Then back to the connection's
// own timeout (open.cpp).
template <class F>
void with_brief_busy_wait(sqlite3* conn, F&& f) {
  sqlite3_busy_timeout(conn, 50);
  f();
  sqlite3_busy_timeout(conn, 5000);
}

// A try that readers kept from finishing is made again only after another
// kLogRetryFrames frames (a cut by the commit, or a pass of the copier).
constexpr int64_t kLogRetryFrames = 1024;

// The copier's thread: one passive checkpoint per wake, on a connection of
// its own, so neither the lock nor the engine's writer lock is taken while
// the log is copied. Once it has copied everything, the next write starts
// the log again from its beginning and the engine cuts the file to the
// journal size limit (open.cpp). A connection that cannot be opened leaves
// the bound to the commits.
void copy_log(Storage::Inner& in) {
  LogCopier& c = *in.log_copier;
  std::optional<OwnedConn> own;
  bool opened = false;
  for (;;) {
    {
      std::unique_lock lock(c.mutex);
      c.wake.wait(lock, [&] { return c.wanted || c.stop; });
      if (c.stop) return;
      c.wanted = false;
    }
    try {
      if (!opened) {
        opened = true;
        auto conn = open_for_checkpoints(in.path, in.key_spec.text);
        // The first read proves the key and opens the log.
        if (conn)
          if (auto read = sql::query_text(conn->get(), "SELECT count(*) FROM sqlite_master"); !read)
            conn = fail(read.error());
        if (conn)
          own.emplace(std::move(*conn));
        else
          vlog::info("storage", "the write-ahead log's copier could not open the database: {}", conn.error());
      }
      if (own) {
        int log = 0, copied = 0;
        const int rc = sqlite3_wal_checkpoint_v2(own->get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        // A passive pass copies all it may: less means a reader's snapshot
        // is in the way.
        if (rc == SQLITE_OK && copied < log) c.retry_frames = log + kLogRetryFrames;
      }
    } catch (const std::exception& e) {
      vlog::info("storage", "copying the write-ahead log failed: {}", e.what());
    }
    {
      std::lock_guard g(c.mutex);
      c.copying = false;
    }
    c.done.notify_all();
  }
}

void ask_copier(Storage::Inner& in, int64_t frames) {
  LogCopier& c = *in.log_copier;
  if (c.copying || frames < c.retry_frames) return;
  {
    std::lock_guard g(c.mutex);
    if (c.stop) return;
    if (!c.thread.joinable()) {
      // Inside the engine's commit: a thread that cannot start leaves the
      // bound to the ceiling, it throws nothing.
      try {
        c.thread = std::thread([&in] { copy_log(in); });
      } catch (const std::exception& e) {
        vlog::info("storage", "the write-ahead log's copier could not start: {}", e.what());
        c.stop = true;
        return;
      }
    }
    c.copying = true;
    c.wanted = true;
  }
  c.wake.notify_one();
}

// Near the bound a cut would find the copier's checkpoint in the way and
// fail at once (the engine runs one checkpoint at a time and waits for none
// through the busy handler): the commit waits for the pass to end. The
// copier takes neither our lock nor the engine's writer lock, so it ends.
constexpr auto kCopierPassWait = std::chrono::seconds(10);

// False when the pass had not ended by `most`.
bool wait_for_copier(Storage::Inner& in, std::chrono::milliseconds most) {
  LogCopier& c = *in.log_copier;
  std::unique_lock lock(c.mutex);
  return c.done.wait_for(lock, most, [&] { return !c.copying || c.stop; });
}

// After each commit: past half the bound the copier copies the log back
// outside the lock (a cut of the whole log here held the lock most of a
// second). Only when the log still reaches the ceiling (writes faster than
// the copier starts the log again, or readers holding it back) does the
// commit cut it to nothing on the spot, with little left to copy when the
// copier kept up.
int bound_log_after_commit(void* ctx, sqlite3* conn, const char* schema, int frames) {
  auto* in = static_cast<Storage::Inner*>(ctx);
  const int64_t bytes = static_cast<int64_t>(frames) * in->log_frame_bytes;
  if (bytes < kLogBoundBytes / 2) {
    in->log_retry_frames = 0;
    in->log_copier->retry_frames = 0;
    return SQLITE_OK;
  }
  // While the copier copies, the cut would fail against it: below 7/8 of
  // the bound the copier is left to finish, from there the commit waits for
  // its pass and then cuts (a try every 1024 frames let a slow pass take the
  // log past the bound).
  const bool copying = in->log_copier->copying;
  const bool near_bound = bytes >= kLogBoundBytes / 8 * 7;
  if (bytes < kLogCeilingBytes || (copying ? !near_bound : frames < in->log_retry_frames)) {
    ask_copier(*in, frames);
    return SQLITE_OK;
  }
  if (copying && !wait_for_copier(*in, kCopierPassWait))
    vlog::info("storage", "the write-ahead log's copier is still copying; cutting the log anyway");
  int rc = SQLITE_OK;
  with_brief_busy_wait(conn, [&] { rc = sqlite3_wal_checkpoint_v2(conn, schema, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr); });
  in->log_retry_frames = rc == SQLITE_OK ? 0 : frames + kLogRetryFrames;
  vlog::info("storage", "write-ahead log at {} frames: {}", frames,
             rc == SQLITE_OK ? "copied back and truncated" : "busy, tried again later");
  return SQLITE_OK;
}

}  // namespace

void bound_log(Storage::Inner& in) {
  auto page = sql::query_text(in.conn, "PRAGMA page_size");
  const int64_t page_bytes = page && *page ? std::stoll(**page) : 4096;
  // Each frame is its page behind a 24-byte header.
  in.log_frame_bytes = page_bytes + 24;
  sqlite3_wal_hook(in.conn, bound_log_after_commit, &in);
}

bool checkpoint_needs_restart(int64_t busy, int64_t log_frames, int64_t copied) {
  return busy != 0 || log_frames - copied >= 1001;
}

// The housekeeping checkpoint's wait for the copier: what it has not copied
// by then is left to the passive checkpoint under the lock, or the next one.
constexpr auto kCopierCheckpointWait = std::chrono::milliseconds(700);

void Storage::checkpoint() const {
  // The log is copied back on the copier's connection first, outside the
  // lock: copying a large log under it kept captures waiting for a fifth
  // of a second or more.
  if (in_->log_copier) {
    ask_copier(*in_, std::numeric_limits<int64_t>::max());
    (void)wait_for_copier(*in_, kCopierCheckpointWait);
  }
  auto guard = db_lock::lock(in_->db);
  auto stmt = sql::prepare(guard.conn(), "PRAGMA wal_checkpoint(PASSIVE)");
  if (!stmt || stmt->step() != SQLITE_ROW) return;
  int64_t busy = stmt->int64(0);
  int64_t log_frames = stmt->int64(1);
  int64_t copied = stmt->int64(2);
  stmt = {};
  if (checkpoint_needs_restart(busy, log_frames, copied))
    with_brief_busy_wait(guard.conn(), [&] { (void)sql::exec(guard.conn(), "PRAGMA wal_checkpoint(RESTART);"); });
}

void Storage::quick_check() const {
  const Result<std::optional<std::string>> first = check_on_own_connection(in_->path, in_->key_spec.text);
  if (!first) {
    vlog::raw_stderr(fmt::format("[storage] background integrity check errored: {}", first.error()));
  } else if (!*first || **first != "ok") {
    vlog::raw_stderr(fmt::format("[storage] background integrity check FAILED: {}", first->value_or("")));
  } else {
    vlog::info("storage", "background integrity check: ok");
  }
}

// Both merges of the full-text index run in slices of at most this many
// pages, each a statement of its own: one 'optimize' rewrote the whole
// index at once (most of a second at 100,000 events) while captures and
// jobs waited.
constexpr int kMergePages = 64;
// A bound on the slices of one call, for an index that writes keep growing.
constexpr int kMergeSlicesAtMost = 100'000;

namespace {

// A slice's pages follow its time, which writers wait out: halved while a
// slice takes longer than this (a large index, a busy disk), doubled
// again, up to kMergePages, while slices take less than a quarter of it.
constexpr int64_t kSliceNs = 40'000'000;
constexpr int kMergePagesAtLeast = 4;

// After a merge's commit: past half the log's bound the copier copies it
// back, as after the lock's commits. A cut at the ceiling is left to those.
int ask_copier_after_merge(void* ctx, sqlite3*, const char*, int frames) {
  auto* in = static_cast<Storage::Inner*>(ctx);
  if (static_cast<int64_t>(frames) * in->log_frame_bytes >= kLogBoundBytes / 2) ask_copier(*in, frames);
  return SQLITE_OK;
}

// The merges' own connection, opened on the first merge (under
// merge_mutex). Merging on it keeps no one waiting for the lock: a merge
// slice writes a common word's whole match list in one step (150 ms at a
// million events), and readers go on beside it, only writers wait for the
// engine's write lock. Null when it cannot be opened.
sqlite3* merge_conn(Storage::Inner& in) {
  if (in.merge_conn_tried) return in.merge_conn;
  in.merge_conn_tried = true;
  if (in.path.empty() || in.key_spec.text.empty()) return nullptr;
  auto conn = open_for_checkpoints(in.path, in.key_spec.text);
  // As on the lock's connection (open.cpp): the log is left to our
  // checkpoints and cut back when the engine starts it again.
  if (conn)
    if (auto r = sql::exec(conn->get(), fmt::format("PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
                                                    "PRAGMA journal_size_limit = {}",
                                                    kLogKeptBytes)
                                            .c_str());
        !r)
      conn = fail(r.error());
  if (!conn) {
    vlog::info("storage", "merging the full-text index under the lock: its own connection did not open: {}",
               conn.error());
    return nullptr;
  }
  sqlite3_wal_hook(conn->get(), ask_copier_after_merge, &in);
  in.merge_conn = conn->release();
  return in.merge_conn;
}

// One merge statement on the merges' connection, or under the lock when
// there is none; the rows it changed, and in `took_ns` the statement's time
// (what a writer may wait).
Result<int64_t> merge_slice(Storage::Inner& in, const std::string& slice, int64_t& took_ns) {
  auto changed = [&](sqlite3* conn) -> Result<int64_t> {
    const int64_t started = vclock::get().mono_ns();
    const sqlite3_int64 before = sqlite3_total_changes64(conn);
    auto r = sql::exec(conn, slice.c_str());
    took_ns = vclock::get().mono_ns() - started;
    if (!r) return fail(r.error());
    return sqlite3_total_changes64(conn) - before;
  };
  bool beside = false;
  {
    std::lock_guard g(in.merge_mutex);
    beside = merge_conn(in) != nullptr;
  }
  if (!beside) {
    auto guard = db_lock::lock(in.db);
    return changed(guard.conn());
  }
  {
    // A writer waits for the engine's write lock in the engine's own sleeps,
    // holding the lock: slices one after another would take the write lock
    // back each time before it woke (a capture waited a whole second). So
    // whoever holds the lock now, or waits for it, finishes before the next
    // slice.
    db_lock::make_way(in.db);
    auto handoff = db_lock::lock(in.db);
  }
  auto done = [&] {
    std::lock_guard g(in.merge_mutex);
    return changed(in.merge_conn);
  }();
  return done;
}

// Runs one merge statement again and again (with `sign` -1 the whole
// index's merge, 1 the level merge), each a slice of its own, until a
// slice finds nothing left to merge (true) or, with `end_ns` set, the next
// slice could end past it (false).
Result<bool> merge_in_slices(Storage::Inner& in, int sign, int64_t end_ns = 0) {
  const vclock::Clock& clock = vclock::get();
  // The whole index's merge is the level merge down to one segment a level
  // (the engine's 'usermerge' at 2 while it runs). The engine's own whole
  // merge (a negative 'merge') stacks every segment on a new level at each
  // call that finds segments on two levels, as each pass after new captures
  // does: past its 64 levels it leaves an empty segment behind at each
  // merge, and at 2,000 segments every capture failed ("database or disk is
  // full").
  if (sign < 0) {
    // With a single segment (the smallest and largest ids the same) there
    // is nothing to merge, and the call writes nothing. A failed read is
    // left to the merge, which reports the index's own error.
    {
      auto guard = db_lock::lock(in.db);
      auto several = sql::query_text(guard.conn(),
                                     "SELECT (SELECT min(segid) FROM events_fts_idx) < "
                                     "(SELECT max(segid) FROM events_fts_idx)");
      if (several && (!*several || **several != "1")) return true;
    }
    int64_t took = 0;
    if (auto r = merge_slice(in, "INSERT INTO events_fts(events_fts, rank) VALUES('usermerge', 2)", took); !r)
      return fail(r.error());
    auto merged = merge_in_slices(in, 1, end_ns);
    auto back = merge_slice(in, "INSERT INTO events_fts(events_fts, rank) VALUES('usermerge', 4)", took);
    if (!back) return fail(back.error());
    return merged;
  }
  int pages = kMergePages / 4;
  int64_t longest = 0;  // no slice starts that would end past `end_ns` if it took as long
  for (int i = 0; i < kMergeSlicesAtMost; ++i) {
    const int64_t started = clock.mono_ns();
    if (end_ns > 0 && started + longest >= end_ns) return false;
    int64_t took = 0;
    auto changed =
        merge_slice(in, fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('merge', {})", pages), took);
    if (!changed) return fail(changed.error());
    // A slice that found nothing to merge changes at most one row.
    if (*changed < 2) return true;
    // The merge writes faster than the log's copier copies: a log left past
    // its bound would be cut by the next commit under the lock, which waits
    // for the copier there (a capture waited most of a second). The merge
    // waits for it instead, within its time, and stops for now when the
    // copier is still behind (the next call goes on from there).
    if (in.log_copier->copying) {
      const int64_t left_ns = end_ns > 0 ? end_ns - clock.mono_ns() : kCopierPassWait.count() * 1'000'000'000;
      if (left_ns <= 0 || !wait_for_copier(in, std::chrono::milliseconds(left_ns / 1'000'000))) return false;
    }
    longest = std::max(longest, clock.mono_ns() - started);
    if (took > kSliceNs) pages = std::max(kMergePagesAtLeast, pages / 2);
    else if (took < kSliceNs / 4) pages = std::min(kMergePages, pages * 2);
  }
  return false;
}

}  // namespace

void let_log_copier_finish(const Storage& store, int64_t most_ms) {
  auto& in = store.inner();
  if (most_ms <= 0 || !in.log_copier || !in.log_copier->copying) return;
  (void)wait_for_copier(in, std::chrono::milliseconds(most_ms));
}

Result<bool> optimize_fts_for(const Storage& store, int64_t run_ms) {
  return merge_in_slices(store.inner(), -1, vclock::get().mono_ns() + std::max<int64_t>(run_ms, 1) * 1'000'000);
}

// The merging a write no longer does (the schema switches the engine's own
// merge on write off): every level that holds a few segments is merged into
// one of the next level, so the work per event stays small however large
// the index grows.
Result<void> Storage::merge_fts() const {
  in_->fts_writes_unmerged.store(0);
  // A second at most: what is left (a store filled faster than it was
  // merged) waits for the next call, the merge's state kept in the index.
  constexpr int64_t kMergeRunNs = 900'000'000;
  if (auto r = merge_in_slices(*in_, 1, vclock::get().mono_ns() + kMergeRunNs); !r) return fail(r.error());
  return {};
}

// Captures after which, with no merge meanwhile (housekeeping stopped, or
// a burst of captures far beyond a pass's worth), the capturing thread
// merges: well below the engine's crisis bound (schema.cpp), whose merge of
// a whole level inside a commit is what this keeps from happening.
constexpr int64_t kMergeAfterWrites = 512;

FtsWriteNote::~FtsWriteNote() {
  if (std::uncaught_exceptions() > 0) return;
  if (store_.inner().fts_writes_unmerged.fetch_add(1) + 1 < kMergeAfterWrites) return;
  try {
    if (auto r = store_.merge_fts(); !r) vlog::info("storage", "merging the full-text index failed: {}", r.error());
  } catch (const std::exception& e) {
    vlog::info("storage", "merging the full-text index failed: {}", e.what());
  }
}

uint64_t read_ahead(const Storage& store) {
  const auto& path = store.inner().path;
  std::vector<int> fds;
  std::vector<cache_read::Range> ranges;
  for (const auto& file : {path, std::filesystem::path(path.string() + "-wal")}) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // no log yet
    fds.push_back(fd);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) ranges.push_back({fd, 0, static_cast<uint64_t>(st.st_size)});
  }
  const uint64_t done = cache_read::read(ranges);
  for (int fd : fds) ::close(fd);
  return done;
}

}  // namespace storage
