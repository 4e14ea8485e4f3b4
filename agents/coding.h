#pragma once
// Local coding jobs: the project folders agents may work in, the record of
// one job beside its worktree, the registry of running coding programs, the
// tool folders and the git runner every coding child goes through.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"
#include "platform/child_process.h"

namespace storage {
class Storage;
}
namespace shell {
class App;
}

namespace coding {

// A git project agents may work in (setting `coding_folders`).
struct Folder {
  static constexpr const char* record_name = "Folder";
  static constexpr std::array<std::string_view, 2> fields = {"name", "path"};
  std::string name;
  std::string path;
  static Result<Folder> read_record(const nlohmann::json& v);
};

// The stored folders in stored order; nothing when the stored list cannot
// be read (writers then leave it as it is).
std::optional<std::vector<Folder>> read_folders(const storage::Storage& db);
// The allowed folders; an unreadable list allows none.
std::vector<Folder> chosen_folders(const storage::Storage& db);

// One local coding job, written once beside its worktree.
struct JobMeta {
  static constexpr const char* record_name = "JobMeta";
  static constexpr std::array<std::string_view, 10> fields = {
      "agent_id", "job_id", "repo", "worktree", "branch", "task", "tool", "base_branch", "base_sha", "loop_id"};
  std::string agent_id;
  std::string job_id;
  std::string repo;
  std::string worktree;
  std::string branch;
  std::string task;
  std::string tool;
  std::string base_branch;
  std::string base_sha;
  std::optional<std::string> loop_id;
  static Result<JobMeta> read_record(const nlohmann::json& v);
};
jsonx::ordered_json to_json(const JobMeta& m);

// A job id that can name a file: non-empty ASCII letters, digits and "-".
bool plain_job_id(std::string_view id);
// The folder of the jobs' worktrees and records in the data folder.
std::string jobs_dir();
// "{jobs_dir}/{id}.json"; none for an id that is not plain.
std::optional<std::string> job_path(std::string_view job_id);
// The job's record; none when it is missing, unreadable or the id not plain.
std::optional<JobMeta> load_job(std::string_view job_id);

// The registry of running coding programs: job id -> process group.
void running_add(const std::string& job_id, int pgid);
void running_remove(const std::string& job_id);
// Signals the job's whole process group under the registry's lock; false
// when the job is not running.
bool signal_job(std::string_view job_id, int sig);
bool is_running(std::string_view job_id);
// The job's registered process group, when it runs.
std::optional<int> running_pid(std::string_view job_id);
// Signals the group only while it is still the job's registered run.
bool signal_run(std::string_view job_id, int pgid, int sig);
std::vector<std::string> running_ids();

// The twelve folders coding programs are usually installed in, built from
// HOME ("/" when unset) on every call.
std::vector<std::string> tool_dirs();
// The cloud side's ten: the same folders without /usr/sbin and /sbin.
std::vector<std::string> cloud_tool_dirs();
// The tool folders, then our own PATH when set, joined with ":".
std::string child_path();
std::string path_of(const std::vector<std::string>& dirs);
// The first regular file named `name` in the tool folders.
std::optional<std::string> find_tool(std::string_view name);
std::optional<std::string> find_in(const std::vector<std::string>& dirs, std::string_view name);
// The first non-empty line the program prints for "--version" (5 s).
std::optional<std::string> tool_version(const std::string& program);

// Git time-outs: reads, and worktree/commit/push.
inline constexpr std::chrono::seconds kGitRead{60};
inline constexpr std::chrono::seconds kGitWrite{300};

// What a job ends with when its worktree no longer holds the `.git` file git
// wrote there.
inline constexpr const char* kUntrustedFolder = "the job's folder was changed in a way Quillet does not trust";

// The repository one git call works on, named outright (--git-dir and
// --work-tree) so that nothing a folder holds now can point git elsewhere.
// An empty git_dir is one Quillet refused: every call on it fails with
// kUntrustedFolder.
struct Repo {
  std::string git_dir;
  std::string work_tree;
  // Filter drivers the repository's own config names, each switched off.
  std::vector<std::string> filters_off;
  // Submodules its config or its `.gitmodules` name, each ignored whatever
  // they ask for themselves.
  std::vector<std::string> submodules_off;
  bool trusted() const { return !git_dir.empty(); }
};
// A project or watched folder: its own .git beside its files; refused when
// git's listing of its config or `.gitmodules` fails or is cut short.
Repo folder_repo(const std::string& folder);
// A job's worktree: the git dir git made for it under the project, named
// from the record; refused when the worktree's `.git` is no longer a plain
// file pointing there, or that git dir is not the worktree's.
Repo job_repo(const JobMeta& job);
// A job's worktree (a folder named after a job id in jobs_dir) by its record,
// refused without one; any other folder as folder_repo.
Repo repo_at(const std::string& folder);

// The top folder of the git project holding `folder` (an absolute path):
// the nearest folder at or above it with a `.git`, as git reads it; none
// when there is none or git does not take it.
std::optional<std::string> project_top(const std::string& folder);

// /usr/bin/git on the repository with the child PATH, no prompts, no system
// config, none of our GIT_* variables, and every program a repository's
// config can name switched off (fsmonitor, hooks, external diff and text
// conversion, filters, ssh command, signature checks, pager). Repositories
// inside the work tree are data: git never looks inside them (no submodule
// status or recursion, and `add` leaves the index's gitlinks out). A push
// asks only the user's own credential helpers, and runs no password
// program, proxy command, external transport or receiving hooks the
// repository names. The standard output, or the error text (standard
// error, trimmed, 400 chars).
Result<std::string> git(const Repo& repo, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout = kGitRead);
// The same run with both outputs and the exit code as they came.
Result<child_process::Outcome> git_full(const Repo& repo, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout = kGitRead);
// The environment for another program that runs git on the repository
// itself (`gh`): the same switches, given as GIT_DIR, GIT_WORK_TREE and
// GIT_CONFIG_COUNT entries.
child_process::Options git_child_options(const Repo& repo);
// The repositories inside the work tree that it does not track, by their
// paths, found without looking inside them.
Result<std::vector<std::string>> embedded_repos(const Repo& repo);
// A commit id as git writes it in full (40 or 64 lower-case hex digits):
// never read by git as an option or a revision range.
bool hex_commit(std::string_view c);
// The host (and port) a git remote address names, lower-case, without the
// user name or password it carries; kThisComputer for a local path.
inline constexpr const char* kThisComputer = "this computer";
std::string remote_host(std::string_view url);
// Files with uncommitted changes; 0 when git fails.
int64_t uncommitted_count(const std::string& folder);
// {sha, subject, uncommitted} of the folder's HEAD.
jsonx::ordered_json base_state(const std::string& folder);

// The four coding frames of the line relay; returns at once.
void on_frame(shell::App& app, const nlohmann::json& frame);

// Calls up into the overnight review, set at start-up.
struct MadeEntry {
  std::string task_id;
  std::string title;
  std::string kind;
  std::optional<std::string> agent_id;
};
struct ReviewHooks {
  // One sentence naming what is missing, none when a job can run.
  std::function<std::optional<std::string>(const storage::Storage&)> readiness;
  // Makes the review's cached agent view stale.
  std::function<void()> expire;
  // The last overnight report's made list.
  std::function<std::vector<MadeEntry>(const storage::Storage&)> made;
};
void set_review_hooks(ReviewHooks hooks);
ReviewHooks current_review_hooks();

}  // namespace coding
