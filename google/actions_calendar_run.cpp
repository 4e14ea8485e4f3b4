// Carrying out the calendar cards: creating, moving and cancelling events,
// keeping the local mirror and the meeting loops in step after each change.
#include <fmt/format.h>

#include "core/clock.h"
#include "core/url_encode.h"
#include "google/actions_run.h"
#include "google/google_api.h"
#include "google/google_sync.h"
#include "models/endpoints.h"
#include "relay/mail.h"
#include "relay/mail_classify.h"
#include "storage/google/google.h"

namespace actions {
namespace {

using ojson = nlohmann::ordered_json;

std::string events_url(std::string_view calendar_id, std::string_view event_id) {
  return fmt::format("{}/calendar/v3/calendars/{}/events/{}?sendUpdates=all", endpoints::get().google_api,
                     line::url_encode(calendar_id), line::url_encode(event_id));
}

std::optional<std::string> html_link(const nlohmann::json& reply) {
  if (reply.is_object() && reply.contains("htmlLink") && reply["htmlLink"].is_string())
    return reply["htmlLink"].get<std::string>();
  return std::nullopt;
}

void mirror_event(const storage::Storage& store, std::string_view calendar_id, const nlohmann::json& reply) {
  if (auto event = google_sync::parse_event(calendar_id, reply)) storage::upsert_gcal_event(store, *event);
}

std::optional<std::string> joined_names(const ojson& holder) {
  auto it = holder.find("names");
  if (it == holder.end() || !it->is_array()) return std::nullopt;
  std::string who;
  for (const auto& n : *it)
    if (n.is_string()) who += (who.empty() ? "" : " and ") + n.get<std::string>();
  if (who.empty()) return std::nullopt;
  return who;
}

std::string title_or_meeting(const ojson& holder) {
  auto it = holder.find("title");
  return it != holder.end() && it->is_string() ? it->get<std::string>() : std::string("Meeting");
}

// An entry that names its event on Google.
bool addressable(const ojson& entry) {
  return entry.is_object() && entry.contains("id") && entry["id"].is_string() && entry.contains("calendar_id") &&
         entry["calendar_id"].is_string();
}

// The event's id on Google: the entry carries the mirror's "{calendar}|{id}".
std::string google_event_id(const ojson& entry) {
  const std::string id = entry["id"].get<std::string>();
  const std::string prefix = entry["calendar_id"].get<std::string>() + "|";
  return id.starts_with(prefix) ? id.substr(prefix.size()) : id;
}

}  // namespace

nlohmann::json attendee_entries(const ojson& payload) {
  auto out = nlohmann::json::array();
  auto it = payload.find("attendees");
  if (it == payload.end() || !it->is_array()) return out;
  for (const auto& a : *it) out.push_back({{"email", a}});
  return out;
}

void note_new_meeting(const storage::Storage& store, const ojson& payload) {
  auto who = joined_names(payload);
  auto start = mail::parse_rfc3339(str_field(payload, "start"));
  if (!who || !start) return;
  const std::string title = title_or_meeting(payload);
  mail::Booking booking{title, who, start->epoch_ms, false, false};
  (void)mail::apply_calendar_booking(store, "Google Calendar", std::nullopt,
                                     fmt::format("{}\nScheduled by Quillet", title), booking, vclock::get().now_ms());
}

void note_calendar_change(const storage::Storage& store, const ojson& entry, bool moved, int64_t new_start_ms) {
  const std::string title = title_or_meeting(entry);
  int64_t start = new_start_ms;
  if (!moved) {
    auto it = entry.find("start_ms");
    start = it != entry.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
  }
  mail::Booking booking{title, joined_names(entry), start, !moved, moved};
  (void)mail::apply_calendar_booking(store, "Google Calendar", std::nullopt,
                                     fmt::format("{}\nChanged by Quillet", title), booking, vclock::get().now_ms());
}

Result<RunResult> create_event(const storage::Storage& store, const ojson& payload, std::string_view card_id) {
  nlohmann::json body = {
      {"summary", str_field(payload, "title")},
      {"description", str_field(payload, "description")},
      {"start", {{"dateTime", str_field(payload, "start")}}},
      {"end", {{"dateTime", str_field(payload, "end")}}},
      {"attendees", attendee_entries(payload)},
  };
  if (auto v = payload.find("video"); v != payload.end() && v->is_boolean() && v->get<bool>())
    body["conferenceData"] = {
        {"createRequest", {{"requestId", card_id}, {"conferenceSolutionKey", {{"type", "hangoutsMeet"}}}}}};
  // Google makes a new event for every insert it receives: tried once.
  auto reply = google_sync::create_once(
      store, endpoints::get().google_api + "/calendar/v3/calendars/primary/events?sendUpdates=all&conferenceDataVersion=1",
      body);
  if (!reply) return fail("{}", reply.error());
  mirror_event(store, "primary", *reply);
  note_new_meeting(store, payload);
  return RunResult{"Added to your Google Calendar.", html_link(*reply)};
}

Result<RunResult> move_event(const storage::Storage& store, const ojson& payload) {
  auto events = payload.find("events");
  if (events == payload.end() || !events->is_array() || events->empty() || !addressable(events->front()))
    return fail("Nothing to move.");
  const auto& entry = events->front();
  const std::string calendar_id = entry["calendar_id"].get<std::string>();
  nlohmann::json body = {{"start", {{"dateTime", str_field(payload, "start")}}},
                         {"end", {{"dateTime", str_field(payload, "end")}}}};
  auto reply = google_sync::request_with_retry(store, "PATCH",
                                               events_url(calendar_id, google_event_id(entry)), body);
  if (!reply) return fail("{}", reply.error());
  mirror_event(store, calendar_id, *reply);
  if (auto start = mail::parse_rfc3339(str_field(payload, "start")))
    note_calendar_change(store, entry, true, start->epoch_ms);
  return RunResult{"Moved on your Google Calendar.", html_link(*reply)};
}

Result<RunResult> cancel_events(const storage::Storage& store, const ojson& payload) {
  auto events = payload.find("events");
  const ojson none = ojson::array();
  const ojson& list = events != payload.end() && events->is_array() ? *events : none;
  for (const auto& entry : list) {
    if (!addressable(entry)) continue;
    const std::string id = entry["id"].get<std::string>();
    // Already gone on Google counts as cancelled.
    auto deleted =
        google_sync::delete_with_retry(store, events_url(entry["calendar_id"].get<std::string>(), google_event_id(entry)));
    if (!deleted) return fail("{}", deleted.error());
    storage::delete_gcal_event(store, id);
    note_calendar_change(store, entry, false, 0);
  }
  if (list.size() == 1) return RunResult{"Cancelled on your Google Calendar.", std::nullopt};
  return RunResult{fmt::format("{} events cancelled on your Google Calendar.", list.size()), std::nullopt};
}

}  // namespace actions
