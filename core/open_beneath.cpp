// Opening a file below a folder one part at a time, no link followed.
#include "core/open_beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace open_beneath {

int open(const std::filesystem::path& folder, const std::filesystem::path& relative, int flags) {
  if (relative.is_absolute()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> parts;
  for (const auto& c : relative)
    if (!c.empty()) parts.push_back(c.string());
  if (parts.empty()) {
    errno = EINVAL;
    return -1;
  }
  for (const auto& part : parts)
    if (part == "." || part == "..") {
      errno = EINVAL;
      return -1;
    }
  // Folders on the way are entered by path only: a folder that may be
  // passed through but not listed is still passed.
  int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    ::close(dir);
    if (next < 0) {
      errno = err;
      return -1;
    }
    // O_PATH with O_NOFOLLOW would hand back a link itself: only a real
    // folder is entered.
    struct stat st {};
    if (::fstat(next, &st) != 0 || !S_ISDIR(st.st_mode)) {
      ::close(next);
      errno = ENOTDIR;
      return -1;
    }
    dir = next;
  }
  const int fd = ::openat(dir, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  const int err = errno;
  ::close(dir);
  errno = err;
  return fd;
}

}  // namespace open_beneath
