// The shared token-form POST of the loopback sign-ins.
#include "platform/oauth_form.h"

#include "core/log.h"
#include "core/url_encode.h"
#include "platform/http.h"

namespace oauth_form {

namespace {

std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
  if (!j.is_object()) return std::nullopt;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += k + "=" + line::url_encode(v);
  }
  return out;
}

Result<nlohmann::json> post(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields,
                            const Texts& texts) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"content-type", "application/x-www-form-urlencoded"}};
  req.body = body(fields);
  req.timeout = std::chrono::seconds(30);
  auto resp = http::send(std::move(req));
  if (!resp) return fail("couldn't reach {}: {}", texts.service, resp.error().message);
  auto reply = nlohmann::json::parse(resp->body, nullptr, false);
  if (reply.is_discarded()) reply = nullptr;
  if (resp->status >= 200 && resp->status <= 299) return reply;
  std::string detail = "unknown error";
  if (texts.detail == Texts::Detail::first_text) {
    detail = text_member(reply, "error_description").value_or(text_member(reply, "error").value_or(detail));
  } else if (reply.is_object()) {
    const char* key = reply.contains("error_description") ? "error_description" : "error";
    detail = text_member(reply, key).value_or(detail);
  }
  vlog::info(texts.log_tag, "said {}: {}", http::status_text(resp->status), detail);
  if (resp->status == 401 || (resp->status == 400 && text_member(reply, "error") == std::string("invalid_grant")))
    return fail("{}", texts.lost_login);
  return fail("{} said {}: {}", texts.service, http::status_text(resp->status), detail);
}

}  // namespace oauth_form
