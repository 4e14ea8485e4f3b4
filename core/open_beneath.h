#pragma once
// Opening a file inside a folder without following any link on the way: a
// folder or file that other people filled may hold a link to a private
// file, or have one put in the place of a folder between a check and the
// open, and neither is ever passed.
#include <filesystem>

namespace open_beneath {

// The file at `relative` below `folder`, opened with `flags` (O_NOFOLLOW
// and O_CLOEXEC are added), each folder on the way entered with
// O_NOFOLLOW. A link anywhere below `folder`, a ".." or "." part or an
// absolute `relative` fails with errno set (ELOOP, ENOTDIR or EINVAL), as
// does any open that fails. Answers the descriptor, or -1.
int open(const std::filesystem::path& folder, const std::filesystem::path& relative, int flags);

}  // namespace open_beneath
