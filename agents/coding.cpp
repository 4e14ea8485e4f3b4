// The shared pieces of local coding work: allowed folders, job records,
// the registry of running coding programs, tool lookups and the git runner.
#include "agents/coding.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/accounts.h"
#include "core/decode.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "storage/storage.h"

namespace coding {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFoldersKey = "coding_folders";
constexpr const char* kGit = "/usr/bin/git";

std::mutex running_mutex;
std::map<std::string, int, std::less<>>& running_map() {
  static std::map<std::string, int, std::less<>> m;
  return m;
}

std::mutex hooks_mutex;
ReviewHooks& review_hooks() {
  static ReviewHooks h;
  return h;
}

std::string valid_utf8(std::string_view s) { return text::sanitize_utf8(s); }

}  // namespace

Result<Folder> Folder::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  Folder f;
  f.name = TRY(r.field<std::string>("name"));
  f.path = TRY(r.field<std::string>("path"));
  return f;
}

std::optional<std::vector<Folder>> read_folders(const storage::Storage& db) {
  auto text = db.get_string_setting(kFoldersKey);
  if (!text) return std::vector<Folder>{};
  auto args = commands::parse_args(*text);
  if (!args || !args->object.is_array()) return std::nullopt;
  commands::DuplicateScope scope(*args);
  auto v = commands::read_value(args->object, static_cast<std::vector<Folder>*>(nullptr));
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::vector<Folder> chosen_folders(const storage::Storage& db) {
  return read_folders(db).value_or(std::vector<Folder>{});
}

Result<JobMeta> JobMeta::read_record(const nlohmann::json& v) {
  auto r = TRY(commands::RecordReader::open(v, record_name, fields));
  JobMeta m;
  m.agent_id = TRY(r.field<std::string>("agent_id"));
  m.job_id = TRY(r.field<std::string>("job_id"));
  m.repo = TRY(r.field<std::string>("repo"));
  m.worktree = TRY(r.field<std::string>("worktree"));
  m.branch = TRY(r.field<std::string>("branch"));
  m.task = TRY(r.field<std::string>("task"));
  m.tool = TRY(r.field<std::string>("tool"));
  m.base_branch = TRY(r.field_or<std::string>("base_branch", ""));
  m.base_sha = TRY(r.field_or<std::string>("base_sha", ""));
  m.loop_id = TRY(r.field<std::optional<std::string>>("loop_id"));
  return m;
}

jsonx::ordered_json to_json(const JobMeta& m) {
  jsonx::ordered_json o;
  o["agent_id"] = m.agent_id;
  o["job_id"] = m.job_id;
  o["repo"] = m.repo;
  o["worktree"] = m.worktree;
  o["branch"] = m.branch;
  o["task"] = m.task;
  o["tool"] = m.tool;
  o["base_branch"] = m.base_branch;
  o["base_sha"] = m.base_sha;
  o["loop_id"] = jsonx::or_null(m.loop_id);
  return o;
}

bool plain_job_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string jobs_dir() { return (accounts::data_dir() / "coding").string(); }

std::optional<std::string> job_path(std::string_view job_id) {
  if (!plain_job_id(job_id)) return std::nullopt;
  return (fs::path(jobs_dir()) / fmt::format("{}.json", job_id)).string();
}

std::optional<JobMeta> load_job(std::string_view job_id) {
  auto path = job_path(job_id);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  auto m = commands::read_record_text<JobMeta>(ss.str());
  if (!m) return std::nullopt;
  return *m;
}

void running_add(const std::string& job_id, int pgid) {
  std::lock_guard lock(running_mutex);
  running_map()[job_id] = pgid;
}

void running_remove(const std::string& job_id) {
  std::lock_guard lock(running_mutex);
  running_map().erase(job_id);
}

bool signal_job(std::string_view job_id, int sig) {
  std::lock_guard lock(running_mutex);
  auto it = running_map().find(job_id);
  if (it == running_map().end()) return false;
  // The entry lives until the runner has seen the group's leader end and
  // before it is reaped, so this id is never a reused one.
  ::kill(-it->second, sig);
  return true;
}

bool is_running(std::string_view job_id) {
  std::lock_guard lock(running_mutex);
  return running_map().contains(job_id);
}

std::optional<int> running_pid(std::string_view job_id) {
  std::lock_guard lock(running_mutex);
  auto it = running_map().find(job_id);
  if (it == running_map().end()) return std::nullopt;
  return it->second;
}

bool signal_run(std::string_view job_id, int pgid, int sig) {
  std::lock_guard lock(running_mutex);
  auto it = running_map().find(job_id);
  if (it == running_map().end() || it->second != pgid) return false;
  ::kill(-pgid, sig);
  return true;
}

std::vector<std::string> running_ids() {
  std::lock_guard lock(running_mutex);
  std::vector<std::string> out;
  for (const auto& [id, pid] : running_map()) out.push_back(id);
  return out;
}

std::vector<std::string> tool_dirs() {
  const char* h = std::getenv("HOME");
  const fs::path home = h ? fs::path(h) : fs::path("/");
  return {
      (home / ".local/bin").string(), (home / ".claude/local").string(), "/opt/homebrew/bin", "/usr/local/bin",
      (home / ".npm-global/bin").string(), (home / ".bun/bin").string(), (home / ".cargo/bin").string(),
      (home / ".volta/bin").string(), "/usr/bin", "/bin", "/usr/sbin", "/sbin",
  };
}

std::string child_path() {
  std::string out;
  for (const auto& d : tool_dirs()) {
    if (!out.empty()) out += ':';
    out += d;
  }
  if (const char* p = std::getenv("PATH"); p && text::is_valid_utf8(p)) {
    out += ':';
    out += p;
  }
  return out;
}

std::optional<std::string> find_tool(std::string_view name) {
  for (const auto& d : tool_dirs()) {
    fs::path p = fs::path(d) / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return std::nullopt;
}

std::optional<std::string> tool_version(const std::string& program) {
  child_process::Options o;
  o.env = {"PATH=" + child_path()};
  o.timeout = std::chrono::seconds(5);
  auto r = child_process::run(program, {"--version"}, o);
  if (!r) return std::nullopt;
  std::string out = valid_utf8(r->out);
  std::string line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  line = text::trim(line);
  if (line.empty()) return std::nullopt;
  return line;
}

Result<child_process::Outcome> git_full(const std::string& folder, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout) {
  std::vector<std::string> full{"-C", folder};
  full.insert(full.end(), args.begin(), args.end());
  child_process::Options o;
  // No terminal to ask for a password on: a prompt would hang the job.
  o.env = {"PATH=" + child_path(), "GIT_TERMINAL_PROMPT=0"};
  o.timeout = timeout;
  return child_process::run(kGit, full, o);
}

Result<std::string> git(const std::string& folder, const std::vector<std::string>& args,
                        std::chrono::milliseconds timeout) {
  auto r = git_full(folder, args, timeout);
  if (!r) return fail("{}", r.error());
  if (r->exit_code != 0) return fail("{}", text::first_chars(text::trim(valid_utf8(r->err)), 400));
  return valid_utf8(r->out);
}

int64_t uncommitted_count(const std::string& folder) {
  auto out = git(folder, {"status", "--porcelain"});
  if (!out) return 0;
  int64_t n = 0;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);)
    if (!text::trim(line).empty()) ++n;
  return n;
}

jsonx::ordered_json base_state(const std::string& folder) {
  auto out = git(folder, {"log", "-1", "--format=%h%x09%s"});
  std::string line = out ? text::trim(*out) : std::string();
  std::string sha, subject;
  if (auto tab = line.find('\t'); tab != std::string::npos) {
    sha = line.substr(0, tab);
    subject = text::first_chars(line.substr(tab + 1), 80);
  }
  jsonx::ordered_json o;
  o["sha"] = sha;
  o["subject"] = subject;
  o["uncommitted"] = uncommitted_count(folder);
  return o;
}

void set_review_hooks(ReviewHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  review_hooks() = std::move(hooks);
}

ReviewHooks current_review_hooks() {
  std::lock_guard lock(hooks_mutex);
  return review_hooks();
}

}  // namespace coding
