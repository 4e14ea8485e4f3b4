#pragma once
// One local coding job from start to finish: the run of the coding tool in
// its worktree, the events it reports to the back end, the coding frames of
// the line relay, push and discard, the page pictures and the agent-code
// commands with the agents' coding label.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agent_record.h"
#include "agents/coding.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace coding {

// --- Reports to the back end ---

struct ReportRequest {
  std::string url;
  std::string token;
  std::string body;
};
// Sends one prepared report (30 s); the outcome is the caller's to drop.
Result<int> post_report(const ReportRequest& request);
// Sends the events of one job in one request and forgets them. Nothing is
// sent for an empty list, while signed out, or for an agent id that is not
// one plain path segment.
// Each event keeps the key order it was built with.
void report(std::string_view agent_id, std::string_view job_id, const std::vector<nlohmann::ordered_json>& events);
void report_fail(std::string_view agent_id, std::string_view job_id, std::string_view text);
// The agent id as one path segment; none for "", "." and "..".
std::optional<std::string> agent_segment(std::string_view agent_id);

// --- The run ---

struct JobStart {
  std::string agent_id;
  std::string job_id;
  std::string tool;
  std::string folder;
  std::string task;
  bool resume = false;  // the frame's `continue`
};

void run_job(shell::App& app, const JobStart& start);

// The step line of one Claude Code tool use; none for tools not shown.
std::optional<std::string> step_text(std::string_view tool, const nlohmann::json& input);
std::string short_path(std::string_view path);
// The branch words of a task ("change" when none) and the branch.
std::string branch_words(std::string_view task);
std::string branch_name(std::string_view task, std::string_view job_id);

struct FileChange {
  std::string path;
  uint32_t plus = 0;
  uint32_t minus = 0;
};
std::optional<FileChange> numstat_entry(std::string_view line);

// The open loop of the last overnight report the job serves.
std::optional<std::string> loop_for_job(const storage::Storage& db, std::string_view agent_id,
                                        std::string_view task);
// The person's lessons and preferences as a prompt block; empty when none.
std::string memory_lines(const storage::Storage& db);
std::string job_prompt(std::string_view task, std::string_view branch, std::string_view memory);
// The tool's arguments: options, then "--", then the prompt.
std::vector<std::string> tool_args(std::string_view tool, const std::string& prompt, bool resume);

// What one output line of the tool gives.
struct LineOutcome {
  std::vector<nlohmann::ordered_json> events;
  std::optional<std::pair<std::string, bool>> result;  // text, error
};
LineOutcome read_tool_line(std::string_view tool, std::string_view line);

// Collects events and sends them when 20 are waiting or 1201 ms (on the
// process clock) have passed since the last send.
class Batcher {
 public:
  using Sink = std::function<void(const std::vector<nlohmann::ordered_json>&)>;
  explicit Batcher(Sink sink);
  void add(std::vector<nlohmann::ordered_json> events);
  // After each output line.
  void tick();
  void flush();

 private:
  Sink sink_;
  std::vector<nlohmann::ordered_json> pending_;
  int64_t last_ns_;
};

// The model's second opinion; none when it gave no usable answer.
std::optional<jsonx::ordered_json> review_change(std::string_view job_id, std::string_view task,
                                                 std::string_view memory, std::string_view summary,
                                                 const std::vector<FileChange>& files, std::string_view diff);
// Reads the review model's answer.
std::optional<jsonx::ordered_json> read_review(std::string_view answer);

// The 45-minute limit of one run, on a thread of its own.
void stop_after(std::string agent_id, std::string job_id, int pid);
// The watchdog's body: waits until the run ends or the process clock's
// monotonic time reaches `deadline_ns`; then it stops the run when `pid` is
// still the job's registered run. True when it stopped it.
bool watch_run(std::string_view agent_id, std::string_view job_id, int pid, int64_t deadline_ns);
// Wakes the watchdogs to look again (a run ended, a test moved the clock).
void wake_watchdogs();
// SIGTERM to the job's group, SIGKILL 10 s later when the same run still
// goes on; false when the job is not running.
bool stop_job(std::string_view job_id);

// --- Frames ---

bool is_cloud_job(std::string_view job_id);

// --- Finishing ---

void push_job(std::string_view agent_id, std::string_view job_id);
void discard_job(std::string_view agent_id, std::string_view job_id);
Result<void> publish_base(std::string_view job_id);
// owner/name of a remote on GitHub's web host or its SSH form.
std::optional<std::string> github_slug(std::string_view remote);
// "host:port" of a base address, and its host alone.
std::string web_authority(std::string_view base);
std::string github_host(std::string_view base);
uint64_t unpushed_base_commits(const JobMeta& job);
std::string commit_message(std::string_view task);

// --- Pictures ---

// The agent's Library as the pictures need it.
struct LibraryItem {
  std::string id;
  std::string name;
};
struct Library {
  std::function<Result<std::vector<LibraryItem>>(std::string_view agent_id)> list;
  std::function<Result<void>(std::string_view agent_id, std::string_view item_id)> remove;
  std::function<Result<void>(std::string_view agent_id, std::string_view name, std::string_view base64)> add;
};
// The agents' own Library calls; a test installs a recording one.
void set_library(Library library);
struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};
// The declared picture size of a page, when valid.
std::optional<Size> picture_size(std::string_view page);
std::vector<std::string> draw_pages(std::string_view agent_id, const std::string& worktree,
                                    std::optional<Size> default_size);
// Once, after draw_pages on the same thread: the sentence for the job's
// report when pages were left undrawn because Chromium could not run in its
// sandbox; empty otherwise.
std::string take_pictures_note();

// --- Agent-code commands and labels ---

Result<nlohmann::json> agent_code(std::string_view agent_id);
Result<void> agent_code_action(std::string_view agent_id, std::string_view job_id, std::string_view action);
// Marks an agent with running local jobs as working.
void with_coding(agents::Agent& agent);

}  // namespace coding

namespace cloud_coding {
void request_stop(std::string_view job_id);
bool stop_requested(std::string_view job_id);
}  // namespace cloud_coding

namespace agent_browser {
// The first Chromium-family browser in the tool folders.
std::optional<std::string> chrome_app();
}  // namespace agent_browser
