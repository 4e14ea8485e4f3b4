#pragma once
// The line's status as the back end reports it, with what this machine
// keeps locally about the cloud copy and the relay socket; the line
// conversation and task as the relay last stored them; and the one way
// every line command calls the back end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "platform/http.h"
#include "relay/line_records.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}

namespace line {

// The status as the pages get it. Signed out: this record as it stands,
// with no local setting read.
struct LineStatus {
  bool signed_in = false;
  bool configured = false;
  bool carrier = false;
  std::string number;
  std::string state = "none";
  std::optional<std::string> code;
  std::optional<std::string> phone_masked;
  std::optional<std::string> linked_at;
  int64_t messages = 0;
  bool mac_online = false;
  std::optional<std::string> synced_at;
  std::vector<std::string> synced;
  std::vector<Login> logins;
  std::optional<ordered_json> task;  // as the back end sent it
  std::optional<std::string> agent_email;
  std::vector<Card> cards;
  // Local fields.
  bool cloud_on = false;
  SyncCounts counts;
  std::optional<int64_t> last_sync_ms;
  bool socket_open = false;

  // cloud_on from `line_cloud` (missing counts as on, as the cloud copy
  // does), counts from `line_cloud_counts` (zeros when unreadable),
  // last_sync_ms from `line_synced_at` (1 or more), socket_open from the
  // relay socket.
  LineStatus with_local(const storage::Storage& db) &&;
};

ordered_json to_json(const LineStatus& s);

inline constexpr const char* kServerTrouble = "Something went wrong on our side. Try again in a moment.";

// A line request: {base}{path} with the session's Bearer header, a 20 s
// time-out and the JSON body when there is one. A request that is not sent
// gives the page's network sentence. Without a description the egress log
// names only the method and the path.
Result<http::Response> request(std::string_view method, std::string_view path, const std::string& token,
                               const std::optional<ordered_json>& body = std::nullopt,
                               std::optional<http::Egress> described = std::nullopt);
// Any status but 2xx logs "[line] server error" and gives kServerTrouble;
// the body is not read.
Result<void> plain_check(const http::Response& response);

// A status answer of the back end as the status, or the page's sentence:
// the answer's own "error" text, kServerTrouble after any other error
// answer ("[line] server error" logged), "could not read the server's
// answer: {}" for a body that is not a status.
Result<LineStatus> read_status(const http::Response& response);

// Signed out: the signed-out status, no request. Otherwise GET
// {base}/v1/line/status with the session; then the local fields.
Result<LineStatus> fetch_status(shell::App& app);

// `line_thread` as messages; empty when missing or unreadable.
std::vector<ThreadMessage> stored_thread(const storage::Storage& db);
// `line_task` as JSON; null when missing or unreadable.
ordered_json current_task(const storage::Storage& db);

}  // namespace line
