#pragma once
// Putting a whole file in place by name: written under a temporary name in
// the same folder, then renamed over whatever had the name. The rename
// replaces a link planted there instead of writing through it, and a reader
// sees the old file or the new one, never half of either.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace file_replace {

// Sync::yes waits for the bytes to reach the disk before the rename, for a
// file that holds what exists nowhere else.
enum class Sync { no, yes };

// `target` becomes `bytes` with permissions `mode`. On failure the error is
// the system's reason alone (the caller names the file) and nothing is left
// behind: whatever had the name is as it was.
Result<void> write(const std::filesystem::path& target, std::string_view bytes, mode_t mode, Sync sync = Sync::no);

}  // namespace file_replace
