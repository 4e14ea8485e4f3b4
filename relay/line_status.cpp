#include "relay/line_status.h"

#include <chrono>

#include "relay/net_err.h"
#include "core/app.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/log.h"
#include "models/backend.h"
#include "relay/line.h"
#include "storage/storage.h"

namespace line {

namespace {

using json = nlohmann::json;
using commands::RecordReader;

constexpr std::chrono::seconds kRequestTimeout{20};

Result<uint64_t> read_count(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail("missing field `{}`", key);
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer()) return fail("invalid value: integer `{}`, expected u64", it->get<int64_t>());
  return Unexpected(commands::invalid_type(*it, "u64"));
}

Result<SyncCounts> read_counts(const json& v) {
  TRY(commands::object_of(v, "SyncCounts"));
  SyncCounts c;
  c.profile = TRY(RecordReader(v).field<bool>("profile"));
  c.people = TRY(read_count(v, "people"));
  c.loops = TRY(read_count(v, "loops"));
  c.meetings = TRY(read_count(v, "meetings"));
  c.notes = TRY(read_count(v, "notes"));
  c.procedures = TRY(read_count(v, "procedures"));
  return c;
}

Result<Login> read_login(const json& v) {
  TRY(commands::object_of(v, "Login"));
  RecordReader r(v);
  Login l;
  l.site = TRY(r.field<std::string>("site"));
  l.signed_in_at = TRY(r.field<std::string>("signed_in_at"));
  l.last_used_at = TRY(r.field<std::optional<std::string>>("last_used_at"));
  return l;
}

// The back end's status record: configured, number and state are required;
// the rest may be missing or null.
Result<LineStatus> read_wire(const json& v) {
  TRY(commands::object_of(v, "Wire"));
  RecordReader r(v);
  LineStatus s;
  s.configured = TRY(r.field<bool>("configured"));
  s.carrier = TRY(r.field<std::optional<bool>>("carrier")).value_or(false);
  s.number = TRY(r.field<std::string>("number"));
  s.state = TRY(r.field<std::string>("state"));
  s.code = TRY(r.field<std::optional<std::string>>("code"));
  s.phone_masked = TRY(r.field<std::optional<std::string>>("phone_masked"));
  s.linked_at = TRY(r.field<std::optional<std::string>>("linked_at"));
  s.messages = TRY(r.field<std::optional<int64_t>>("messages")).value_or(0);
  s.mac_online = TRY(r.field<std::optional<bool>>("mac_online")).value_or(false);
  s.synced_at = TRY(r.field<std::optional<std::string>>("synced_at"));
  s.synced = TRY(r.field<std::optional<std::vector<std::string>>>("synced")).value_or(std::vector<std::string>{});
  if (auto it = v.find("logins"); it != v.end()) {
    if (!it->is_array()) return Unexpected(commands::invalid_type(*it, "a sequence"));
    for (const auto& item : *it) s.logins.push_back(TRY(read_login(item)));
  }
  s.agent_email = TRY(r.field<std::optional<std::string>>("agent_email"));
  s.signed_in = true;
  return s;
}

}  // namespace

LineStatus LineStatus::with_local(const storage::Storage& db) && {
  auto cloud = db.get_string_setting("line_cloud");
  cloud_on = !cloud || *cloud == "true";
  counts.reset();
  if (auto v = jsonx::parse_strict(db.get_string_setting("line_cloud_counts").value_or("{}")))
    if (auto c = read_counts(*v)) counts = *c;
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
  for (const auto& l : s.logins)
    o["logins"].push_back(ordered_json{{"site", l.site}, {"signed_in_at", l.signed_in_at}, {"last_used_at", jsonx::or_null(l.last_used_at)}});
  o["task"] = s.task ? *s.task : ordered_json(nullptr);
  o["agent_email"] = jsonx::or_null(s.agent_email);
  o["cloud_on"] = s.cloud_on;
  if (s.counts) {
    ordered_json c;
    c["profile"] = s.counts->profile;
    c["people"] = s.counts->people;
    c["loops"] = s.counts->loops;
    c["meetings"] = s.counts->meetings;
    c["notes"] = s.counts->notes;
    c["procedures"] = s.counts->procedures;
    o["counts"] = std::move(c);
  } else {
    o["counts"] = nullptr;
  }
  o["last_sync_ms"] = jsonx::or_null(s.last_sync_ms);
  o["socket_open"] = s.socket_open;
  return o;
}

Result<LineStatus> read_status_reply(const http::Response& response) {
  if (response.status < 200 || response.status > 299) {
    if (auto v = jsonx::parse_strict(response.body); v && v->is_object())
      if (auto e = v->find("error"); e != v->end() && e->is_string()) return fail(e->get<std::string>());
    vlog::info("line", "server error");
    return fail(kServerTrouble);
  }
  auto v = jsonx::parse_strict(response.body);
  if (!v) return fail("could not read the server's answer: {}", v.error());
  auto status = read_wire(*v);
  if (!status) return fail("could not read the server's answer: {}", status.error());
  // The task goes to the page unchanged, key order included.
  if (auto ordered = jsonx::parse_strict_ordered(response.body))
    if (auto it = ordered->find("task"); it != ordered->end() && !it->is_null()) status->task = *it;
  return status;
}

Result<LineStatus> read_status(shell::App& app) {
  LineStatus status;
  if (auto token = backend::session_token()) {
    http::Request req;
    req.url = backend::base_url() + "/v1/line/status";
    req.headers = {{"authorization", "Bearer " + *token}};
    req.timeout = kRequestTimeout;
    auto response = http::send(std::move(req));
    if (!response) return fail(agents::net_err(response.error()));
    status = TRY(read_status_reply(*response));
  }
  return std::move(status).with_local(*app.state_or_fatal<storage::Storage>());
}

std::vector<ThreadMessage> thread(const storage::Storage& db) {
  auto v = jsonx::parse_strict(db.get_string_setting("line_thread").value_or("[]"));
  std::vector<ThreadMessage> out;
  if (!v || !v->is_array()) return out;
  for (const auto& item : *v) {
    if (!item.is_object()) return {};
    RecordReader r(item);
    auto id = r.field<std::string>("id");
    auto dir = r.field<std::string>("dir");
    auto text = r.field<std::string>("text");
    auto at = r.field<std::string>("at");
    if (!id || !dir || !text || !at) return {};
    out.push_back({*id, *dir, *text, *at});
  }
  return out;
}

ordered_json current_task(const storage::Storage& db) {
  auto v = jsonx::parse_strict_ordered(db.get_string_setting("line_task").value_or(""));
  return v ? *v : ordered_json(nullptr);
}

}  // namespace line
