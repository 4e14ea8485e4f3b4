#include "models/features.h"

#include <string>
#include <vector>

#include "core/json.h"
#include "core/log.h"
#include "models/backend.h"
#include "platform/http.h"
#include "storage/storage.h"

namespace features {
namespace {

using json = nlohmann::json;

constexpr std::chrono::milliseconds kTimeout{10'000};

// An object whose every value is a boolean, or none.
std::optional<json> boolean_object(const json& j) {
  if (!j.is_object()) return std::nullopt;
  for (const auto& [_, v] : j.items())
    if (!v.is_boolean()) return std::nullopt;
  return j;
}

}  // namespace

Set all(const storage::Storage& store) {
  std::string stored = store.get_string_setting("admin_features").value_or("{}");
  json set = json::object();
  if (auto parsed = jsonx::parse_strict(stored); parsed)
    if (auto obj = boolean_object(*parsed)) set = *obj;
  Set out;
  for (auto name : kSwitches) {
    auto it = set.find(name);
    out[std::string(name)] = it == set.end() ? true : it->get<bool>();
  }
  return out;
}

bool enabled(const storage::Storage& store, std::string_view name) {
  auto set = all(store);
  auto it = set.find(std::string(name));
  return it == set.end() || it->second;
}

json to_json(const Set& set) {
  json j = json::object();
  for (const auto& [k, v] : set) j[k] = v;
  return j;
}

void apply(const storage::Storage& store, const Hooks& hooks) {
  auto set = all(store);
  bool running = hooks.mcp_running && hooks.mcp_running();
  if (set["mcp"] && store.get_string_setting("mcp_enabled") == "true" && !running && hooks.mcp_start) {
    if (auto r = hooks.mcp_start(); !r) vlog::info("features", "mcp could not start: {}", r.error());
  }
  if (running && !set["mcp"] && hooks.mcp_stop) {
    hooks.mcp_stop();
    vlog::info("features", "mcp switched off by the admin -- socket closed");
  }
  if (!set["meeting_helper"] && hooks.meeting_assist_stop) hooks.meeting_assist_stop();
  backend::set_own_keys_allowed(set["byok"]);
}

Set refresh_with(const storage::Storage& store, const std::string& base_url, const std::optional<std::string>& token,
                 const Get& get, const Hooks& hooks) {
  auto fetched = get(base_url + "/v1/features", token, kTimeout);
  std::optional<json> received;
  if (fetched && fetched->status >= 200 && fetched->status <= 299) {
    auto body = json::parse(fetched->body, nullptr, false);
    if (!body.is_discarded() && body.is_object())
      if (auto f = body.find("features"); f != body.end()) received = boolean_object(*f);
  }
  if (!received) return all(store);

  Set before = all(store);
  store.set_string_setting("admin_features", jsonx::dump(*received));
  Set after = all(store);
  if (after != before) {
    std::string changed;
    for (const auto& [name, on] : after) {
      if (before[name] == on) continue;
      changed += fmt::format("{}(\"{}\", {})", changed.empty() ? "" : ", ", name, on);
    }
    vlog::info("features", "changed by the admin: [{}]", changed);
    apply(store, hooks);
    if (hooks.emit) hooks.emit("features-changed", to_json(after));
  }
  return all(store);
}

Result<Fetched> fetch_over_http(const std::string& url, const std::optional<std::string>& bearer,
                                std::chrono::milliseconds timeout) {
  http::Request r;
  r.url = url;
  r.timeout = timeout;
  r.egress = backend::call_shown("GET", url);
  if (bearer) r.headers.emplace_back("Authorization", "Bearer " + *bearer);
  auto resp = http::send(std::move(r));
  if (!resp) return fail(resp.error().message);
  return Fetched{resp->status, std::move(resp->body)};
}

Set refresh(const storage::Storage& store, const Hooks& hooks) {
  return refresh_with(store, backend::base_url(), backend::session_token(), fetch_over_http, hooks);
}

}  // namespace features
