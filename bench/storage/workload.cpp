// The same event insert and keyword-search workload on SQLCipher (keyed, as
// the program runs it) and on plain SQLite; the SQLCipher build also runs the
// plain one and prints the ratio of the two.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace {

constexpr int kEvents = 20000;
constexpr int kBatch = 100;
constexpr int kSearches = 2000;

void must(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) { must(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

// The events table and its full-text index as the program declares them.
constexpr const char* kSchema = R"(
CREATE TABLE events (id INTEGER PRIMARY KEY AUTOINCREMENT, ts_utc INTEGER NOT NULL, app_name TEXT NOT NULL,
  bundle_id TEXT, window_title TEXT, source_type TEXT NOT NULL, content TEXT NOT NULL, content_hash TEXT NOT NULL,
  char_count INTEGER NOT NULL, redaction_count INTEGER NOT NULL DEFAULT 0, simhash INTEGER, salience_score REAL,
  recapture_count INTEGER NOT NULL DEFAULT 1, content_z BLOB);
CREATE INDEX idx_events_ts ON events(ts_utc);
CREATE INDEX idx_events_app_ts ON events(app_name, ts_utc);
CREATE INDEX idx_events_hash_ts ON events(content_hash, ts_utc);
CREATE VIRTUAL TABLE events_fts USING fts5(content, app_name, window_title, content='events', content_rowid='id',
  tokenize='unicode61 remove_diacritics 2');
CREATE TRIGGER events_fts_ai AFTER INSERT ON events BEGIN
  INSERT INTO events_fts(rowid, content, app_name, window_title) VALUES (new.id, new.content, new.app_name, new.window_title);
END;
CREATE TABLE jobs (id INTEGER PRIMARY KEY AUTOINCREMENT, kind TEXT NOT NULL, payload TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'queued', attempts INTEGER NOT NULL DEFAULT 0, run_after INTEGER NOT NULL,
  priority INTEGER NOT NULL DEFAULT 0, last_error TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
  revivals INTEGER NOT NULL DEFAULT 0);
CREATE INDEX idx_jobs_status_run ON jobs(status, run_after);
CREATE INDEX idx_jobs_claim ON jobs(status, priority DESC, run_after);
CREATE INDEX idx_jobs_kind_payload ON jobs(kind, payload, status);
CREATE INDEX idx_jobs_status_kind_run ON jobs(status, kind, run_after);
)";

constexpr int kJobs = 1'000'000;
constexpr int kClaims = 2000;

const char* kWords[] = {"invoice", "meeting", "draft", "review", "launch", "budget", "design", "travel",
                        "report", "lunch", "deadline", "contract", "roadmap", "hiring", "release", "customer"};

struct Timing {
  double insert_us;  // per event
  double search_us;  // per query
  double claim_us;   // per claim (select and update) among 1M queued jobs
  double dup_us;     // per duplicate check
};

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  must(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
  return st;
}

// A million queued jobs in one transaction, then claims as the worker makes
// them and duplicate checks as the enqueuers make them.
std::pair<double, double> run_jobs(sqlite3* db) {
  exec(db, "BEGIN");
  sqlite3_stmt* ins = prepare(db,
                              "INSERT INTO jobs (kind, payload, status, attempts, run_after, priority, created_at, "
                              "updated_at) VALUES ('embed_event', ?1, 'queued', 0, 1000, 0, 1000, 1000)");
  for (int i = 0; i < kJobs; ++i) {
    std::string payload = fmt::format("{{\"event_id\":{}}}", i);
    sqlite3_bind_text(ins, 1, payload.c_str(), -1, SQLITE_TRANSIENT);
    must(sqlite3_step(ins), db, "insert job");
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  exec(db, "COMMIT");
  sqlite3_stmt* sel = prepare(db,
                              "SELECT id, kind, payload, status, attempts, run_after, last_error, created_at FROM jobs "
                              "WHERE status = 'queued' AND +run_after <= ?1 ORDER BY priority DESC, run_after ASC, id ASC "
                              "LIMIT 1");
  sqlite3_stmt* upd = prepare(db, "UPDATE jobs SET status = 'running', updated_at = ?2 WHERE id = ?1");
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kClaims; ++i) {
    sqlite3_bind_int64(sel, 1, 2000);
    if (sqlite3_step(sel) != SQLITE_ROW) break;
    sqlite3_int64 id = sqlite3_column_int64(sel, 0);
    sqlite3_reset(sel);
    sqlite3_bind_int64(upd, 1, id);
    sqlite3_bind_int64(upd, 2, 2000);
    must(sqlite3_step(upd), db, "claim");
    sqlite3_reset(upd);
  }
  auto t1 = std::chrono::steady_clock::now();
  sqlite3_stmt* dup = prepare(db, "SELECT 1 FROM jobs WHERE status = 'queued' AND kind = ?1 AND payload = ?2");
  for (int i = 0; i < kClaims; ++i) {
    std::string payload = fmt::format("{{\"event_id\":{}}}", (i * 7919) % kJobs);
    sqlite3_bind_text(dup, 1, "embed_event", -1, SQLITE_STATIC);
    sqlite3_bind_text(dup, 2, payload.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(dup);
    sqlite3_reset(dup);
  }
  auto t2 = std::chrono::steady_clock::now();
  sqlite3_finalize(sel);
  sqlite3_finalize(upd);
  sqlite3_finalize(dup);
  using us = std::chrono::duration<double, std::micro>;
  return {us(t1 - t0).count() / kClaims, us(t2 - t1).count() / kClaims};
}

Timing run_workload(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  must(sqlite3_open(path.c_str(), &db), db, "open");
#ifdef QUILLET_BENCH_CIPHER
  const std::string key = "x'" + std::string(64, 'a') + "'";
  sqlite3_key(db, key.data(), static_cast<int>(key.size()));
#endif
  exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;");
  exec(db, kSchema);
  sqlite3_stmt* ins = nullptr;
  must(sqlite3_prepare_v2(db,
                          "INSERT INTO events (ts_utc, app_name, window_title, source_type, content, content_hash, "
                          "char_count) VALUES (?1, ?2, ?3, 'ax', ?4, ?5, ?6)",
                          -1, &ins, nullptr),
       db, "prepare insert");
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i) {
    if (i % kBatch == 0) exec(db, "BEGIN");
    std::string text = fmt::format("{} about the {} and the {} for week {} ({})", kWords[i % 16], kWords[(i / 16) % 16],
                                   kWords[(i * 7) % 16], i % 52, i);
    sqlite3_bind_int64(ins, 1, 1'700'000'000'000 + i * 1000LL);
    sqlite3_bind_text(ins, 2, kWords[i % 5], -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 3, kWords[(i + 3) % 16], -1, SQLITE_STATIC);
    sqlite3_bind_text(ins, 4, text.c_str(), -1, SQLITE_TRANSIENT);
    std::string hash = fmt::format("{:016x}", i * 2654435761u);
    sqlite3_bind_text(ins, 5, hash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(ins, 6, static_cast<int>(text.size()));
    must(sqlite3_step(ins), db, "insert");
    sqlite3_reset(ins);
    if (i % kBatch == kBatch - 1) exec(db, "COMMIT");
  }
  auto t1 = std::chrono::steady_clock::now();
  sqlite3_finalize(ins);
  exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");

  sqlite3_stmt* q = nullptr;
  must(sqlite3_prepare_v2(db,
                          "SELECT e.id, e.app_name, e.content FROM events_fts f JOIN events e ON e.id = f.rowid "
                          "WHERE events_fts MATCH ?1 ORDER BY bm25(events_fts) LIMIT 20",
                          -1, &q, nullptr),
       db, "prepare search");
  auto t2 = std::chrono::steady_clock::now();
  long rows = 0;
  for (int i = 0; i < kSearches; ++i) {
    std::string query = fmt::format("{} {}", kWords[i % 16], kWords[(i * 5 + 1) % 16]);
    sqlite3_bind_text(q, 1, query.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(q) == SQLITE_ROW) ++rows;
    sqlite3_reset(q);
  }
  auto t3 = std::chrono::steady_clock::now();
  sqlite3_finalize(q);
  auto [claim_us, dup_us] = run_jobs(db);
  sqlite3_close(db);
  if (rows == 0) std::fprintf(stderr, "searches found nothing\n");
  using us = std::chrono::duration<double, std::micro>;
  return {us(t1 - t0).count() / kEvents, us(t3 - t2).count() / kSearches, claim_us, dup_us};
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("quillet-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  Timing t = run_workload(dir / "events.db");
  std::filesystem::remove_all(dir);
#ifndef QUILLET_BENCH_CIPHER
  std::printf("%.3f %.3f %.3f %.3f\n", t.insert_us, t.search_us, t.claim_us, t.dup_us);
#else
  std::printf("sqlcipher: insert %.2f us/event, search %.2f us/query (%d events, %d queries)\n", t.insert_us,
              t.search_us, kEvents, kSearches);
  std::printf("sqlcipher: job claim %.2f us, duplicate check %.2f us (%d queued jobs)\n", t.claim_us, t.dup_us, kJobs);
  FILE* p = popen(QUILLET_PLAIN_BASELINE, "r");
  double pi = 0, ps = 0, pc = 0, pd = 0;
  if (!p || std::fscanf(p, "%lf %lf %lf %lf", &pi, &ps, &pc, &pd) != 4 || pi <= 0 || ps <= 0 || pc <= 0 || pd <= 0) {
    std::fprintf(stderr, "the plain baseline did not run\n");
    return 1;
  }
  pclose(p);
  std::printf("plain:     insert %.2f us/event, search %.2f us/query\n", pi, ps);
  std::printf("plain:     job claim %.2f us, duplicate check %.2f us\n", pc, pd);
  std::printf("ratio sqlcipher/plain: insert %.2f, search %.2f, job claim %.2f, duplicate check %.2f\n",
              t.insert_us / pi, t.search_us / ps, t.claim_us / pc, t.dup_us / pd);
#endif
  return 0;
}
