#pragma once
// What the overnight review reads of the coding folders' git state, until
// git watching arrives.
#include <cstdint>
#include <string>

namespace coding {
// placeholder: a mark that changes with the folder's last commit and
// uncommitted state; empty until git watching arrives.
std::string folder_fingerprint(const std::string& folder);
// placeholder: the folder's uncommitted files and last three commits in one
// line; empty until git watching arrives.
std::string uncommitted_summary(const std::string& folder);
// placeholder: the folder's uncommitted changes and the commits since
// `since_s` (seconds); empty until git watching arrives.
std::string changes_for_loop(const std::string& folder, int64_t since_s);
}  // namespace coding
