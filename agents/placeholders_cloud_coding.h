#pragma once
// Cloud coding services the coding commands and frames call, until cloud
// coding sign-in and hand-over arrive.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace storage {
class Storage;
}

namespace shell {
class App;
}

namespace cloud_coding {

// placeholder: hands a job to a cloud service; until then reports that cloud coding is missing.
void start(shell::App& app, std::string agent_id, std::string job_id, std::string service, std::string repo,
           std::string task);

// placeholder: the cloud coding services as the saved record and the keyring tell them.
nlohmann::ordered_json status(const storage::Storage& db);

// placeholder: forgets one service's saved sign-in and repositories; the fresh service list.
nlohmann::ordered_json disconnect(const storage::Storage& db, std::string_view service);

// placeholder: saves the Codex cloud environment id (already checked) in the cloud coding record.
Result<void> save_codex_env(const storage::Storage& db, const std::string& env_id);

}  // namespace cloud_coding
