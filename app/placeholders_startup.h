#pragma once
// Account, update, sign-up and export services the start-up
// and housekeeping call, until they arrive.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.h"
#include "core/result.h"

namespace storage {
class Storage;
}

namespace updater {
// The update state registered at start.
struct Updates {
  std::string version;
  std::string endpoint;
  std::string public_key;
};
// placeholder: registers Updates with the running version and starts the
// update loop on the worker pool.
void start(shell::App& app);
}  // namespace updater

namespace signin {
// placeholder: refreshes the back-end session when signed in.
void refresh(const storage::Storage& db);
}  // namespace signin

namespace onboarding {
// placeholder: sends the stored sign-up source once.
void send_signup_source(shell::App& app);
}  // namespace onboarding

namespace dev_export {
// placeholder: (loop id, description) of the open loops newly judged to be
// software work.
std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage& db);
}  // namespace dev_export

namespace accounts {
// placeholder: records the signed-in account as the owner of the first
// data folder.
void claim_first_folder(const std::optional<std::string>& email);
}  // namespace accounts
