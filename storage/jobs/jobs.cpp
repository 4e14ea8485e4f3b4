// Job rows: the queue of background work that survives restarts. Every
// operation is one hold of the database lock, so a claim's select and
// update never interleave with another claim.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "core/json.h"
#include "core/text.h"
#include "storage/jobs/jobs.h"
#include "storage/maintenance.h"
#include "storage/sql.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr int64_t kDebounceCapMs = 600'000;
constexpr size_t kMaxErrorChars = 500;

constexpr const char* kJobColumns = "id, kind, payload, status, attempts, run_after, last_error, created_at";

std::optional<Job> read_job(const sql::Stmt& st) {
  auto id = int_col(st, 0);
  auto kind = text_col(st, 1);
  auto payload = text_col(st, 2);
  auto status = text_col(st, 3);
  auto attempts = int_col(st, 4);
  auto run_after = int_col(st, 5);
  auto created = int_col(st, 7);
  if (!id || !kind || !payload || !status || !attempts || !run_after || !created) return std::nullopt;
  return Job{*id, std::move(*kind), std::move(*payload), std::move(*status), *attempts, *run_after, text_col(st, 6),
             *created};
}

void mark_running(sqlite3* conn, int64_t id, int64_t now) {
  auto st = sql::prepare(conn, "UPDATE jobs SET status = 'running', updated_at = ?2 WHERE id = ?1");
  if (!st) unrecoverable("failed to claim job", st.error());
  st->bind(1, id);
  st->bind(2, now);
  if (auto r = st->run(); !r) unrecoverable("failed to claim job", r.error());
}

// Runs a write whose failure reads as 0 rows; returns the rows changed.
uint64_t changes_or_zero(sqlite3* conn, Result<sql::Stmt>& st) {
  if (!st || !st->run()) return 0;
  return static_cast<uint64_t>(sqlite3_changes64(conn));
}

// Runs a write whose failure unwinds the caller; returns the rows changed.
uint64_t changes_or_throw(sqlite3* conn, Result<sql::Stmt>& st, std::string_view message) {
  if (!st) unrecoverable(message, st.error());
  if (auto r = st->run(); !r) unrecoverable(message, r.error());
  return static_cast<uint64_t>(sqlite3_changes64(conn));
}

int64_t insert_job(sqlite3* conn, std::string_view kind, std::string_view payload, int64_t run_after, int64_t now,
                   int64_t priority) {
  auto st = sql::prepare(conn,
                         "INSERT INTO jobs (kind, payload, status, attempts, run_after, priority, created_at, updated_at) "
                         "VALUES (?1, ?2, 'queued', 0, ?3, ?5, ?4, ?4)");
  if (!st) unrecoverable("failed to enqueue job", st.error());
  st->bind(1, kind);
  st->bind(2, payload);
  st->bind(3, run_after);
  st->bind(4, now);
  st->bind(5, priority);
  if (auto r = st->run(); !r) unrecoverable("failed to enqueue job", r.error());
  return sqlite3_last_insert_rowid(conn);
}

int64_t count_of(sqlite3* conn, std::string_view statement, std::optional<std::string_view> kind) {
  auto st = sql::prepare(conn, statement);
  if (!st) return 0;
  if (kind) st->bind(1, *kind);
  if (st->step() != SQLITE_ROW) return 0;
  return int_col(*st, 0).value_or(0);
}

}  // namespace

std::string job_payload_text(const nlohmann::json& payload) {
  // nlohmann::json keeps object keys sorted, and the compact dump has no
  // white space: equal payloads give equal text.
  return jsonx::dump(payload);
}

std::string embed_event_payload(int64_t event_id) { return fmt::format("{{\"event_id\":{}}}", event_id); }

int64_t enqueue_job(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                             std::optional<int64_t> run_after) {
  return enqueue_job_with_priority(store, kind, payload, run_after, 0);
}

int64_t enqueue_job_with_priority(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                                           std::optional<int64_t> run_after, int64_t priority) {
  std::string text = job_payload_text(payload);
  auto guard = db_lock::lock(store.db());
  int64_t now = now_ms_checked();
  return insert_job(guard.conn(), kind, text, run_after.value_or(now), now, priority);
}

DebouncedJob debounce_job(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                          std::optional<int64_t> run_after) {
  std::string text = job_payload_text(payload);
  auto guard = db_lock::lock(store.db());
  int64_t now = now_ms_checked();
  int64_t due = run_after.value_or(now);
  std::optional<std::pair<int64_t, int64_t>> queued;  // id, created_at
  if (auto st = sql::prepare(guard.conn(),
                             "SELECT id, created_at FROM jobs WHERE kind = ?1 AND payload = ?2 AND status = 'queued' "
                             "ORDER BY id ASC LIMIT 1")) {
    st->bind(1, kind);
    st->bind(2, text);
    if (st->step() == SQLITE_ROW) {
      auto id = int_col(*st, 0);
      auto created = int_col(*st, 1);
      if (id && created) queued = std::pair{*id, *created};
    }
  }
  if (!queued) return {insert_job(guard.conn(), kind, text, due, now, 0), true};
  auto st = sql::prepare(guard.conn(),
                         "UPDATE jobs SET run_after = max(run_after, min(?1, ?2)), updated_at = ?3 WHERE id = ?4");
  if (!st) unrecoverable("failed to debounce queued job", st.error());
  st->bind(1, due);
  st->bind(2, queued->second + kDebounceCapMs);
  st->bind(3, now);
  st->bind(4, queued->first);
  if (auto r = st->run(); !r) unrecoverable("failed to debounce queued job", r.error());
  return {queued->first, false};
}

int64_t enqueue_job_debounced(const Storage& store, std::string_view kind, const nlohmann::json& payload,
                              std::optional<int64_t> run_after) {
  return debounce_job(store, kind, payload, run_after).id;
}

uint64_t enqueue_jobs(const Storage& store, std::string_view kind, const std::vector<nlohmann::json>& payloads,
                               std::optional<int64_t> run_after, int64_t priority) {
  if (payloads.empty()) return 0;
  auto guard = db_lock::lock(store.db());
  int64_t now = now_ms_checked();
  if (auto r = sql::exec(guard.conn(), "BEGIN IMMEDIATE"); !r) unrecoverable("failed to enqueue job", r.error());
  auto abandon = [&](std::string_view error) {
    (void)sql::exec(guard.conn(), "ROLLBACK");
    unrecoverable("failed to enqueue job", error);
  };
  {
    auto st = sql::prepare(guard.conn(),
                           "INSERT INTO jobs (kind, payload, status, attempts, run_after, priority, created_at, "
                           "updated_at) VALUES (?1, ?2, 'queued', 0, ?3, ?5, ?4, ?4)");
    if (!st) abandon(st.error());
    st->bind(1, kind);
    st->bind(3, run_after.value_or(now));
    st->bind(4, now);
    st->bind(5, priority);
    for (const auto& p : payloads) {
      sqlite3_reset(st->raw());
      st->bind(2, job_payload_text(p));
      if (auto r = st->run(); !r) abandon(r.error());
    }
  }
  if (auto r = sql::exec(guard.conn(), "COMMIT"); !r) abandon(r.error());
  return payloads.size();
}

bool has_queued_job(const Storage& store, std::string_view kind, std::string_view payload_text) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT 1 FROM jobs WHERE status = 'queued' AND kind = ?1 AND payload = ?2");
  if (!st) return false;
  st->bind(1, kind);
  st->bind(2, payload_text);
  return st->step() == SQLITE_ROW;
}

std::optional<int64_t> enqueue_job_unless_queued(const Storage& store, std::string_view kind,
                                                 const nlohmann::json& payload, int64_t now, JobSpacing spacing,
                                                 int64_t priority) {
  std::string text = job_payload_text(payload);
  auto guard = db_lock::lock(store.db());
  {
    auto st = sql::prepare(guard.conn(), "SELECT 1 FROM jobs WHERE status = 'queued' AND kind = ?1 AND payload = ?2");
    if (!st) unrecoverable("failed to enqueue job", st.error());
    st->bind(1, kind);
    st->bind(2, text);
    if (st->step() == SQLITE_ROW) return std::nullopt;
  }
  int64_t delay = 0;
  if (spacing.step_ms > 0) {
    int64_t queued = std::max<int64_t>(
        count_of(guard.conn(), "SELECT count(*) FROM jobs WHERE kind = ?1 AND status = 'queued'", kind), 0);
    // Compared before multiplying, so a long queue never overflows.
    delay = queued >= spacing.cap_ms / spacing.step_ms ? spacing.cap_ms : queued * spacing.step_ms;
  }
  return insert_job(guard.conn(), kind, text, now + delay, now_ms_checked(), priority);
}

std::optional<Job> claim_next_job(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  std::optional<Job> job;
  {
    // "+run_after" keeps the planner off the (status, run_after) index: a
    // range there sorts every due job for each claim (seconds at a million
    // queued), while idx_jobs_claim yields them already in claim order.
    auto st = sql::prepare(guard.conn(), fmt::format("SELECT {} FROM jobs WHERE status = 'queued' AND +run_after <= ?1 "
                                                     "ORDER BY priority DESC, run_after ASC, id ASC LIMIT 1",
                                                     kJobColumns));
    if (!st) return std::nullopt;
    st->bind(1, now);
    if (st->step() != SQLITE_ROW) return std::nullopt;
    job = read_job(*st);
  }
  if (!job) return std::nullopt;
  mark_running(guard.conn(), job->id, now);
  job->status = "running";
  return job;
}

std::vector<Job> claim_more_jobs_of_kind(const Storage& store, std::string_view kind, int64_t limit, int64_t now) {
  if (limit == 0) return {};
  auto guard = db_lock::lock(store.db());
  std::vector<Job> jobs;
  {
    auto st = sql::prepare(guard.conn(), fmt::format("SELECT {} FROM jobs WHERE status = 'queued' AND kind = ?1 "
                                                     "AND run_after <= ?2 ORDER BY run_after ASC, id ASC LIMIT ?3",
                                                     kJobColumns));
    if (!st) unrecoverable("failed to prepare batch claim", st.error());
    st->bind(1, kind);
    st->bind(2, now);
    st->bind(3, limit);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      if (auto j = read_job(*st)) jobs.push_back(std::move(*j));
    if (rc != SQLITE_DONE) unrecoverable("failed to query batch claim", st->error());
  }
  for (const auto& j : jobs) mark_running(guard.conn(), j.id, now);
  return jobs;
}

void complete_job(const Storage& store, int64_t id) {
  auto guard = db_lock::lock(store.db());
  int64_t now = now_ms_checked();
  auto st = sql::prepare(guard.conn(), "UPDATE jobs SET status = 'done', last_error = NULL, updated_at = ?2 WHERE id = ?1");
  if (st) {
    st->bind(1, id);
    st->bind(2, now);
  }
  changes_or_throw(guard.conn(), st, "failed to complete job");
}

void fail_job(const Storage& store, int64_t id, std::string_view error, std::optional<int64_t> retry_at) {
  std::string kept = text::first_chars(error, kMaxErrorChars);
  auto guard = db_lock::lock(store.db());
  int64_t now = now_ms_checked();
  Result<sql::Stmt> st = fail("");
  if (retry_at) {
    st = sql::prepare(guard.conn(),
                      "UPDATE jobs SET status = 'queued', attempts = attempts + 1, run_after = ?2, "
                      "last_error = ?3, updated_at = ?4 WHERE id = ?1");
    if (st) {
      st->bind(1, id);
      st->bind(2, *retry_at);
      st->bind(3, kept);
      st->bind(4, now);
    }
  } else {
    st = sql::prepare(guard.conn(),
                      "UPDATE jobs SET status = 'failed', attempts = attempts + 1, last_error = ?2, "
                      "updated_at = ?3 WHERE id = ?1");
    if (st) {
      st->bind(1, id);
      st->bind(2, kept);
      st->bind(3, now);
    }
  }
  changes_or_throw(guard.conn(), st, "failed to fail job");
}

uint64_t requeue_stale_jobs(const Storage& store, int64_t cutoff) {
  auto guard = db_lock::lock(store.db());
  int64_t now = now_ms_checked();
  auto st = sql::prepare(guard.conn(),
                         "UPDATE jobs SET status = 'queued', updated_at = ?2 WHERE status = 'running' AND updated_at < ?1");
  if (st) {
    st->bind(1, cutoff);
    st->bind(2, now);
  }
  return changes_or_throw(guard.conn(), st, "failed to requeue stale jobs");
}

uint64_t revive_failed_jobs(const Storage& store, int64_t now, int64_t cutoff, int64_t max_revivals) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE jobs SET status = 'queued', attempts = 0, run_after = ?1, updated_at = ?1, "
                         "revivals = revivals + 1 WHERE status = 'failed' AND updated_at <= ?2 AND revivals < ?3");
  if (st) {
    st->bind(1, now);
    st->bind(2, cutoff);
    st->bind(3, max_revivals);
  }
  return changes_or_zero(guard.conn(), st);
}

uint64_t requeue_failed_jobs(const Storage& store, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "UPDATE jobs SET status = 'queued', attempts = 0, run_after = ?1, updated_at = ?1 "
                         "WHERE status = 'failed'");
  if (st) st->bind(1, now);
  return changes_or_zero(guard.conn(), st);
}

uint64_t discard_unknown_jobs(const Storage& store, const std::vector<std::string>& known_kinds) {
  auto guard = db_lock::lock(store.db());
  // The kinds are bound values, never statement text.
  auto st = sql::prepare(guard.conn(), fmt::format("DELETE FROM jobs WHERE kind NOT IN ({})", marks(known_kinds.size())));
  if (st)
    for (size_t i = 0; i < known_kinds.size(); ++i) st->bind(static_cast<int>(i + 1), known_kinds[i]);
  return changes_or_zero(guard.conn(), st);
}

uint64_t prune_done_jobs(const Storage& store, int64_t cutoff) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "DELETE FROM jobs WHERE status = 'done' AND updated_at < ?1");
  if (st) st->bind(1, cutoff);
  return changes_or_throw(guard.conn(), st, "failed to prune jobs");
}

// The done jobs older than the newest `keep` go in batches, each under a
// hold of its own, for at most a second; what is left goes on the next pass.
uint64_t purge_done_jobs(const Storage& store, int64_t keep) {
  constexpr int64_t kBatch = 1'000;
  // Half the duty's second: the merge of the word index that follows gets the rest.
  constexpr int64_t kRunNs = 500'000'000;
  if (keep < 0) return 0;  // no bound: every done job stays
  int64_t below = 0;  // done jobs below this id go
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(), "SELECT id FROM jobs WHERE status = 'done' ORDER BY id DESC LIMIT 1 OFFSET ?1");
    if (!st) return 0;
    st->bind(1, keep > 0 ? keep - 1 : 0);
    if (st->step() != SQLITE_ROW) return 0;
    // With nothing kept, the newest done job goes too.
    below = keep > 0 ? st->int64(0) : st->int64(0) + 1;
  }
  const vclock::Clock& clock = vclock::get();
  const int64_t end = clock.mono_ns() + kRunNs;
  uint64_t purged = 0;
  for (;;) {
    uint64_t n = 0;
    {
      auto guard = db_lock::lock(store.db());
      auto st = sql::prepare(guard.conn(),
                             "DELETE FROM jobs WHERE id IN (SELECT id FROM jobs WHERE status = 'done' AND id < ?1 "
                             "ORDER BY id LIMIT ?2)");
      if (st) {
        st->bind(1, below);
        st->bind(2, kBatch);
      }
      n = changes_or_zero(guard.conn(), st);
    }
    purged += n;
    if (n < static_cast<uint64_t>(kBatch) || clock.mono_ns() >= end) break;
    db_lock::make_way(store.db());
    // Deletes fill the log faster than its copier copies: a commit that
    // found it at its ceiling cut it under the lock (a third of a second).
    let_log_copier_finish(store, (end - clock.mono_ns()) / 1'000'000);
  }
  return purged;
}

int64_t failed_job_count(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  return count_of(guard.conn(), "SELECT count(*) FROM jobs WHERE status = 'failed'", std::nullopt);
}

int64_t queued_job_count(const Storage& store, std::string_view kind) {
  auto guard = db_lock::lock(store.db());
  return count_of(guard.conn(), "SELECT count(*) FROM jobs WHERE kind = ?1 AND status = 'queued'", kind);
}

std::vector<JobStat> job_stats(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT kind, status, COUNT(*), MIN(created_at) FROM jobs GROUP BY kind, status "
                         "ORDER BY kind, status");
  if (!st) unrecoverable("failed to prepare job stats", st.error());
  std::vector<JobStat> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto kind = text_col(*st, 0);
    auto status = text_col(*st, 1);
    auto count = int_col(*st, 2);
    if (kind && status && count) out.push_back({std::move(*kind), std::move(*status), *count, int_col(*st, 3)});
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query job stats", st->error());
  return out;
}

}  // namespace storage
