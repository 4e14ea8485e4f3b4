#pragma once
// Calendar and meeting-code services of neighbouring stores that the loop
// store calls, until those stores arrive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storage {

namespace google {

// placeholder: one stored Google Calendar event, as the calendar store
// keeps it.
struct GcalEvent {
  std::string id;
  std::string calendar_id;
  std::string title;
  std::string description;
  std::string location;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  int64_t all_day = 0;
  std::string attendees;  // one attendee per line
  std::string organizer;
  std::optional<std::string> meet_link;
  std::optional<std::string> html_link;
  std::optional<std::string> my_response;

  // placeholder: display names of the attendees, in the order of the text.
  std::vector<std::string> attendee_names() const;
};

}  // namespace google

class Storage;
// placeholder: one stored calendar event by id; none until the calendar
// store arrives.
std::optional<google::GcalEvent> gcal_event(const Storage& store, std::string_view id);

}  // namespace storage
