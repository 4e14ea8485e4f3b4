// Read-only summaries of a coding folder for the overnight review.
#include "agents/folder_summary.h"

namespace coding {

std::string folder_fingerprint(const std::string&) { return {}; }
std::string uncommitted_summary(const std::string&) { return {}; }
std::string changes_for_loop(const std::string&, int64_t) { return {}; }

}  // namespace coding
