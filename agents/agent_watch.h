#pragma once
// Telling an agent of something that happened (new clips, a meeting with
// someone it follows) on the back end's event path.
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/rt.h"

namespace agent_watch {

// POST {base}/v1/agents/{id}/event with {"event": event}, signed in as the
// user: the answer's JSON on a success status; otherwise, signed out or
// unreachable, the sentence.
rt::Task<Result<nlohmann::json>> send_event(std::string agent_id, nlohmann::json event);

// send_event in the background; the outcome is only logged.
void send_event_later(const std::string& agent_id, const nlohmann::ordered_json& event);

}  // namespace agent_watch
