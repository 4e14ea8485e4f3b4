// Listing, making and changing agents; their status, actions, watch view,
// site logins and routines.
#include <array>

#include "agents/client.h"
#include "agents/coding_jobs.h"
#include "core/app.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "models/backend.h"
#include "relay/net_err.h"
#include "storage/storage.h"

namespace agents {
namespace {

std::optional<line::Key> key_if_any() {
  auto key = line::data_key();
  if (!key) return std::nullopt;
  return *key;
}

Result<std::vector<Agent>> read_list(const http::Response& out, const std::optional<line::Key>& key) {
  auto v = TRY(answer_json(out));
  auto list = v.is_object() ? v.find("agents") : v.end();
  if (list == v.end() || !list->is_array()) return fail("could not read the server's answer: it has no agent list");
  std::vector<Agent> agents;
  for (const auto& one : *list) {
    auto wire = read_wire_agent(one);
    if (!wire) return fail("could not read the server's answer: {}", wire.error());
    agents.push_back(open_agent(*wire, key));
  }
  return agents;
}

Result<std::vector<Agent>> list_with(const std::string& token) {
  auto out = TRY(send_ok(token, {.url = base()}));
  return read_list(out, key_if_any());
}

nlohmann::json settings_body(const NewAgent& a, const line::Key& key) {
  return {{"name", text::trim(a.name)},
          {"mark", a.mark},
          {"brief_blob", line::seal(key, nlohmann::json{{"brief", text::trim(a.brief)}})},
          {"may_google", a.may_google},
          {"may_inbox", a.may_inbox},
          {"may_card", a.may_card},
          {"may_memory", a.may_memory}};
}

Result<WireAgent> wire_answer(const http::Response& out) {
  auto v = TRY(answer_json(out));
  auto wire = read_wire_agent(v);
  if (!wire) return fail("could not read the server's answer: {}", wire.error());
  return wire;
}

}  // namespace

// ---- Agents ----

std::string tint_for(size_t n) {
  static constexpr std::array<const char*, 8> kPalette = {"#ff6a3d", "#9b7bff", "#36c5f0", "#9be15d",
                                                          "#ffb84d", "#3b82f6", "#e879f9", "#fb7185"};
  return kPalette[n % kPalette.size()];
}

Result<std::vector<Agent>> agents_list(shell::App& app) {
  auto token = backend::session_token();
  if (!token) return std::vector<Agent>{};
  if (auto handed = hand_over_key(app); !handed) vlog::info("agents", "key hand-over: {}", handed.error());
  return list_with(*token);
}

Result<std::vector<Agent>> fetch_agents(shell::App& app) {
  auto list = TRY(agents_list(app));
  for (auto& a : list) coding::with_coding(a);
  return list;
}

Result<std::vector<Agent>> agents_now() {
  auto token = backend::session_token();
  if (!token) return fail(kNotSignedIn);
  return list_with(*token);
}

Result<Agent> create_agent(shell::App& app, const NewAgent& agent) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  TRY(hand_over_key(app));
  auto key = TRY(line::data_key());
  auto out = TRY(send_ok(*token, {.method = "POST", .url = base(), .body = settings_body(agent, key)}));
  return open_agent(TRY(wire_answer(out)), key);
}

Result<WireAgent> make_agent_request(const nlohmann::json& body) {
  auto token = backend::session_token();
  if (!token) return fail(kNotSignedIn);
  auto out = TRY(send_ok(*token, {.method = "POST", .url = base(), .body = body}));
  auto v = TRY(body_json(out));
  return read_wire_agent(v);
}

Result<Agent> update_agent(std::string_view id, const AgentChanges& c) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  // The key is read on every update, so a change that seals nothing still
  // fails while the key cannot be had, as one that does would.
  auto key = TRY(line::data_key());
  nlohmann::json body = nlohmann::json::object();
  if (c.name) body["name"] = text::trim(*c.name);
  if (c.mark) body["mark"] = *c.mark;
  if (c.brief) body["brief_blob"] = line::seal(key, nlohmann::json{{"brief", text::trim(*c.brief)}});
  if (c.may_google) body["may_google"] = *c.may_google;
  if (c.may_inbox) body["may_inbox"] = *c.may_inbox;
  if (c.may_card) body["may_card"] = *c.may_card;
  if (c.may_memory) body["may_memory"] = *c.may_memory;
  auto out = TRY(send_ok(*token, {.method = "PATCH", .url = TRY(agent_address(id)), .body = std::move(body)}));
  return open_agent(TRY(wire_answer(out)), key);
}

// ---- Status and control ----

Result<AgentStatus> agent_status(std::string_view id) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  auto out = TRY(send_ok(*token, {.url = TRY(agent_address(id, {"status"}))}));
  auto v = TRY(answer_json(out));
  if (!v.is_object()) return fail("could not read the server's answer: the status is not an object");
  auto agent = v.find("agent");
  auto tasks = v.find("tasks");
  auto logins = v.find("logins");
  if (agent == v.end() || tasks == v.end() || !tasks->is_array() || logins == v.end() || !logins->is_array())
    return fail("could not read the server's answer: the status lacks its agent, tasks or logins");
  auto wire = read_wire_agent(*agent);
  if (!wire) return fail("could not read the server's answer: {}", wire.error());
  AgentStatus status;
  for (const auto& l : *logins) {
    auto site = jsonx::string_member(l, "site");
    auto signed_in = jsonx::string_member(l, "signed_in_at");
    auto last_used = l.is_object() ? l.find("last_used_at") : l.end();
    if (!site || !signed_in || (last_used != l.end() && !last_used->is_string() && !last_used->is_null()))
      return fail("could not read the server's answer: a login is not a site login");
    line::Login login{*site, *signed_in, std::nullopt};
    if (last_used != l.end() && last_used->is_string()) login.last_used_at = last_used->get<std::string>();
    status.logins.push_back(std::move(login));
  }
  status.tasks.assign(tasks->begin(), tasks->end());
  if (auto task = v.find("task"); task != v.end() && !task->is_null()) status.task = *task;
  status.agent = open_agent(*wire, key_if_any());
  return status;
}

void refresh_task(shell::App& app, std::string_view id) {
  auto status = agent_status(id);
  if (!status) return;
  auto db = app.state<storage::Storage>();
  if (!db) return;
  const nlohmann::json task = status->task.value_or(nullptr);
  (*db)->set_string_setting(fmt::format("agent_task_{}", id), jsonx::dump(task));
  (void)app.emit("agent-changed", nlohmann::json{{"id", std::string(id)}, {"task", task}});
}

Result<nlohmann::json> post_action(std::string_view id, std::string_view action, const nlohmann::json& body) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  auto out = TRY(send_ok(*token, {.method = "POST", .url = TRY(agent_address(id, {action})), .body = body}));
  return body_json(out);
}

Result<void> stop_request(std::string_view id) {
  auto token = backend::session_token();
  if (!token) return fail(kNotSignedIn);
  TRY(send_ok(*token, {.method = "POST", .url = TRY(agent_address(id, {"stop"})), .body = nlohmann::json::object()}));
  return {};
}

Result<nlohmann::json> status_request(std::string_view id) {
  auto token = backend::session_token();
  if (!token) return fail(kNotSignedIn);
  auto out = TRY(send_ok(*token, {.url = TRY(agent_address(id, {"status"}))}));
  return body_json(out);
}

std::optional<nlohmann::json> agent_current_task(const storage::Storage& db, std::string_view id) {
  auto saved = db.get_string_setting(fmt::format("agent_task_{}", id));
  if (!saved) return std::nullopt;
  auto v = jsonx::parse_strict(*saved);
  if (!v || v->is_null()) return std::nullopt;
  return *v;
}

Result<std::optional<LiveView>> watch_url(std::string_view id) {
  auto token = backend::session_token();
  if (!token) return std::optional<LiveView>{};
  auto out = TRY(send(*token, {.url = TRY(agent_address(id, {"watch"}))}));
  if (out.status < 200 || out.status > 299) return std::optional<LiveView>{};
  return live_view(TRY(body_json(out)));
}

Result<void> sign_out_site(std::string_view id, std::string_view site) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  const std::string clean = text::to_lower(text::trim(site));
  if (clean.empty()) return fail("not a site");
  for (unsigned char c : clean)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return fail("not a site");
  TRY(send_ok(*token, {.method = "DELETE", .url = TRY(agent_address(id, {"login", clean}))}));
  return {};
}

// ---- Routines ----

Result<std::vector<RoutineView>> agent_routines(std::string_view id) {
  auto token = backend::session_token();
  if (!token) return std::vector<RoutineView>{};
  auto out = TRY(send_ok(*token, {.url = TRY(agent_address(id, {"routines"}))}));
  auto v = TRY(body_json(out));
  auto rows = v.is_object() ? v.find("routines") : v.end();
  if (rows == v.end() || !rows->is_array()) return fail("the answer has no routine list");
  const auto key = key_if_any();
  std::vector<RoutineView> views;
  for (const auto& row : *rows) {
    if (!row.is_object()) return fail("a routine is not an object");
    auto rid = jsonx::string_member(row, "id");
    auto label = jsonx::string_member(row, "label");
    auto next = jsonx::string_member(row, "next_run_at");
    auto blob = jsonx::string_member(row, "blob");
    auto enabled = row.find("enabled");
    if (!rid || !label || !next || !blob || enabled == row.end() || !enabled->is_boolean())
      return fail("a routine lacks its id, label, enabled, next_run_at or blob");
    std::optional<int64_t> every;
    if (auto e = row.find("every_minutes"); e != row.end() && !e->is_null()) {
      if (!e->is_number_integer()) return fail("a routine's every_minutes is not a whole number");
      every = e->get<int64_t>();
    }
    std::optional<std::string> daily_at, last_run;
    if (auto d = row.find("daily_at"); d != row.end() && !d->is_null()) {
      if (!d->is_string()) return fail("a routine's daily_at is not text");
      daily_at = d->get<std::string>();
    }
    if (auto l = row.find("last_run_at"); l != row.end() && !l->is_null()) {
      if (!l->is_string()) return fail("a routine's last_run_at is not text");
      last_run = l->get<std::string>();
    }
    RoutineView view{*rid, *label, "", every_text(every, daily_at), enabled->get<bool>(), *next, last_run};
    if (key)
      if (auto opened = line::unseal(*key, *blob)) view.goal = jsonx::string_member(*opened, "goal").value_or("");
    views.push_back(std::move(view));
  }
  return views;
}

Result<void> set_routine(std::string_view id, std::string_view routine_id, bool enabled) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  TRY(send_ok(*token, {.method = "PATCH",
                       .url = TRY(agent_address(id, {"routines", routine_id})),
                       .body = nlohmann::json{{"enabled", enabled}}}));
  return {};
}

Result<void> delete_routine(std::string_view id, std::string_view routine_id) {
  auto token = backend::session_token();
  if (!token) return fail(kSignInFirst);
  TRY(send_ok(*token, {.method = "DELETE", .url = TRY(agent_address(id, {"routines", routine_id}))}));
  return {};
}

}  // namespace agents
