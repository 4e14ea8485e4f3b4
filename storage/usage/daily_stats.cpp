// The daily statistics behind the dashboard: minutes of observed work per
// local day (in total and by kind of work), the day's average answer
// latency, the dashboard's tiles and shares, and how fast the user answers a
// person.
#include <time.h>

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/log.h"
#include "core/timeref.h"
#include "storage/sql.h"
#include "storage/storage.h"
#include "storage/usage/usage.h"

namespace storage {

namespace {

constexpr int64_t kTileDays = 12;
constexpr int64_t kWeekDays = 7;
constexpr int64_t kShareDays = 30;
constexpr int64_t kWindowDays = 62;
constexpr int64_t kLastMonthDays = 30;
constexpr int kReplySamples = 40;
constexpr size_t kReplyMinGaps = 5;

timeref::Date local_date(int64_t epoch_ms) {
  time_t secs = static_cast<time_t>(epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0));
  struct tm tm{};
  localtime_r(&secs, &tm);
  return {tm.tm_year + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday)};
}

std::string day_text(const timeref::Date& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

// The local date `back` calendar days before `today`: stepping by dates
// rather than by 24 hours, so a daylight-saving change neither repeats nor
// skips a day.
std::string days_before(const timeref::Date& today, int64_t back) {
  auto d = timeref::date_of_day_number(timeref::day_number_of(today) - back);
  return d ? day_text(*d) : std::string();
}

// The last n local dates, oldest first, ending today.
std::vector<std::string> last_days(const timeref::Date& today, int64_t n) {
  std::vector<std::string> days;
  for (int64_t i = 0; i < n; ++i) days.push_back(days_before(today, n - 1 - i));
  return days;
}

// kind -> minutes; text that is not an object of numbers reads as empty.
std::map<std::string, double> minutes_by_kind(const std::string& text) {
  std::map<std::string, double> out;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_object()) return out;
  for (const auto& [kind, minutes] : parsed.items()) {
    if (!minutes.is_number()) return {};
    out[kind] = minutes.get<double>();
  }
  return out;
}

std::optional<double> real_col(const sql::Stmt& row, int col) {
  const int type = sqlite3_column_type(row.raw(), col);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_double(row.raw(), col);
}

// The rows of [since, today] by date; none when the read failed.
std::map<std::string, DailyStatsRow> daily_rows(const Storage& store, const std::string& since,
                                                const std::string& today) {
  std::map<std::string, DailyStatsRow> rows;
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT date, tasks_completed, avg_response_time_ms, coworking_minutes,\n"
                         "                            corrections_count, minutes_by_kind_json\n"
                         "                     FROM daily_stats WHERE date >= ?1 AND date <= ?2 ORDER BY date ASC");
  if (!st) {
    vlog::info("storage", "failed to prepare daily_stats query: {}", st.error());
    return rows;
  }
  st->bind(1, since);
  st->bind(2, today);
  int rc;
  while ((rc = st->step()) == SQLITE_ROW) {
    auto date = text_col(*st, 0);
    auto tasks = int_col(*st, 1);
    auto minutes = real_col(*st, 3);
    auto corrections = int_col(*st, 4);
    auto kinds = text_col(*st, 5);
    std::optional<int64_t> average;
    if (!date || !tasks || !minutes || !corrections || !kinds || !nullable_int_col(*st, 2, average)) continue;
    DailyStatsRow row{*date, *tasks, average, *minutes, *corrections, std::move(*kinds)};
    rows.emplace(row.date, std::move(row));
  }
  if (rc != SQLITE_DONE) vlog::info("storage", "failed to query daily_stats: {}", st->error());
  return rows;
}

}  // namespace

std::string local_day(int64_t epoch_ms) { return day_text(local_date(epoch_ms)); }

void roll_up_session_into_daily_stats(const Storage& store, std::string_view kind, int64_t started_at,
                                      int64_t ended_at) {
  const int64_t d = ended_at - started_at;
  if (d < 1) return;
  const double minutes = static_cast<double>(d) / 60000.0;
  // A session that crosses midnight counts wholly for the day it started.
  const std::string date = local_day(started_at);

  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto lost = [&](const std::string& error) {
    vlog::info("storage", "session minutes of {} not counted: {}", date, error);
  };
  {
    auto ensure = sql::prepare(conn,
                               "INSERT INTO daily_stats (date, minutes_by_kind_json) VALUES (?1, '{}')\n"
                               "             ON CONFLICT(date) DO NOTHING");
    if (!ensure) return lost(ensure.error());
    ensure->bind(1, date);
    if (auto r = ensure->run(); !r) return lost(r.error());
  }
  std::string stored = "{}";
  if (auto read = sql::prepare(conn, "SELECT minutes_by_kind_json FROM daily_stats WHERE date = ?1")) {
    read->bind(1, date);
    if (read->step() == SQLITE_ROW)
      if (auto t = text_col(*read, 0)) stored = std::move(*t);
  }
  auto by_kind = minutes_by_kind(stored);
  by_kind[std::string(kind)] += minutes;
  std::string json = "{}";
  try {
    json = nlohmann::json(by_kind).dump();
  } catch (const nlohmann::json::exception&) {
  }
  auto update = sql::prepare(conn,
                             "UPDATE daily_stats SET coworking_minutes = coworking_minutes + ?1, "
                             "minutes_by_kind_json = ?2\n"
                             "             WHERE date = ?3");
  if (!update) return lost(update.error());
  // Fractions of a minute are kept: two 30-second sessions make one minute.
  sqlite3_bind_double(update->raw(), 1, minutes);
  update->bind(2, json);
  update->bind(3, date);
  if (auto r = update->run(); !r) lost(r.error());
}

void record_ask_latency(const Storage& store, int64_t latency_ms) {
  const int64_t now = now_ms_or_zero();
  const timeref::Date today = local_date(now);
  const std::string date = day_text(today);
  // The earlier midnight when it occurs twice; now when the day has none.
  const int64_t start = timeref::local_time_on(today, 0, 0).value_or(now);

  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  auto lost = [&](const std::string& error) {
    vlog::info("storage", "answer latency of {} not counted: {}", date, error);
  };
  {
    auto insert = sql::prepare(conn, "INSERT INTO ask_events (ts_utc, latency_ms) VALUES (?1, ?2)");
    if (!insert) return lost(insert.error());
    insert->bind(1, now);
    insert->bind(2, latency_ms);
    if (auto r = insert->run(); !r) return lost(r.error());
  }
  std::optional<int64_t> average;
  if (auto avg = sql::prepare(conn, "SELECT AVG(latency_ms) FROM ask_events WHERE ts_utc >= ?1")) {
    avg->bind(1, start);
    if (avg->step() == SQLITE_ROW)
      if (auto v = real_col(*avg, 0)) average = static_cast<int64_t>(*v);  // truncated toward zero
  }
  auto upsert = sql::prepare(conn,
                             "INSERT INTO daily_stats (date, avg_response_time_ms, minutes_by_kind_json)\n"
                             "             VALUES (?1, ?2, '{}')\n"
                             "             ON CONFLICT(date) DO UPDATE SET avg_response_time_ms = "
                             "excluded.avg_response_time_ms");
  if (!upsert) return lost(upsert.error());
  upsert->bind(1, date);
  if (average)
    upsert->bind(2, *average);
  else
    upsert->bind_null(2);
  if (auto r = upsert->run(); !r) lost(r.error());
}

StatTile build_dashboard_tile(const std::vector<std::string>& days, const std::map<std::string, DailyStatsRow>& rows,
                              std::string_view key, std::string_view label, double (*value)(const DailyStatsRow&)) {
  StatTile tile{std::string(key), std::string(label), 0, std::nullopt, {}};
  for (const auto& day : days) {
    auto it = rows.find(day);
    tile.sparkline.push_back(it == rows.end() ? 0.0 : value(it->second));
  }
  if (tile.sparkline.empty()) return tile;
  const size_t n = tile.sparkline.size();
  tile.value = tile.sparkline.back();
  const double previous = tile.sparkline[n >= 2 ? n - 2 : 0];
  if (previous > 0) tile.delta_pct = (tile.value - previous) / previous * 100.0;
  return tile;
}

DashboardStats get_dashboard_stats(const Storage& store) {
  const timeref::Date today = local_date(now_ms_or_zero());
  const std::string today_text = day_text(today);
  // The lock is held only for the read; the figures are made after it.
  const auto rows = daily_rows(store, days_before(today, kWindowDays), today_text);

  DashboardStats out;
  const std::string this_month = today_text.substr(0, 7);
  const std::string last_month = days_before(today, kLastMonthDays).substr(0, 7);
  int64_t n_this = 0, n_last = 0;
  double total_last = 0;
  for (const auto& [date, row] : rows) {
    if (date.size() < 7) continue;
    if (date.starts_with(this_month)) {
      out.coworking_minutes_this_month += row.coworking_minutes;
      ++n_this;
    } else if (date.starts_with(last_month)) {
      total_last += row.coworking_minutes;
      ++n_last;
    }
  }
  if (n_this >= 1 && n_last >= 1) {
    const double avg_last = total_last / static_cast<double>(n_last);
    if (avg_last > 0)
      out.coworking_delta_pct =
          (out.coworking_minutes_this_month / static_cast<double>(n_this) - avg_last) / avg_last * 100.0;
  }

  const auto tile_days = last_days(today, kTileDays);
  out.tiles = {
      build_dashboard_tile(tile_days, rows, "tasks_completed", "Tasks completed",
                           [](const DailyStatsRow& r) { return static_cast<double>(r.tasks_completed); }),
      build_dashboard_tile(tile_days, rows, "avg_response_time_ms", "Avg. response time",
                           [](const DailyStatsRow& r) { return static_cast<double>(r.avg_response_time_ms.value_or(0)); }),
      build_dashboard_tile(tile_days, rows, "coworking_minutes", "Co-working minutes",
                           [](const DailyStatsRow& r) { return r.coworking_minutes; }),
      build_dashboard_tile(tile_days, rows, "corrections_count", "Corrections needed",
                           [](const DailyStatsRow& r) { return static_cast<double>(r.corrections_count); }),
  };

  for (const auto& day : last_days(today, kWeekDays)) {
    auto it = rows.find(day);
    out.weekly_activity.push_back({day, it == rows.end() ? std::map<std::string, double>{}
                                                         : minutes_by_kind(it->second.minutes_by_kind_json)});
  }

  std::map<std::string, double> kinds;
  for (const auto& day : last_days(today, kShareDays)) {
    auto it = rows.find(day);
    if (it == rows.end()) continue;
    for (const auto& [kind, minutes] : minutes_by_kind(it->second.minutes_by_kind_json)) kinds[kind] += minutes;
  }
  double total = 0;
  for (const auto& [kind, minutes] : kinds) total += minutes;
  for (const auto& [kind, minutes] : kinds)
    if (minutes > 0) out.helped_most.push_back({kind, total > 0 ? minutes / total * 100.0 : 0.0});
  std::stable_sort(out.helped_most.begin(), out.helped_most.end(),
                   [](const KindShare& a, const KindShare& b) { return a.pct > b.pct; });
  return out;
}

std::optional<int64_t> reply_latency_ms(const Storage& store, std::string_view person_id) {
  std::vector<int64_t> gaps;
  {
    auto guard = db_lock::lock(store.db());
    auto st = sql::prepare(guard.conn(),
                           "SELECT m.ts_utc,\n"
                           "                        (SELECT MIN(o.ts_utc) FROM messages o\n"
                           "                          WHERE o.conversation_id = m.conversation_id AND o.direction = "
                           "'outgoing' AND o.ts_utc > m.ts_utc)\n"
                           "                 FROM messages m\n"
                           "                 WHERE m.person_id = ?1 AND m.direction = 'incoming' AND m.ts_is_real = 1\n"
                           "                 ORDER BY m.ts_utc DESC LIMIT ?2");
    if (!st) return std::nullopt;
    st->bind(1, person_id);
    st->bind(2, static_cast<int64_t>(kReplySamples));
    int rc;
    while ((rc = st->step()) == SQLITE_ROW) {
      auto at = int_col(*st, 0), reply = int_col(*st, 1);
      if (at && reply) gaps.push_back(*reply - *at);
    }
    if (rc != SQLITE_DONE) return std::nullopt;
  }
  if (gaps.size() < kReplyMinGaps) return std::nullopt;
  std::sort(gaps.begin(), gaps.end());
  return gaps[gaps.size() / 2];
}

jsonx::ordered_json to_json(const DashboardStats& stats) {
  using jsonx::ordered_json;
  auto number_or_null = [](const std::optional<double>& v) { return jsonx::or_null(v); };
  ordered_json o;
  o["coworking_minutes_this_month"] = stats.coworking_minutes_this_month;
  o["coworking_delta_pct"] = number_or_null(stats.coworking_delta_pct);
  o["tiles"] = ordered_json::array();
  for (const auto& t : stats.tiles) {
    ordered_json tile;
    tile["key"] = t.key;
    tile["label"] = t.label;
    tile["value"] = t.value;
    tile["delta_pct"] = number_or_null(t.delta_pct);
    tile["sparkline"] = t.sparkline;
    o["tiles"].push_back(std::move(tile));
  }
  o["weekly_activity"] = ordered_json::array();
  for (const auto& d : stats.weekly_activity) {
    ordered_json day;
    day["date"] = d.date;
    day["minutes_by_kind"] = ordered_json::object();
    for (const auto& [kind, minutes] : d.minutes_by_kind) day["minutes_by_kind"][kind] = minutes;
    o["weekly_activity"].push_back(std::move(day));
  }
  o["helped_most"] = ordered_json::array();
  for (const auto& k : stats.helped_most) {
    ordered_json share;
    share["kind"] = k.kind;
    share["pct"] = k.pct;
    o["helped_most"].push_back(std::move(share));
  }
  return o;
}

}  // namespace storage
