#pragma once
// The payloads of the window events "meeting-state" and "meeting-offer",
// one writer each for every emitter.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace meeting_events {

// Notes started (listening, the call service) or stopped (no service).
struct MeetingState {
  bool listening = false;
  std::optional<std::string> service;
};

// An offer to take notes on a call: the service as the watcher names it and
// the key it remembers a declined offer by.
struct MeetingOffer {
  std::string service;
  std::string key;
};

// {"listening":…,"service":… or null}
nlohmann::ordered_json to_json(const MeetingState& s);
// {"service":…,"key":…}
nlohmann::ordered_json to_json(const MeetingOffer& o);

}  // namespace meeting_events
