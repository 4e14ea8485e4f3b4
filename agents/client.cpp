// The agents client's frame (address, session, limits, refusals) and the
// records it reads and writes.
#include "agents/client.h"

#include <mutex>

#include "core/decode.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "relay/net_err.h"

namespace agents {
namespace {

std::mutex g_limits_mutex;
Limits g_limits;

constexpr size_t kLoggedBodyChars = 300;

}  // namespace

// ---- The frame ----

std::string base() { return backend::base_url() + "/v1/agents"; }

std::optional<std::string> path_segment(std::string_view piece) {
  if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
  return line::url_encode(piece);
}

std::optional<std::string> agent_url(std::string_view id, std::initializer_list<std::string_view> pieces) {
  auto seg = path_segment(id);
  if (!seg) return std::nullopt;
  std::string url = base() + "/" + *seg;
  for (auto piece : pieces) {
    auto p = path_segment(piece);
    if (!p) return std::nullopt;
    url += "/" + *p;
  }
  return url;
}

Result<std::string> agent_address(std::string_view id, std::initializer_list<std::string_view> pieces) {
  auto url = agent_url(id, pieces);
  if (!url) return fail(kUnreachable);
  return *url;
}

Limits limits() {
  std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

void set_limits_for_tests(Limits l) {
  std::lock_guard lock(g_limits_mutex);
  g_limits = l;
}

Result<http::Response> send(const std::string& token, Call call) {
  http::Request r;
  r.method = std::move(call.method);
  r.url = std::move(call.url);
  r.headers = {{"Authorization", "Bearer " + token}};
  if (call.body) {
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = jsonx::dump(*call.body);
  }
  r.form = std::move(call.form);
  r.timeout = call.limit.value_or(limits().request);
  r.egress = call.shown ? std::move(*call.shown) : backend::call_shown(r.method, r.url);
  auto out = http::send(std::move(r));
  if (!out) return fail(net_err(out.error()));
  return std::move(*out);
}

Result<http::Response> send_ok(const std::string& token, Call call) {
  auto out = TRY(send(token, std::move(call)));
  if (out.status < 200 || out.status > 299) return fail(server_error(out));
  return out;
}

std::string server_error(const http::Response& response) {
  const std::string& body = response.body;
  std::optional<std::string> candidate;
  if (auto v = jsonx::parse_strict(body); v && v->is_object()) candidate = jsonx::string_member(*v, "error");
  vlog::info("agents", "server answered {}: {}", http::status_text(response.status),
             text::first_chars(text::sanitize_utf8(body), kLoggedBodyChars));
  if (candidate && response.status >= 400 && response.status <= 499 &&
      candidate->find("://") == std::string::npos && text::to_lower(*candidate).find("supabase") == std::string::npos)
    return *candidate;
  return kOurSide;
}

Result<nlohmann::json> body_json(const http::Response& response) { return jsonx::parse_strict(response.body); }

Result<nlohmann::json> answer_json(const http::Response& response) {
  auto v = body_json(response);
  if (!v) return fail("could not read the server's answer: {}", v.error());
  return v;
}

// ---- Agents ----

Result<WireAgent> read_wire_agent(const nlohmann::json& v) {
  TRY(commands::object_of(v, "WireAgent"));
  const commands::RecordReader r(v);
  WireAgent a;
  a.id = TRY(r.field<std::string>("id"));
  a.name = TRY(r.field<std::string>("name"));
  a.mark = TRY(r.field<std::string>("mark"));
  a.state = TRY(r.field<std::string>("state"));
  a.created_at = TRY(r.field<std::string>("created_at"));
  a.updated_at = TRY(r.field<std::string>("updated_at"));
  a.may_google = TRY(r.field<bool>("may_google"));
  a.may_inbox = TRY(r.field<bool>("may_inbox"));
  a.may_card = TRY(r.field<bool>("may_card"));
  a.may_memory = TRY(r.field<bool>("may_memory"));
  a.agent_email = TRY(r.field<std::optional<std::string>>("agent_email"));
  a.last_line = TRY(r.field<std::optional<std::string>>("last_line"));
  a.last_at = TRY(r.field<std::optional<std::string>>("last_at"));
  a.brief_blob = TRY(r.field<std::optional<std::string>>("brief_blob"));
  return a;
}

Agent open_agent(const WireAgent& w, const std::optional<line::Key>& key) {
  Agent a;
  a.id = w.id;
  a.name = w.name;
  a.state = w.state;
  a.last_line = w.last_line;
  a.mark = w.mark;
  a.may_google = w.may_google;
  a.may_inbox = w.may_inbox;
  a.may_card = w.may_card;
  a.may_memory = w.may_memory;
  a.agent_email = w.agent_email;
  a.last_at = w.last_at;
  a.created_at = w.created_at;
  a.updated_at = w.updated_at;
  if (key && w.brief_blob)
    if (auto opened = line::unseal(*key, *w.brief_blob))
      a.brief = jsonx::string_member(*opened, "brief").value_or("");
  return a;
}

nlohmann::ordered_json to_json(const Agent& a) {
  nlohmann::ordered_json o;
  o["id"] = a.id;
  o["name"] = a.name;
  o["mark"] = a.mark;
  o["may_google"] = a.may_google;
  o["may_inbox"] = a.may_inbox;
  o["may_card"] = a.may_card;
  o["may_memory"] = a.may_memory;
  o["agent_email"] = jsonx::or_null(a.agent_email);
  o["state"] = a.state;
  o["last_line"] = jsonx::or_null(a.last_line);
  o["last_at"] = jsonx::or_null(a.last_at);
  o["created_at"] = a.created_at;
  o["updated_at"] = a.updated_at;
  o["brief"] = a.brief;
  return o;
}

// ---- Turns ----

Result<AgentTurn> read_turn(const nlohmann::json& v) {
  TRY(commands::object_of(v, "AgentTurn"));
  const commands::RecordReader r(v);
  AgentTurn t;
  t.id = TRY(r.field<std::string>("id"));
  t.role = TRY(r.field<std::string>("role"));
  t.text = TRY(r.field<std::string>("text"));
  if (auto it = v.find("chips"); it != v.end() && !it->is_null()) t.chips = TRY(record_chips(*it));
  if (auto it = v.find("card"); it != v.end() && !it->is_null()) t.card = *it;
  if (auto it = v.find("image"); it != v.end() && !it->is_null()) t.image = *it;
  t.step = TRY(r.field<std::optional<bool>>("step"));
  t.mark = TRY(r.field<std::optional<std::string>>("mark"));
  t.ack = TRY(r.field<std::optional<bool>>("ack"));
  t.at = TRY(r.field<std::string>("at"));
  return t;
}

nlohmann::ordered_json to_json(const AgentTurn& t) {
  nlohmann::ordered_json o;
  o["id"] = t.id;
  o["role"] = t.role;
  o["text"] = t.text;
  if (t.chips) {
    auto chips = nlohmann::ordered_json::array();
    for (const auto& c : *t.chips) chips.push_back(to_json(c));
    o["chips"] = std::move(chips);
  }
  if (t.card) o["card"] = nlohmann::ordered_json(*t.card);
  if (t.image) o["image"] = nlohmann::ordered_json(*t.image);
  if (t.step) o["step"] = *t.step;
  if (t.mark) o["mark"] = *t.mark;
  if (t.ack) o["ack"] = *t.ack;
  o["at"] = t.at;
  return o;
}

nlohmann::ordered_json turns_to_json(const std::vector<AgentTurn>& turns) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& t : turns) out.push_back(to_json(t));
  return out;
}

Result<std::string> turns_json(const std::vector<AgentTurn>& turns) { return jsonx::dump_checked(turns_to_json(turns)); }

std::optional<AgentTurn> open_turn_row(const nlohmann::json& row, const line::Key& key) {
  if (!row.is_object()) return std::nullopt;
  auto id = jsonx::string_member(row, "id");
  auto role = jsonx::string_member(row, "role");
  auto at = jsonx::string_member(row, "at");
  auto blob = jsonx::string_member(row, "blob");
  if (!id || !role || !at || !blob) return std::nullopt;
  auto opened = line::unseal(key, *blob);
  if (!opened || !opened->is_object()) return std::nullopt;
  const auto& o = *opened;
  AgentTurn t;
  t.id = *id;
  t.role = *role;
  t.at = *at;
  t.text = jsonx::string_member(o, "text").value_or("");
  t.chips = turn_chips(o);
  if (auto it = o.find("card"); it != o.end() && !it->is_null()) t.card = *it;
  if (auto it = o.find("image"); it != o.end() && !it->is_null()) t.image = *it;
  if (auto it = o.find("step"); it != o.end() && it->is_boolean()) t.step = it->get<bool>();
  if (auto it = o.find("ack"); it != o.end() && it->is_boolean()) t.ack = it->get<bool>();
  if (auto mark = jsonx::string_member(o, "mark"); mark && (*mark == "ok" || *mark == "now" || *mark == "warn"))
    t.mark = *mark;
  return t;
}

std::vector<std::string> lettered_choices(const std::vector<Chip>& chips) {
  std::vector<std::string> lines;
  char letter = 'A';
  for (const auto& c : chips) {
    if (c.value.size() >= 2 && c.value.starts_with("__")) continue;
    // Past Z the letters would run into punctuation; a chat offers far fewer.
    if (letter > 'Z') break;
    lines.push_back(fmt::format("{}. {}", letter++, c.label));
  }
  return lines;
}

// ---- Library items ----

Result<LibraryItem> read_library_item(const nlohmann::json& v) {
  TRY(commands::object_of(v, "LibraryItem"));
  const commands::RecordReader r(v);
  LibraryItem item;
  item.id = TRY(r.field<std::string>("id"));
  item.kind = TRY(r.field<std::string>("kind"));
  item.name = TRY(r.field<std::string>("name"));
  item.mime = TRY(r.field<std::optional<std::string>>("mime"));
  item.bytes = TRY(r.field<std::optional<int64_t>>("bytes"));
  item.text = TRY(r.field<std::optional<std::string>>("text"));
  item.url = TRY(r.field<std::optional<std::string>>("url"));
  item.at = TRY(r.field<std::string>("at"));
  if (auto it = v.find("about"); it != v.end() && !it->is_null()) item.about = *it;
  return item;
}

nlohmann::ordered_json to_json(const LibraryItem& item) {
  nlohmann::ordered_json o;
  o["id"] = item.id;
  o["kind"] = item.kind;
  o["name"] = item.name;
  o["mime"] = jsonx::or_null(item.mime);
  o["bytes"] = jsonx::or_null(item.bytes);
  o["text"] = jsonx::or_null(item.text);
  o["url"] = jsonx::or_null(item.url);
  o["at"] = item.at;
  o["about"] = item.about ? nlohmann::ordered_json(*item.about) : nlohmann::ordered_json(nullptr);
  return o;
}

// ---- Live view, routines, status ----

std::optional<LiveView> live_view(const nlohmann::json& answer) {
  auto url = jsonx::string_member(answer, "url");
  if (!url) return std::nullopt;
  LiveView view;
  view.url = *url;
  view.session = jsonx::string_member(answer, "session");
  if (auto where = jsonx::string_member(answer, "where")) view.where = *where;
  return view;
}

nlohmann::ordered_json to_json(const LiveView& view) {
  nlohmann::ordered_json o;
  o["url"] = view.url;
  o["session"] = jsonx::or_null(view.session);
  o["where"] = view.where;
  return o;
}

nlohmann::ordered_json to_json(const RoutineView& view) {
  nlohmann::ordered_json o;
  o["id"] = view.id;
  o["label"] = view.label;
  o["goal"] = view.goal;
  o["every"] = view.every;
  o["enabled"] = view.enabled;
  o["next_run_at"] = view.next_run_at;
  o["last_run_at"] = jsonx::or_null(view.last_run_at);
  return o;
}

nlohmann::ordered_json routines_json(const std::vector<RoutineView>& views) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& v : views) out.push_back(to_json(v));
  return out;
}

std::string every_text(std::optional<int64_t> every_minutes, const std::optional<std::string>& daily_at) {
  if (daily_at) return "daily at " + *daily_at;
  const int64_t m = every_minutes.value_or(0);
  if (m == 1440) return "every day";
  if (m > 0 && m % 1440 == 0) return fmt::format("every {} days", m / 1440);
  if (m == 60) return "every hour";
  if (m > 0 && m % 60 == 0) return fmt::format("every {} hours", m / 60);
  return fmt::format("every {} minutes", m);
}

nlohmann::ordered_json to_json(const AgentStatus& s) {
  nlohmann::ordered_json o;
  o["agent"] = to_json(s.agent);
  o["task"] = s.task ? nlohmann::ordered_json(*s.task) : nlohmann::ordered_json(nullptr);
  auto logins = nlohmann::ordered_json::array();
  for (const auto& l : s.logins) {
    nlohmann::ordered_json one;
    one["site"] = l.site;
    one["signed_in_at"] = l.signed_in_at;
    one["last_used_at"] = jsonx::or_null(l.last_used_at);
    logins.push_back(std::move(one));
  }
  o["logins"] = std::move(logins);
  auto tasks = nlohmann::ordered_json::array();
  for (const auto& t : s.tasks) tasks.push_back(nlohmann::ordered_json(t));
  o["tasks"] = std::move(tasks);
  return o;
}

}  // namespace agents
