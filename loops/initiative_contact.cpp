// A person's e-mail address from the places it may have been seen, and the
// sender of a captured mail.
#include "core/text.h"
#include "loops/initiative.h"
#include "loops/initiative_inner.h"
#include "meetings/booking_invitee.h"
#include "storage/events/events.h"
#include "storage/google/google.h"
#include "storage/people/people.h"

namespace initiative {
using namespace detail;

std::optional<Sender> mail_sender(std::string_view mail) {
  for (auto line : mail_lines(mail)) {
    if (line.size() < 5 || !line.starts_with("From:")) continue;
    while (line.starts_with("From:")) line.remove_prefix(5);
    std::string rest = text::trim(line);
    Sender s;
    if (size_t lt = rest.rfind('<'); lt != std::string::npos) {
      std::string name = text::trim(std::string_view(rest).substr(0, lt));
      while (!name.empty() && name.front() == '"') name.erase(0, 1);
      while (!name.empty() && name.back() == '"') name.pop_back();
      s.name = std::move(name);
      std::string address = rest.substr(lt + 1);
      while (!address.empty() && address.back() == '>') address.pop_back();
      s.address = text::trim(address);
    } else {
      s.address = rest;
    }
    // Later "From:" lines are never tried.
    if (s.address.find('@') == std::string::npos) return std::nullopt;
    return s;
  }
  return std::nullopt;
}

std::optional<std::string> email_address_for(const storage::Storage& store, std::string_view name,
                                             std::optional<std::string_view> call_hint, int64_t at) {
  const std::string key = first_word_lower(name);
  if (text::trim(key).empty()) return std::nullopt;
  // 1: the call's own calendar event; the first attendee with that first
  // name decides.
  if (auto event = storage::gcal_event_for_call(store, call_hint, at)) {
    for (const auto& a : attendee_list(event->attendees)) {
      if (first_word_lower(a.name) != key) continue;
      if (a.address) return a.address;
      break;
    }
  }
  // 2: bookings, newest first.
  for (const auto& b : storage::recent_calendly_bookings(store, 500)) {
    if (!resolution::same_person(b.invitee, name)) continue;
    if (b.email && !b.email->empty()) return b.email;
  }
  // 3, 4
  if (auto captured = email_from_captures(store, name)) return captured;
  return storage::gcontact_email_for_name(store, name);
}

}  // namespace initiative
