#include "agents/placeholders_git_readers.h"

namespace coding {
// placeholder: nothing read yet.
std::string folder_fingerprint(const std::string&) { return {}; }
// placeholder: nothing read yet.
std::string uncommitted_summary(const std::string&) { return {}; }
// placeholder: nothing read yet.
std::string changes_for_loop(const std::string&, int64_t) { return {}; }
}  // namespace coding
