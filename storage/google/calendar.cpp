// The calendar mirror: events as the sync and the calendar actions write
// them, the window prune, the overlap and call lookups, the meeting loop of
// an event, and an event's names and text.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.h"
#include "storage/google/google.h"
#include "storage/google/inner.h"
#include "storage/notes/notes.h"
#include "storage/sql.h"
#include "storage/storage.h"

namespace storage {

using namespace google_detail;

namespace {

// Meeting rooms are attendees with an address in this domain.
constexpr std::string_view kRoomDomain = "@resource.calendar.google.com";

constexpr int64_t kCallWindowMs = 1'800'000;
constexpr int64_t kCallEarlyMs = 600'000;
constexpr size_t kTextDescriptionChars = 1'500;

}  // namespace

namespace google_detail {

std::optional<google::GcalEvent> read_gcal_event(const sql::Stmt& st) {
  auto id = text_col(st, 0), calendar = text_col(st, 1), title = text_col(st, 2), description = text_col(st, 3),
       location = text_col(st, 4), attendees = text_col(st, 8), organizer = text_col(st, 9);
  auto start = int_col(st, 5), end = int_col(st, 6), all_day = int_col(st, 7);
  if (!id || !calendar || !title || !description || !location || !attendees || !organizer || !start || !end ||
      !all_day)
    return std::nullopt;
  google::GcalEvent e;
  e.id = std::move(*id);
  e.calendar_id = std::move(*calendar);
  e.title = std::move(*title);
  e.description = std::move(*description);
  e.location = std::move(*location);
  e.start_ms = *start;
  e.end_ms = *end;
  e.all_day = *all_day != 0;
  e.attendees = std::move(*attendees);
  e.organizer = std::move(*organizer);
  // The optional columns are text or NULL; anything else is no row.
  std::optional<std::string>* optional_fields[] = {&e.meet_link, &e.html_link, &e.my_response};
  for (int i = 0; i < 3; ++i) {
    if (st.is_null(10 + i)) continue;
    auto v = text_col(st, 10 + i);
    if (!v) return std::nullopt;
    *optional_fields[i] = std::move(*v);
  }
  return e;
}

std::optional<int64_t> read_int(sqlite3* conn, std::string_view text, const std::function<void(sql::Stmt&)>& bind) {
  auto st = sql::prepare(conn, text);
  if (!st) return std::nullopt;
  if (bind) bind(*st);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  return int_col(*st, 0);
}

}  // namespace google_detail

std::vector<std::string> google::GcalEvent::attendee_names() const {
  std::vector<std::string> out;
  for (auto line : held::lines_of(attendees)) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("(self)") != std::string_view::npos) continue;
    if (text::to_lower(line).find(kRoomDomain) != std::string::npos) continue;
    auto name = text::trim(line.substr(0, line.find(" <")));
    if (!name.empty()) out.push_back(std::move(name));
  }
  return out;
}

std::vector<google::Attendee> google::attendee_list(std::string_view attendees) {
  std::vector<Attendee> out;
  for (auto raw : held::lines_of(attendees)) {
    std::string line = text::trim(raw);
    if (line.empty() || line.find("(self)") != std::string::npos || line.find("(declined)") != std::string::npos ||
        line.find("resource.calendar.google.com") != std::string::npos)
      continue;
    std::string_view view = line;
    std::string name(view.substr(0, view.find(" <")));
    name = text::trim(std::string_view(name).substr(0, name.find(" (")));
    std::optional<std::string> address;
    if (size_t lt = view.find('<'); lt != std::string_view::npos) {
      std::string_view rest = view.substr(lt + 1);
      rest = rest.substr(0, std::min(rest.find('>'), rest.find('<')));
      std::string a = text::to_lower(text::trim(rest));
      if (a.find('@') != std::string::npos) address = std::move(a);
    }
    if (name.empty() || name.find('@') != std::string::npos) {
      name = address ? address->substr(0, address->find('@')) : std::string();
      if (name.empty()) continue;
    }
    out.push_back({std::move(name), std::move(address)});
  }
  return out;
}

std::string google::GcalEvent::text() const {
  std::string out = fmt::format("Calendar: {}\n{}", title, day_label(start_ms));
  if (!all_day) out += fmt::format(" {} to {}", time_label(start_ms), time_label(end_ms));
  if (auto names = attendee_names(); !names.empty()) out += fmt::format("\nWith {}", fmt::join(names, ", "));
  if (!organizer.empty()) out += fmt::format("\nOrganised by {}", organizer);
  if (auto where = text::trim(location); !where.empty()) out += fmt::format("\nWhere: {}", where);
  if (my_response && !my_response->empty()) out += fmt::format("\nYour answer: {}", *my_response);
  if (auto about = text::trim(description); !about.empty())
    out.append("\n").append(text::first_chars(about, kTextDescriptionChars));
  return out;
}

void upsert_gcal_event(const Storage& store, const google::GcalEvent& e) {
  int64_t now = now_ms_checked();
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(
      guard.conn(),
      fmt::format("INSERT INTO google_calendar_events ({}, updated_ms) VALUES "
                  "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14) ON CONFLICT(id) DO UPDATE SET "
                  "calendar_id = excluded.calendar_id, title = excluded.title, description = excluded.description, "
                  "location = excluded.location, start_ms = excluded.start_ms, end_ms = excluded.end_ms, "
                  "all_day = excluded.all_day, attendees = excluded.attendees, organizer = excluded.organizer, "
                  "meet_link = excluded.meet_link, html_link = excluded.html_link, "
                  "my_response = excluded.my_response, updated_ms = excluded.updated_ms",
                  kGcalColumns));
  if (!st) return;
  st->bind(1, e.id);
  st->bind(2, e.calendar_id);
  st->bind(3, e.title);
  st->bind(4, e.description);
  st->bind(5, e.location);
  st->bind(6, e.start_ms);
  st->bind(7, e.end_ms);
  st->bind(8, int64_t{e.all_day ? 1 : 0});
  st->bind(9, e.attendees);
  st->bind(10, e.organizer);
  bind_opt(*st, 11, e.meet_link);
  bind_opt(*st, 12, e.html_link);
  bind_opt(*st, 13, e.my_response);
  st->bind(14, now);
  (void)st->run();
}

void delete_gcal_event(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  held::run_ignoring(guard.conn(), "DELETE FROM google_calendar_events WHERE id = ?1",
                     [&](sql::Stmt& st) { st.bind(1, id); });
}

uint64_t prune_gcal_window(const Storage& store, std::string_view calendar_id, int64_t from_ms, int64_t to_ms,
                           const std::vector<std::string>& keep) {
  auto guard = db_lock::lock(store.db());
  auto ids = read_rows(
      guard.conn(),
      "SELECT id FROM google_calendar_events WHERE calendar_id = ?1 AND start_ms >= ?2 AND start_ms < ?3",
      [&](sql::Stmt& st) {
        st.bind(1, calendar_id);
        st.bind(2, from_ms);
        st.bind(3, to_ms);
      },
      [](const sql::Stmt& st) { return text_col(st, 0); });
  uint64_t total = 0;
  for (const auto& id : ids) {
    if (std::find(keep.begin(), keep.end(), id) != keep.end()) continue;
    total += static_cast<uint64_t>(held::run_ignoring(guard.conn(), "DELETE FROM google_calendar_events WHERE id = ?1",
                                                      [&](sql::Stmt& st) { st.bind(1, id); }));
  }
  return total;
}

std::optional<google::GcalEvent> gcal_event(const Storage& store, std::string_view id) {
  auto rows = read_rows(store, fmt::format("SELECT {} FROM google_calendar_events WHERE id = ?1", kGcalColumns),
                        [&](sql::Stmt& st) { st.bind(1, id); }, read_gcal_event);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<google::GcalEvent> gcal_events_between(const Storage& store, int64_t from_ms, int64_t to_ms) {
  return read_rows(store,
                   fmt::format("SELECT {} FROM google_calendar_events WHERE start_ms < ?2 AND end_ms > ?1 "
                               "ORDER BY start_ms LIMIT 200",
                               kGcalColumns),
                   [&](sql::Stmt& st) {
                     st.bind(1, from_ms);
                     st.bind(2, to_ms);
                   },
                   read_gcal_event);
}

std::optional<google::GcalEvent> gcal_event_for_call(const Storage& store, std::optional<std::string_view> meeting_code,
                                                     int64_t at_ms) {
  auto candidates = gcal_events_between(store, at_ms - kCallWindowMs, at_ms + kCallWindowMs);
  if (meeting_code && !meeting_code->empty()) {
    for (const auto& e : candidates)
      if (e.meet_link && e.meet_link->find(*meeting_code) != std::string::npos) return e;
  }
  for (const auto& e : candidates)
    if (!e.all_day && e.meet_link && e.start_ms <= at_ms + kCallEarlyMs && e.end_ms >= at_ms) return e;
  return std::nullopt;
}

std::optional<Task> gcal_task(const Storage& store, std::string_view task_id) {
  if (!task_id.starts_with("gcal:")) return std::nullopt;
  auto event = gcal_event(store, task_id.substr(5));
  if (!event) return std::nullopt;
  return meeting_task_from_gcal(*event);
}

}  // namespace storage

namespace storage::held {

std::vector<std::pair<google::GcalEvent, std::optional<std::string>>> gcal_events_with_index_marks(sqlite3* conn,
                                                                                                   int64_t limit) {
  using Marked = std::pair<google::GcalEvent, std::optional<std::string>>;
  return google_detail::read_rows(
      conn,
      fmt::format("SELECT {}, indexed_hash FROM google_calendar_events ORDER BY start_ms DESC LIMIT ?1",
                  google_detail::kGcalColumns),
      [&](sql::Stmt& st) { st.bind(1, limit); },
      [](const sql::Stmt& st) -> std::optional<Marked> {
        std::optional<std::string> mark;
        if (!nullable_text_col(st, 13, mark)) return std::nullopt;
        auto event = google_detail::read_gcal_event(st);
        if (!event) return std::nullopt;
        return Marked{std::move(*event), std::move(mark)};
      });
}

}  // namespace storage::held
