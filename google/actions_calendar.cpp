// Calendar proposals: a new event with its guests settled, and moving or
// cancelling events found in the calendar mirror. Times are the user's
// local wall clock; a minute a clock change skips or repeats is refused.
#include <time.h>

#include <fmt/format.h>

#include "core/text.h"
#include "google/actions.h"
#include "google/actions_args.h"
#include "google/actions_cards.h"
#include "storage/notes/notes.h"

namespace actions {
namespace {

using storage::google::GcalEvent;

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kFortnightMs = 1'209'600'000;

constexpr std::string_view kStopWords[] = {"meeting", "the",  "and",  "our",  "all",   "meet", "call",
                                           "with",    "sync", "both", "that", "this", "event", "those"};

std::optional<uint32_t> two_digits(std::string_view s) {
  if (s.size() != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return std::nullopt;
  return static_cast<uint32_t>((s[0] - '0') * 10 + (s[1] - '0'));
}

// The local wall-clock fields of an instant in seconds, or none.
std::optional<struct tm> local_tm(int64_t secs) {
  time_t t = static_cast<time_t>(secs);
  struct tm out {};
  if (!localtime_r(&t, &out)) return std::nullopt;
  return out;
}

// "2026-03-04T14:00:00+01:00"; empty when out of range.
std::string rfc3339_local(int64_t ms) {
  const std::string base = storage::english_label(ms, "%Y-%m-%dT%H:%M:%S");
  const std::string zone = storage::english_label(ms, "%z");
  if (base.empty() || zone.size() != 5) return base;
  return base + zone.substr(0, 3) + ":" + zone.substr(3);
}

std::string span_text(int64_t start_ms, int64_t end_ms) {
  return fmt::format("{} to {}", storage::english_label(start_ms, "%A %-d %B, %-I:%M %p"),
                     storage::english_label(end_ms, "%-I:%M %p"));
}

std::string short_when(int64_t ms) { return storage::english_label(ms, "%a %-d %b %-I:%M %p"); }

// Start plus minutes, none when it would not fit.
std::optional<int64_t> plus_minutes(int64_t start_ms, int64_t minutes) {
  int64_t end = 0;
  if (__builtin_add_overflow(start_ms, minutes * kMinuteMs, &end)) return std::nullopt;
  if (!local_tm(end / 1000)) return std::nullopt;
  return end;
}

int64_t clamp_minutes(int64_t m) { return std::clamp<int64_t>(m, 5, 1440); }

std::string names_text(const GcalEvent& e) { return joined(e.attendee_names(), " "); }

const char* kStartMessage = "create_calendar_event needs start as YYYY-MM-DDTHH:MM in the user's time; got {}.";

}  // namespace

std::optional<int64_t> local_minute(std::string_view s) {
  if (s.size() != 16 || s[10] != 'T' || s[13] != ':') return std::nullopt;
  auto date = timeref::parse_iso_date(s.substr(0, 10));
  auto hour = two_digits(s.substr(11, 2));
  auto minute = two_digits(s.substr(14, 2));
  if (!date || !hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  // The wall clock read as if it were UTC, then each offset in force a day
  // and a half either side tried: exactly one must land on that wall clock.
  const int64_t wall = timeref::day_number_of(*date) * 86'400 + *hour * 3600 + *minute * 60;
  std::optional<int64_t> found;
  for (int64_t probe : {wall - 129'600, wall + 129'600}) {
    auto at = local_tm(probe);
    if (!at) return std::nullopt;
    const int64_t candidate = wall - at->tm_gmtoff;
    if (found && *found == candidate) continue;
    auto back = local_tm(candidate);
    if (!back || back->tm_year + 1900 != date->year || static_cast<uint32_t>(back->tm_mon + 1) != date->month ||
        static_cast<uint32_t>(back->tm_mday) != date->day || static_cast<uint32_t>(back->tm_hour) != *hour ||
        static_cast<uint32_t>(back->tm_min) != *minute)
      continue;
    if (found) return std::nullopt;  // repeated by a clock change
    found = candidate;
  }
  if (!found) return std::nullopt;
  return *found * 1000;
}

std::vector<std::string> event_words(std::string_view event) {
  std::vector<std::string> out;
  for (auto& w : text::alnum_words(text::to_lower(event))) {
    if (text::char_count(w) < 3) continue;
    if (std::find(std::begin(kStopWords), std::end(kStopWords), w) != std::end(kStopWords)) continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<GcalEvent> keep_matching_events(const std::vector<GcalEvent>& candidates,
                                            const std::vector<std::string>& words, int64_t now_ms) {
  std::vector<GcalEvent> out;
  for (const auto& e : candidates) {
    if (e.end_ms <= now_ms) continue;
    if (e.my_response && *e.my_response == "declined") continue;
    if (!words.empty()) {
      const std::string hay = text::to_lower(e.title + " " + names_text(e));
      if (std::none_of(words.begin(), words.end(), [&](const std::string& w) { return hay.find(w) != std::string::npos; }))
        continue;
    }
    out.push_back(e);
  }
  return out;
}

std::vector<GcalEvent> find_events(const storage::Storage& store, std::string_view event,
                                   const std::optional<timeref::Date>& date, int64_t now_ms) {
  int64_t from = now_ms - kHourMs, to = now_ms + kFortnightMs;
  if (date) {
    auto next = timeref::date_of_day_number(timeref::day_number_of(*date) + 1);
    auto a = timeref::local_time_on(*date, 0, 0);
    auto b = next ? timeref::local_time_on(*next, 0, 0) : std::nullopt;
    if (a && b) {
      from = *a;
      to = *b;
    }
  }
  return keep_matching_events(storage::gcal_events_between(store, from, to), event_words(event), now_ms);
}

std::string describe_event(const GcalEvent& e) {
  const auto names = e.attendee_names();
  return fmt::format("{}, {} {}{}", e.title, storage::day_label(e.start_ms), storage::time_label(e.start_ms),
                     names.empty() ? std::string() : " with " + joined(names, ", "));
}

bool any_guests(const std::vector<GcalEvent>& events) {
  return std::any_of(events.begin(), events.end(), [](const GcalEvent& e) { return !e.attendee_names().empty(); });
}

nlohmann::ordered_json event_entry(const GcalEvent& e) {
  nlohmann::ordered_json j;
  j["id"] = e.id;
  j["calendar_id"] = e.calendar_id;
  j["title"] = e.title;
  j["start_ms"] = e.start_ms;
  j["end_ms"] = e.end_ms;
  j["names"] = e.attendee_names();
  return j;
}

std::string propose_calendar_event(const storage::Storage& store, const nlohmann::json& args) {
  if (auto refusal = google_ready("calendar")) return *refusal;
  const std::string title = trimmed_text(args, "title");
  const std::string start_text = trimmed_text(args, "start");
  auto start = local_minute(start_text);
  if (!start) return fmt::format(fmt::runtime(kStartMessage), text::quoted(start_text));
  if (title.empty()) return "create_calendar_event needs a title.";
  const int64_t minutes = clamp_minutes(whole_number(args, "duration_minutes").value_or(30));
  auto end = plus_minutes(*start, minutes);
  // An end past what the clock can show is refused like a bad start.
  if (!end) return fmt::format(fmt::runtime(kStartMessage), text::quoted(start_text));

  std::vector<std::string> addresses, names, notes, unsettled;
  if (const auto* list = arg(args, "attendees"); list && list->is_array())
    for (const auto& a : *list) {
      if (!a.is_string()) continue;
      const std::string written = a.get<std::string>();
      auto r = resolve_recipient(store, written);
      if (!r) {
        unsettled.push_back(written);
        continue;
      }
      addresses.push_back(r->address);
      names.push_back(r->name);
      if (r->note) notes.push_back(*r->note);
    }
  if (!unsettled.empty()) {
    std::vector<std::string> texts;
    for (const auto& u : unsettled) texts.push_back(who_is_meant(store, u));
    return joined(texts, "\n\n");
  }
  const auto* video_arg = arg(args, "video_call");
  const bool video = video_arg && video_arg->is_boolean() ? video_arg->get<bool>() : !addresses.empty();
  const std::string description = trimmed_text(args, "description");

  std::string preview = fmt::format("{}\n{}", title, span_text(*start, *end));
  if (!addresses.empty()) preview += "\nInvites go to: " + joined(addresses, ", ");
  for (const auto& n : notes) preview += "\n" + n;
  if (video) preview += "\nWith a Google Meet link";
  if (!description.empty()) preview += "\n\n" + description;

  nlohmann::ordered_json payload;
  payload["title"] = title;
  payload["start"] = rfc3339_local(*start);
  payload["end"] = rfc3339_local(*end);
  payload["attendees"] = addresses;
  payload["names"] = names;
  payload["video"] = video;
  payload["description"] = description;
  auto card = propose("event", fmt::format("Google Calendar · {}, {}", title, short_when(*start)), preview,
                      std::move(payload));
  return proposed_reply(card);
}

std::string propose_calendar_change(const storage::Storage& store, const nlohmann::json& args, int64_t now_ms) {
  if (auto refusal = google_ready("calendar")) return *refusal;
  const std::string action = trimmed_text(args, "action");
  const std::string event = trimmed_text(args, "event");
  if (action != "move" && action != "cancel") return "change_calendar_event needs action \"move\" or \"cancel\".";
  const std::string date_text = trimmed_text(args, "date");
  const auto date = timeref::parse_iso_date(date_text);
  const auto matches = find_events(store, event, date, now_ms);
  if (matches.empty())
    return fmt::format(
        "No upcoming event on the calendar fits {}{}. Check with the calendar tool, or ask the user which one.",
        text::quoted(event), date ? " on " + date_text : std::string());

  std::vector<GcalEvent> chosen;
  const auto pick = whole_number(args, "pick");
  const auto* every = arg(args, "every_match");
  if (pick && *pick >= 0) {
    if (*pick < 1 || static_cast<uint64_t>(*pick) > matches.size())
      return fmt::format("pick must be between 1 and {}.", matches.size());
    chosen.push_back(matches[static_cast<size_t>(*pick - 1)]);
  } else if (matches.size() == 1 || (every && every->is_boolean() && every->get<bool>())) {
    chosen = matches;
  } else {
    std::vector<std::string> lines;
    for (size_t i = 0; i < matches.size(); ++i) lines.push_back(fmt::format("{}. {}", i + 1, describe_event(matches[i])));
    return fmt::format(
        "Several events fit {}:\n{}\nAsk the user which one (or whether all of them), then call again with pick, or "
        "every_match: true.",
        text::quoted(event), joined(lines, "\n"));
  }

  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& e : chosen) entries.push_back(event_entry(e));

  if (action == "move") {
    if (chosen.size() > 1) return "Move one event at a time: say which with pick.";
    const char* bad_start = "To move it, change_calendar_event needs new_start as YYYY-MM-DDTHH:MM in the user's time.";
    auto start = local_minute(trimmed_text(args, "new_start"));
    if (!start) return bad_start;
    const GcalEvent& e = chosen.front();
    int64_t minutes = (e.end_ms - e.start_ms) / kMinuteMs;
    if (auto given = whole_number(args, "duration_minutes")) minutes = *given;
    auto end = plus_minutes(*start, clamp_minutes(minutes));
    if (!end) return bad_start;
    const std::string preview =
        fmt::format("Move {}\nTo {}{}", describe_event(e), span_text(*start, *end),
                    e.attendee_names().empty() ? "" : "\nGuests are emailed the new time.");
    nlohmann::ordered_json payload;
    payload["events"] = entries;
    payload["start"] = rfc3339_local(*start);
    payload["end"] = rfc3339_local(*end);
    auto card = propose("event_move", fmt::format("Google Calendar · Move {} to {}", e.title, short_when(*start)),
                        preview, std::move(payload));
    return proposed_reply(card);
  }

  std::vector<std::string> descriptions;
  for (const auto& e : chosen) descriptions.push_back(describe_event(e));
  const std::string title = chosen.size() == 1 ? fmt::format("Google Calendar · Cancel {}", descriptions.front())
                                               : fmt::format("Google Calendar · Cancel {} events", chosen.size());
  const std::string preview = fmt::format("Cancel:\n{}{}", joined(descriptions, "\n"),
                                          any_guests(chosen) ? "\nGuests are emailed that it is cancelled." : "");
  nlohmann::ordered_json payload;
  payload["events"] = entries;
  auto card = propose("event_cancel", title, preview, std::move(payload));
  return proposed_reply(card);
}

}  // namespace actions
