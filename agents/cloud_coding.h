#pragma once
// Cloud coding: the four outside services a coding job can be handed to,
// their sign-ins and saved connection record, the hand-over of one job and
// following it to its pull request, across restarts too.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/cloud_job.h"
#include "core/json.h"
#include "core/regex.h"
#include "core/result.h"
#include "platform/http.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace cloud_coding {

// --- Services and the saved connection record ---

// The service keys, in list order.
inline constexpr std::string_view kServices[] = {"claude-cloud", "codex-cloud", "copilot", "cursor"};
bool known_service(std::string_view key);

// One row of the settings page's service list.
struct Service {
  std::string id;
  std::string name;
  std::string needs;
  std::string how;
  bool connected = false;
  std::optional<std::string> account;
  std::optional<std::string> plan;
  std::vector<std::string> repos;
  std::optional<std::string> setup;
};
jsonx::ordered_json to_json(const Service& s);
jsonx::ordered_json to_json(const std::vector<Service>& rows);

// The connection record (setting `coding_cloud`); the secrets are keyring
// items, never here.
struct Saved {
  std::optional<std::string> codex_env;
  std::optional<std::string> github_login;
  std::vector<std::string> github_repos;
  std::optional<int64_t> github_expires_at;
  std::optional<std::string> cursor_account;
  std::vector<std::string> cursor_repos;
};
jsonx::ordered_json to_json(const Saved& s);
// The record in a stored text; none when the text is not such a record.
std::optional<Saved> read_saved(std::string_view text);
// The stored record; the empty one when missing or unreadable.
Saved saved(const storage::Storage& db);
// Writes the record (write errors are logged and dropped).
void save(const storage::Storage& db, const Saved& record);
// Read, change and write the record under the one lock every writer takes.
// A stored text that cannot be read is never written over: false then.
bool update(const storage::Storage& db, const std::function<void(Saved&)>& change);

// The answer of every connect, poll and paste command.
struct ConnectStep {
  std::string state;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> account;
  std::optional<std::string> command;
  std::optional<std::string> text;
};
jsonx::ordered_json to_json(const ConnectStep& s);
ConnectStep connect(std::string state, std::optional<std::string> text);

enum class Tri { no, yes, unknown };

// What the rows are built from.
struct ServiceState {
  std::vector<std::string> github_repos;
  std::vector<std::string> cursor_repos;
  std::vector<std::string> local_repos;
  std::optional<std::string> claude_plan;
  std::optional<std::string> codex_env;
  std::optional<std::string> github_login;
  std::optional<std::string> cursor_account;
  bool claude_found = false;
  bool codex_found = false;
  bool codex_chatgpt = false;
  bool github_token = false;
  bool cursor_key = false;
  Tri claude_signed_in = Tri::unknown;
  Tri codex_signed_in = Tri::unknown;
};
// The four rows of gathered state; no side effects.
std::vector<Service> services(const ServiceState& state);
// The four rows as they stand now (the tools asked, the keyring read).
std::vector<Service> options(const storage::Storage& db);
// The step of a command-line service, for connect and poll alike.
ConnectStep cli_connect(const storage::Storage& db, std::string_view service);
// Forgets one service's connection; the fresh rows.
std::vector<Service> disconnect(const storage::Storage& db, std::string_view service);

// The display name of a service key ("The cloud service" for others).
std::string service_name(std::string_view key);

// Shown addresses of the services' own pages, without a scheme.
std::string claude_sessions_shown();
std::string codex_pages_shown();

// --- Shared helpers ---

// The GitHub headers on a request.
http::Request github(http::Request request, std::string_view token);
struct JsonAnswer {
  int status = 0;
  nlohmann::json body;  // null when the body is not JSON
};
// Sends with the cloud client (20 s, User-Agent "Quillet"); none when
// nothing came back. The request line is logged without its query.
std::optional<JsonAnswer> send_json(http::Request request);
// key=value pairs, percent-encoded, joined with "&".
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs);
// The ten folders the claude and codex tools are looked up in (the inherited
// PATH is not searched), the PATH their runs get, and the lookup.
std::vector<std::string> tool_dirs();
std::string tool_path();
std::optional<std::string> find_tool(std::string_view name);
// Git with a b c on the folder's repository, trimmed standard output; none
// on failure.
std::optional<std::string> git_line(const std::string& folder, const std::string& a, const std::string& b,
                                    const std::string& c);
// (owner/name, folder) of the allowed folders whose origin is on GitHub,
// the first folder of each repository (case-insensitive).
std::vector<std::pair<std::string, std::string>> local_repos(const storage::Storage& db);
bool is_repo_name(std::string_view text);
const rx::Regex& ansi_pattern();
// One percent-encoded path segment.
std::string path_segment(std::string_view text);

// --- GitHub ---

// The four commands of the settings page.
Result<ConnectStep> connect_start(const storage::Storage& db, std::string_view service);
Result<ConnectStep> connect_poll(const storage::Storage& db, std::string_view service);
Result<ConnectStep> save_key(const storage::Storage& db, std::string_view service, std::string_view key);
Result<std::vector<std::string>> repos(const storage::Storage& db, std::string_view service);

// The access token, refreshed when it expires within 5 minutes; one
// caller at a time reads, refreshes and saves.
std::optional<std::string> github_token(const storage::Storage& db);
Result<ConnectStep> github_sign_in(const storage::Storage& db, const std::string& token);
Result<std::vector<std::string>> github_repo_list(const std::string& token);
bool github_installed(const std::string& token);
void keep_github_refresh(const storage::Storage& db, const nlohmann::json& answer);
ConnectStep install_needed();
std::optional<std::string> github_client_id(const storage::Storage& db);
// Drops the pending device sign-in.
void forget_device_sign_in();

// --- Cursor ---

// The key's account (none when Cursor names none), or an error text.
Result<std::optional<std::string>> cursor_account(const std::string& key);
Result<std::vector<std::string>> cursor_repo_list(const std::string& key);
std::vector<std::string> repos_from_cursor(const nlohmann::json& answer);

// --- Handing a job over ---

// Copies the texts and hands the job over on a thread of its own.
void start(shell::App& app, std::string agent_id, std::string job_id, std::string service, std::string repo,
           std::string task);
// The hand-over itself, on the calling thread.
void hand_over(const storage::Storage& db, const std::string& agent_id, const std::string& job_id,
               const std::string& service, const std::string& repo, const std::string& task);

void say(std::string_view agent_id, std::string_view job_id, std::string_view text);
void fail(std::string_view agent_id, std::string_view job_id, std::string_view text);
nlohmann::ordered_json started_event(std::string_view service, std::string_view repo, const std::optional<std::string>& url,
                             const nlohmann::json& extra);
nlohmann::ordered_json done_event(bool ok, std::string_view text, const std::optional<std::string>& url,
                          std::string_view diff, uint64_t seconds, bool following);

struct DiffFile {
  std::string path;
  uint64_t plus = 0;
  uint64_t minus = 0;
};
std::vector<DiffFile> diff_files(std::string_view diff);

// Text tools.
std::string strip_ansi(std::string_view text);
std::vector<std::string> find_urls(std::string_view text);
std::optional<std::string> url_with(const nlohmann::json& value, std::string_view needle);
std::optional<std::string> pull_link(const nlohmann::json& value, std::string_view repo);
bool is_pull_url(std::string_view url);
std::optional<std::string> id_text(const nlohmann::json& value);
std::optional<std::string> remote_id(const nlohmann::json& answer);
struct ClaudeSession {
  std::optional<std::string> link;
  std::optional<std::string> teleport;
};
ClaudeSession claude_session(std::string_view text);

// The Codex task in a hand-over's output: the id ending the first Codex
// page link, else the first word of 7 or more characters beginning "task_".
struct CodexTask {
  std::optional<std::string> id;
  std::optional<std::string> page;
};
CodexTask codex_task(std::string_view output);
// The first bracketed word of a Codex status text, upper-cased; none when
// no bracket holds a word.
std::optional<std::string> codex_status_word(std::string_view output);

struct CappedOutput {
  std::string out;
  bool ok = false;
  std::string err;
};
// Runs a program in a process group of its own with the tool PATH and no
// input; none when it cannot start or outlives the cap (its whole group is
// killed then).
std::optional<CappedOutput> run_capped(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& cwd, int cap_seconds);

// --- Following ---

// "<data folder>/coding/cloud" and "<jobs_dir>/<job_id>.json" (none for an
// id that is not plain).
std::string jobs_dir();
std::optional<std::string> job_file(std::string_view job_id);
// Follows a handed-over job to its end on the calling thread.
void follow_job(const storage::Storage& db, const CloudJob& job);
// A job file's record when it may be followed again (a plain id, a known
// service, a repository name and a remote id of 1 to 200 bytes).
std::optional<CloudJob> resumable(std::string_view file_name, std::string_view text);
// At start-up: follows every saved job again, one thread each, and removes
// the files that cannot be.
void resume(shell::App& app);
// Takes a job id out of the stop set.
void clear_stop(std::string_view job_id);

}  // namespace cloud_coding
