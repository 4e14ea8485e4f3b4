// Stand-ins for the calendar services the loop store calls, until the
// calendar store arrives.
#include "storage/placeholders_loops2.h"

#include "core/text.h"
#include "storage/loops/tasks_inner.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

// placeholder: replaced by the calendar store's attendee reading; until
// then each line's text before any "<", trimmed, empty ones dropped.
std::vector<std::string> google::GcalEvent::attendee_names() const {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= attendees.size()) {
    size_t end = attendees.find('\n', start);
    if (end == std::string::npos) end = attendees.size();
    std::string_view line(attendees.data() + start, end - start);
    if (auto lt = line.find('<'); lt != std::string_view::npos) line = line.substr(0, lt);
    if (auto name = text::trim(line); !name.empty()) out.push_back(std::move(name));
    start = end + 1;
  }
  return out;
}

// placeholder: replaced by the calendar store. Until then the stored row is
// read as it is: answering "gone" for a row that exists would retire the
// briefs of meetings that still stand.
std::optional<google::GcalEvent> gcal_event(const Storage& store, std::string_view id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, calendar_id, title, description, location, start_ms, end_ms, all_day, "
                         "attendees, organizer, meet_link, html_link, my_response FROM google_calendar_events "
                         "WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  tasks_detail::RowReader r{*st};
  google::GcalEvent e;
  e.id = r.text(0);
  e.calendar_id = r.text(1);
  e.title = r.text(2);
  e.description = r.text(3);
  e.location = r.text(4);
  e.start_ms = r.integer(5);
  e.end_ms = r.integer(6);
  e.all_day = r.integer(7);
  e.attendees = r.text(8);
  e.organizer = r.text(9);
  e.meet_link = r.opt_text(10);
  e.html_link = r.opt_text(11);
  e.my_response = r.opt_text(12);
  if (!r.ok) return std::nullopt;
  return e;
}

}  // namespace storage
