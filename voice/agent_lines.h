#pragma once
// Short lines the voice agent reads out about the user's agents: one per
// agent, one per step an agent took, and one timeline entry.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace agent {

// "- {name}: {state}" with " ({note})" when a note is given.
std::optional<std::string> agent_state_line(const nlohmann::json& entry);
// "step {n}: {actions} => {outcome}".
std::optional<std::string> step_line(const nlohmann::json& step);
// "[{yyyy-mm-dd hh:mm}] {title}\n{first 2500 characters of the text}".
std::optional<std::string> timeline_entry(std::string_view stamp, const std::optional<nlohmann::json>& payload);

}  // namespace agent
