// Whole files put in place by rename.
#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace file_replace {

Result<void> write(const std::filesystem::path& target, std::string_view bytes, mode_t mode, Sync sync) {
  // A fixed short name: one made from the target's could pass the name limit.
  std::string tmp = (target.parent_path() / ".quillet-XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail("{}", std::strerror(errno));
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  while (err == 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (err == 0 && sync == Sync::yes && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail("{}", std::strerror(err));
  }
  return {};
}

}  // namespace file_replace
