// The connector MCP client: one POST per message, replies picked out of
// JSON or event-stream bodies, tool listings and tool calls.
#include "connectors/client.h"

#include <algorithm>
#include <set>

#include "connectors/sign_in.h"
#include "core/log.h"
#include "core/text.h"

namespace connectors {
namespace {

using json = jsonx::json;

bool belongs(const json& v, uint64_t id) {
  if (!v.is_object()) return false;
  auto it = v.find("id");
  if (it == v.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned() ? it->get<uint64_t>() != id
                               : (it->get<int64_t>() < 0 || uint64_t(it->get<int64_t>()) != id))
    return false;
  return v.contains("result") || v.contains("error");
}

std::string trim_ascii(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string fold_blanks(std::string_view s) {
  std::string out;
  for (const auto& w : text::split_white(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

CallError failed(std::string text) { return {CallError::Kind::Failed, std::move(text)}; }

}  // namespace

std::shared_ptr<http::Client> client() {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(60);
  return std::make_shared<http::Client>(o);
}

std::optional<json> reply_for(std::string_view body, uint64_t id) {
  if (auto v = jsonx::parse_strict(trim_ascii(body))) {
    if (v->is_array()) {
      for (const auto& e : *v)
        if (belongs(e, id)) return e;
      return std::nullopt;
    }
    if (belongs(*v, id)) return std::move(*v);
    return std::nullopt;
  }
  std::optional<json> found;
  each_data_line(body, [&](std::string_view data) {
    if (auto v = jsonx::parse_strict(data); v && belongs(*v, id)) found = std::move(*v);
    return !found;
  });
  return found;
}

bool plain_header(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

std::optional<json> last_message(std::string_view body) {
  if (auto whole = jsonx::parse_one(body)) return whole;
  std::optional<json> found;
  each_data_line(body, [&found](std::string_view data) {
    if (auto v = jsonx::parse_one(data)) found = std::move(*v);
    return true;
  });
  return found;
}

void each_data_line(std::string_view body, const std::function<bool(std::string_view data)>& take) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("data:")) {
      const std::string data = trim_ascii(line.substr(5));
      if (!data.empty() && !take(data)) return;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

std::string answer_text(const json& result) {
  std::vector<std::string> pieces;
  if (auto it = result.find("content"); it != result.end() && it->is_array()) {
    for (const auto& item : *it) {
      if (!item.is_object()) continue;
      auto t = item.find("text");
      if (t != item.end() && t->is_string()) pieces.push_back(t->get<std::string>());
    }
  }
  if (pieces.empty() && result.is_object() && result.contains("structuredContent"))
    pieces.push_back(jsonx::dump(result["structuredContent"]));
  std::string joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) joined += '\n';
    joined += pieces[i];
  }
  if (result.is_object() && result.value("isError", json()) == json(true))
    joined = "The service said this did not work: " + joined;
  return text::first_chars(joined, 12000);
}

std::optional<Tool> tool_from(const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto name = entry.find("name");
  if (name == entry.end() || !name->is_string()) return std::nullopt;
  Tool t;
  t.name = name->get<std::string>();
  const json annotations = entry.value("annotations", json());
  json title;
  if (annotations.is_object() && annotations.contains("title")) title = annotations["title"];
  else title = entry.value("title", json());
  if (title.is_string() && !text::trim(title.get<std::string>()).empty()) {
    t.title = title.get<std::string>();
  } else {
    std::string made = t.name;
    std::replace_if(made.begin(), made.end(), [](char c) { return c == '_' || c == '-' || c == '.'; }, ' ');
    made = text::trim(made);
    if (!made.empty()) {
      // The first character upper-cased, whatever its script.
      size_t i = 0;
      text::decode_next(made, i);
      made = text::to_upper_full(made.substr(0, i)) + made.substr(i);
    }
    t.title = made;
  }
  t.title = text::first_chars(t.title, 60);
  auto about = entry.find("description");
  t.about = text::first_chars(fold_blanks(about != entry.end() && about->is_string() ? about->get<std::string>() : ""),
                              240);
  const json* props = nullptr;
  std::set<std::string> required;
  if (auto schema = entry.find("inputSchema"); schema != entry.end() && schema->is_object()) {
    if (auto p = schema->find("properties"); p != schema->end() && p->is_object()) props = &*p;
    if (auto r = schema->find("required"); r != schema->end() && r->is_array())
      for (const auto& n : *r)
        if (n.is_string()) required.insert(n.get<std::string>());
  }
  if (props) {
    // nlohmann keeps object keys in byte order.
    for (const auto& [key, _] : props->items()) t.takes.push_back(required.count(key) ? key + "*" : key);
  }
  if (annotations.is_object()) {
    auto ro = annotations.find("readOnlyHint");
    t.read_only = ro != annotations.end() && ro->is_boolean() && ro->get<bool>();
  }
  return t;
}

CallResult<json> rpc(Session& s, std::string_view method, const json& params, bool notification) {
  const uint64_t id = ++s.last_id;
  jsonx::ordered_json body;
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["params"] = params;
  if (!notification) body["id"] = id;

  http::Request r;
  r.method = "POST";
  r.url = s.url;
  r.headers = {{"content-type", "application/json"},
               {"accept", "application/json, text/event-stream"},
               {"mcp-protocol-version", "2025-06-18"}};
  if (!s.token.empty()) r.headers.emplace_back("authorization", "Bearer " + s.token);
  if (s.session_id) r.headers.emplace_back("mcp-session-id", *s.session_id);
  r.body = jsonx::dump(body);
  int status = 0;
  http::Headers head;
  r.on_head = [&](int st, const http::Headers& h) {
    status = st;
    head = h;
    return true;
  };
  auto res = s.client->send(std::move(r));
  if (!res && status == 0) return std::unexpected(failed("the service did not answer"));
  const auto header = [&](std::string_view name) -> std::optional<std::string> {
    for (const auto& [k, v] : head)
      if (k == name) return v;
    return std::nullopt;
  };
  if (status == 401) {
    std::string www = header("www-authenticate").value_or("");
    if (!plain_header(www)) www.clear();
    return std::unexpected(CallError{CallError::Kind::Unauthorized, std::move(www)});
  }
  if (auto sid = header("mcp-session-id"); sid && !sid->empty() && plain_header(*sid)) s.session_id = *sid;
  if (notification) return json(nullptr);
  if (status < 200 || status > 299) return std::unexpected(failed("the service refused the request"));
  if (!res) return std::unexpected(failed("the service's answer was cut short"));
  auto reply = reply_for(res->body, id);
  if (!reply) return std::unexpected(failed("the service's answer could not be read"));
  if (auto err = reply->find("error"); err != reply->end()) {
    std::string msg = "the service reported a problem";
    if (err->is_object())
      if (auto m = err->find("message"); m != err->end() && m->is_string()) msg = m->get<std::string>();
    return std::unexpected(failed(text::first_chars(msg, 300)));
  }
  auto result = reply->find("result");
  return result == reply->end() ? json(nullptr) : *result;
}

CallResult<Session> open_session(std::shared_ptr<http::Client> client, std::string url, std::string token) {
  Session s{std::move(client), std::move(url), std::move(token), std::nullopt, 0};
  json params = {{"protocolVersion", "2025-06-18"},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", "Quillet"}, {"version", "0.1.0"}}}};
  if (auto r = rpc(s, "initialize", params, false); !r) return std::unexpected(r.error());
  (void)rpc(s, "notifications/initialized", json::object(), true);
  return s;
}

CallResult<std::vector<Tool>> list_tools(std::shared_ptr<http::Client> client, const Connector& c) {
  auto token = fresh_token(c.id, false);
  auto s = open_session(std::move(client), c.url, token.value_or(""));
  if (!s) return std::unexpected(s.error());
  std::vector<Tool> tools;
  json params = json::object();
  for (int page = 0; page < 5; ++page) {
    auto r = rpc(*s, "tools/list", params, false);
    if (!r) return std::unexpected(r.error());
    if (auto list = r->find("tools"); r->is_object() && list != r->end() && list->is_array()) {
      for (const auto& e : *list)
        if (auto t = tool_from(e)) tools.push_back(std::move(*t));
    }
    auto next = r->is_object() ? r->find("nextCursor") : r->end();
    if (!r->is_object() || next == r->end() || !next->is_string()) break;
    params = {{"cursor", *next}};
  }
  if (tools.size() > 120) tools.resize(120);
  return tools;
}

ToolOutcome call_tool(const Connector& c, std::string_view tool_name, const json& arguments) {
  const json params = {{"name", tool_name}, {"arguments", arguments}};
  auto http_client = client();
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto token = fresh_token(c.id, attempt == 2);
    if (attempt == 2 && !token) return NeedsSignIn{};
    auto s = open_session(http_client, c.url, token.value_or(""));
    if (!s) {
      if (s.error().unauthorized()) continue;
      return fmt::format("{} did not answer: {}.", c.name, s.error().text);
    }
    auto r = rpc(*s, "tools/call", params, false);
    if (r) return answer_text(*r);
    if (r.error().unauthorized()) continue;
    return fmt::format("{} could not do that: {}.", c.name, r.error().text);
  }
  return NeedsSignIn{};
}

}  // namespace connectors
