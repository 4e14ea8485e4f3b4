#pragma once
// Reading a file that another program or person may have written: only a
// regular file, never blocking on a pipe or device put in its place, and
// never more than the caller's limit (a /proc file says it is empty and
// then reads without end, so the size is judged by reading, not by stat).
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace bounded_read {

enum class Links { follow, refuse };

// The whole file when it is a regular file of at most `max_bytes`. The
// error says why not: it could not be opened (with the system's reason),
// it is not a regular file, or it is longer than the limit.
Result<std::string> whole(const std::filesystem::path& file, size_t max_bytes, Links links = Links::follow);

// At most the first `max_bytes` of a regular file.
Result<std::string> first(const std::filesystem::path& file, size_t max_bytes, Links links = Links::follow);

}  // namespace bounded_read
