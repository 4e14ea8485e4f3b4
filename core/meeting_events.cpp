// Writers of the meeting event payloads, members in their fixed order.
#include "core/meeting_events.h"

namespace meeting_events {

nlohmann::ordered_json to_json(const MeetingState& s) {
  nlohmann::ordered_json o;
  o["listening"] = s.listening;
  o["service"] = s.service ? nlohmann::ordered_json(*s.service) : nlohmann::ordered_json(nullptr);
  return o;
}

nlohmann::ordered_json to_json(const MeetingOffer& o) {
  nlohmann::ordered_json j;
  j["service"] = o.service;
  j["key"] = o.key;
  return j;
}

}  // namespace meeting_events
