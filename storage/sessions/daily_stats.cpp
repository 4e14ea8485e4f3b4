// The daily figures of the dashboard: minutes of observed work per local day,
// in total and by kind of work.
#include <map>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "storage/sessions/sessions.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

namespace {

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

}  // namespace

void roll_up_session_into_daily_stats(const Storage& store, std::string_view kind, int64_t started_at, int64_t ended_at) {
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

}  // namespace storage
