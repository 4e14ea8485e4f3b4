#include "capture/screen_look_images.h"

#include <chrono>

#include "core/json.h"
#include "core/scrub.h"
#include "models/backend.h"
#include "platform/http.h"
#include "core/url_encode.h"

namespace screen_look {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

http::Outcome<http::Response> post(std::string_view base, std::string_view path, std::string_view token,
                                   const json& body, std::chrono::milliseconds timeout,
                                   http::Headers extra = {}) {
  http::Request req;
  req.method = "POST";
  req.url = std::string(base) + std::string(path);
  req.headers = {{"authorization", "Bearer " + std::string(token)}, {"content-type", "application/json"}};
  for (auto& h : extra) req.headers.push_back(std::move(h));
  req.body = jsonx::dump(body);
  req.timeout = timeout;
  return http::send(std::move(req));
}

bool ok(int status) { return status >= 200 && status <= 299; }

}  // namespace

Result<json> search_images(std::string_view base, std::string_view token, std::string_view words) {
  auto sent = post(base, "/v1/images/search", token, json{{"query", std::string(words)}}, 20s);
  if (!sent) return fail("the search couldn't be reached");
  // Depth-checked, as for every reply here: the images are copied out of it.
  auto value = jsonx::parse_one(sent->body);
  if (!value) return fail("no answer");
  return std::move(*value);
}

Result<std::string> fetch_image(std::string_view base, std::string_view token, std::string_view picture_url) {
  auto sent = post(base, "/v1/images/fetch", token, json{{"url", std::string(picture_url)}}, 30s);
  if (!sent || !ok(sent->status)) return fail("it couldn't be fetched");
  return std::move(sent->body);
}

Result<std::string> generate_image(std::string_view base, std::string_view token, std::string_view prompt) {
  json body{{"prompt", scrub::scrub_outgoing(prompt)}, {"size", "1536x1024"}};
  auto sent = post(base, "/v1/images", token, body, 180s, {{"x-nimbo-purpose", "piece_image"}});
  if (!sent) return fail("Quillet couldn't be reached");
  json reply = jsonx::parse_one(sent->body).value_or(json());
  std::string url, id;
  if (ok(sent->status)) {
    if (!reply.is_object() || !reply.contains("url") || !reply["url"].is_string() || !reply.contains("id") ||
        !reply["id"].is_string())
      return fail("it didn't come back");
    url = reply["url"].get<std::string>();
    id = reply["id"].get<std::string>();
  } else {
    if (reply.is_object() && reply.contains("error") && reply["error"].is_string())
      return fail(reply["error"].get<std::string>());
    return fail("it didn't come back");
  }

  // The picture's own address: no session token goes there.
  http::Request download;
  download.url = url;
  download.timeout = 60s;
  auto picture = http::send(std::move(download));
  // An error page is not a picture.
  if (!picture || !ok(picture->status)) return fail("it couldn't be fetched");

  http::Request cleanup;
  cleanup.method = "DELETE";
  cleanup.url = std::string(base) + "/v1/images/" + line::url_encode(id);
  cleanup.headers = {{"authorization", "Bearer " + std::string(token)}};
  cleanup.timeout = 15s;
  (void)http::send(std::move(cleanup));
  return std::move(picture->body);
}

Result<std::string> make_picture(std::string_view prompt) {
  auto token = backend::session_token();
  if (!token) return fail("you need to be signed in to Quillet");
  std::string base = backend::base_url();
  std::string copy(prompt);
  return generate_image(base, *token, copy);
}

std::optional<json> post_image_json(std::string_view base, std::string_view path, std::string_view token,
                                    const json& body) {
  auto sent = post(base, path, token, body, 20s);
  if (!sent) return std::nullopt;
  return jsonx::parse_one(sent->body);
}

std::optional<std::pair<std::string, std::string>> fetch_image_typed(std::string_view base, std::string_view token,
                                                                     std::string_view picture_url) {
  auto sent = post(base, "/v1/images/fetch", token, json{{"url", std::string(picture_url)}}, 20s);
  if (!sent || !ok(sent->status)) return std::nullopt;
  std::string type = "image/jpeg";
  if (auto header = sent->header("content-type")) {
    bool visible = true;
    for (unsigned char c : *header)
      if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) visible = false;
    if (visible) type = *header;
  }
  return std::make_pair(std::move(sent->body), type);
}

}  // namespace screen_look
