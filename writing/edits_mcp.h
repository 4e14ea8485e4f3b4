#pragma once
// The client of the local video editor's automation server: MCP over plain
// HTTP on loopback with a bearer token, one session per operation, answers
// read whole as JSON or as an event stream.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace edits {

// One picture a tool returned, its base64 data as the editor sent it.
struct Image {
  std::string mime_type;
  std::string data;
};

// The outcome of one tool call.
struct ToolResult {
  std::string text;
  std::vector<Image> images;
  bool is_error = false;
};

// The server's address: the endpoints entry edits_mcp.
std::string mcp_address();

// Each reads the keyring token first; without one: "Edits isn't connected."
Result<ToolResult> call(std::string_view name, const nlohmann::json& arguments);
// Every tool across at most 60 pages, as the editor sent them.
Result<std::vector<nlohmann::json>> list_tools();
// One line per tool: "name(params) note".
Result<std::vector<std::string>> tool_lines();
// The names taken back out of tool lines.
std::vector<std::string> tool_names(const std::vector<std::string>& lines);

// The same with the token given.
Result<ToolResult> call_with(std::string_view token, std::string_view name, const nlohmann::json& arguments);
Result<std::vector<nlohmann::json>> list_tools_with(std::string_view token);

// The JSON-RPC message in an answer body: the body as JSON, else the last
// event-stream data line that is JSON; none when there is neither.
std::optional<nlohmann::json> mcp_body(std::string_view body);
// A tool call's answer message read into a result, or its error sentence.
Result<ToolResult> read_tool_answer(const std::optional<nlohmann::json>& message);
// One listed tool as its line.
std::string tool_line(const nlohmann::json& tool);

}  // namespace edits
