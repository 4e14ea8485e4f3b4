#include "app/placeholders_startup.h"

namespace dev_export {
// placeholder: no loop is judged.
std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage&) { return {}; }
}  // namespace dev_export
