#pragma once
// The token, refresh and revoke form POST that the loopback sign-ins share
// (Calendly, the remote memory service): an x-www-form-urlencoded body, a
// 30-second time-out, and the service's answer read into JSON or one of two
// sentences.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace oauth_form {

struct Texts {
  std::string_view service;     // "Calendly": "couldn't reach {}: ...", "{} said ..."
  std::string_view log_tag;     // "calendly"
  std::string_view lost_login;  // the sentence for 401 and a 400 invalid_grant
  // The description of a refusal: "error_description" when that member is
  // present, else "error" (either must then be text), or the first of the
  // two that is text.
  enum class Detail { first_present, first_text } detail = Detail::first_present;
};

// Names as given, values percent-encoded, joined with "&" in order.
std::string body(const std::vector<std::pair<std::string, std::string>>& fields);

// The JSON of a 2xx answer (null when not JSON); otherwise the lost-login
// sentence or "{service} said {status with reason}: {description}".
Result<nlohmann::json> post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                            const Texts& texts);

}  // namespace oauth_form
