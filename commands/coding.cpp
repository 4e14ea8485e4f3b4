#include "commands/coding.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "agents/coding_jobs.h"
#include "commands/shell_hooks.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "storage/loops/loops.h"
#include "storage/storage.h"

namespace coding {
namespace {

namespace fs = std::filesystem;
using ojson = jsonx::ordered_json;

constexpr std::string_view kFoldersKey = "coding_folders";
constexpr const char* kNotGit =
    "That folder isn't a git project. Agents work on a branch of a git project, so they never touch your own files.";
constexpr const char* kJobGone = "This job's branch isn't on this computer any more.";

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

}  // namespace

ojson status(const storage::Storage& db) {
  ojson o;
  o["tools"] = ojson::array();
  for (const auto& t : tool_rows()) o["tools"].push_back(to_json(t));
  o["folders"] = folders_json(read_folders(db).value_or(std::vector<Folder>{}));
  o["cloud"] = cloud_coding::to_json(cloud_coding::options(db));
  return o;
}

FolderChooser system_folder_chooser() {
  return [](shell::App& app) { return commands::shell_hooks().choose_folder(app, "Choose a project folder agents may work in"); };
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
  auto top = project_top(path);
  if (!top) return fail(kNotGit);
  std::string project = *top;
  if (!plain_folder(project)) return fail(kNotGit);
  {
    std::lock_guard lock(folders_mutex);
    auto folders = read_folders(db);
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
    if (auto folders = read_folders(db)) {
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

Result<ojson> push_check_of(const JobMeta& job) {
  if (!plain_folder(job.worktree)) return fail(kJobGone);
  ojson o;
  o["base"] = job.base_branch;
  o["unpublished"] = unpushed_base_commits(job);
  return o;
}

ojson job_loop(const storage::Storage& db, std::string_view job_id) {
  auto job = load_job(job_id);
  return job ? loop_of(db, *job) : ojson(nullptr);
}

ojson loop_of(const storage::Storage& db, const JobMeta& job) {
  if (!job.loop_id) return nullptr;
  auto task = storage::get_task(db, *job.loop_id);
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
    return ::fail(
        "That doesn't look like a Codex environment id. Copy it from the environment's page on the Codex website.");
  if (!update(db, [&](Saved& s) { s.codex_env = id; }))
    return ::fail("The saved cloud coding settings can't be read, so the environment wasn't saved.");
  return to_json(options(db));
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
      [](Db s, std::string service) { return cloud_coding::to_json(cloud_coding::disconnect(*s, service)); }, db(),
      arg<std::string>("service"));
  auto step = [](Result<cloud_coding::ConnectStep> r) -> Result<jsonx::ordered_json> {
    if (!r) return fail(r.error());
    return cloud_coding::to_json(*r);
  };
  r.add(
      "coding_cloud_connect_start", Exec::pool,
      [step](Db s, std::string service) { return step(cloud_coding::connect_start(*s, service)); }, db(),
      arg<std::string>("service"));
  r.add(
      "coding_cloud_connect_poll", Exec::pool,
      [step](Db s, std::string service) { return step(cloud_coding::connect_poll(*s, service)); }, db(),
      arg<std::string>("service"));
  r.add(
      "coding_cloud_save_key", Exec::pool,
      [step](Db s, std::string service, std::string key) { return step(cloud_coding::save_key(*s, service, key)); },
      db(), arg<std::string>("service"), arg<std::string>("key"));
  r.add(
      "coding_cloud_repos", Exec::pool,
      [](Db s, std::string service) -> Result<nlohmann::json> {
        auto list = cloud_coding::repos(*s, service);
        if (!list) return fail(list.error());
        return nlohmann::json(*list);
      },
      db(), arg<std::string>("service"));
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
      "agent_code", Exec::blocking, [](std::string id) { return coding::agent_code(id); }, arg<std::string>("id"));
  r.add(
      "agent_code_action", Exec::blocking,
      [](std::string id, std::string job, std::string action) -> Result<nlohmann::json> {
        TRY(coding::agent_code_action(id, job, action));
        return nullptr;
      },
      arg<std::string>("id"), arg<std::string>("jobId"), arg<std::string>("action"));
  r.add(
      "coding_push_check", Exec::blocking, [](std::string job) { return coding::push_check(job); },
      arg<std::string>("jobId"));
}

}  // namespace commands
