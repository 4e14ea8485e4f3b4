// The home feed: chips and today's calendar from the stored calendar,
// Drive files, loops and the Google login. Nothing here calls a model or
// the network, and nothing is kept between calls.
#include "commands/home.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "commands/registry.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/text.h"
#include "core/timeref.h"
#include "google/google_auth.h"
#include "jobs/shared_rules.h"
#include "loops/tasks.h"
#include "storage/google/google.h"
#include "storage/loops/loops.h"
#include "storage/notes/notes.h"
#include "storage/storage.h"

namespace home {

using nlohmann::ordered_json;

namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kDay = 86'400'000;
// A meeting that began up to ten minutes ago is still the next one.
constexpr int64_t kMeetingGrace = 10 * kMinute;
constexpr int64_t kMeetingAhead = 7 * kDay;
constexpr int64_t kDriveSince = 14 * kDay;
constexpr size_t kMaxChips = 4;

bool declined(const storage::google::GcalEvent& e) { return e.my_response && *e.my_response == "declined"; }

// The first piece between white space; the whole text when it has none.
std::string first_word(std::string_view s) {
  auto words = text::split_white(s);
  return words.empty() ? std::string(s) : words.front();
}

bool has_text(const std::optional<std::string>& s) { return s && !text::trim(*s).empty(); }

std::string where_of(const storage::Task& t) {
  return has_text(t.source_site) ? *t.source_site : t.source_app_name;
}

// Local midnight of the date, or `fallback` when that time does not exist.
int64_t midnight(const std::optional<timeref::Date>& date, int64_t fallback) {
  if (!date) return fallback;
  return timeref::local_time_on(*date, 0, 0).value_or(fallback);
}

std::optional<timeref::Date> next_date(const std::optional<timeref::Date>& date) {
  if (!date) return std::nullopt;
  return timeref::date_of_day_number(timeref::day_number_of(*date) + 1);
}

// "14:05" today, "tomorrow 14:05", else "Friday 14:05".
std::string meeting_when(int64_t start_ms, const std::optional<timeref::Date>& today) {
  const std::string time = storage::time_label(start_ms);
  auto day = tasks::local_date_of(start_ms);
  if (day && today && *day == *today) return time;
  if (day && *day == next_date(today)) return "tomorrow " + time;
  return fmt::format("{} {}", storage::local_label(start_ms, "%A"), time);
}

Suggestion meeting_chip(const storage::google::GcalEvent& e, const std::optional<timeref::Date>& today) {
  auto names = e.attendee_names();
  const std::string name = names.empty() ? std::string() : first_word(names.front());
  Suggestion s;
  s.ask = name.empty() ? fmt::format("Prep me for {}", e.title)
                       : fmt::format("Prep me for {} with {}", meeting_when(e.start_ms, today), name);
  const bool calendly = text::to_lower(e.description + " " + e.organizer).find("calendly") != std::string::npos;
  s.why = std::string("Google Calendar") + (calendly ? " · booked through Calendly" : "");
  s.source = "calendar";
  return s;
}

std::optional<storage::google::GcalEvent> next_meeting(const std::vector<storage::google::GcalEvent>& events,
                                                       int64_t now_ms) {
  const storage::google::GcalEvent* best = nullptr;
  for (const auto& e : events) {
    if (e.all_day || e.start_ms < now_ms - kMeetingGrace || declined(e) || e.attendee_names().empty()) continue;
    if (!best || e.start_ms < best->start_ms) best = &e;
  }
  if (!best) return std::nullopt;
  return *best;
}

// The reply owed most recently; the later one in the list among equals.
const storage::Task* reply_loop(const std::vector<const storage::Task*>& open) {
  const storage::Task* best = nullptr;
  for (const auto* t : open)
    if ((t->kind == "reply" || t->also_needs_reply) && (!best || t->created_at >= best->created_at)) best = t;
  return best;
}

// The most urgent promise to a person: passed deadlines first, then later
// ones, earliest first, then those without; the first in the list among
// equals.
const storage::Task* promise_loop(const std::vector<const storage::Task*>& open, int64_t now_ms) {
  auto rank = [now_ms](const storage::Task& t) {
    if (!t.deadline_ts) return std::pair<int, int64_t>{2, 0};
    return std::pair<int, int64_t>{*t.deadline_ts <= now_ms ? 0 : 1, *t.deadline_ts};
  };
  const storage::Task* best = nullptr;
  for (const auto* t : open) {
    if (t->kind == "reply" || !has_text(t->contact) || t->id.starts_with("gcal:")) continue;
    if (!best || rank(*t) < rank(*best)) best = t;
  }
  return best;
}

bool has_source(const std::vector<Suggestion>& chips, std::string_view source) {
  return std::any_of(chips.begin(), chips.end(), [&](const Suggestion& s) { return s.source == source; });
}

bool has_app(const std::vector<std::string>& apps, std::string_view app) {
  return std::find(apps.begin(), apps.end(), app) != apps.end();
}

}  // namespace

ordered_json to_json(const Suggestion& s) {
  ordered_json j;
  j["ask"] = s.ask;
  j["why"] = s.why;
  j["source"] = s.source;
  return j;
}

ordered_json to_json(const TodayEvent& e) {
  ordered_json j;
  j["id"] = e.id;
  j["title"] = e.title;
  j["start_ms"] = e.start_ms;
  j["end_ms"] = e.end_ms;
  j["all_day"] = e.all_day;
  j["with"] = e.with;
  j["link"] = e.link ? ordered_json(*e.link) : ordered_json(nullptr);
  return j;
}

ordered_json to_json(const Feed& f) {
  ordered_json j;
  j["suggestions"] = ordered_json::array();
  for (const auto& s : f.suggestions) j["suggestions"].push_back(to_json(s));
  j["calendar_today"] = ordered_json::array();
  for (const auto& e : f.calendar_today) j["calendar_today"].push_back(to_json(e));
  return j;
}

std::string ago(int64_t then_ms, int64_t now_ms) {
  const int64_t d = now_ms - then_ms;
  if (d < 2 * kMinute) return "just now";
  if (d < kHour) return fmt::format("{} minutes ago", d / kMinute);
  if (d < 2 * kHour) return "an hour ago";
  if (d < kDay) return fmt::format("{} hours ago", d / kHour);
  if (d < 2 * kDay) return "yesterday";
  return fmt::format("{} days ago", d / kDay);
}

std::vector<std::string> google_apps(const std::optional<google_auth::Tokens>& login) {
  std::vector<std::string> apps;
  if (!login || login->refresh_token.empty()) return apps;
  for (const char* app : {"calendar", "gmail"})
    if (google_sync::app_enabled(*login, app)) apps.emplace_back(app);
  return apps;
}

Feed build_feed(const storage::Storage& store, int64_t now_ms, const std::vector<std::string>& apps) {
  const auto today = tasks::local_date_of(now_ms);
  const int64_t today_start = midnight(today, now_ms);
  const int64_t tomorrow_start = midnight(next_date(today), now_ms + kDay);

  auto meeting = next_meeting(storage::gcal_events_between(store, now_ms - kMeetingGrace, now_ms + kMeetingAhead), now_ms);
  auto drive = storage::gdrive_recent(store, now_ms - kDriveSince, 1);
  const auto loops = storage::list_tasks(store);
  std::vector<const storage::Task*> open;
  for (const auto& t : loops)
    if (t.status == "open") open.push_back(&t);

  Feed feed;
  for (auto& e : storage::gcal_events_between(store, today_start, tomorrow_start)) {
    if (declined(e)) continue;
    feed.calendar_today.push_back({e.id, e.title, e.start_ms, e.end_ms, e.all_day, e.attendee_names(), e.meet_link});
  }

  auto& chips = feed.suggestions;
  if (meeting) chips.push_back(meeting_chip(*meeting, today));
  if (const auto* t = reply_loop(open)) {
    const std::string where = where_of(*t);
    chips.push_back({has_text(t->contact) ? "Help me reply to " + first_word(*t->contact) : "Who is waiting on my reply?",
                     where + " · " + ago(t->created_at, now_ms), source_of(where)});
  }
  if (!drive.empty())
    chips.push_back({"Summarise \u201c" + drive.front().name + "\u201d",
                     "Google Drive · edited " + ago(drive.front().modified_ms, now_ms), "drive"});
  if (const auto* t = promise_loop(open, now_ms)) {
    const std::string where = where_of(*t);
    const bool overdue = t->deadline_ts && *t->deadline_ts <= now_ms;
    chips.push_back({"What did I promise " + first_word(*t->contact) + "?",
                     where + " · " + (overdue ? std::string("overdue") : ago(t->created_at, now_ms)), source_of(where)});
  }
  if (has_app(apps, "gmail") && !has_source(chips, "gmail"))
    chips.push_back({"What needs my attention in my mail?", "Gmail", "gmail"});
  if (has_app(apps, "calendar") && !has_source(chips, "calendar"))
    chips.push_back({"What's on my calendar this week?", "Google Calendar", "calendar"});
  const size_t built = chips.size();
  if (built < kMaxChips)
    chips.push_back({"What should I focus on today?", "Everything Quillet knows about your day", "memory"});
  if (built < 3) chips.push_back({"What did I work on yesterday?", "Day", "memory"});

  // A chip that repeats the one before it adds nothing.
  dedup_adjacent(chips, [](const Suggestion& s) -> const std::string& { return s.ask; });
  if (chips.size() > kMaxChips) chips.resize(kMaxChips);
  return feed;
}

Feed build_feed(const storage::Storage& store) {
  return build_feed(store, vclock::get().now_ms(), google_apps(google_auth::load()));
}

void register_commands(commands::Registry& r) {
  // Runs on the blocking pool: the keyring read and the store reads may
  // wait, and the worker pool serves the pages meanwhile. Whatever goes
  // wrong, the page gets a feed it can draw.
  r.add(
      "home_feed", commands::Exec::blocking,
      [](shell::App* app) {
        try {
          if (auto store = app->registry().try_state<storage::Storage>()) return to_json(build_feed(*store));
          vlog::info("home", "no store to build the feed from");
        } catch (const std::exception& e) {
          vlog::info("home", "the feed could not be built: {}", e.what());
        } catch (...) {
          vlog::info("home", "the feed could not be built");
        }
        return to_json(Feed{});
      },
      commands::app_param());
}

}  // namespace home
