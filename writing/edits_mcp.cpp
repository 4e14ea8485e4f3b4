// The video editor's MCP client: each operation reads the token, opens its
// own session (initialize, then the initialized notification), sends its
// requests one after another and forgets the session at the end.
#include "writing/edits_mcp.h"

#include <chrono>

#include "connectors/client.h"
#include "core/json.h"
#include "platform/keychain.h"
#include "core/log.h"
#include "core/text.h"
#include "models/endpoints.h"
#include "platform/http.h"
#include "writing/edits.h"

namespace edits {

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

constexpr std::string_view kNotConnected = "Edits isn't connected.";
constexpr std::string_view kRefusedToken = "Edits refused the access token. Paste the current one from Edits' settings.";
constexpr int kMaxPages = 60;

struct Answer {
  std::optional<json> message;
  std::optional<std::string> session;
};

std::unique_ptr<http::Client> new_client() {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(120);
  return std::make_unique<http::Client>(o);
}

// Sends one message and reads its answer whole.
Result<Answer> post(http::Client& client, std::string_view token, const std::optional<std::string>& session,
                    const ordered_json& message) {
  http::Request r;
  r.method = "POST";
  r.url = mcp_address();
  r.headers = {{"authorization", "Bearer " + std::string(token)},
               {"accept", "application/json, text/event-stream"},
               {"content-type", "application/json"}};
  if (session) r.headers.emplace_back("mcp-session-id", *session);
  r.body = jsonx::dump(message);
  int status = 0;
  // A refused token ends the exchange before its body is read.
  r.on_head = [&status](int st, const http::Headers&) {
    status = st;
    return st != 401 && st != 403;
  };
  auto res = client.send(std::move(r));
  if (status == 401 || status == 403) return fail(std::string(kRefusedToken));
  if (status == 0) return fail("couldn't reach Edits: {}", res ? std::string("no answer") : res.error().message);
  if (!res) return fail("couldn't read Edits' answer: {}", res.error().message);
  Answer out;
  if (auto sid = res->header("mcp-session-id"); sid && !sid->empty() && connectors::plain_header(*sid))
    out.session = *sid;
  const std::string body = text::sanitize_utf8(res->body);
  if (status < 200 || status > 299) {
    vlog::info("edits", "said {}: {}", http::status_text(status), text::first_chars(body, 200));
    return fail("Edits said {}", http::status_text(status));
  }
  if (!text::trim(body).empty()) out.message = mcp_body(body);
  return out;
}

ordered_json message(int id, std::string_view method, ordered_json params) {
  ordered_json m;
  m["jsonrpc"] = "2.0";
  m["id"] = id;
  m["method"] = method;
  m["params"] = std::move(params);
  return m;
}

// One operation's client and session.
struct Session {
  std::unique_ptr<http::Client> client;
  std::string token;
  std::optional<std::string> id;

  Result<Answer> send(const ordered_json& m) { return post(*client, token, id, m); }
};

Result<Session> open_session(std::string_view token) {
  Session s{new_client(), std::string(token), std::nullopt};
  ordered_json params;
  params["protocolVersion"] = "2025-06-18";
  params["capabilities"] = ordered_json::object();
  params["clientInfo"] = {{"name", "quillet"}, {"version", "0.1.0"}};
  // Only the session id of the initialize answer is used.
  s.id = TRY(s.send(message(1, "initialize", std::move(params)))).session;
  ordered_json initialized;
  initialized["jsonrpc"] = "2.0";
  initialized["method"] = "notifications/initialized";
  (void)s.send(initialized);
  return s;
}

Result<std::string> stored_token() {
  auto token = keychain::get_item(kTokenItem);
  if (!token) return fail(std::string(kNotConnected));
  return *token;
}

}  // namespace

std::string mcp_address() { return endpoints::get().edits_mcp; }

std::optional<json> mcp_body(std::string_view body) { return connectors::last_message(body); }

Result<ToolResult> read_tool_answer(const std::optional<json>& message) {
  if (!message) return fail("Edits sent nothing back");
  if (message->is_object()) {
    if (auto err = message->find("error"); err != message->end()) {
      if (err->is_object())
        if (auto m = err->find("message"); m != err->end() && m->is_string()) return fail(m->get<std::string>());
      return fail("Edits refused that call");
    }
  }
  ToolResult out;
  const json result = message->is_object() ? message->value("result", json()) : json();
  if (!result.is_object()) return out;
  if (auto e = result.find("isError"); e != result.end() && e->is_boolean()) out.is_error = e->get<bool>();
  auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return out;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    auto type = item.find("type");
    if (type == item.end() || !type->is_string()) continue;
    if (*type == "text") {
      if (!out.text.empty()) out.text += '\n';
      if (auto t = item.find("text"); t != item.end() && t->is_string()) out.text += t->get<std::string>();
    } else if (*type == "image") {
      auto data = item.find("data");
      if (data == item.end() || !data->is_string()) continue;
      auto mime = item.find("mimeType");
      out.images.push_back({mime != item.end() && mime->is_string() ? mime->get<std::string>() : "image/png",
                            data->get<std::string>()});
    }
  }
  return out;
}

Result<ToolResult> call_with(std::string_view token, std::string_view name, const json& arguments) {
  Session s = TRY(open_session(token));
  ordered_json params;
  params["name"] = name;
  params["arguments"] = arguments;
  return read_tool_answer(TRY(s.send(message(2, "tools/call", std::move(params)))).message);
}

Result<std::vector<json>> list_tools_with(std::string_view token) {
  Session s = TRY(open_session(token));
  std::vector<json> tools;
  std::optional<json> cursor;
  for (int page = 0; page < kMaxPages; ++page) {
    ordered_json params = ordered_json::object();
    if (cursor) params["cursor"] = *cursor;
    const json m = TRY(s.send(message(10 + page, "tools/list", std::move(params)))).message.value_or(json());
    // An error, no JSON or no result ends the listing with what came so far.
    if (!m.is_object() || m.contains("error") || !m.contains("result")) break;
    const json& result = m["result"];
    if (!result.is_object()) break;
    if (auto list = result.find("tools"); list != result.end() && list->is_array())
      for (const auto& t : *list) tools.push_back(t);
    auto next = result.find("nextCursor");
    if (next == result.end() || !next->is_string()) break;
    cursor = *next;
  }
  return tools;
}

Result<ToolResult> call(std::string_view name, const json& arguments) {
  return call_with(TRY(stored_token()), name, arguments);
}

Result<std::vector<json>> list_tools() { return list_tools_with(TRY(stored_token())); }

std::string tool_line(const json& tool) {
  std::string name, params, note;
  if (!tool.is_object()) return "() ";
  if (auto n = tool.find("name"); n != tool.end() && n->is_string()) name = n->get<std::string>();
  if (auto schema = tool.find("inputSchema"); schema != tool.end() && schema->is_object()) {
    if (auto props = schema->find("properties"); props != schema->end() && props->is_object()) {
      // nlohmann's objects keep their keys in ascending byte order.
      for (const auto& [key, value] : props->items()) {
        if (!params.empty()) params += ", ";
        params += key;
      }
    }
  }
  if (auto d = tool.find("description"); d != tool.end() && d->is_string()) {
    const std::string description = d->get<std::string>();
    if (size_t at = description.find('['); at != std::string::npos) note = text::trim(description.substr(at));
  }
  return name + "(" + params + ") " + note;
}

Result<std::vector<std::string>> tool_lines() {
  std::vector<std::string> lines;
  for (const auto& t : TRY(list_tools())) lines.push_back(tool_line(t));
  return lines;
}

std::vector<std::string> tool_names(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.substr(0, l.find('(')));
  return out;
}

}  // namespace edits
