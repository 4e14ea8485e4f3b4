#pragma once
// Export services the housekeeping calls, until they arrive.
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

namespace dev_export {
// placeholder: (loop id, description) of the open loops newly judged to be
// software work.
std::vector<std::pair<std::string, std::string>> judge_dev_tasks(const storage::Storage& db);
}  // namespace dev_export
