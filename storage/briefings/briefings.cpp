// The briefing records and the statuses worth briefing.
#include "storage/briefings/briefings.h"

#include <functional>

#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

// Rows are kept for 180 days.
constexpr int64_t kKeepMs = 15'552'000'000;

// Every row `read` can make something of; an empty list when the statement
// cannot be prepared or fails part-way.
template <class T>
std::vector<T> read_rows(const Storage& store, std::string_view statement,
                         const std::function<void(sql::Stmt&)>& bind,
                         const std::function<std::optional<T>(const sql::Stmt&)>& read) {
  std::vector<T> out;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) return out;
  if (bind) bind(*st);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW)
    if (auto row = read(*st)) out.push_back(std::move(*row));
  if (rc != SQLITE_DONE) return {};
  return out;
}

// (key, count, count) rows of the two history reads.
template <class T>
std::optional<T> counted_row(const sql::Stmt& row) {
  auto key = text_col(row, 0);
  auto n = int_col(row, 1), acted = int_col(row, 2);
  if (!key || !n || !acted) return std::nullopt;
  return T{std::move(*key), *n, *acted};
}

}  // namespace

void record_briefing_item(const Storage& store, int64_t briefed_at, std::string_view channel,
                          std::string_view item_kind, std::string_view item_key,
                          std::optional<std::string_view> task_id, std::optional<std::string_view> person_id,
                          double score, std::string_view reasons) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(),
                     "INSERT INTO briefing_items (briefed_at, channel, item_kind, item_key, task_id, person_id, "
                     "score, reasons) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     [&](sql::Stmt& st) {
                       st.bind(1, briefed_at);
                       st.bind(2, channel);
                       st.bind(3, item_kind);
                       st.bind(4, item_key);
                       task_id ? st.bind(5, *task_id) : st.bind_null(5);
                       person_id ? st.bind(6, *person_id) : st.bind_null(6);
                       sqlite3_bind_double(st.raw(), 7, score);
                       st.bind(8, reasons);
                     });
}

void set_briefing_outcome(const Storage& store, int64_t id, std::optional<int64_t> acted_at,
                          std::string_view outcome) {
  const int64_t now = now_ms_or_zero();
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "UPDATE briefing_items SET acted_at = ?2, outcome = ?3 WHERE id = ?1",
                     [&](sql::Stmt& st) {
                       st.bind(1, id);
                       acted_at ? st.bind(2, *acted_at) : st.bind_null(2);
                       st.bind(3, outcome);
                     });
  held::run_ignoring(guard.conn(), "DELETE FROM briefing_items WHERE briefed_at < ?1",
                     [&](sql::Stmt& st) { st.bind(1, now - kKeepMs); });
}

std::vector<OpenBriefingItem> open_briefing_items(const Storage& store) {
  return read_rows<OpenBriefingItem>(
      store,
      "SELECT id, briefed_at, item_kind, item_key, task_id FROM briefing_items\n"
      "             WHERE outcome IS NULL ORDER BY briefed_at",
      {}, [](const sql::Stmt& row) -> std::optional<OpenBriefingItem> {
        auto id = int_col(row, 0), at = int_col(row, 1);
        auto kind = text_col(row, 2), key = text_col(row, 3);
        OpenBriefingItem item;
        if (!id || !at || !kind || !key || !nullable_text_col(row, 4, item.task_id)) return std::nullopt;
        item.id = *id;
        item.briefed_at = *at;
        item.item_kind = std::move(*kind);
        item.item_key = std::move(*key);
        return item;
      });
}

std::vector<BriefingKeyHistory> briefing_history_since(const Storage& store, int64_t since) {
  return read_rows<BriefingKeyHistory>(
      store,
      "SELECT item_key, COUNT(*), SUM(acted_at IS NOT NULL) FROM briefing_items\n"
      "             WHERE briefed_at >= ?1 GROUP BY item_key",
      [&](sql::Stmt& st) { st.bind(1, since); }, counted_row<BriefingKeyHistory>);
}

std::vector<BriefingKindOutcome> briefing_outcome_counts(const Storage& store) {
  return read_rows<BriefingKindOutcome>(
      store,
      "SELECT item_kind, COUNT(*), SUM(acted_at IS NOT NULL) FROM briefing_items\n"
      "             WHERE outcome IS NOT NULL GROUP BY item_kind",
      {}, counted_row<BriefingKindOutcome>);
}

std::vector<BriefableStatus> briefable_statuses(const Storage& store, int64_t now, int64_t window_ms) {
  return read_rows<BriefableStatus>(
      store,
      "SELECT name, kind, status, status_kind, status_until, source_app, updated_at, status_since, origin, person_id\n"
      "             FROM world_entities\n"
      "             WHERE status IS NOT NULL AND trim(status) != ''\n"
      "               AND status_kind IN ('action_needed', 'awaiting')\n"
      "               AND (status_until IS NULL OR status_until >= ?1 OR status_kind = 'action_needed')\n"
      "               AND updated_at >= ?2\n"
      "             ORDER BY updated_at DESC",
      [&](sql::Stmt& st) {
        st.bind(1, now);
        st.bind(2, now - window_ms);
      },
      [](const sql::Stmt& row) -> std::optional<BriefableStatus> {
        auto name = text_col(row, 0), kind = text_col(row, 1), status = text_col(row, 2);
        auto updated = int_col(row, 6);
        BriefableStatus s;
        if (!name || !kind || !status || !updated || !nullable_text_col(row, 3, s.status_kind) ||
            !nullable_int_col(row, 4, s.status_until) || !nullable_text_col(row, 5, s.source_app) ||
            !nullable_int_col(row, 7, s.status_since) || !nullable_text_col(row, 8, s.origin) ||
            !nullable_text_col(row, 9, s.person_id))
          return std::nullopt;
        s.name = std::move(*name);
        s.kind = std::move(*kind);
        s.status = std::move(*status);
        s.updated_at = *updated;
        return s;
      });
}

}  // namespace storage
