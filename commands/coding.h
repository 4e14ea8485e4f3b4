#pragma once
// The coding page's commands: where coding agents run, which tools are on
// this computer, which git projects agents may work in, the cloud coding
// services, and the checks of one local coding job.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/placeholders_coding.h"
#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace coding_setup {

// Where coding agents run and how far their set-up got (setting
// `coding_setup`).
struct Setup {
  static constexpr const char* record_name = "Setup";
  bool done = false;
  std::string where;  // "mac" or "cloud"; empty while nothing is stored
  std::optional<std::string> tool;
  std::optional<std::string> cloud;
  std::vector<std::string> repos;
  static Result<Setup> read_record(const nlohmann::json& v);
};

jsonx::ordered_json to_json(const Setup& s);
// The stored record; the empty one when nothing readable is stored.
Setup load(const storage::Storage& db);
// Keeps `where` only as "cloud" or "mac", stores the record and returns it.
Setup choose(const storage::Storage& db, Setup setup);

}  // namespace coding_setup

namespace coding {

// A git project agents may work in (setting `coding_folders`).
struct Folder {
  std::string name;
  std::string path;
};

// The stored folders; nothing when the stored list cannot be read.
std::optional<std::vector<Folder>> stored_folders(const storage::Storage& db);

// The tools, the folders and the cloud services.
jsonx::ordered_json status(const storage::Storage& db);

// The chosen folder's path, the empty text when the user cancelled, or an
// error when no chooser could be shown.
using FolderChooser = std::function<Result<std::string>(shell::App& app)>;
// The desktop's own folder chooser.
FolderChooser system_folder_chooser();

// Asks for a folder and adds the top folder of its git project.
Result<jsonx::ordered_json> add_folder(shell::App& app, const storage::Storage& db, const FolderChooser& choose);
// Drops the folders whose path is exactly `path`.
jsonx::ordered_json remove_folder(const storage::Storage& db, const std::string& path);

// {base, unpublished} for a job.
Result<jsonx::ordered_json> push_check(std::string_view job_id);
Result<jsonx::ordered_json> push_check_of(const LocalJob& job);
// Pushes the job's base commit to its base branch on origin.
Result<void> publish_base(std::string_view job_id);
Result<void> publish_base_of(const LocalJob& job);

// {task_id, title} of the live loop a job works for, else null.
jsonx::ordered_json job_loop(const storage::Storage& db, std::string_view job_id);
jsonx::ordered_json loop_of(const storage::Storage& db, const LocalJob& job);

}  // namespace coding

namespace cloud_coding {
// Checks and saves the Codex cloud environment id; the service list.
Result<jsonx::ordered_json> set_env(const storage::Storage& db, std::string_view env_id);
}  // namespace cloud_coding

namespace commands {
void register_coding(Registry& r);
// With another folder chooser (tests script the user's choice).
void register_coding(Registry& r, coding::FolderChooser choose);
}  // namespace commands
