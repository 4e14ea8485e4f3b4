// Which events are in the vector index (embedded_at), and the lazy queue of
// embedding jobs for events a search touched.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "core/clock.h"
#include "core/db_lock_turn.h"
#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/jobs/jobs.h"
#include "storage/storage_inner.h"

namespace storage {
namespace {

constexpr int64_t kDayMs = 86'400'000;
constexpr size_t kLazyBatch = 20;

// The start of a window of `days` days before now, for any number of days:
// a huge window starts at the earliest time, a negative one after now.
int64_t window_start(int64_t now, int64_t days) {
  int64_t span;
  if (__builtin_mul_overflow(days, kDayMs, &span))
    return days > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return saturating_add(now, -span);
}

// A prepared statement or a kept one.
template <class Prepared>
std::vector<int64_t> ids_of(Prepared& st) {
  std::vector<int64_t> out;
  if (!st) return out;
  while (st->step() == SQLITE_ROW)
    if (auto id = int_col(*st, 0)) out.push_back(*id);
  return out;
}

bool bind_all(sql::Stmt& st, std::initializer_list<int64_t> values) {
  int i = 1;
  for (int64_t v : values)
    if (st.bind(i++, v) != SQLITE_OK) return false;
  return true;
}

}  // namespace

std::vector<int64_t> all_event_ids(const Storage& store) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT id FROM events ORDER BY id");
  return ids_of(st);
}

void mark_embedded(const Storage& store, const std::vector<int64_t>& ids, int64_t at) {
  if (ids.empty()) return;
  std::string statement = fmt::format("UPDATE events SET embedded_at = ?1 WHERE id IN ({})", id_list(ids));
  auto guard = db_lock::lock(store.db());
  if (auto st = sql::prepare(guard.conn(), statement)) {
    st->bind(1, at);
    (void)st->run();
  }
}

namespace {

// Marks are cleared from the newest id down, this many ids a hold. The
// setting keeps the id below which marks are still to be cleared (empty
// when none are), written after each slice: a start after one cut short
// goes on from there. A slice done twice clears nothing more.
constexpr const char* kClearBelowKey = "embedding_marks_clear_below";
constexpr int64_t kClearSlice = 5'000;

uint64_t clear_marks_below(const Storage& store, int64_t below, const std::function<bool()>& go_on) {
  uint64_t cleared = 0;
  for (;;) {
    std::optional<int64_t> next;
    {
      auto guard = db_lock::lock(store.db());
      const int64_t from = saturating_add(below, -kClearSlice);
      auto st = sql::prepare(guard.conn(),
                             "UPDATE events SET embedded_at = NULL WHERE id >= ?1 AND id < ?2 AND embedded_at IS NOT NULL");
      if (!st || !bind_all(*st, {from, below}) || !st->run()) return cleared;
      cleared += static_cast<uint64_t>(sqlite3_changes64(guard.conn()));
      // The next slice starts just above the next event below this one, so
      // a long run of deleted ids costs one step.
      auto lower = sql::prepare(guard.conn(), "SELECT max(id) FROM events WHERE id < ?1");
      if (lower && bind_all(*lower, {from}) && lower->step() == SQLITE_ROW) next = int_col(*lower, 0);
    }
    if (!next) {
      store.set_string_setting(kClearBelowKey, "");
      return cleared;
    }
    below = *next + 1;
    store.set_int_setting(kClearBelowKey, below);
    if (go_on && !go_on()) return cleared;
    db_lock::make_way(store.db());
  }
}

std::optional<int64_t> pending_clear_below(const Storage& store) {
  auto v = store.get_string_setting(kClearBelowKey);
  if (!v || v->empty()) return std::nullopt;
  // A value that does not read as an id leaves every mark to clear.
  return store.get_int_setting(kClearBelowKey, std::numeric_limits<int64_t>::max());
}

}  // namespace

uint64_t forget_embeddings(const Storage& store, const std::function<bool()>& go_on) {
  std::optional<int64_t> newest;
  {
    auto guard = db_lock::lock(store.db());
    for (const char* table : {"nimbo_notes", "helper_cards", "meeting_notes"})
      (void)sql::exec(guard.conn(), fmt::format("UPDATE {} SET indexed_hash = NULL", table).c_str());
    auto st = sql::prepare(guard.conn(), "SELECT max(id) FROM events");
    if (!st || st->step() != SQLITE_ROW) return 0;
    newest = int_col(*st, 0);
  }
  if (!newest) {
    store.set_string_setting(kClearBelowKey, "");
    return 0;
  }
  const int64_t below = saturating_add(*newest, 1);
  store.set_int_setting(kClearBelowKey, below);
  return clear_marks_below(store, below, go_on);
}

std::optional<uint64_t> finish_forgetting_embeddings(const Storage& store, const std::function<bool()>& go_on) {
  auto below = pending_clear_below(store);
  if (!below) return std::nullopt;
  return clear_marks_below(store, *below, go_on);
}

bool embedding_marks_pending(const Storage& store) { return pending_clear_below(store).has_value(); }

std::vector<int64_t> events_needing_embedding(const Storage& store, int64_t days, int64_t limit, int64_t now) {
  int64_t since = window_start(now, days);
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id FROM events WHERE ts_utc >= ?1 AND embedded_at IS NULL ORDER BY ts_utc DESC LIMIT ?2");
  if (st && !bind_all(*st, {since, limit})) return {};
  return ids_of(st);
}

std::vector<int64_t> unembedded_event_ids_between(const Storage& store, int64_t from, int64_t to, int64_t limit) {
  ReadConn reader(store);
  // Asked by every search within a period: the reader keeps it prepared.
  auto st = sql::prepare_kept(reader.conn(),
                              "SELECT id FROM events WHERE ts_utc >= ?1 AND ts_utc < ?2 AND embedded_at IS NULL "
                              "ORDER BY ts_utc DESC LIMIT ?3");
  if (st && !bind_all(*st, {from, to, limit})) return {};
  return ids_of(st);
}

uint64_t queue_lazy_embedding(const Storage& store, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  constexpr const char* kUnembedded = "SELECT 1 FROM events WHERE id = ?1 AND embedded_at IS NULL";
  // Nearly always every event a search touched is embedded already. That
  // is found on a read connection, so searches side by side do not queue
  // on the lock for it; the lock is taken only for events to queue, and
  // each is looked at again under it.
  std::vector<int64_t> unembedded;
  {
    ReadConn reader(store);
    // Asked after every search: the reader keeps it prepared.
    auto st = sql::prepare_kept(reader.conn(), kUnembedded);
    if (!st) return 0;
    for (size_t i = 0; i < ids.size() && i < kLazyBatch; ++i) {
      sqlite3_reset(st->raw());
      st->bind(1, ids[i]);
      if (st->step() == SQLITE_ROW) unembedded.push_back(ids[i]);
    }
  }
  if (unembedded.empty()) return 0;
  auto guard = db_lock::lock(store.db());
  int64_t now = vclock::get().now_ms();
  auto eligible = sql::prepare(guard.conn(), kUnembedded);
  auto queued = sql::prepare(guard.conn(), "SELECT 1 FROM jobs WHERE kind = ?1 AND payload = ?2 AND status = 'queued'");
  auto insert = sql::prepare(guard.conn(),
                             "INSERT INTO jobs (kind, payload, status, attempts, run_after, priority, created_at, "
                             "updated_at) VALUES (?1, ?2, 'queued', 0, ?3, -1, ?3, ?3)");
  if (!eligible || !insert) return 0;
  uint64_t count = 0;
  for (int64_t id : unembedded) {
    sqlite3_reset(eligible->raw());
    eligible->bind(1, id);
    if (eligible->step() != SQLITE_ROW) continue;
    std::string payload = embed_event_payload(id);
    if (queued) {
      sqlite3_reset(queued->raw());
      queued->bind(1, std::string_view("embed_event"));
      queued->bind(2, payload);
      if (queued->step() == SQLITE_ROW) continue;
    }
    sqlite3_reset(insert->raw());
    insert->bind(1, std::string_view("embed_event"));
    insert->bind(2, payload);
    insert->bind(3, now);
    if (insert->run()) ++count;
  }
  return count;
}

std::vector<Event> neighbor_events(const Storage& store, int64_t id, std::string_view app_name,
                                   std::optional<std::string_view> window_title, int64_t ts) {
  constexpr size_t kWanted = 2;
  std::vector<int64_t> ids;
  {
    // On a read connection: each row of a question's prompt looks its
    // neighbours up, and a capture's write would hold every one of them.
    ReadConn reader(store);
    // The app's events of the two minutes around, nearest first, come from
    // the (app, time) index alone; only those are read for their title,
    // until two match. Filtering on the title in the query read every row of
    // the span (a dozen page decryptions per prompt row at a million
    // events). The explicit range keeps the look to the two minutes.
    auto span = sql::prepare(reader.conn(),
                             "SELECT id FROM events WHERE app_name = ?1 AND id != ?2 "
                             "AND ts_utc >= ?3 - 120000 AND ts_utc <= ?3 + 120000 AND ABS(ts_utc - ?3) <= 120000 "
                             "ORDER BY ABS(ts_utc - ?3), ts_utc, id");
    auto same = sql::prepare(reader.conn(),
                             "SELECT 1 FROM events WHERE id = ?1 AND IFNULL(window_title,'') = IFNULL(?2,'')");
    if (!span || !same || span->bind(1, app_name) != SQLITE_OK || span->bind(2, id) != SQLITE_OK ||
        span->bind(3, ts) != SQLITE_OK ||
        (window_title ? same->bind(2, *window_title) : same->bind_null(2)) != SQLITE_OK)
      return {};
    while (ids.size() < kWanted && span->step() == SQLITE_ROW) {
      const int64_t near = span->int64(0);
      sqlite3_reset(same->raw());
      if (same->bind(1, near) != SQLITE_OK) return {};
      if (same->step() == SQLITE_ROW) ids.push_back(near);
    }
  }
  // The rows come back in id order: give them nearest first again.
  auto rows = get_events_by_ids(store, ids);
  std::ranges::sort(rows, {}, [&](const Event& e) { return std::ranges::find(ids, e.id) - ids.begin(); });
  return rows;
}

}  // namespace storage
