#pragma once
// Putting a whole file in place by name without writing through a link,
// a pipe or another file's second name planted there. `write` writes under a
// temporary name in the same folder and renames it over whatever had the
// name, so a reader sees the old file or the new one, never half of either;
// `write_over` writes a plain file of our own in place.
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

// `target` becomes `bytes`, written in place when it is a regular file with
// no other name (or made, under the umask, when missing): as cheap as a
// plain write for a file the program wrote before. A link, a pipe, a device
// or a file with another name there is replaced by `write` with `mode`,
// never written through. In place, a failure part way leaves the file cut.
Result<void> write_over(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

}  // namespace file_replace
