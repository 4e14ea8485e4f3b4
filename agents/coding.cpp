// The shared pieces of local coding work: allowed folders, job records,
// the registry of running coding programs, tool lookups and the one git
// runner, which names each repository and switches off its programs.
#include "agents/coding.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/accounts.h"
#include "core/bounded_read.h"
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

std::vector<std::string> cloud_tool_dirs() {
  const char* h = std::getenv("HOME");
  const fs::path home = h ? fs::path(h) : fs::path("/");
  return {
      (home / ".local/bin").string(), (home / ".claude/local").string(), "/opt/homebrew/bin", "/usr/local/bin",
      (home / ".npm-global/bin").string(), (home / ".bun/bin").string(), (home / ".cargo/bin").string(),
      (home / ".volta/bin").string(), "/usr/bin", "/bin",
  };
}

std::vector<std::string> tool_dirs() {
  std::vector<std::string> dirs = cloud_tool_dirs();
  dirs.push_back("/usr/sbin");
  dirs.push_back("/sbin");
  return dirs;
}

std::string path_of(const std::vector<std::string>& dirs) {
  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += ':';
    out += d;
  }
  if (const char* p = std::getenv("PATH"); p && text::is_valid_utf8(p)) {
    out += ':';
    out += p;
  }
  return out;
}

std::string child_path() { return path_of(tool_dirs()); }

std::optional<std::string> find_in(const std::vector<std::string>& dirs, std::string_view name) {
  for (const auto& d : dirs) {
    fs::path p = fs::path(d) / std::string(name);
    std::error_code ec;
    if (fs::is_regular_file(p, ec)) return p.string();
  }
  return std::nullopt;
}

std::optional<std::string> find_tool(std::string_view name) { return find_in(tool_dirs(), name); }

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

namespace {

// The settings that name a program git would run, each switched off. Given
// with -c they outrank every config file the repository can bring.
std::vector<std::pair<std::string, std::string>> program_switches() {
  std::error_code ec;
  fs::path hooks = accounts::data_dir() / "git-hooks";
  fs::create_directories(hooks, ec);
  fs::permissions(hooks, fs::perms::owner_all, ec);
  // An empty folder of ours; without it, a path no hook can sit under.
  const bool empty = fs::is_directory(hooks, ec) && fs::is_empty(hooks, ec) && !ec;
  return {{"core.fsmonitor", "false"},
          {"core.hooksPath", empty ? hooks.string() : "/dev/null"},
          {"core.sshCommand", "ssh"},
          {"core.pager", "cat"},
          {"gpg.program", "/bin/false"},
          {"gpg.ssh.program", "/bin/false"},
          {"gpg.x509.program", "/bin/false"},
          {"log.showSignature", "false"},
          // With the signing programs gone, a signing default would only fail.
          {"commit.gpgSign", "false"},
          {"tag.gpgSign", "false"},
          // A repository inside the work tree (a submodule, or one a tool
          // made) is data: git would otherwise run a status inside it, with
          // its own filters, file monitor and hooks.
          {"diff.ignoreSubmodules", "all"},
          {"diff.submodule", "short"},
          {"status.submoduleSummary", "false"},
          {"submodule.recurse", "false"},
          {"push.recurseSubmodules", "no"},
          {"fetch.recurseSubmodules", "false"}};
}

// The repository's filter drivers, each with no program and not required,
// and its submodules, each ignored (a submodule's own `ignore` would
// otherwise send commit and status into it).
std::vector<std::pair<std::string, std::string>> repo_switches(const Repo& repo) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : repo.filters_off)
    for (const char* key : {"clean", "smudge", "process"}) out.emplace_back("filter." + name + "." + key, "");
  for (const auto& name : repo.filters_off) out.emplace_back("filter." + name + ".required", "false");
  for (const auto& name : repo.submodules_off) out.emplace_back("submodule." + name + ".ignore", "all");
  return out;
}

void add_once(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// "name" of a key "{section}.name.{key}" (a subsection may hold dots).
std::optional<std::string> subsection(std::string_view key, std::string_view section) {
  if (!key.starts_with(section) || key.size() <= section.size() || key[section.size()] != '.') return std::nullopt;
  key.remove_prefix(section.size() + 1);
  const size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(key.substr(0, dot));
}

// The entries of a `-z` listing, each as git wrote it.
std::vector<std::string_view> nul_entries(std::string_view all) {
  std::vector<std::string_view> out;
  while (!all.empty()) {
    const size_t end = all.find('\0');
    out.push_back(all.substr(0, end));
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
  }
  return out;
}

// Diff commands that would otherwise hand files to a configured program.
bool diff_command(std::string_view sub) { return sub == "diff" || sub == "log" || sub == "show" || sub == "diff-tree"; }
// Commands that compare the work tree and would look inside the
// repositories it holds.
bool worktree_command(std::string_view sub) { return sub == "diff" || sub == "status"; }

// The first 4 KiB of a small file git keeps; empty when unreadable.
std::string small_file(const fs::path& file) {
  // The repository may come from anyone: a pipe in git's place is not waited on.
  return bounded_read::first(file, 4096).value_or("");
}

// The file git writes as a linked worktree's `.git`: one "gitdir: " line.
std::optional<fs::path> gitdir_line(const fs::path& file) {
  std::string text = small_file(file);
  if (!text.starts_with("gitdir: ")) return std::nullopt;
  if (text.ends_with('\n')) text.pop_back();
  std::string path = text.substr(8);
  if (path.empty() || path.front() != '/' || path.find_first_of(std::string_view("\n\0", 2)) != std::string::npos)
    return std::nullopt;
  return fs::path(path);
}

bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

namespace {

// Settings given after all others, in order.
using Settings = std::vector<std::pair<std::string, std::string>>;

// Nothing of ours chooses the repository, its config or its programs: the
// GIT_* variables of our own environment, to be unset.
std::vector<std::string> our_git_variables() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e)
    if (std::string_view entry(*e); entry.starts_with("GIT_") && !entry.starts_with("GIT_PROXY_COMMAND="))
      out.emplace_back(entry.substr(0, entry.find('=')));
  return out;
}

child_process::Options child_options(const Repo& repo, Settings extra) {
  child_process::Options o;
  // No terminal to ask for a password on: a prompt would hang the job. An
  // empty proxy command outranks any the repository's config names.
  o.env = {"PATH=" + child_path(),         "GIT_TERMINAL_PROMPT=0",         "GIT_CONFIG_NOSYSTEM=1",
           "GIT_DIR=" + repo.git_dir,      "GIT_WORK_TREE=" + repo.work_tree, "GIT_PROXY_COMMAND="};
  auto settings = program_switches();
  for (auto& s : repo_switches(repo)) settings.push_back(std::move(s));
  for (auto& s : extra) settings.push_back(std::move(s));
  o.env.push_back(fmt::format("GIT_CONFIG_COUNT={}", settings.size()));
  for (size_t i = 0; i < settings.size(); ++i) {
    o.env.push_back(fmt::format("GIT_CONFIG_KEY_{}={}", i, settings[i].first));
    o.env.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", i, settings[i].second));
  }
  o.unset_env = our_git_variables();
  return o;
}

// The credential helpers of the user's own git config, in order.
Settings own_credential_helpers() {
  child_process::Options o;
  o.cwd = "/";
  o.env = {"PATH=" + child_path(), "GIT_CONFIG_NOSYSTEM=1", "GIT_PROXY_COMMAND="};
  o.unset_env = our_git_variables();
  o.timeout = kGitRead;
  auto r = child_process::run(kGit, {"config", "--global", "--includes", "-z", "--get-regexp",
                                     "^credential\\.(.*\\.)?helper$"}, o);
  Settings out;
  if (!r || r->exit_code != 0) return out;
  for (std::string_view entry : nul_entries(r->out))
    if (auto nl = entry.find('\n'); nl != std::string_view::npos)
      out.emplace_back(std::string(entry.substr(0, nl)), std::string(entry.substr(nl + 1)));
  return out;
}

// What a push runs besides git: the credential helpers (only the user's
// own), a password program and an external transport.
Settings push_switches() {
  Settings out{{"credential.helper", ""}};
  for (auto& s : own_credential_helpers()) out.push_back(std::move(s));
  out.emplace_back("core.askPass", "");
  out.emplace_back("protocol.ext.allow", "never");
  return out;
}

// For a push to a repository on this computer, the receiving side is a git
// run here: named outright (the first one the config names would win), and
// without that repository's programs: its hooks, its file monitor, the
// command that lists its alternates' refs, and the checkout (with its
// filters) that updating a checked-out branch in place would run.
// Elsewhere it runs on the other host.
std::optional<std::string> receiving_here(const Repo& repo) {
  auto url = git(repo, {"remote", "get-url", "--push", "origin"});
  if (!url || remote_host(text::trim(*url)) != kThisComputer) return std::nullopt;
  return fmt::format("--receive-pack={} -c core.hooksPath=/dev/null -c core.fsmonitor=false "
                     "-c core.alternateRefsCommand=true -c receive.denyCurrentBranch=refuse receive-pack",
                     kGit);
}

}  // namespace

child_process::Options git_child_options(const Repo& repo) { return child_options(repo, {}); }

namespace {

// The submodules each `.gitmodules` git may read names: the work tree's
// file, else the index's, else HEAD's. False when a listing could not be
// read whole: a submodule it left out would not be ignored.
bool add_gitmodules(Repo& repo) {
  const std::string file = (fs::path(repo.work_tree) / ".gitmodules").string();
  for (const std::string& source : {"--file=" + file, std::string("--blob=:.gitmodules"),
                                    std::string("--blob=HEAD:.gitmodules")}) {
    auto listed = git_full(repo, {"config", source, "--name-only", "--list"}, kGitRead);
    if (!listed || listed->out_cut) return false;
    if (listed->exit_code != 0) continue;  // no such file
    std::istringstream in(listed->out);
    for (std::string key; std::getline(in, key);)
      if (auto name = subsection(key, "submodule")) add_once(repo.submodules_off, std::move(*name));
  }
  return true;
}

// The filter drivers and submodules the config git reads for this
// repository names. False when the listing failed or was cut short: a
// driver it left out would keep its program.
bool add_config(Repo& repo) {
  auto listed = git_full(repo, {"config", "--list", "--show-scope", "--name-only"}, kGitRead);
  if (!listed || listed->exit_code != 0 || listed->out_cut) return false;
  std::istringstream in(listed->out);
  for (std::string line; std::getline(in, line);) {
    auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string_view scope = std::string_view(line).substr(0, tab);
    std::string_view name = std::string_view(line).substr(tab + 1);
    if (auto module = subsection(name, "submodule")) add_once(repo.submodules_off, std::move(*module));
    // Drivers named in the repository's own config (not the user's own files).
    if (scope != "local" && scope != "worktree") continue;
    if (auto driver = subsection(name, "filter")) add_once(repo.filters_off, std::move(*driver));
  }
  return true;
}

}  // namespace

Repo folder_repo(const std::string& folder) {
  Repo repo{(fs::path(folder) / ".git").string(), folder, {}, {}};
  // A repository git cannot be asked about in full is not worked in.
  if (!add_config(repo) || !add_gitmodules(repo)) return {};
  return repo;
}

Repo job_repo(const JobMeta& job) {
  Repo project = folder_repo(job.repo);
  const fs::path wt(job.worktree);
  const fs::path dot_git = wt / ".git";
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(wt, ec)) || !fs::is_regular_file(fs::symlink_status(dot_git, ec)))
    return {};
  auto pointed = gitdir_line(dot_git);
  if (!pointed) return {};
  auto common = git_full(project, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, kGitRead);
  if (!common || common->exit_code != 0) return {};
  // The git dir is one git made for this worktree under the project, found
  // from the project's side; the worktree's file must name that one.
  const fs::path worktrees = fs::path(text::trim(common->out)) / "worktrees";
  for (const auto& entry : fs::directory_iterator(worktrees, ec)) {
    auto back = text::trim(small_file(entry.path() / "gitdir"));
    if (back.empty() || !same_file(back, dot_git)) continue;
    if (!same_file(*pointed, entry.path())) return {};
    Repo repo{entry.path().string(), job.worktree, std::move(project.filters_off),
              std::move(project.submodules_off)};
    // Listed again from here: an include can apply only on the job's branch
    // or in a linked worktree.
    if (!add_config(repo) || !add_gitmodules(repo)) return {};
    return repo;
  }
  return {};
}

Repo repo_at(const std::string& folder) {
  const fs::path p = fs::path(folder).lexically_normal();
  const fs::path name = p.has_filename() ? p.filename() : p.parent_path().filename();
  const fs::path parent = p.has_filename() ? p.parent_path() : p.parent_path().parent_path();
  if (parent != fs::path(jobs_dir()).lexically_normal() || !plain_job_id(name.string())) return folder_repo(folder);
  auto job = load_job(name.string());
  if (!job || fs::path(job->worktree).lexically_normal() != parent / name) return {};
  return job_repo(*job);
}

std::optional<std::string> project_top(const std::string& folder) {
  std::error_code ec;
  for (fs::path p = fs::path(folder).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p / ".git", ec))) {
      auto top = git(folder_repo(p.string()), {"rev-parse", "--show-toplevel"});
      if (!top) return std::nullopt;
      return text::trim(*top);
    }
    if (p == p.root_path()) break;
  }
  return std::nullopt;
}

namespace {

// A list of paths, one entry a file: a large repository's index runs to
// megabytes.
constexpr size_t kListingCap = size_t{64} << 20;

Result<child_process::Outcome> run_git(const Repo& repo, const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout, size_t max_output);

// A list cut short is refused: what it leaves out is what git is kept from.
Result<std::string> listing(const Repo& repo, const std::vector<std::string>& args) {
  auto out = run_git(repo, args, kGitRead, kListingCap);
  if (!out) return fail("{}", out.error());
  if (out->exit_code != 0) return fail("{}", text::first_chars(text::trim(valid_utf8(out->err)), 400));
  if (out->out_cut) return fail("git listed more files than Quillet reads");
  return std::move(out->out);
}

// The paths of the repositories the index records (gitlinks): index lines
// are "mode oid stage\tpath".
Result<std::vector<std::string>> index_gitlinks(const Repo& repo) {
  const std::string out = TRY(listing(repo, {"ls-files", "--stage", "-z"}));
  std::vector<std::string> links;
  for (std::string_view entry : nul_entries(out))
    if (auto tab = entry.find('\t'); entry.starts_with("160000 ") && tab != std::string_view::npos)
      links.emplace_back(entry.substr(tab + 1));
  return links;
}

Result<child_process::Outcome> run_git(const Repo& repo, const std::vector<std::string>& args,
                                       std::chrono::milliseconds timeout, size_t max_output) {
  if (!repo.trusted()) return fail(kUntrustedFolder);
  std::vector<std::string> full{"--no-pager"};
  for (const auto& [key, value] : program_switches()) {
    full.push_back("-c");
    full.push_back(key + "=" + value);
  }
  full.push_back("--git-dir=" + repo.git_dir);
  full.push_back("--work-tree=" + repo.work_tree);
  for (size_t i = 0; i < args.size(); ++i) {
    full.push_back(args[i]);
    if (i == 0 && diff_command(args[0])) {
      full.push_back("--no-ext-diff");
      full.push_back("--no-textconv");
    }
    if (i == 0 && worktree_command(args[0])) full.push_back("--ignore-submodules=all");
    if (i == 0 && args[0] == "push")
      if (auto receiving = receiving_here(repo)) full.push_back(std::move(*receiving));
  }
  if (!args.empty() && args[0] == "add") {
    // `git add` asks every repository the index records for its state,
    // whatever the config says, and would record an untracked one (failing
    // the whole add on one without a commit): both are left out.
    auto links = index_gitlinks(repo);
    if (!links) return fail("{}", links.error());
    auto repos = embedded_repos(repo);
    if (!repos) return fail("{}", repos.error());
    links->insert(links->end(), repos->begin(), repos->end());
    if (std::find(args.begin(), args.end(), "--") == args.end()) full.push_back("--");
    for (const auto& path : *links) full.push_back(":(exclude,literal,top)" + path);
  }
  child_process::Options o = child_options(repo, !args.empty() && args[0] == "push" ? push_switches() : Settings{});
  o.timeout = timeout;
  o.max_output = max_output;
  return child_process::run(kGit, full, o);
}

}  // namespace

Result<child_process::Outcome> git_full(const Repo& repo, const std::vector<std::string>& args,
                                        std::chrono::milliseconds timeout) {
  return run_git(repo, args, timeout, child_process::Options{}.max_output);
}

Result<std::string> git(const Repo& repo, const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  auto r = git_full(repo, args, timeout);
  if (!r) return fail("{}", r.error());
  if (r->exit_code != 0) return fail("{}", text::first_chars(text::trim(valid_utf8(r->err)), 400));
  return valid_utf8(r->out);
}

Result<std::vector<std::string>> embedded_repos(const Repo& repo) {
  // Git lists an untracked folder only when it is a repository of its own,
  // as "path/", without going into it.
  const std::string out = TRY(listing(repo, {"ls-files", "--others", "--exclude-standard", "-z"}));
  std::vector<std::string> repos;
  for (std::string_view entry : nul_entries(out))
    if (entry.size() > 1 && entry.ends_with('/')) repos.emplace_back(entry.substr(0, entry.size() - 1));
  return repos;
}

bool hex_commit(std::string_view c) {
  if (c.size() != 40 && c.size() != 64) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); });
}

std::string remote_host(std::string_view url) {
  std::string_view host;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    host = url.substr(scheme + 3);
    host = host.substr(0, host.find_first_of("/?#"));
  } else if (auto colon = url.find(':'); colon != std::string_view::npos && colon < url.find('/')) {
    host = url.substr(0, colon);  // git's "[user@]host:path"
  }
  // A user name, and a password or token with it, never go on the log.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  if (host.empty()) return kThisComputer;
  std::string out;
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f) return "an unknown host";
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return text::sanitize_utf8(out);
}

int64_t uncommitted_count(const std::string& folder) {
  auto out = git(folder_repo(folder), {"status", "--porcelain"});
  if (!out) return 0;
  int64_t n = 0;
  std::istringstream in(*out);
  for (std::string line; std::getline(in, line);)
    if (!text::trim(line).empty()) ++n;
  return n;
}

jsonx::ordered_json base_state(const std::string& folder) {
  auto out = git(folder_repo(folder), {"log", "-1", "--format=%h%x09%s"});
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
