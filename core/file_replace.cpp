// Whole files put in place by rename, or written over a plain file of our own.
#include "core/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace file_replace {
namespace {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

Result<void> write(const std::filesystem::path& target, std::string_view bytes, mode_t mode, Sync sync) {
  // A fixed short name: one made from the target's could pass the name limit.
  std::string tmp = (target.parent_path() / ".quillet-XXXXXX").string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail("{}", std::strerror(errno));
  int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
  if (err == 0) err = write_all(fd, bytes);
  if (err == 0 && sync == Sync::yes && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return fail("{}", std::strerror(err));
  }
  return {};
}

Result<void> write_over(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  // Non-blocking, so a pipe with no reader fails at once instead of waiting.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // ELOOP: a link; ENXIO: a pipe or device nobody reads.
    if (errno == ELOOP || errno == ENXIO) return write(target, bytes, mode);
    return fail("{}", std::strerror(errno));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    ::close(fd);
    return write(target, bytes, mode);
  }
  int err = ::ftruncate(fd, 0) == 0 ? 0 : errno;
  if (err == 0) err = write_all(fd, bytes);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail("{}", std::strerror(err));
  return {};
}

}  // namespace file_replace
