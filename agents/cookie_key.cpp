// The (domain, name) key of a browser cookie.
#include "agents/cookie_key.h"

namespace agent_browser {

std::optional<std::pair<std::string, std::string>> cookie_key(const nlohmann::json& cookie) {
  if (!cookie.is_object()) return std::nullopt;
  auto d = cookie.find("domain");
  auto n = cookie.find("name");
  if (d == cookie.end() || n == cookie.end() || !d->is_string() || !n->is_string()) return std::nullopt;
  std::string domain = d->get<std::string>();
  domain.erase(0, domain.find_first_not_of('.') == std::string::npos ? domain.size() : domain.find_first_not_of('.'));
  return std::pair{std::move(domain), n->get<std::string>()};
}

}  // namespace agent_browser
