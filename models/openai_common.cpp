#include "core/text.h"
#include "models/endpoints.h"
#include "models/openai_internal.h"

namespace openai::detail {

std::string provider_url(std::string_view path) { return endpoints::get().openai + std::string(path); }

http::Request json_post(const backend::Route& route, std::string_view purpose_header_value, std::string body,
                        std::string_view purpose, std::string shown) {
  http::Request req;
  req.egress = http::Egress{.purpose = std::string(purpose),
                            .destination = "openai",
                            .via_backend = route.via_proxy,
                            .body = std::move(shown)};
  req.method = "POST";
  req.url = route.url;
  req.headers = {{"authorization", route.authorization()},
                 {"x-nimbo-purpose", std::string(purpose_header_value)},
                 {"content-type", "application/json"}};
  req.body = std::move(body);
  return req;
}

std::string body_text(const std::string& body, size_t max_chars) {
  std::string clean = text::sanitize_utf8(body);
  if (max_chars) return text::first_chars(clean, max_chars);
  return clean;
}

}  // namespace openai::detail
