#pragma once
// The coding page's commands: where coding agents run, which tools are on
// this computer, which git projects agents may work in, the cloud coding
// services, and the checks of one local coding job.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/coding.h"
#include "agents/coding_setup.h"
#include "agents/cloud_coding.h"
#include "commands/registry.h"
#include "core/json.h"
#include "core/result.h"

namespace storage {
class Storage;
}


namespace coding {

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
Result<jsonx::ordered_json> push_check_of(const JobMeta& job);

// {task_id, title} of the live loop a job works for, else null.
jsonx::ordered_json job_loop(const storage::Storage& db, std::string_view job_id);
jsonx::ordered_json loop_of(const storage::Storage& db, const JobMeta& job);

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
