#include "app/placeholders_startup.h"

#include "app/config.h"

namespace updater {
// placeholder: the state is registered; no update loop runs.
void start(shell::App& app) { app.registry().manage(std::make_shared<Updates>(Updates{shell::AppConfig{}.version})); }
}  // namespace updater

namespace signin {
// placeholder: the session is kept as it is.
void refresh(const storage::Storage&) {}
}  // namespace signin

namespace onboarding {
// placeholder: nothing is sent.
void send_signup_source(shell::App&) {}
}  // namespace onboarding

namespace dev_export {
// placeholder: no loop is judged.
std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage&) { return {}; }
}  // namespace dev_export

namespace accounts {
// placeholder: no owner is recorded.
void claim_first_folder(const std::optional<std::string>&) {}
}  // namespace accounts
