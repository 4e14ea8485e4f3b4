// The four Google request kinds over one retry loop.
#include "google/google_api.h"

#include <optional>

#include <fmt/format.h>

#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "google/google_auth.h"
#include "platform/http.h"

namespace google_sync {
namespace {

struct Kind {
  std::string method;
  std::string content_type;
  std::string body;
  bool has_body = false;
  std::chrono::seconds timeout;
  int attempts;
  bool log_waits;
  size_t excerpt;
  const char* out_of_attempts;
  // Creates or sends: only a 401 or a rate limit is tried again.
  bool once = false;
  // A DELETE of something already gone is done.
  bool gone_ok = false;
  // Reads at most this many bytes and one more of a successful body.
  std::optional<size_t> limit;
};

constexpr const char* kMayHaveGone = " It may have gone through; check before trying again.";

constexpr const char* kSlowDownSync = "Google kept asking to slow down; the next sync carries on.";
constexpr const char* kSlowDown = "Google kept asking to slow down. Try again in a minute.";

bool worth_waiting(int status, std::string_view body) {
  if (status == 429 || status >= 500) return true;
  if (status != 403) return false;
  for (std::string_view s : {"rateLimitExceeded", "userRateLimitExceeded", "Quota exceeded", "quotaExceeded"})
    if (body.find(s) != std::string_view::npos) return true;
  return false;
}

std::string report(int status, std::string_view body, size_t excerpt) {
  std::string message;
  if (auto parsed = jsonx::parse_one(body)) {
    const auto ptr = nlohmann::json::json_pointer("/error/message");
    if (parsed->contains(ptr) && (*parsed)[ptr].is_string()) message = (*parsed)[ptr].get<std::string>();
  }
  if (message.empty()) message = text::first_chars(text::sanitize_utf8(body), excerpt);
  return fmt::format("Google said {}: {}", status, message);
}

// The body of a successful reply.
Result<std::string> run(const storage::Storage& db, const std::string& url, const Kind& kind) {
  int64_t delay = 2;
  bool forced = false;
  for (int left = kind.attempts; left > 0; --left) {
    auto token = google_auth::refresh(db, false);
    if (!token) return fail("{}", token.error());
    http::Request req;
    req.method = kind.method;
    req.url = url;
    req.headers = {{"Authorization", "Bearer " + *token}};
    if (kind.has_body) {
      req.headers.emplace_back("content-type", kind.content_type);
      req.body = kind.body;
    }
    req.timeout = kind.timeout;
    {
      std::string shown = fmt::format("A {} request to {}.", kind.method, http::redact_url(url));
      if (kind.has_body) shown += "\n\n" + kind.body;
      req.egress = http::Egress{.purpose = "google", .destination = "Google", .body = std::move(shown)};
    }
    // A capped read keeps only what fits; past the cap the transfer stops.
    std::string capped;
    bool over = false;
    int head_status = 0;
    if (kind.limit) {
      req.on_head = [&head_status](int status, const http::Headers&) {
        head_status = status;
        return true;
      };
      req.on_data = [&capped, &over, &head_status, &kind](std::string_view piece) {
        // An error's text is short; only a file is held to the budget.
        const size_t cap = head_status >= 200 && head_status <= 299 ? *kind.limit : size_t{65536};
        capped.append(piece.substr(0, cap + 1 - capped.size()));
        over = capped.size() > cap;
        return !over;
      };
    }
    auto resp = http::send(std::move(req));
    if (!resp && over) {
      if (head_status >= 200 && head_status <= 299) return capped;
      return fail("{}", report(head_status, capped, kind.excerpt));
    }
    if (!resp) {
      const bool nothing_sent =
          resp.error().kind == http::Error::Kind::Connect || resp.error().kind == http::Error::Kind::Refused;
      return fail("couldn't reach Google: {}{}", resp.error().message, kind.once && !nothing_sent ? kMayHaveGone : "");
    }
    if (kind.limit) resp->body = std::move(capped);
    if (resp->status >= 200 && resp->status <= 299) return std::move(resp->body);
    if (kind.gone_ok && (resp->status == 404 || resp->status == 410)) return std::string();
    if (resp->status == 401 && !forced) {
      vlog::print("google", "401 from Google; refreshing the access token and trying again");
      auto again = google_auth::refresh(db, true);
      if (!again) return fail("{}", again.error());
      forced = true;
      continue;
    }
    if (kind.once && resp->status >= 500)
      return fail("{}{}", report(resp->status, resp->body, kind.excerpt), kMayHaveGone);
    if (left == 1 || !worth_waiting(resp->status, text::sanitize_utf8(resp->body)))
      return fail("{}", report(resp->status, resp->body, kind.excerpt));
    if (kind.log_waits) vlog::info("google", "{} from Google, waiting {}s and trying again", resp->status, delay);
    sleep_ms(delay * 1000);
    delay *= 2;
  }
  return fail("{}", kind.out_of_attempts);
}

// Google's replies are read depth-checked, here and in get_json: callers
// copy them and walk a message's parts recursively, and a value nested a few
// hundred thousand levels deep would overflow the stack.
nlohmann::json json_or_empty(const std::string& body) {
  return jsonx::parse_one(body).value_or(nlohmann::json::object());
}

}  // namespace

Result<std::string> with_retry(const storage::Storage& db, const std::string& url) {
  return run(db, url, Kind{"GET", "", "", false, std::chrono::seconds(45), 6, true, 160, kSlowDownSync});
}

Result<nlohmann::json> get_json(const storage::Storage& db, const std::string& url) {
  auto body = with_retry(db, url);
  if (!body) return fail("{}", body.error());
  return google_auth::read_reply(*body);
}

Result<std::string> get_bytes_with_retry(const storage::Storage& db, const std::string& url) {
  return run(db, url, Kind{"GET", "", "", false, std::chrono::seconds(90), 4, false, 160, kSlowDown});
}

Result<nlohmann::json> request_with_retry(const storage::Storage& db, std::string_view method, const std::string& url,
                                          const nlohmann::json& value) {
  std::string m = method == "DELETE" || method == "PATCH" || method == "PUT" ? std::string(method) : "POST";
  Kind k{m, "application/json", jsonx::dump(value), m != "DELETE", std::chrono::seconds(45), 4, false, 200, kSlowDown};
  auto got = run(db, url, k);
  if (!got) return fail("{}", got.error());
  return json_or_empty(*got);
}

Result<nlohmann::json> create_once(const storage::Storage& db, const std::string& url, const nlohmann::json& value) {
  Kind k{"POST", "application/json", jsonx::dump(value), true, std::chrono::seconds(45), 4, false, 200, kSlowDown};
  k.once = true;
  auto got = run(db, url, k);
  if (!got) return fail("{}", got.error());
  return json_or_empty(*got);
}

Result<nlohmann::json> upload_once(const storage::Storage& db, const std::string& url, std::string_view content_type,
                                   std::string body) {
  Kind k{"POST", std::string(content_type), std::move(body), true, std::chrono::seconds(120), 4, false, 200, kSlowDown};
  k.once = true;
  auto got = run(db, url, k);
  if (!got) return fail("{}", got.error());
  return json_or_empty(*got);
}

Result<std::string> get_bytes_with_retry(const storage::Storage& db, const std::string& url, size_t limit) {
  Kind k{"GET", "", "", false, std::chrono::seconds(90), 4, false, 160, kSlowDown};
  k.limit = limit;
  return run(db, url, k);
}

Result<void> delete_with_retry(const storage::Storage& db, const std::string& url) {
  Kind k{"DELETE", "application/json", "", false, std::chrono::seconds(45), 4, false, 200, kSlowDown};
  k.gone_ok = true;
  auto got = run(db, url, k);
  if (!got) return fail("{}", got.error());
  return {};
}

}  // namespace google_sync
