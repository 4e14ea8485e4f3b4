#include "app/placeholders_startup.h"

namespace onboarding {
// placeholder: nothing is sent.
void send_signup_source(shell::App&) {}
}  // namespace onboarding

namespace dev_export {
// placeholder: no loop is judged.
std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage&) { return {}; }
}  // namespace dev_export
