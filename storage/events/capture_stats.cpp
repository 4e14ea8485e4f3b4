// Small figures and marks over captured events: samples of a day's reading,
// the share of each application, page addresses, the structured mark and
// the leisure sightings.
#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "storage/events/events.h"
#include "storage/events/rows.h"
#include "storage/storage_inner.h"

namespace storage {
DayCaptures day_captures(const Storage& store, std::string_view kind, int64_t from, int64_t to, uint64_t samples) {
  auto dictionary = dict(store);
  auto guard = db_lock::lock(store.db());
  std::vector<std::string> apps;
  {
    auto st = sql::prepare(guard.conn(),
                           "SELECT DISTINCT source_app FROM sessions WHERE kind = ?1 AND ended_at BETWEEN ?2 AND ?3");
    if (!st) return {};
    st->bind(1, kind);
    st->bind(2, from);
    st->bind(3, to);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW)
      if (auto a = text_col(*st, 0)) apps.push_back(std::move(*a));
    if (rc != SQLITE_DONE) return {};
  }
  if (apps.empty() || samples == 0) return {};

  struct Row {
    std::optional<std::string> title;
    std::string text;
  };
  std::vector<Row> rows;
  {
    // Application names are bound values, never statement text.
    auto st = sql::prepare(guard.conn(), fmt::format("SELECT window_title, content, content_z FROM events "
                                                     "WHERE app_name IN ({}) AND ts_utc BETWEEN ? AND ? "
                                                     "ORDER BY ts_utc",
                                                     marks(apps.size())));
    if (!st) return {};
    int i = 1;
    for (const auto& a : apps) st->bind(i++, a);
    st->bind(i++, from);
    st->bind(i++, to);
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto content = text_col(*st, 1);
      if (!content) continue;
      rows.push_back({text_col(*st, 0), inflate_event_content(std::move(*content), blob_col(*st, 2), dictionary)});
    }
    if (rc != SQLITE_DONE) return {};
  }

  DayCaptures out;
  size_t step = std::max<size_t>(1, rows.size() / samples);
  size_t taken = 0;
  for (size_t r = 0; r < rows.size() && taken < samples; r += step, ++taken) {
    const auto& row = rows[r];
    if (row.title && !text::trim(*row.title).empty() &&
        std::find(out.titles.begin(), out.titles.end(), *row.title) == out.titles.end())
      out.titles.push_back(*row.title);
    out.samples.push_back(text::first_chars(row.text, 800));
  }
  return out;
}

std::vector<AppShare> capture_share_by_app(const Storage& store, int64_t limit) {
  int64_t total = 0;
  std::vector<AppShare> out;
  {
    auto guard = db_lock::lock(store.db());
    auto count = sql::prepare(guard.conn(), "SELECT count(*) FROM events");
    if (!count || count->step() != SQLITE_ROW) return {};
    total = int_col(*count, 0).value_or(0);
    if (total <= 0) return {};
    auto st = sql::prepare(guard.conn(),
                           "SELECT app_name, count(*) n FROM events GROUP BY app_name ORDER BY n DESC LIMIT ?1");
    if (!st) return {};
    st->bind(1, limit > INT64_MAX / 2 ? INT64_MAX : limit * 2);
    while (st->step() == SQLITE_ROW) {
      auto name = text_col(*st, 0);
      auto n = int_col(*st, 1);
      if (!name || !n) continue;
      std::string clean = clean_app_name(*name);
      auto same = std::find_if(out.begin(), out.end(),
                               [&](const AppShare& a) { return text::ascii_iequal(a.app_name, clean); });
      if (same != out.end())
        same->count += *n;
      else
        out.push_back({std::move(clean), *n, 0});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const AppShare& a, const AppShare& b) { return a.count > b.count; });
  if (limit >= 0 && out.size() > static_cast<size_t>(limit)) out.resize(static_cast<size_t>(limit));
  for (auto& a : out) a.share = static_cast<double>(a.count) / static_cast<double>(total) * 100.0;
  return out;
}

int64_t count_events_since(const Storage& store, int64_t since) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT COUNT(*) FROM events WHERE ts_utc >= ?1");
  if (!st) return 0;
  st->bind(1, since);
  if (st->step() != SQLITE_ROW) return 0;
  return int_col(*st, 0).value_or(0);
}

void set_event_page_url(const Storage& store, int64_t id, std::string_view url) {
  auto guard = db_lock::lock(store.db());
  if (auto st = sql::prepare(guard.conn(), "UPDATE events SET page_url = ?1 WHERE id = ?2")) {
    st->bind(1, url);
    st->bind(2, id);
    (void)st->run();
  }
}

std::optional<std::string> event_page_url(const Storage& store, int64_t id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT page_url FROM events WHERE id = ?1 AND page_url IS NOT NULL");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  auto url = text_col(*st, 0);
  if (!url || url->empty()) return std::nullopt;
  return *url;
}

void mark_event_structured(const Storage& store, int64_t id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "UPDATE events SET structured = 1 WHERE id = ?1");
  if (!st) unrecoverable("failed to mark event structured", st.error());
  st->bind(1, id);
  if (auto r = st->run(); !r) unrecoverable("failed to mark event structured", r.error());
}

void record_leisure_sighting(const Storage& store, std::string_view subject, std::string_view context, int64_t at) {
  std::string trimmed = text::trim(subject);
  if (trimmed.empty() || text::char_count(trimmed) > 120) return;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(
      guard.conn(),
      "INSERT INTO leisure_sightings (subject, context, seen_count, first_seen_at, last_seen_at) "
      "VALUES (?1, ?2, 1, ?3, ?3) "
      "ON CONFLICT(subject COLLATE NOCASE) DO UPDATE SET "
      "seen_count = seen_count + CASE "
      "WHEN date(last_seen_at / 1000, 'unixepoch', 'localtime') = "
      "date(excluded.last_seen_at / 1000, 'unixepoch', 'localtime') "
      "THEN 0 ELSE 1 END, "
      "last_seen_at = MAX(last_seen_at, excluded.last_seen_at)");
  if (!st) return;
  st->bind(1, trimmed);
  st->bind(2, context);
  st->bind(3, at);
  (void)st->run();
}

std::vector<LeisureSighting> leisure_sightings(const Storage& store, int64_t limit) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT subject, context, seen_count, last_seen_at FROM leisure_sightings "
                         "ORDER BY seen_count DESC, last_seen_at DESC LIMIT ?1");
  if (!st) unrecoverable("failed to prepare leisure sightings query", st.error());
  st->bind(1, limit);
  std::vector<LeisureSighting> out;
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto subject = text_col(*st, 0);
    auto context = text_col(*st, 1);
    auto count = int_col(*st, 2);
    auto last = int_col(*st, 3);
    if (subject && context && count && last) out.push_back({std::move(*subject), std::move(*context), *count, *last});
  }
  if (rc != SQLITE_DONE) unrecoverable("failed to query leisure sightings", st->error());
  return out;
}

}  // namespace storage
