// The commitment log (one row per life-cycle change of a loop), the loop
// figures per person read from it, and the listing of review signals.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "storage/loops/loops.h"
#include "storage/people/people.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

bool log_commitment_event(sqlite3* conn, std::string_view kind, std::string_view task_id,
                          std::optional<std::string_view> person_id, std::optional<std::string_view> detail) {
  int64_t now = now_ms_checked();
  auto st = sql::prepare(conn,
                         "INSERT INTO world_events (ts, kind, commitment_id, person_id, detail) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return false;
  st->bind(1, now);
  st->bind(2, kind);
  st->bind(3, task_id);
  person_id ? st->bind(4, *person_id) : st->bind_null(4);
  detail ? st->bind(5, *detail) : st->bind_null(5);
  return st->run().has_value();
}

std::optional<PersonStats> person_stats(const Storage& store, std::string_view person_id) {
  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  PersonStats stats;
  stats.person_id = person_id;
  {
    auto st = sql::prepare(conn, "SELECT display_name FROM people WHERE id = ?1");
    if (!st) return std::nullopt;
    st->bind(1, person_id);
    if (st->step() != SQLITE_ROW) return std::nullopt;
    stats.display_name = st->text(0).value_or("");
  }
  // Events logged in the same millisecond keep the order they were logged in.
  auto st = sql::prepare(conn,
                         "SELECT commitment_id, kind, ts FROM world_events WHERE person_id = ?1 "
                         "ORDER BY commitment_id, ts, id");
  if (!st) return std::nullopt;
  st->bind(1, person_id);

  struct Loop {
    std::optional<int64_t> opened_at;
    std::string latest;
  };
  std::map<std::string, Loop> loops;
  std::vector<int64_t> completions;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    std::string id = st->text(0).value_or("");
    std::string kind = st->text(1).value_or("");
    int64_t ts = st->int64(2);
    stats.last_event_at = std::max(stats.last_event_at, ts);
    Loop& loop = loops[id];
    if (kind == "commitment_completed" && loop.opened_at) completions.push_back(ts - *loop.opened_at);
    // Only a fresh opening restarts the clock; a reopening keeps it.
    if (kind == "commitment_opened") loop.opened_at = ts;
    loop.latest = std::move(kind);
  }
  if (rc != SQLITE_DONE) return std::nullopt;

  for (const auto& [id, loop] : loops) {
    if (loop.latest == "commitment_opened" || loop.latest == "commitment_reopened") ++stats.open;
    else if (loop.latest == "commitment_completed") ++stats.completed;
    else if (loop.latest == "commitment_dismissed") ++stats.dismissed;
  }
  if (!completions.empty()) {
    std::sort(completions.begin(), completions.end());
    stats.median_completion_ms = completions[completions.size() / 2];
  }
  return stats;
}

Result<std::vector<ReviewSignal>> list_review_signals(const Storage& store, bool include_reviewed) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), fmt::format("SELECT {} FROM review_signals{} ORDER BY created_at DESC",
                                                   kReviewSignalColumns, include_reviewed ? "" : " WHERE reviewed = 0"));
  if (!st) return fail("failed to prepare review signals query");
  std::vector<ReviewSignal> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto s = review_signal_from_row(*st)) out.push_back(std::move(*s));
  if (rc != SQLITE_DONE) return fail("failed to query review signals");
  return out;
}

}  // namespace storage
