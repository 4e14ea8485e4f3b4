// The line status, its local fields, and the request every line command
// makes of the back end.
#include "relay/line_status.h"

#include <chrono>

#include "relay/net_err.h"
#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "models/backend.h"
#include "relay/line.h"
#include "storage/storage.h"

namespace line {

namespace {

using json = nlohmann::json;

constexpr std::chrono::seconds kRequestTimeout{20};

LineStatus from_wire(StatusWire w) {
  LineStatus s;
  s.signed_in = true;
  s.configured = w.configured;
  s.carrier = w.carrier.value_or(false);
  s.number = std::move(w.number);
  s.state = std::move(w.state);
  s.code = std::move(w.code);
  s.phone_masked = std::move(w.phone_masked);
  s.linked_at = std::move(w.linked_at);
  s.messages = w.messages.value_or(0);
  s.mac_online = w.mac_online.value_or(false);
  s.synced_at = std::move(w.synced_at);
  s.synced = std::move(w.synced);
  s.logins = std::move(w.logins);
  s.task = std::move(w.task);
  s.agent_email = std::move(w.agent_email);
  s.cards = std::move(w.cards);
  return s;
}

}  // namespace

LineStatus LineStatus::with_local(const storage::Storage& db) && {
  auto cloud = db.get_string_setting("line_cloud");
  cloud_on = !cloud || *cloud == "true";
  counts = read_record_text<SyncCounts>(db.get_string_setting("line_cloud_counts").value_or("{}")).value_or(SyncCounts{});
  last_sync_ms.reset();
  if (auto at = storage::parse_setting_int(db.get_string_setting("line_synced_at").value_or("")); at && *at >= 1)
    last_sync_ms = *at;
  socket_open = line::socket_open();
  return std::move(*this);
}

ordered_json to_json(const LineStatus& s) {
  ordered_json o;
  o["signed_in"] = s.signed_in;
  o["configured"] = s.configured;
  o["carrier"] = s.carrier;
  o["number"] = s.number;
  o["state"] = s.state;
  o["code"] = jsonx::or_null(s.code);
  o["phone_masked"] = jsonx::or_null(s.phone_masked);
  o["linked_at"] = jsonx::or_null(s.linked_at);
  o["messages"] = s.messages;
  o["mac_online"] = s.mac_online;
  o["synced_at"] = jsonx::or_null(s.synced_at);
  o["synced"] = s.synced;
  o["logins"] = ordered_json::array();
  for (const auto& l : s.logins) o["logins"].push_back(to_json(l));
  o["task"] = s.task ? *s.task : ordered_json(nullptr);
  o["agent_email"] = jsonx::or_null(s.agent_email);
  o["cards"] = ordered_json::array();
  for (const auto& c : s.cards) o["cards"].push_back(to_json(c));
  o["cloud_on"] = s.cloud_on;
  o["counts"] = to_json(s.counts);
  o["last_sync_ms"] = jsonx::or_null(s.last_sync_ms);
  o["socket_open"] = s.socket_open;
  return o;
}

Result<http::Response> request(std::string_view method, std::string_view path, const std::string& token,
                               const std::optional<ordered_json>& body, std::optional<http::Egress> described) {
  http::Request req;
  req.egress = described ? std::move(*described) : backend::call_shown(method, path);
  req.method = std::string(method);
  req.url = backend::base_url() + std::string(path);
  req.headers = {{"authorization", "Bearer " + token}};
  if (body) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = jsonx::dump(*body);
  }
  req.timeout = kRequestTimeout;
  auto response = http::send(std::move(req));
  if (!response) return fail(agents::net_err(response.error()));
  return std::move(*response);
}

Result<void> plain_check(const http::Response& response) {
  if (response.status >= 200 && response.status <= 299) return {};
  vlog::info("line", "server error");
  return fail(kServerTrouble);
}

Result<LineStatus> read_status(const http::Response& response) {
  if (response.status < 200 || response.status > 299) {
    if (auto v = jsonx::parse_strict(response.body); v && v->is_object())
      if (auto e = v->find("error"); e != v->end() && e->is_string()) return fail(e->get<std::string>());
    vlog::info("line", "server error");
    return fail(kServerTrouble);
  }
  auto wire = read_record_text<StatusWire>(response.body);
  if (!wire) return fail("could not read the server's answer: {}", wire.error());
  return from_wire(std::move(*wire));
}

Result<LineStatus> fetch_status(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return LineStatus{};
  auto response = TRY(request("GET", "/v1/line/status", *token));
  LineStatus status = TRY(read_status(response));
  return std::move(status).with_local(*app.state_or_fatal<storage::Storage>());
}

std::vector<ThreadMessage> stored_thread(const storage::Storage& db) {
  return read_thread_text(db.get_string_setting("line_thread").value_or("[]")).value_or(std::vector<ThreadMessage>{});
}

ordered_json current_task(const storage::Storage& db) {
  auto v = jsonx::parse_strict_ordered(db.get_string_setting("line_task").value_or(""));
  return v ? *v : ordered_json(nullptr);
}

}  // namespace line
