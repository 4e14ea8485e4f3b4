#pragma once
// The MCP client side of a connector: short sessions over the streamable
// HTTP transport (one POST per JSON-RPC message, answered with JSON or an
// event stream), listing a server's tools and calling one of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connectors/records.h"
#include "core/json.h"
#include "platform/http.h"

namespace connectors {

// A request's failure: the server wants a sign-in (with its
// www-authenticate text), or anything else (a short lower-case phrase).
struct CallError {
  enum class Kind { Unauthorized, Failed } kind = Kind::Failed;
  std::string text;
  bool unauthorized() const { return kind == Kind::Unauthorized; }
};

template <class T>
using CallResult = std::expected<T, CallError>;

// One session, used by one operation and dropped afterwards.
struct Session {
  std::shared_ptr<http::Client> client;
  std::string url;
  std::string token;  // may be empty: no authorization header
  std::optional<std::string> session_id;
  uint64_t last_id = 0;
};

// What a tool call gives the model: a text, or the need to sign in again.
struct NeedsSignIn {};
using ToolOutcome = std::variant<std::string, NeedsSignIn>;

// An HTTP client whose every request times out after 60 seconds.
std::shared_ptr<http::Client> client();

// Sends one message; the reply's result (null for a notification).
CallResult<jsonx::json> rpc(Session& s, std::string_view method, const jsonx::json& params, bool notification);
// initialize and the initialized notification.
CallResult<Session> open_session(std::shared_ptr<http::Client> client, std::string url, std::string token);
// At most 5 pages and 120 tools.
CallResult<std::vector<Tool>> list_tools(std::shared_ptr<http::Client> client, const Connector& c);
// Two attempts, the second after a forced token refresh. Failures are texts
// for the model.
ToolOutcome call_tool(const Connector& c, std::string_view tool_name, const jsonx::json& arguments);

// The JSON-RPC reply for request `id` in a body that is JSON or an event
// stream; nothing when there is none.
std::optional<jsonx::json> reply_for(std::string_view body, uint64_t id);
// Walks an event stream's "data:" lines in order, each one's text trimmed
// (empty ones passed over), until `take` answers false.
void each_data_line(std::string_view body, const std::function<bool(std::string_view data)>& take);
// A header value a client can use: visible ASCII, blanks and tabs only.
bool plain_header(std::string_view v);
// The one message of an MCP reply body: the whole text as JSON, else the
// last event-stream data line that is JSON, whatever its id.
std::optional<jsonx::json> last_message(std::string_view body);
// The text of a tools/call result, at most 12,000 characters.
std::string answer_text(const jsonx::json& result);
// One tools/list entry as a tool; nothing when it has no text name.
std::optional<Tool> tool_from(const jsonx::json& entry);

}  // namespace connectors
