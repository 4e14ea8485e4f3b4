// Keeping the file healthy while the program runs: checkpoints (automatic
// ones are off), a bound on the write-ahead log, one integrity check after
// start-up, and merging the full-text index (which writes leave to the
// housekeeping pass).
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "core/log.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

void print_stderr(const std::string& line) {
  std::string l = vlog::one_line(line) + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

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

// After a commit that left the log past half its bound, the log is copied
// back and cut to nothing on the spot: the periodic checkpoints did not keep
// up (a burst of job writes between two passes). A try that readers kept
// from finishing is made again only after another kLogRetryFrames frames.
constexpr int64_t kLogRetryFrames = 1024;

int bound_log_after_commit(void* ctx, sqlite3* conn, const char* schema, int frames) {
  auto* in = static_cast<Storage::Inner*>(ctx);
  if (static_cast<int64_t>(frames) * in->log_frame_bytes < kLogBoundBytes / 2 || frames < in->log_retry_frames)
    return SQLITE_OK;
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

void Storage::checkpoint() const {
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
    print_stderr(fmt::format("[storage] background integrity check errored: {}", first.error()));
  } else if (!*first || **first != "ok") {
    print_stderr(fmt::format("[storage] background integrity check FAILED: {}", first->value_or("")));
  } else {
    vlog::info("storage", "background integrity check: ok");
  }
}

// Both merges of the full-text index run in slices of at most this many
// pages, each under a hold of its own: one 'optimize' rewrote the whole
// index under the lock (most of a second at 100,000 events) while captures
// and jobs waited.
constexpr int kMergePages = 64;
// A bound on the slices of one call, for an index that writes keep growing.
constexpr int kMergeSlicesAtMost = 100'000;

namespace {

// Runs one merge statement again and again, each time under its own hold,
// until a slice finds nothing left to merge.
Result<void> merge_in_slices(db_lock::DbLock& db, const std::string& slice) {
  for (int i = 0; i < kMergeSlicesAtMost; ++i) {
    auto guard = db_lock::lock(db);
    const sqlite3_int64 before = sqlite3_total_changes64(guard.conn());
    if (auto r = sql::exec(guard.conn(), slice.c_str()); !r) return r;
    // A slice that found nothing to merge changes at most one row.
    if (sqlite3_total_changes64(guard.conn()) - before < 2) break;
  }
  return {};
}

}  // namespace

// The index merged into one segment, as 'optimize' does.
Result<void> Storage::optimize_fts() const {
  return merge_in_slices(in_->db,
                         fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('merge', -{})", kMergePages));
}

// The merging a write no longer does (the schema switches the engine's own
// merge on write off): every level that holds a few segments is merged into
// one of the next level, so the work per event stays small however large
// the index grows.
Result<void> Storage::merge_fts() const {
  in_->fts_writes_unmerged.store(0);
  return merge_in_slices(in_->db,
                         fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('merge', {})", kMergePages));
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

}  // namespace storage
