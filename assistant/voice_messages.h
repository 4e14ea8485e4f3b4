#pragma once
// Messages of the voice agent socket built from what the loop holds: the
// refusal of a call whose line was not said to Nimbo, and one earlier turn
// as History. Text splitters the voice features share.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

namespace your_voice {

// The lines of the user's writing that can serve as samples of their voice:
// trimmed, leading list and quote marks removed, at least 12 characters,
// not a bracketed label.
std::vector<std::string> sample_lines(std::string_view text);

}  // namespace your_voice
