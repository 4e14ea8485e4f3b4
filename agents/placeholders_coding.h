#pragma once
// Coding-agent services the coding commands call, until local coding jobs,
// the tools' sign-in probes and cloud coding sign-in arrive.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace coding {

// One local coding job as this computer keeps it.
struct LocalJob {
  std::string id;
  std::string folder;  // the job's git work folder
  std::optional<std::string> base_branch;
  std::optional<std::string> base_commit;
  std::optional<std::string> task_id;  // the open loop it works for
};

// placeholder: the local coding job with this id, while it is on this computer.
std::optional<LocalJob> load_job(std::string_view job_id);

// What a coding tool's command-line program says about itself.
struct ToolProbe {
  std::optional<std::string> version;
  std::optional<bool> signed_in;
  std::optional<std::string> plan;
};

// placeholder: asks the tool ("claude" or "codex", found at `program`) for its version, sign-in and plan.
ToolProbe probe_tool(std::string_view id, const std::string& program);

}  // namespace coding

namespace cloud_coding {

// placeholder: the cloud coding services as the saved record and the keyring tell them.
nlohmann::ordered_json status(const storage::Storage& db);

// placeholder: forgets one service's saved sign-in and repositories; the fresh service list.
nlohmann::ordered_json disconnect(const storage::Storage& db, std::string_view service);

// placeholder: saves the Codex cloud environment id (already checked) in the cloud coding record.
Result<void> save_codex_env(const storage::Storage& db, const std::string& env_id);

}  // namespace cloud_coding
