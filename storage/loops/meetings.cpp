// Meeting loops for the initiative pass: upcoming and colliding meetings,
// where a loop came from, and the one-time repairs of briefs, nudges and
// the contacts of loops from calls.
#include <fmt/format.h>

#include "core/log.h"
#include "core/person_names.h"
#include "core/text.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/loops/tasks_inner.h"
#include "storage/loops/tasks_second_inner.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"
#include "storage/storage_inner.h"

namespace storage {

using namespace tasks_detail;

namespace {

constexpr int64_t kSlotMs = 1'800'000;
constexpr int64_t kAroundCallMs = 2'700'000;

bool has_foreign_letter(std::string_view name) { return !person_names::latin_letters_only(name); }

std::string first_word_lower(std::string_view name) {
  std::string lower = text::to_lower(text::trim(name));
  size_t i = 0;
  std::string word;
  while (i < lower.size()) {
    size_t at = i;
    if (text::is_white_space(text::decode_next(lower, i))) break;
    word.append(lower, at, i - at);
  }
  return word;
}

// One name when exactly one is left, else nothing.
std::optional<std::string> only_one(const std::vector<std::string>& names) {
  if (names.size() != 1) return std::nullopt;
  return names.front();
}

std::optional<std::string> name_from_title(std::string_view title) {
  auto at = title.rfind(" with ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = title.substr(at + 6);
  if (auto dot = rest.find(" \u00B7 "); dot != std::string_view::npos) rest = rest.substr(0, dot);
  std::string name = text::trim(rest);
  if (name.empty() || has_foreign_letter(name) || name.find(',') != std::string::npos) return std::nullopt;
  return name;
}

}  // namespace

std::vector<MeetingSlot> meetings_overlapping(const Storage& store, int64_t start, int64_t end, std::string_view exclude_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, description, contact, deadline_ts FROM tasks WHERE kind = 'meeting' "
                         "AND status = 'open' AND id != ?3 AND deadline_ts < ?2 AND deadline_ts + ?4 > ?1");
  if (!st) return {};
  st->bind(1, start);
  st->bind(2, end);
  st->bind(3, exclude_id);
  st->bind(4, kSlotMs);
  return collect_rows<MeetingSlot>(*st, [](RowReader& r) -> std::optional<MeetingSlot> {
    return MeetingSlot{r.text(0), r.text(1), r.opt_text(2), r.integer(3)};
  });
}

std::vector<UpcomingMeeting> new_upcoming_meetings(const Storage& store, int64_t since, int64_t now) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(),
                         "SELECT id, description, contact, deadline_ts, created_at, source_app_name FROM tasks "
                         "WHERE kind = 'meeting' AND status = 'open' AND deadline_ts > ?2 AND created_at >= ?1");
  if (!st) return {};
  st->bind(1, since);
  st->bind(2, now);
  return collect_rows<UpcomingMeeting>(*st, [](RowReader& r) -> std::optional<UpcomingMeeting> {
    return UpcomingMeeting{r.text(0), r.text(1), r.opt_text(2), r.integer(3), r.integer(4), r.text(5)};
  });
}

std::optional<std::string> task_origin(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT origin FROM tasks WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW || sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) return std::nullopt;
  return st->text(0);
}

std::optional<SourceEvent> task_source_event(const Storage& store, std::string_view task_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT e.id, e.content, e.page_url, e.app_name FROM tasks t "
                                       "JOIN events e ON e.id = t.source_event_id WHERE t.id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, task_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  SourceEvent e{r.integer(0), r.text(1), r.opt_text(2), r.text(3)};
  if (!r.ok) return std::nullopt;
  return e;
}

std::optional<GmailIds> gmail_ids_for_event(const Storage& store, int64_t event_id) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), "SELECT message_id, thread_id FROM google_gmail_seen WHERE event_id = ?1 "
                                       "ORDER BY ts DESC LIMIT 1");
  if (!st) return std::nullopt;
  st->bind(1, event_id);
  if (st->step() != SQLITE_ROW) return std::nullopt;
  RowReader r{*st};
  GmailIds g{r.text(0), r.text(1)};
  if (!r.ok) return std::nullopt;
  return g;
}

int64_t retire_briefs_for_gone_meetings(const Storage& store, int64_t now) {
  std::vector<std::pair<std::string, std::string>> briefs;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(), "SELECT id, ref_key FROM ready_items WHERE state = 'ready' "
                                             "AND ref_key LIKE 'brief:%'")) {
      briefs = collect_rows<std::pair<std::string, std::string>>(
          *st, [](RowReader& r) -> std::optional<std::pair<std::string, std::string>> {
            return std::make_pair(r.text(0), r.text(1));
          });
    }
  }
  int64_t retired = 0;
  for (const auto& [id, key] : briefs) {
    auto at = key.find("brief:");
    std::string rest = at == std::string::npos ? std::string() : key.substr(at + 6);
    bool stays = false;
    if (rest.starts_with("gcal:")) {
      stays = gcal_event(store, std::string_view(rest).substr(5)).has_value();
    } else {
      auto task = get_task(store, rest);
      stays = task && task->status == "open";
    }
    if (!stays && set_ready_state(store, id, ReadyState::Done, now)) ++retired;
  }
  return retired;
}

std::vector<ReplacedNudge> redo_nudges_before_channels_once(const Storage& store, int64_t now) {
  if (store.get_int_setting("nudges_redone_with_channels", 0) != 0) return {};
  store.set_int_setting("nudges_redone_with_channels", 1);
  auto guard = db_lock::lock(store.db());
  std::vector<ReplacedNudge> out;
  if (auto st = sql::prepare(guard.conn(), "SELECT chat_id, CASE WHEN json_valid(action) THEN "
                                           "json_extract(action, '$.id') END, id FROM ready_items "
                                           "WHERE kind = 'nudge' AND state = 'ready'")) {
    out = collect_rows<ReplacedNudge>(*st, [](RowReader& r) -> std::optional<ReplacedNudge> {
      return ReplacedNudge{r.opt_text(0), r.opt_text(1)};
    });
  }
  run_quiet(guard.conn(),
            "UPDATE ready_items SET state = 'replaced', ref_key = ref_key || ':before-channels', updated_at = ?1 "
            "WHERE kind = 'nudge' AND state = 'ready'",
            [&](sql::Stmt& st) { st.bind(1, now); });
  return out;
}

std::vector<ContactRename> repair_call_contact_scripts(const Storage& store, int64_t now) {
  std::string me;
  if (auto user = store.get_string_setting("user_name")) me = first_word_lower(*user);
  auto other = [&](std::string_view name) { return person_names::is_other_person(me, name); };

  auto guard = db_lock::lock(store.db());
  sqlite3* conn = guard.conn();
  struct CallLoop {
    std::string id;
    std::string contact;
    std::optional<std::string> title;
    int64_t created_at;
  };
  std::vector<CallLoop> loops;
  if (auto st = sql::prepare(conn, "SELECT id, contact, source_window_title, created_at FROM tasks "
                                   "WHERE origin = 'call' AND contact IS NOT NULL AND contact != ''")) {
    loops = collect_rows<CallLoop>(*st, [](RowReader& r) -> std::optional<CallLoop> {
      return CallLoop{r.text(0), r.text(1), r.opt_text(2), r.integer(3)};
    });
  }

  std::vector<ContactRename> out;
  for (const auto& loop : loops) {
    if (!has_foreign_letter(loop.contact)) continue;
    std::optional<std::string> found;
    if (loop.title) found = name_from_title(*loop.title);

    std::string participants;
    int64_t started = 0;
    if (!found) {
      if (auto st = sql::prepare(conn, "SELECT COALESCE(participants, ''), started_at FROM meeting_notes "
                                       "WHERE commitments_scanned_at IS NOT NULL "
                                       "ORDER BY abs(commitments_scanned_at - ?1) LIMIT 1")) {
        st->bind(1, loop.created_at);
        if (st->step() == SQLITE_ROW) {
          RowReader r{*st};
          std::string p = r.text(0);
          int64_t s = r.integer(1);
          if (r.ok) participants = std::move(p), started = s;
        }
      }
      if (!me.empty()) {
        std::vector<std::string> names;
        size_t start = 0;
        while (start <= participants.size()) {
          size_t end = participants.find('\n', start);
          if (end == std::string::npos) end = participants.size();
          std::string line = text::trim(std::string_view(participants).substr(start, end - start));
          if (other(line)) names.push_back(std::move(line));
          start = end + 1;
        }
        if (auto one = only_one(names); one && !has_foreign_letter(*one)) found = one;
      }
    }
    if (!found && started != 0) {
      std::vector<std::string> names;
      if (auto st = sql::prepare(conn, "SELECT contact FROM tasks WHERE kind = 'meeting' AND contact IS NOT NULL "
                                       "AND deadline_ts BETWEEN ?1 AND ?2")) {
        st->bind(1, started - kAroundCallMs);
        st->bind(2, started + kAroundCallMs);
        while (st->step() == SQLITE_ROW) {
          auto c = st->text(0);
          if (!c || has_foreign_letter(*c) || !other(*c) || c->find(',') != std::string::npos) continue;
          if (!names.empty() && names.back() == *c) continue;
          names.push_back(*c);
        }
      }
      found = only_one(names);
      if (!found) {
        names.clear();
        if (auto st = sql::prepare(conn, "SELECT attendees FROM google_calendar_events WHERE all_day = 0 "
                                         "AND start_ms BETWEEN ?1 AND ?2")) {
          st->bind(1, started - kAroundCallMs);
          st->bind(2, started + kAroundCallMs);
          while (st->step() == SQLITE_ROW) {
            auto attendees = st->text(0);
            if (!attendees) continue;
            size_t start = 0;
            while (start <= attendees->size()) {
              size_t end = attendees->find('\n', start);
              if (end == std::string::npos) end = attendees->size();
              std::string_view line = std::string_view(*attendees).substr(start, end - start);
              std::string n = text::trim(line.substr(0, line.find('<')));
              if (person_names::is_other_person_name(me, n)) names.push_back(n);
              start = end + 1;
            }
          }
        }
        found = only_one(names);
      }
    }
    if (!found) {
      vlog::info("initiative", "no other spelling known for {} (loop {})", vlog::content(loop.contact), loop.id);
      continue;
    }
    run_quiet(conn, "UPDATE tasks SET contact = ?1, updated_at = ?2 WHERE id = ?3", [&](sql::Stmt& st) {
      st.bind(1, *found);
      st.bind(2, now);
      st.bind(3, loop.id);
    });
    bool known = std::any_of(out.begin(), out.end(), [&](const ContactRename& r) { return r.old_contact == loop.contact; });
    if (!known) out.push_back({loop.contact, *found});
  }
  return out;
}

Task meeting_task_from_gcal(const google::GcalEvent& e) {
  Task t;
  t.id = "gcal:" + e.id;
  t.description = e.title;
  t.source_app_name = "Google Calendar";
  t.source_window_title = e.title;
  t.source_snippet = text::trim(fmt::format("{}\n{}", e.meet_link.value_or(""), text::first_chars(e.description, 600)));
  t.deadline_ts = e.start_ms;
  t.deadline_label = time_label(e.start_ms);
  t.status = "open";
  t.confidence = "high";
  t.reasoning = "On your Google Calendar.";
  t.created_at = e.start_ms;
  t.kind = "meeting";
  auto names = e.attendee_names();
  if (!names.empty()) t.contact = names.front();
  t.source_site = "Google Calendar";
  t.reminder_count = 0;
  t.also_needs_reply = false;
  return t;
}

}  // namespace storage
