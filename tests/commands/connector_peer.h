#pragma once
// A small remote MCP server on a LoopbackServer for the connector tests:
// answers initialize, the initialized notification, tools/list and
// tools/call from a script the test sets, as JSON or as an event stream.
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "support/loopback_server.h"

namespace connector_test {

using nlohmann::json;
using testsupport::RecordedRequest;
using testsupport::Reply;

// A JSON-RPC reply with `result` to the request in `req`.
inline std::string result_for(const RecordedRequest& req, const json& result) {
  json body = json::parse(req.body);
  return json({{"jsonrpc", "2.0"}, {"id", body["id"]}, {"result", result}}).dump();
}

struct Peer {
  testsupport::LoopbackServer server;
  bool sse = false;
  std::string session = "sess-1";
  // tools/list: the result for a cursor ("" for the first page).
  std::function<json(const std::string& cursor)> page = [](const std::string&) {
    return json{{"tools", json::array({{{"name", "search"}, {"annotations", {{"readOnlyHint", true}}}}})}};
  };
  // tools/call: the result for the arguments.
  std::function<json(const json& params)> call = [](const json& p) {
    return json{{"content", {{{"type", "text"}, {"text", "ran " + p["name"].get<std::string>()}}}}};
  };
  // Looked at first for every MCP request; nothing goes on as scripted.
  std::function<std::optional<Reply>(const RecordedRequest&, const json& body)> intercept;
  // Other paths (sign-in documents); nothing: 404.
  std::function<std::optional<Reply>(const RecordedRequest&)> other;
  std::string mcp_path = "/mcp";

  Peer() {
    server.set_responder([this](const RecordedRequest& req) -> std::optional<Reply> {
      const std::string path = req.target.substr(0, req.target.find('?'));
      if (path != mcp_path || req.method != "POST") {
        if (other)
          if (auto r = other(req)) return r;
        return Reply::with(404, "");
      }
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return Reply::with(400, "");
      if (intercept)
        if (auto r = intercept(req, body)) return r;
      const std::string method = body.value("method", "");
      if (!body.contains("id")) return Reply::with(202, "", {{"Mcp-Session-Id", session}});
      json result = json::object();
      if (method == "initialize")
        result = {{"protocolVersion", "2025-06-18"}, {"capabilities", json::object()}, {"serverInfo", {{"name", "p"}}}};
      else if (method == "tools/list") result = page(body["params"].value("cursor", ""));
      else if (method == "tools/call") result = call(body["params"]);
      const std::string text = result_for(req, result);
      if (sse) {
        return Reply::stream(200, {{"Content-Type", "text/event-stream"}, {"Mcp-Session-Id", session}})
            .piece("event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{}}\n\n")
            .piece("data: " + text + "\n\n");
      }
      return Reply::with(200, text, {{"Content-Type", "application/json"}, {"Mcp-Session-Id", session}});
    });
  }
  std::string url() const { return server.base_url() + mcp_path; }
  // The MCP requests, by JSON-RPC method.
  std::vector<RecordedRequest> mcp_requests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.target.substr(0, r.target.find('?')) == mcp_path) out.push_back(r);
    return out;
  }
  static std::string method_of(const RecordedRequest& r) {
    json body = json::parse(r.body, nullptr, false);
    return body.is_object() ? body.value("method", "") : "";
  }
};

}  // namespace connector_test
