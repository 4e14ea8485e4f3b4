// Requests to the remote memory service: REST with the bearer token, the
// OAuth form, the fresh login under one lock, the account question over
// MCP, the space list and its ten-minute cache.
#include <sstream>

#include <fmt/format.h>

#include "connectors/client.h"
#include "connectors/supermemory.h"
#include "core/clock.h"
#include "core/guard.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "platform/http.h"
#include "platform/oauth_form.h"

namespace supermemory {

std::mutex REFRESH_LOCK;

namespace {

using jsonx::json;

int64_t now_ms() { return vclock::get().now_ms(); }

json body_json(std::string_view text) {
  if (text::trim(text).empty()) return nullptr;
  return jsonx::parse_one(text).value_or(json(nullptr));
}

// 1000 times a whole, non-negative `expires_in`; one hour otherwise.
int64_t refresh_lifetime_ms(const json& answer) {
  constexpr int64_t kHourMs = 3'600'000;
  auto it = answer.is_object() ? answer.find("expires_in") : answer.end();
  if (!answer.is_object() || it == answer.end() || !it->is_number_integer()) return kHourMs;
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v > uint64_t(INT64_MAX / 1000) ? INT64_MAX : int64_t(v) * 1000;
  }
  int64_t v = it->get<int64_t>();
  if (v < 0) return kHourMs;
  return v > INT64_MAX / 1000 ? INT64_MAX : v * 1000;
}

int64_t saturating_add(int64_t a, int64_t b) { return b > 0 && a > INT64_MAX - b ? INT64_MAX : a + b; }

struct SpaceCache {
  std::mutex lock;
  std::optional<std::pair<int64_t, std::vector<std::string>>> filled;
};
SpaceCache& space_cache() {
  static SpaceCache c;
  return c;
}

http::Outcome<http::Response> mcp_post(http::Client& client, std::string_view token, const jsonx::ordered_json& body,
                                       const std::optional<std::string>& session) {
  http::Request req;
  req.method = "POST";
  req.url = addresses().mcp;
  req.headers = {{"Authorization", fmt::format("Bearer {}", token)},
                 {"Accept", "application/json, text/event-stream"},
                 {"Content-Type", "application/json"}};
  if (session) req.headers.emplace_back("mcp-session-id", *session);
  req.body = jsonx::dump(body);
  req.egress = described("remote_memory", req.body);
  req.timeout = std::chrono::seconds(20);
  return client.send(std::move(req));
}

}  // namespace

namespace {
std::mutex g_addresses_lock;
std::function<Addresses()> g_addresses;
}  // namespace

void set_addresses(std::function<Addresses()> source) {
  std::lock_guard hold(g_addresses_lock);
  g_addresses = std::move(source);
}

Addresses addresses() {
  std::function<Addresses()> source;
  {
    std::lock_guard hold(g_addresses_lock);
    source = g_addresses;
  }
  return source ? source() : Addresses{};
}

std::string space_path(std::string_view space) { return "/ns/" + line::url_encode(space); }

http::Egress described(std::string_view purpose, std::string body) {
  return http::Egress{.purpose = std::string(purpose), .destination = "Supermemory", .body = std::move(body)};
}

Result<RestAnswer> api_request(std::string_view method, std::string_view path, const std::optional<json>& body,
                               std::chrono::milliseconds timeout, std::string_view access_token,
                               const std::optional<http::Egress>& described_as) {
  http::Client client;
  http::Request req;
  req.method = std::string(method);
  req.url = addresses().api + std::string(path);
  req.headers = {{"Authorization", fmt::format("Bearer {}", access_token)}};
  if (body) {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = jsonx::dump(*body);
  }
  req.egress = described_as ? *described_as
                            : described("remote_memory",
                                        body ? req.body : fmt::format("A {} request to Supermemory.", method));
  req.timeout = timeout;
  auto resp = client.send(std::move(req));
  if (!resp) return fail("couldn't reach Supermemory: {}", resp.error().message);
  RestAnswer answer{uint16_t(resp->status), body_json(resp->body)};
  if (answer.status >= 400) {
    std::string said;
    if (answer.body.is_object()) {
      auto it = answer.body.find("message");
      if (it == answer.body.end()) it = answer.body.find("error");
      if (it != answer.body.end()) said = text::first_chars(jsonx::dump(*it), 200);
    }
    vlog::info("supermemory", "{} said {}: {}", path, answer.status, said);
  }
  return answer;
}

Result<RestAnswer> api(std::string_view method, std::string_view path, const std::optional<json>& body,
                       std::chrono::milliseconds timeout, const std::optional<http::Egress>& described_as) {
  auto t = TRY(fresh_tokens(false));
  auto answer = TRY(api_request(method, path, body, timeout, t.access_token, described_as));
  if (answer.status != 401) return answer;
  t = TRY(fresh_tokens(true));
  return api_request(method, path, body, timeout, t.access_token, described_as);
}

Result<json> api_json(std::string_view path, const RestAnswer& answer) {
  if (answer.status == 401) return fail("{}", kReconnect);
  if (answer.status >= 400) return fail("Supermemory said {} for {}", answer.status, path);
  return answer.body;
}

Result<json> post_form(const std::string& address, const Fields& fields) {
  return oauth_form::post(address, fields, {"Supermemory", "supermemory", kReconnect, oauth_form::Texts::Detail::first_text});
}

Result<Tokens> fresh_tokens(bool force) {
  std::lock_guard hold(REFRESH_LOCK);
  auto loaded = load();
  if (!loaded) return fail("Supermemory isn't connected.");
  Tokens t = std::move(*loaded);
  if (!force && t.expires_at - 60'000 > now_ms()) return t;
  const Addresses ep = addresses();
  auto answer = TRY(post_form(ep.oauth + "/token", {{"grant_type", "refresh_token"},
                                                               {"refresh_token", t.refresh_token},
                                                               {"client_id", t.client_id},
                                                               {"resource", ep.mcp}}));
  auto access = jsonx::string_member(answer, "access_token");
  if (!access || access->empty()) return fail("{}", kReconnect);
  t.access_token = *access;
  if (auto refresh = jsonx::string_member(answer, "refresh_token"); refresh && !refresh->empty())
    t.refresh_token = *refresh;
  t.expires_at = saturating_add(now_ms(), refresh_lifetime_ms(answer));
  TRY(save(t));
  return t;
}

Result<json> who_am_i(std::string_view access_token) {
  http::Client client;
  jsonx::ordered_json init = {{"id", 1},
                              {"jsonrpc", "2.0"},
                              {"method", "initialize"},
                              {"params",
                               {{"capabilities", jsonx::ordered_json::object()},
                                {"clientInfo", {{"name", "quillet"}, {"version", "0.1.0"}}},
                                {"protocolVersion", "2025-06-18"}}}};
  auto first = mcp_post(client, access_token, init, std::nullopt);
  if (!first) return fail("couldn't reach Supermemory: {}", first.error().message);
  std::optional<std::string> session;
  if (auto id = first->header("mcp-session-id"); id && !id->empty() && connectors::plain_header(*id)) session = *id;
  jsonx::ordered_json notice = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  (void)mcp_post(client, access_token, notice, session);
  jsonx::ordered_json call = {{"id", 2},
                              {"jsonrpc", "2.0"},
                              {"method", "tools/call"},
                              {"params", {{"arguments", jsonx::ordered_json::object()}, {"name", "who_am_i"}}}};
  auto reply = mcp_post(client, access_token, call, session);
  if (!reply) return fail("couldn't reach Supermemory: {}", reply.error().message);
  auto message = connectors::last_message(reply->body);
  auto nothing = [] { return fail("Supermemory said nothing about the account"); };
  if (!message || !message->is_object() || !message->contains("result")) return nothing();
  const json& result = (*message)["result"];
  if (!result.is_object() || !result.contains("content") || !result["content"].is_array()) return nothing();
  for (const auto& item : result["content"]) {
    auto text = jsonx::string_member(item, "text");
    if (!text) continue;
    if (auto value = first_json(*text)) return *value;
    return nothing();
  }
  return nothing();
}

Result<SpaceList> list_spaces(const Tokens& t) {
  SpaceList out;
  for (int page = 1; page <= 5; ++page) {
    std::string path = fmt::format("/ns?limit=100&page={}", page);
    auto answer = TRY(api("GET", path, std::nullopt, std::chrono::seconds(30)));
    auto body = TRY(api_json(path, answer));
    if (body.is_object() && body.contains("namespaces") && body["namespaces"].is_array())
      for (const auto& e : body["namespaces"])
        if (auto name = jsonx::string_member(e, "namespace"); name && !name->starts_with("quillet"))
          out.names.push_back(*name);
    bool more = body.is_object() && body.contains("pagination") && body["pagination"].is_object() &&
                body["pagination"].contains("hasMore") && body["pagination"]["hasMore"] == json(true);
    if (!more) {
      out.complete = true;
      break;
    }
  }
  if (auto own = copy_space(t)) std::erase(out.names, *own);
  return out;
}

std::vector<std::string> search_spaces(const Tokens& t) {
  auto& cache = space_cache();
  {
    std::lock_guard hold(cache.lock);
    if (cache.filled && now_ms() - cache.filled->first <= 599'999) return cache.filled->second;
  }
  std::vector<std::string> names;
  if (auto listed = list_spaces(t)) names = std::move(listed->names);
  if (names.size() > 4) names.resize(4);
  std::lock_guard hold(cache.lock);
  cache.filled = std::make_pair(now_ms(), names);
  return names;
}

void clear_space_cache_for_tests() {
  auto& cache = space_cache();
  std::lock_guard hold(cache.lock);
  cache.filled.reset();
}

json not_ours_filter() { return {{"field", "source"}, {"operator", "neq"}, {"value", "quillet"}}; }

std::optional<json> first_json(std::string_view text) {
  std::string trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // The stream reader stops after one value; the span it read is then read
  // again by the guarded parser, which refuses deep nesting.
  std::istringstream in(trimmed);
  try {
    json skipped;
    in >> skipped;
  } catch (const json::exception&) {
    return std::nullopt;
  }
  in.clear();
  auto end = in.tellg();
  size_t used = end < 0 ? trimmed.size() : size_t(end);
  return jsonx::parse_one(std::string_view(trimmed).substr(0, used));
}

bool is_sensitive(std::string_view text) {
  std::string_view first = text.substr(0, text.find('\n'));
  return guard::sensitive_kind(text::first_chars(first, 200), text);
}

}  // namespace supermemory
