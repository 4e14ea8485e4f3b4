#pragma once
// Start-up marks: "[startup] +{} ms {}" on standard output and one line in
// startup.log, timed from the first mark of the process.
#include <string_view>

namespace shell {

void startup_mark(std::string_view text);

}  // namespace shell
