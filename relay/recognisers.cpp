// Call notices as chat apps show them in a thread.
#include "relay/recognisers.h"

#include <array>
#include <string>

#include "core/text.h"

namespace conversations {

bool is_call_notice(std::string_view text) {
  static constexpr std::array<std::string_view, 29> kNotices = {
      "voice call",           "video call",           "group voice call",          "group video call",
      "missed voice call",    "missed video call",    "missed group voice call",   "missed group video call",
      "incoming voice call",  "incoming video call",  "outgoing voice call",       "outgoing video call",
      "call ended",           "no answer",            "answered on other device",  "missed call",
      "voice call ended",     "video call ended",     "call declined",             "tap to call back",
      "audio call",           "missed audio call",    "incoming audio call",       "outgoing audio call",
      "whatsapp audio call",  "whatsapp voice call",  "whatsapp video call",       "whatsapp group voice call",
      "whatsapp group video call"};
  std::string t = text::trim(text);
  while (!t.empty() && t.back() == '.') t.pop_back();
  t = text::trim(text::to_lower(t));
  const std::string head = text::trim(std::string_view(t).substr(0, t.find(',')));
  for (auto n : kNotices)
    if (t == n || head == n) return true;
  return false;
}

}  // namespace conversations
