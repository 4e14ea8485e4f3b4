#pragma once
// The line's relay socket: one task for the whole run keeps a WebSocket
// open to the back end, says hello, keeps it alive, hands every text frame
// to the frame handler and writes what the rest of the app queues; and the
// line's periodic step. What it needs of the layers above comes through
// hooks set at start-up.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/result.h"
#include "core/rt.h"
#include "platform/http.h"

namespace shell {
class App;
}
namespace storage {
class Storage;
}
namespace vector_store {
struct VectorStore;
}

namespace line {

// A coding set-up as the access sentence reads it.
struct CodingSetup {
  std::string where;
  std::optional<std::string> cloud;
  std::vector<std::string> repos;
};
struct CodingFolder {
  std::string name;
  std::string path;
};

// The services above the relay that the socket and its frames call. Unset
// members do the least: no answer text, nothing started.
struct Hooks {
  // The app's version, sent in the hello.
  std::string version;
  // The vector index once it is registered; empty before.
  std::function<std::shared_ptr<const vector_store::VectorStore>(shell::App&)> vectors;
  // How many more tabs the agents' browser may open now.
  std::function<int64_t()> browser_free_slots;
  std::function<void(shell::App&, const std::string& agent_id)> browser_open;
  std::function<void(const std::string& agent_id)> browser_close;
  // The agents' frames and event fetch; both return at once.
  std::function<void(shell::App&, const nlohmann::json& frame)> agents_on_frame;
  std::function<void(shell::App&)> agents_pull_events;
  // The coding-job frames; returns at once.
  std::function<void(shell::App&, const nlohmann::json& frame)> coding_on_frame;

  // Answer sources (blocking; they run on the blocking pool).
  std::function<Result<std::string>(const storage::Storage&, const vector_store::VectorStore&,
                                    const std::string& question, int64_t now_ms)>
      ask;
  std::function<std::string(std::string_view markdown)> tidy_markdown;
  std::function<std::string(const storage::Storage&, const vector_store::VectorStore&, const std::string& query)>
      recall;
  std::function<std::string(const storage::Storage&, const std::string& ref)> read_memory;
  std::function<std::string(const storage::Storage&, const vector_store::VectorStore&, const std::string& app,
                            const nlohmann::json& args)>
      google;
  std::function<std::string(const storage::Storage&, const std::string& tool, const nlohmann::json& args)> edits;
  std::function<std::string(const storage::Storage&, const nlohmann::json& ask)> connector;
  std::function<std::optional<std::string>(const storage::Storage&, const std::string& site, int64_t since_ms)>
      mail_code;

  // What the coding sentence reads.
  std::function<std::optional<CodingSetup>(const storage::Storage&)> coding_setup;
  std::function<std::vector<CodingFolder>(const storage::Storage&)> coding_folders;
  std::function<std::vector<std::string>()> tool_dirs;
  std::function<int64_t(const std::string& folder)> uncommitted_count;
};
void set_hooks(Hooks hooks);
// A copy of the hooks set last.
Hooks hooks();

// The waits of the socket task: a clock for "last seen" and the sleeps
// between attempts and for a session. Unset, the process clock and real
// timers; tests record the waits and move a manual clock.
struct Waits {
  const vclock::Clock* clock = nullptr;
  // Waits `ms` on the socket task.
  std::function<rt::Task<void>(int64_t ms)> sleep;
  // Calls `tick` every `period_ms` until the returned stopper runs; the
  // first call comes one period after the start.
  std::function<std::function<void()>(int64_t period_ms, std::function<void()> tick)> ticker;
};
void set_waits(Waits waits);

// Starts the socket task when the "line" or "agents" switch is on and no
// task runs. Safe any number of times, from any thread.
void start(shell::App& app);
// Ends the task: no new connection is attempted, queued frames are dropped
// and an open connection is closed at once.
void stop();
// The periodic step: the pages read by the line's task, and the cloud copy
// when it is due. Only with the "line" switch on, the cloud copy on and a
// task running.
void tick(shell::App& app);
// Queues one frame for the open connection; dropped while none is open. A
// frame carrying the user's data comes with its egress row, recorded when
// it is written to the socket.
void send(nlohmann::json value, std::optional<http::Egress> described = std::nullopt);
// "{socket base}/v1/line/socket?token={token}", none when signed out.
std::optional<std::string> socket_url();
// True while a relay connection is open.
bool socket_open();
// True while the socket task exists (connected or not).
bool running();

}  // namespace line
