#pragma once
// The few reports that go to standard error instead of the log on standard
// output: a stopping condition, a failed integrity check.
#include <string_view>

namespace vlog {

// Prints a line (after one_line) and a line break on standard error, after
// what standard output holds so far.
void raw_stderr(std::string_view line);

}  // namespace vlog
