#pragma once
// What the overnight review reads of a coding folder: a fingerprint of its
// state, a one-line summary of what is uncommitted, and the uncommitted
// changes with the recent commits as one text a model can judge. Git runs
// read-only; a failing git counts as empty output.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dream {
// The "+" and "-" lines of a diff without its "+++" and "---" headers, as
// views into it. The overnight review's code pre-check reads a folder's
// changes through these lines.
std::vector<std::string_view> changed_lines(std::string_view diff);
}  // namespace dream

namespace coding {

// Lower-case hexadecimal without leading zeros; the same state of the
// folder (HEAD and the status lines) gives the same text across runs.
std::string folder_fingerprint(const std::string& folder);
// "{n} file(s) changed and not committed: ...; last commits: ...".
std::string uncommitted_summary(const std::string& folder);
// The uncommitted changes and the commits since `since` (seconds), about
// 24,000 characters at most before the commit lines. A settings file
// (".env" and its kin) shows only the names it sets, never their values.
std::string changes_for_loop(const std::string& folder, int64_t since);

}  // namespace coding
