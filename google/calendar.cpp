// The Calendar step: mirror the selected calendars' events for a window
// around today, prune what disappeared, and close noted meetings that the
// calendar no longer holds.
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/db_lock.h"
#include "core/json.h"
#include "core/scrub.h"
#include "core/text.h"
#include "core/timeref.h"
#include "google/gmail.h"
#include "google/google_api.h"
#include "google/google_sync.h"
#include "google/sync_helpers.h"
#include "core/oauth.h"
#include "models/endpoints.h"
#include "models/openai.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/meetings/meetings.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace google_sync {
namespace {

constexpr int64_t kDay = 86'400'000;

std::string str_or(const nlohmann::json& j, const char* key, std::string fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

constexpr std::string_view kNotedInstruction =
    "You check meetings Quillet noted from the user's screen (the Google Calendar page or an invitation email) against "
    "what the user's Google Calendar holds now. For each NOTED meeting, decide whether one of the CALENDAR events near "
    "its time is the same meeting (titles and names can differ: a nickname, a surname, a reworded title, a moved half "
    "hour). If none is, the meeting was cancelled or deleted. Answer JSON only: {\"still_on\": [ids of NOTED meetings "
    "that are on the calendar]}.";

void check_noted_meetings(const storage::Storage& db, int64_t now, int64_t window_end) {
  // Each invitation loop with the calendar's events near it, unless one of
  // them is the loop's meeting.
  auto check = [&](const storage::Task& t) -> std::optional<std::vector<storage::google::GcalEvent>> {
    auto near = storage::gcal_events_between(db, *t.deadline_ts - 3'600'000, *t.deadline_ts + 3'600'000);
    auto code = storage::meeting_code_in_task(t.description + " " + t.source_snippet);
    bool on = false;
    for (const auto& e : near) {
      if (code && e.meet_link) {
        auto ec = storage::meeting_code_in_task(*e.meet_link);
        if (ec && text::to_lower(*ec) == text::to_lower(*code)) on = true;
      }
      if (t.contact) {
        auto words = text::split_white(*t.contact);
        if (!words.empty()) {
          std::string first = text::to_lower(words[0]);
          if (text::char_count(first) >= 2 &&
              text::to_lower(e.title + " " + e.attendees).find(first) != std::string::npos)
            on = true;
        }
      }
      if (text::to_lower(e.title) == text::to_lower(t.description)) on = true;
    }
    if (on) return std::nullopt;
    return near;
  };
  std::vector<std::string> gone;
  std::vector<std::pair<storage::Task, std::vector<storage::google::GcalEvent>>> judged;
  for (auto& [t, near] : google_sync::invitation_loops(storage::list_tasks(db), now, now, window_end, check)) {
    if (near.empty()) gone.push_back(t.id);
    else judged.emplace_back(std::move(t), std::move(near));
  }
  if (!judged.empty()) {
    std::string blocks;
    for (const auto& [t, events] : judged) {
      std::string lines;
      for (const auto& e : events) {
        if (!lines.empty()) lines += "\n";
        std::string a = e.attendees;
        for (size_t p; (p = a.find('\n')) != std::string::npos;) a.replace(p, 1, ", ");
        lines += fmt::format("  - \"{}\" {} to {}; {}", e.title, storage::time_label(e.start_ms),
                             storage::time_label(e.end_ms), a);
      }
      if (!blocks.empty()) blocks += "\n\n";
      blocks += fmt::format("NOTED {}: \"{}\" at {}{}\nCALENDAR near it:\n{}", t.id, t.description,
                            storage::time_label(*t.deadline_ts), t.contact ? ", with " + *t.contact : std::string(),
                            lines);
    }
    auto reply = openai::generate_json(kNotedInstruction, scrub::scrub_outgoing(blocks), "meeting_on_calendar");
    std::optional<nlohmann::json> parsed;
    if (reply && !reply->empty()) parsed = jsonx::parse_lenient(*reply);
    if (!parsed) {
      db_lock::note(
          "[google] calendar: could not judge which noted meetings are still on the calendar; closed none of those");
    } else {
      std::set<std::string> still_on;
      if (parsed->is_object())
        if (auto s = parsed->find("still_on"); s != parsed->end() && s->is_array())
          for (const auto& id : *s)
            if (id.is_string()) still_on.insert(id.get<std::string>());
      for (const auto& [t, events] : judged)
        if (!still_on.count(t.id)) gone.push_back(t.id);
    }
  }
  if (gone.empty() || !pass_still_current()) return;
  auto closed = storage::close_cancelled_meetings(db, gone);
  if (!closed.empty())
    db_lock::note(fmt::format("[google] calendar: {} meeting(s) no longer on Google Calendar, closed", closed.size()));
}

}  // namespace

std::string utc_stamp(int64_t ms) {
  time_t secs = static_cast<time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  if (!gmtime_r(&secs, &tm)) return "";
  char buf[40];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "";
  return buf;
}

std::optional<std::pair<int64_t, bool>> event_time(const nlohmann::json& when) {
  if (!when.is_object()) return std::nullopt;
  if (auto dt = when.find("dateTime"); dt != when.end() && dt->is_string()) {
    auto ms = parse_rfc3339(dt->get<std::string>());
    if (!ms) return std::nullopt;
    return std::make_pair(*ms, false);
  }
  if (auto d = when.find("date"); d != when.end() && d->is_string()) {
    auto date = timeref::parse_iso_date(d->get<std::string>());
    if (!date) return std::nullopt;
    auto ms = timeref::local_time_on(*date, 0, 0);
    if (!ms) return std::nullopt;
    return std::make_pair(*ms, true);
  }
  return std::nullopt;
}

std::string attendee_line(const nlohmann::json& a) {
  std::string email = str_or(a, "email");
  std::string name = str_or(a, "displayName");
  if (name.empty()) name = email.substr(0, email.find('@'));
  bool self = a.contains("self") && a["self"].is_boolean() && a["self"].get<bool>();
  return fmt::format("{} <{}> ({}){}", name, email, str_or(a, "responseStatus"), self ? " (self)" : "");
}

std::optional<storage::google::GcalEvent> parse_event(std::string_view calendar_id, const nlohmann::json& ev) {
  if (!ev.is_object() || str_or(ev, "status") == "cancelled") return std::nullopt;
  auto start_it = ev.find("start");
  if (start_it == ev.end()) return std::nullopt;
  auto start = event_time(*start_it);
  if (!start) return std::nullopt;
  auto end_it = ev.find("end");
  if (end_it == ev.end()) return std::nullopt;
  auto end = event_time(*end_it);
  storage::google::GcalEvent e;
  e.id = fmt::format("{}|{}", calendar_id, str_or(ev, "id"));
  e.calendar_id = std::string(calendar_id);
  e.title = str_or(ev, "summary");
  if (text::trim(e.title).empty()) e.title = "(No title)";
  std::string raw_description = str_or(ev, "description");
  e.description = html_to_text(raw_description);
  e.location = str_or(ev, "location");
  e.start_ms = start->first;
  e.end_ms = end ? end->first : start->first + 1'800'000;
  e.all_day = start->second;
  std::string lines;
  bool first = true;
  if (auto att = ev.find("attendees"); att != ev.end() && att->is_array()) {
    for (const auto& a : *att) {
      if (!a.is_object()) continue;
      if (!first) lines += "\n";
      first = false;
      lines += attendee_line(a);
      if (a.contains("self") && a["self"].is_boolean() && a["self"].get<bool>() && a.contains("responseStatus") &&
          a["responseStatus"].is_string())
        e.my_response = a["responseStatus"].get<std::string>();
    }
  }
  e.attendees = lines;
  const auto dn = nlohmann::json::json_pointer("/organizer/displayName");
  const auto em = nlohmann::json::json_pointer("/organizer/email");
  const nlohmann::json* org = ev.contains(dn) ? &ev[dn] : ev.contains(em) ? &ev[em] : nullptr;
  e.organizer = org && org->is_string() ? org->get<std::string>() : "";
  if (auto h = ev.find("hangoutLink"); h != ev.end() && h->is_string()) {
    e.meet_link = h->get<std::string>();
  } else {
    const auto eps = nlohmann::json::json_pointer("/conferenceData/entryPoints");
    bool from_entry = false;
    if (ev.contains(eps) && ev[eps].is_array()) {
      for (const auto& ep : ev[eps]) {
        if (ep.is_object() && str_or(ep, "entryPointType") == "video") {
          from_entry = true;
          if (ep.contains("uri") && ep["uri"].is_string()) e.meet_link = ep["uri"].get<std::string>();
          break;
        }
      }
    }
    if (!from_entry || !e.meet_link) {
      for (const auto& word : text::split_white(e.location + " " + raw_description)) {
        if (word.find("zoom.us/j/") != std::string::npos || word.find("meet.google.com/") != std::string::npos ||
            word.find("teams.microsoft.com/l/meetup") != std::string::npos) {
          e.meet_link = std::string(trim_link(word));
          break;
        }
      }
    }
  }
  if (auto l = ev.find("htmlLink"); l != ev.end() && l->is_string()) e.html_link = l->get<std::string>();
  return e;
}

Result<std::string> sync_calendar(const storage::Storage& db) {
  const int64_t now = vclock::get().now_ms();
  const bool backfilled = !db.get_string_setting("google_calendar_backfilled").value_or("").empty();
  const int64_t from = now - (backfilled ? 14 : 180) * kDay;
  const int64_t to = now + 120 * kDay;
  const std::string api = endpoints::get().google_api;
  auto list = get_json(db, api + "/calendar/v3/users/me/calendarList?minAccessRole=reader&maxResults=100");
  if (!list) return fail("{}", list.error());
  std::vector<std::string> calendars;
  if (auto items = list->find("items"); items != list->end() && items->is_array())
    for (const auto& it : google_sync::synced_calendars({items->begin(), items->end()}))
      if (auto id = it.find("id"); id != it.end() && id->is_string()) calendars.push_back(id->get<std::string>());
  int64_t stored = 0, coming = 0;
  for (const auto& cid : calendars) {
    std::vector<std::string> seen;
    std::optional<std::string> token;
    for (int page = 0; page < 20; ++page) {
      std::string url = fmt::format(
          "{}/calendar/v3/calendars/{}/events?singleEvents=true&orderBy=startTime&maxResults=250&timeMin={}&timeMax={}",
          api, url_encode(cid), url_encode(utc_stamp(from)), url_encode(utc_stamp(to)));
      if (token) url += "&pageToken=" + url_encode(*token);
      auto reply = get_json(db, url);
      if (!reply) return fail("{}", reply.error());
      if (auto items = reply->find("items"); items != reply->end() && items->is_array()) {
        for (const auto& ev : *items) {
          auto e = parse_event(cid, ev);
          if (!e) continue;
          if (!pass_still_current()) return fail("Google was disconnected during the sync.");
          if (e->start_ms > now) ++coming;
          seen.push_back(e->id);
          storage::upsert_gcal_event(db, *e);
          ++stored;
        }
      }
      auto t = reply->find("nextPageToken");
      if (t == reply->end() || !t->is_string()) break;
      token = t->get<std::string>();
    }
    if (!pass_still_current()) return fail("Google was disconnected during the sync.");
    storage::prune_gcal_window(db, cid, from, to, seen);
  }
  if (!calendars.empty()) check_noted_meetings(db, now, to);
  if (!backfilled && pass_still_current()) db.set_string_setting("google_calendar_backfilled", "1");
  return fmt::format("{} events from {} calendar(s), {} coming up", stored, calendars.size(), coming);
}

std::string_view trim_link(std::string_view word) {
  return text::trim_ends(word, [](int32_t c) { return text::ascii_one_of(c, "\"()<>"); });
}

}  // namespace google_sync
