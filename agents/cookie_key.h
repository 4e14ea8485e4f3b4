#pragma once
// The (domain, name) that tells one browser cookie from another.
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace agent_browser {

// When "domain" and "name" are both JSON strings: the domain without its
// leading dots, and the name; else none.
std::optional<std::pair<std::string, std::string>> cookie_key(const nlohmann::json& cookie);

}  // namespace agent_browser
