#include "commands/coding.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "app/folder_chooser.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/child_process.h"
#include "platform/desktop_entries.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace coding_setup {

Result<Setup> Setup::read_record(const nlohmann::json& v) {
  commands::RecordReader r(v);
  Setup s;
  s.done = TRY(r.field<bool>("done"));
  s.where = TRY(r.field<std::string>("where"));
  s.tool = TRY(r.field<std::optional<std::string>>("tool"));
  s.cloud = TRY(r.field<std::optional<std::string>>("cloud"));
  s.repos = TRY(r.field<std::optional<std::vector<std::string>>>("repos")).value_or(std::vector<std::string>{});
  return s;
}

jsonx::ordered_json to_json(const Setup& s) {
  jsonx::ordered_json o;
  o["done"] = s.done;
  o["where"] = s.where;
  o["tool"] = jsonx::or_null(s.tool);
  o["cloud"] = jsonx::or_null(s.cloud);
  o["repos"] = s.repos;
  return o;
}

Setup load(const storage::Storage& db) {
  auto text = db.get_string_setting("coding_setup");
  if (!text) return {};
  auto v = jsonx::parse_strict(*text);
  if (!v || !v->is_object()) return {};
  return Setup::read_record(*v).value_or(Setup{});
}

Setup choose(const storage::Storage& db, Setup setup) {
  setup.where = setup.where == "cloud" ? "cloud" : "mac";
  try {
    db.set_string_setting("coding_setup", jsonx::dump(to_json(setup)));
  } catch (const storage::StorageError& e) {
    // The page still gets the record it chose; the next read shows what
    // actually stuck.
    vlog::info("coding", "could not save the coding set-up: {}", e.what());
  }
  return setup;
}

}  // namespace coding_setup

namespace coding {
namespace {

namespace fs = std::filesystem;
using ojson = jsonx::ordered_json;

constexpr std::string_view kFoldersKey = "coding_folders";
constexpr const char* kNotGit =
    "That folder isn't a git project. Agents work on a branch of a git project, so they never touch your own files.";
constexpr const char* kJobGone = "This job's branch isn't on this computer any more.";
constexpr const char* kNoBase = "Nimbo doesn't know which branch this job started from.";

// Read-modify-write of the folder list, one at a time.
std::mutex folders_mutex;

// An absolute, already normalised path of an existing folder: the only
// kind of path that is ever handed to git or stored.
bool plain_folder(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() > 1 && path.back() == '/') return false;
  if (fs::path(path).lexically_normal().string() != path) return false;
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Git with no terminal to ask for passwords on.
Result<child_process::Outcome> git(const std::string& folder, const std::vector<std::string>& args,
                                   std::chrono::seconds timeout) {
  auto program = desktop_entries::find_on_path("git");
  if (!program) return fail("git isn't installed");
  child_process::Options o;
  o.cwd = folder;
  o.env = {"GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=", "SSH_ASKPASS=", "LC_ALL=C"};
  o.timeout = timeout;
  return child_process::run(*program, args, o);
}

std::string last_line(std::string_view text) {
  std::string trimmed = text::trim(text);
  auto nl = trimmed.find_last_of('\n');
  return nl == std::string::npos ? trimmed : text::trim(std::string_view(trimmed).substr(nl + 1));
}

bool hex_commit(std::string_view c) {
  if (c.size() < 7 || c.size() > 64) return false;
  for (char ch : c)
    if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
  return true;
}

// A branch name that cannot be read as an option or a second refspec.
bool plain_branch(std::string_view b) {
  if (b.empty() || b.front() == '-' || b.find("..") != std::string_view::npos) return false;
  for (unsigned char ch : b)
    if (ch <= 0x20 || ch == 0x7f || std::string_view(":~^?*[\\").find(static_cast<char>(ch)) != std::string_view::npos)
      return false;
  return true;
}

ojson folders_json(const std::vector<Folder>& folders) {
  ojson out = ojson::array();
  for (const auto& f : folders) out.push_back(ojson{{"name", f.name}, {"path", f.path}});
  return out;
}

Result<void> save_folders(const storage::Storage& db, const std::vector<Folder>& folders) {
  ojson out = ojson::array();
  for (const auto& f : folders) out.push_back(ojson{{"path", f.path}, {"name", f.name}});
  try {
    db.set_string_setting(kFoldersKey, jsonx::dump(out));
  } catch (const storage::StorageError& e) {
    return fail("{}", e.what());
  }
  return {};
}

ojson tool_json(const char* id, const char* name, const char* program, const char* install, const char* sign_in) {
  auto path = desktop_entries::find_on_path(program);
  ToolProbe probe = path ? probe_tool(id, *path) : ToolProbe{};
  ojson o;
  o["id"] = id;
  o["name"] = name;
  o["found"] = path.has_value();
  o["version"] = jsonx::or_null(probe.version);
  o["signed_in"] = probe.signed_in ? ojson(*probe.signed_in) : ojson(nullptr);
  o["plan"] = jsonx::or_null(probe.plan);
  o["install"] = path ? ojson(nullptr) : ojson(install);
  o["sign_in"] = path && probe.signed_in != true ? ojson(sign_in) : ojson(nullptr);
  return o;
}

}  // namespace

std::optional<std::vector<Folder>> stored_folders(const storage::Storage& db) {
  auto text = db.get_string_setting(kFoldersKey);
  if (!text) return std::vector<Folder>{};
  auto v = jsonx::parse_strict(*text);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<Folder> out;
  for (const auto& e : *v) {
    if (!e.is_object()) return std::nullopt;
    auto path = e.find("path");
    auto name = e.find("name");
    if (path == e.end() || !path->is_string() || name == e.end() || !name->is_string()) return std::nullopt;
    out.push_back({name->get<std::string>(), path->get<std::string>()});
  }
  return out;
}

ojson status(const storage::Storage& db) {
  ojson o;
  o["tools"] = ojson::array({
      tool_json("claude", "Claude Code", "claude", "npm install -g @anthropic-ai/claude-code", "claude auth login"),
      tool_json("codex", "Codex", "codex", "npm install -g @openai/codex", "codex login"),
  });
  o["folders"] = folders_json(stored_folders(db).value_or(std::vector<Folder>{}));
  o["cloud"] = cloud_coding::status(db);
  return o;
}

FolderChooser system_folder_chooser() {
  return [](shell::App& app) { return shell::choose_folder(app, "Choose a project folder agents may work in"); };
}

Result<ojson> add_folder(shell::App& app, const storage::Storage& db, const FolderChooser& choose) {
  auto chosen = choose(app);
  if (!chosen) {
    vlog::info("coding", "folder chooser: {}", chosen.error());
    return fail("Couldn't open the folder chooser.");
  }
  std::string path = text::trim(*chosen);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return status(db);
  if (!plain_folder(path)) return fail(kNotGit);
  auto top = git(path, {"rev-parse", "--show-toplevel"}, std::chrono::seconds(30));
  if (!top || top->exit_code != 0) {
    if (!top) vlog::info("coding", "git: {}", top.error());
    return fail(kNotGit);
  }
  std::string project = text::trim(top->out);
  if (!plain_folder(project)) return fail(kNotGit);
  {
    std::lock_guard lock(folders_mutex);
    auto folders = stored_folders(db);
    if (!folders) {
      vlog::info("coding", "the saved project folders can't be read; left as they are");
    } else if (std::none_of(folders->begin(), folders->end(), [&](const Folder& f) { return f.path == project; })) {
      folders->push_back({fs::path(project).filename().string(), project});
      TRY(save_folders(db, *folders));
    }
  }
  return status(db);
}

ojson remove_folder(const storage::Storage& db, const std::string& path) {
  {
    std::lock_guard lock(folders_mutex);
    if (auto folders = stored_folders(db)) {
      std::erase_if(*folders, [&](const Folder& f) { return f.path == path; });
      if (auto saved = save_folders(db, *folders); !saved)
        vlog::info("coding", "could not save the project folders: {}", saved.error());
    }
  }
  return status(db);
}

Result<ojson> push_check(std::string_view job_id) {
  auto job = load_job(job_id);
  if (!job) return fail(kJobGone);
  return push_check_of(*job);
}

Result<ojson> push_check_of(const LocalJob& job) {
  if (!plain_folder(job.folder)) return fail(kJobGone);
  int64_t unpublished = 0;
  if (job.base_commit && hex_commit(*job.base_commit)) {
    auto r = git(job.folder, {"rev-list", "--count", *job.base_commit, "--not", "--remotes=origin"},
                 std::chrono::seconds(30));
    if (r && r->exit_code == 0) {
      std::string n = text::trim(r->out);
      int64_t v = 0;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
      if (ec == std::errc() && end == n.data() + n.size()) unpublished = v;
    }
  }
  ojson o;
  o["base"] = job.base_branch.value_or("");
  o["unpublished"] = unpublished;
  return o;
}

Result<void> publish_base(std::string_view job_id) {
  auto job = load_job(job_id);
  if (!job) return fail(kJobGone);
  return publish_base_of(*job);
}

Result<void> publish_base_of(const LocalJob& job) {
  if (!plain_folder(job.folder)) return fail(kJobGone);
  if (!job.base_branch || !job.base_commit || !plain_branch(*job.base_branch) || !hex_commit(*job.base_commit))
    return fail(kNoBase);
  const std::string& branch = *job.base_branch;
  auto r = git(job.folder, {"push", "origin", fmt::format("{}:refs/heads/{}", *job.base_commit, branch)},
               std::chrono::seconds(120));
  if (!r) return fail("GitHub didn't take {}'s commits: {}", branch, r.error());
  if (r->exit_code != 0) return fail("GitHub didn't take {}'s commits: {}", branch, last_line(r->err));
  vlog::info("coding", "uploaded {} for job {}", branch, text::first_chars(job.id, 8));
  return {};
}

ojson job_loop(const storage::Storage& db, std::string_view job_id) {
  auto job = load_job(job_id);
  return job ? loop_of(db, *job) : ojson(nullptr);
}

ojson loop_of(const storage::Storage& db, const LocalJob& job) {
  if (!job.task_id) return nullptr;
  auto task = storage::get_task(db, *job.task_id);
  if (!task || (task->status != "open" && task->status != "snoozed")) return nullptr;
  ojson o;
  o["task_id"] = task->id;
  o["title"] = task->description;
  return o;
}

}  // namespace coding

namespace cloud_coding {

Result<jsonx::ordered_json> set_env(const storage::Storage& db, std::string_view env_id) {
  std::string id = text::trim(env_id);
  bool plain = !id.empty() && id.size() <= 100 && std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  });
  if (!plain)
    return fail(
        "That doesn't look like a Codex environment id. Copy it from the environment's page on the Codex website.");
  TRY(save_codex_env(db, id));
  return status(db);
}

}  // namespace cloud_coding

namespace commands {

void register_coding(Registry& r) { register_coding(r, coding::system_folder_chooser()); }

void register_coding(Registry& r, coding::FolderChooser choose) {
  using storage::Storage;
  using Db = std::shared_ptr<Storage>;
  auto db = [] { return state_param<Storage>("storage"); };
  r.add("coding_status", Exec::blocking, [](Db s) { return coding::status(*s); }, db());
  r.add(
      "coding_add_folder", Exec::blocking,
      [choose](shell::App* app, Db s) { return coding::add_folder(*app, *s, choose); }, app_param(), db());
  r.add(
      "coding_remove_folder", Exec::blocking,
      [](Db s, std::string path) { return coding::remove_folder(*s, path); }, db(), arg<std::string>("path"));
  r.add(
      "coding_cloud_disconnect", Exec::pool,
      [](Db s, std::string service) { return cloud_coding::disconnect(*s, service); }, db(),
      arg<std::string>("service"));
  r.add(
      "coding_cloud_set_env", Exec::pool, [](Db s, std::string env) { return cloud_coding::set_env(*s, env); }, db(),
      arg<std::string>("envId"));
  r.add(
      "coding_setup_save", Exec::pool,
      [](Db s, coding_setup::Setup setup) { return coding_setup::to_json(coding_setup::choose(*s, std::move(setup))); },
      db(), arg<coding_setup::Setup>("setup"));
  r.add("coding_setup_get", Exec::pool, [](Db s) { return coding_setup::to_json(coding_setup::load(*s)); }, db());
  r.add(
      "coding_job_loop", Exec::pool, [](Db s, std::string job) { return coding::job_loop(*s, job); }, db(),
      arg<std::string>("jobId"));
  r.add(
      "coding_publish_base", Exec::blocking, [](std::string job) { return coding::publish_base(job); },
      arg<std::string>("jobId"));
  r.add(
      "coding_push_check", Exec::blocking, [](std::string job) { return coding::push_check(job); },
      arg<std::string>("jobId"));
}

}  // namespace commands
