// Keeping the file healthy while the program runs: checkpoints (automatic
// ones are off), one integrity check after start-up, and merging the
// full-text index.
#include <cstdio>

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

}  // namespace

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
  if (checkpoint_needs_restart(busy, log_frames, copied)) {
    // A read-only connection of ours (the integrity check) may keep an old
    // snapshot for a second or more, and the restart waits for it through
    // the busy handler, under the lock: wait briefly, and leave the rest to
    // the next pass. Then back to the connection's own timeout (open.cpp).
    sqlite3_busy_timeout(guard.conn(), 50);
    (void)sql::exec(guard.conn(), "PRAGMA wal_checkpoint(RESTART);");
    sqlite3_busy_timeout(guard.conn(), 5000);
  }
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

// The index is merged into one segment as 'optimize' does, but in slices of
// at most this many pages, each under a hold of its own: one 'optimize'
// rewrote the whole index under the lock (most of a second at 100,000
// events) while captures and jobs waited.
constexpr int kMergePages = 64;
// A bound on the slices of one call, for an index that writes keep growing.
constexpr int kMergeSlicesAtMost = 100'000;

Result<void> Storage::optimize_fts() const {
  const std::string slice = fmt::format("INSERT INTO events_fts(events_fts, rank) VALUES('merge', -{})", kMergePages);
  for (int i = 0; i < kMergeSlicesAtMost; ++i) {
    auto guard = db_lock::lock(in_->db);
    const sqlite3_int64 before = sqlite3_total_changes64(guard.conn());
    if (auto r = sql::exec(guard.conn(), slice.c_str()); !r) return r;
    // A slice that found nothing to merge changes at most one row.
    if (sqlite3_total_changes64(guard.conn()) - before < 2) break;
  }
  return {};
}

}  // namespace storage
