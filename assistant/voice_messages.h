#pragma once
// Messages of the voice agent socket built from what the loop holds: the
// refusal of a call whose line was not said to Nimbo, and one earlier turn
// as History. Text splitters the voice features share (the sample lines
// are the writing voice's).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "writing/your_voice_score.h"

namespace storage {
struct SessionTurn;
}

namespace agent {

// The FunctionCallResponse refusing one function of a dropped request, as
// compact JSON; nothing for a function the service runs itself
// ("client_side" false).
std::optional<std::string> not_said_response(const nlohmann::json& function);

// {"content", "role", "type": "History"}; the role is "user" only for the
// speaker "user" exactly.
nlohmann::json history_message(const storage::SessionTurn& turn);

// The runs of letters and digits of any script, lower-cased.
std::vector<std::string> lowercase_words(std::string_view text);

}  // namespace agent
