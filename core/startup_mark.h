#pragma once
// Start-up marks: "[startup] +{} ms {}" on standard output and one line in
// startup.log, timed from the first mark of the process.
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// With HOME unset only the standard-output line is written.
void startup_mark(std::string_view text);
// The file's line: "{secs} +{ms, six wide} ms  {text}" and a line feed.
std::string mark_line(int64_t now_ms, int64_t elapsed_ms, std::string_view text);

}  // namespace shell
