// Loops that calls settle: booked meetings closed by the call the user had,
// loops asking to join a call closed once it was joined, and the meetings
// still ahead from the loops and the calendar.
#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "storage/meetings/inner.h"
#include "storage/meetings/meetings.h"
#include "storage/google/google.h"
#include "storage/storage.h"

namespace storage {

using namespace meetings_detail;

namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kTwoDaysMs = 172'800'000;
constexpr int64_t kJoinedBeforeMs = 300'000;

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

std::string first_word_lower(std::string_view s) {
  auto words = text::split_white(s);
  return words.empty() ? std::string() : text::to_lower(words.front());
}

// "Tue 3 Mar, 2:05 PM" in local time; empty when the time cannot be shown.
std::string call_start_label(int64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm local {};
  if (ms < 0 || !localtime_r(&secs, &local)) return {};
  char buf[64];
  return std::string(buf, strftime(buf, sizeof buf, "%a %-d %b, %-I:%M %p", &local));
}

struct MeetingLoop {
  std::string id;
  std::string text;  // lower-cased description and snippet
  int64_t deadline = 0;
  std::optional<std::string> contact;
};

struct AttendedNote {
  std::optional<std::string> code;
  std::string service;
  int64_t started_at = 0;
  int64_t ended_at = 0;
  std::optional<std::string> roster;
  std::vector<std::string> participants;
};

// A roster as one name per line; rows of older versions hold a JSON array.
std::vector<std::string> attended_roster(const std::optional<std::string>& stored) {
  if (!stored) return {};
  if (text::trim(*stored).starts_with('[')) {
    if (auto parsed = jsonx::parse_strict(*stored); parsed && parsed->is_array()) {
      std::vector<std::string> out;
      for (const auto& item : *parsed)
        if (item.is_string()) out.push_back(item.get<std::string>());
      return out;
    }
  }
  return roster_names(*stored);
}

bool roster_has_word(const std::vector<std::string>& roster, const std::string& word) {
  return std::any_of(roster.begin(), roster.end(), [&](const std::string& name) {
    auto words = text::split_white(text::to_lower(name));
    return std::find(words.begin(), words.end(), word) != words.end();
  });
}

// The call that settles a booked meeting: by its code within 12 hours, else
// the nearest within 45 minutes whose roster holds the contact's first name.
const AttendedNote* settling_call(const MeetingLoop& loop, const std::vector<AttendedNote>& notes) {
  for (const auto& n : notes) {
    if (!n.code || distance(n.started_at, loop.deadline) > 43'200'000) continue;
    std::string code = text::trim(*n.code);
    if (code.size() >= 8 && loop.text.find(text::to_lower(code)) != std::string::npos) return &n;
  }
  std::string first = loop.contact ? first_word_lower(*loop.contact) : std::string();
  const AttendedNote* best = nullptr;
  for (const auto& n : notes) {
    int64_t d = distance(n.started_at, loop.deadline);
    if (d > 2'700'000 || (!first.empty() && !roster_has_word(n.participants, first))) continue;
    if (!best || d < distance(best->started_at, loop.deadline)) best = &n;
  }
  return best;
}

std::vector<AttendedCall> attended_codes(const Storage& store, std::string_view statement) {
  auto guard = db_lock::lock(store.db());
  auto st = sql::prepare(guard.conn(), statement);
  if (!st) return {};
  return rows_of<AttendedCall>(*st, [](Row& r) { return std::optional(AttendedCall{r.text(0), r.integer(1)}); });
}

const AttendedCall* attended_match(const std::vector<AttendedCall>& attended, std::string_view code) {
  auto it = std::find_if(attended.begin(), attended.end(),
                         [&](const AttendedCall& a) { return text::ascii_iequal(a.code, code); });
  return it == attended.end() ? nullptr : &*it;
}

std::vector<std::string> close_booked_meetings(const Storage& store) {
  std::vector<MeetingLoop> loops;
  std::vector<AttendedNote> notes;
  {
    auto guard = db_lock::lock(store.db());
    sqlite3* conn = guard.conn();
    if (auto st = sql::prepare(conn,
                               "SELECT id, lower(description || ' ' || COALESCE(source_snippet, '')), deadline_ts, "
                               "contact FROM tasks WHERE status IN ('open','snoozed') AND kind = 'meeting' "
                               "AND deadline_ts IS NOT NULL"))
      loops = rows_of<MeetingLoop>(*st, [](Row& r) {
        return std::optional(MeetingLoop{r.text(0), r.text(1), r.integer(2), r.opt_text(3)});
      });
    if (auto st = sql::prepare(conn,
                               "SELECT meeting_code, service, started_at, ended_at, participants FROM meeting_notes "
                               "WHERE ended_at IS NOT NULL AND ended_at - started_at >= ?1")) {
      st->bind(1, int64_t{120'000});
      notes = rows_of<AttendedNote>(*st, [](Row& r) {
        return std::optional(AttendedNote{r.opt_text(0), r.text(1), r.integer(2), r.integer(3), r.opt_text(4), {}});
      });
    }
    for (auto& n : notes) {
      n.participants = attended_roster(n.roster);
      if (n.participants.empty())
        n.participants = held::meet_window_titles(conn, n.started_at, n.ended_at).value_or(std::vector<std::string>{});
    }
  }
  std::vector<std::string> closed;
  for (const auto& loop : loops) {
    const AttendedNote* call = settling_call(loop, notes);
    if (!call) continue;
    int64_t minutes = std::max<int64_t>(1, (call->ended_at - call->started_at) / 60'000);
    std::string at = call_start_label(call->started_at);
    std::string evidence = fmt::format("You had this call: {}, {}, {} min.", call->service, at, minutes);
    if (!mark_task_auto_completed(store, loop.id, evidence, "The meeting took place.")) continue;
    vlog::info("meetings", "closed booked meeting {} -- a {} min call at {}", loop.id, minutes, at);
    closed.push_back(loop.id);
  }
  return closed;
}

std::vector<std::string> close_joined_calls(const Storage& store) {
  auto attended = attended_codes(store,
                                 "SELECT meeting_code, MAX(started_at) FROM meeting_notes "
                                 "WHERE meeting_code IS NOT NULL AND meeting_code != '' GROUP BY meeting_code");
  if (attended.empty()) return {};
  struct PlainLoop {
    std::string id, description;
    std::optional<std::string> source_line;
    int64_t created_at;
  };
  std::vector<PlainLoop> loops;
  {
    auto guard = db_lock::lock(store.db());
    if (auto st = sql::prepare(guard.conn(),
                               "SELECT id, description, source_line, created_at FROM tasks "
                               "WHERE status IN ('open','snoozed') AND kind = 'task'"))
      loops = rows_of<PlainLoop>(*st, [](Row& r) {
        return std::optional(PlainLoop{r.text(0), r.text(1), r.opt_text(2), r.integer(3)});
      });
  }
  std::vector<std::string> closed;
  for (const auto& loop : loops) {
    std::string text = loop.source_line ? loop.description + " " + *loop.source_line : loop.description;
    auto code = meeting_code_in_task(text);
    if (!code) continue;
    const AttendedCall* call = attended_match(attended, *code);
    if (!call || call->latest_start < loop.created_at - kJoinedBeforeMs) continue;
    if (!mark_task_auto_completed(store, loop.id, fmt::format("You attended this meeting ({}).", *code),
                                  "You joined the meeting this task was asking you to join."))
      continue;
    vlog::info("meetings", "closed task {} -- attended {} at {}", loop.id, *code, call->latest_start);
    closed.push_back(loop.id);
  }
  return closed;
}

bool has_other_attendee(const google::GcalEvent& e) {
  for (auto line : held::lines_of(e.attendees)) {
    if (line.find("(self)") != std::string_view::npos ||
        line.find("resource.calendar.google.com") != std::string_view::npos)
      continue;
    if (!text::trim(line).empty()) return true;
  }
  return false;
}

bool duplicates(const UpcomingMeetingEntry& listed, const UpcomingMeetingEntry& event) {
  if (listed.code && event.code && text::ascii_iequal(*listed.code, *event.code)) return true;
  const auto& a = listed.task;
  const auto& b = event.task;
  if (!a.contact || a.contact->empty() || !b.contact || !a.deadline_ts || !b.deadline_ts) return false;
  bool same_person = text::ascii_iequal(*a.contact, *b.contact) ||
                     text::to_lower(*b.contact).starts_with(text::to_lower(*a.contact));
  return same_person && distance(*a.deadline_ts, *b.deadline_ts) <= kHourMs;
}

bool mentions_a_call(const Task& t) {
  std::string lower = text::to_lower(t.description);
  return lower.find("meet") != std::string::npos || lower.find("call") != std::string::npos ||
         lower.find("sync") != std::string::npos;
}

}  // namespace

std::optional<UpcomingMeetingEntry> upcoming_entry_for_task(const Task& task, const std::vector<AttendedCall>& attended,
                                                            int64_t now, int64_t horizon) {
  auto code = meeting_code_in_task(task.description + " " + task.source_snippet);
  bool ahead = task.deadline_ts && *task.deadline_ts >= now - kHourMs && *task.deadline_ts <= horizon;
  if (code) {
    const AttendedCall* call = attended_match(attended, *code);
    if (call && call->latest_start >= task.created_at - kJoinedBeforeMs) return std::nullopt;
    if (task.deadline_ts ? !ahead : task.created_at < now - kTwoDaysMs) return std::nullopt;
  } else {
    bool meeting = task.kind == "meeting" || (task.contact && mentions_a_call(task));
    if (!meeting || !ahead) return std::nullopt;
  }
  return UpcomingMeetingEntry{task, code};
}

std::optional<UpcomingMeetingEntry> calendar_meeting_candidate(const google::GcalEvent& event, int64_t now,
                                                              int64_t horizon,
                                                              const std::vector<AttendedCall>& attended) {
  if (event.all_day != 0 || event.start_ms < now - kHourMs || event.start_ms > horizon) return std::nullopt;
  if (event.my_response && *event.my_response == "declined") return std::nullopt;
  if (!event.meet_link && !has_other_attendee(event)) return std::nullopt;
  auto made = unattended_meeting(event, attended);
  if (!made) return std::nullopt;
  return UpcomingMeetingEntry{std::move(made->first), std::move(made->second)};
}

std::vector<std::string> resolve_tasks_from_meetings(const Storage& store) {
  auto closed = close_booked_meetings(store);
  auto joined = close_joined_calls(store);
  closed.insert(closed.end(), joined.begin(), joined.end());
  return closed;
}

std::vector<UpcomingMeetingEntry> upcoming_meeting_tasks(const Storage& store) {
  return upcoming_meeting_tasks(store, list_tasks(store));
}

std::vector<UpcomingMeetingEntry> upcoming_meeting_tasks(const Storage& store, const std::vector<Task>& listed) {
  int64_t now = now_ms();
  int64_t horizon = now + kTwoDaysMs;
  auto attended = attended_codes(store,
                                 "SELECT lower(meeting_code), MAX(started_at) FROM meeting_notes "
                                 "WHERE meeting_code IS NOT NULL AND meeting_code != '' AND ended_at IS NOT NULL "
                                 "GROUP BY lower(meeting_code)");
  std::vector<UpcomingMeetingEntry> loops;
  for (const auto& task : listed) {
    if (task.status != "open") continue;
    if (auto entry = upcoming_entry_for_task(task, attended, now, horizon)) loops.push_back(std::move(*entry));
  }
  std::vector<UpcomingMeetingEntry> calendar;
  for (const auto& event : gcal_events_between(store, now - kHourMs, horizon))
    if (auto entry = calendar_meeting_candidate(event, now, horizon, attended)) calendar.push_back(std::move(*entry));
  return merge_upcoming(std::move(loops), std::move(calendar));
}

std::vector<UpcomingMeetingEntry> merge_upcoming(std::vector<UpcomingMeetingEntry> loops,
                                                 std::vector<UpcomingMeetingEntry> calendar) {
  std::vector<UpcomingMeetingEntry> out = std::move(loops);
  for (auto& entry : calendar)
    if (std::none_of(out.begin(), out.end(), [&](const UpcomingMeetingEntry& e) { return duplicates(e, entry); }))
      out.push_back(std::move(entry));
  std::stable_sort(out.begin(), out.end(), [](const UpcomingMeetingEntry& a, const UpcomingMeetingEntry& b) {
    return a.task.deadline_ts.value_or(INT64_MAX) < b.task.deadline_ts.value_or(INT64_MAX);
  });
  return out;
}

std::set<std::string> dismissed_upcoming_meetings(const Storage& store, int64_t since, int64_t after) {
  auto guard = db_lock::lock(store.db());
  auto ids = held::column_texts(guard.conn(),
                                "SELECT id FROM tasks WHERE status = 'dismissed' AND kind = 'meeting' "
                                "AND deadline_ts > ?1 AND created_at >= ?2",
                                [&](sql::Stmt& st) {
                                  st.bind(1, after);
                                  st.bind(2, since);
                                });
  return {ids.begin(), ids.end()};
}

}  // namespace storage
