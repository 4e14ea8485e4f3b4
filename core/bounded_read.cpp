// Bounded, non-blocking reads of regular files.
#include "core/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace bounded_read {
namespace {

// Up to `limit` bytes; `more` tells whether the file went on past them.
// With `whole_only`, a file whose size already says it is longer is not
// read at all.
Result<std::string> read_up_to(const std::filesystem::path& file, size_t limit, Links links, bool whole_only,
                               bool& more) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (links == Links::refuse ? O_NOFOLLOW : 0);
  const int fd = ::open(file.c_str(), flags);
  if (fd < 0) return fail("{}", std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail("{}", std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  more = false;
  if (whole_only && static_cast<uint64_t>(st.st_size) > limit) {
    more = true;
    return std::string();
  }
  std::string out;
  char buf[65536];
  for (;;) {
    // Whole buffers, not the bytes left to the limit: some /proc files
    // refuse a read whose size is not a multiple of their record.
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("{}", std::strerror(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > limit) {
      out.resize(limit);
      more = true;
      break;
    }
  }
  return out;
}

}  // namespace

Result<std::string> whole(const std::filesystem::path& file, size_t max_bytes, Links links) {
  bool more = false;
  auto got = read_up_to(file, max_bytes, links, true, more);
  if (got && more) return fail("longer than {} bytes", max_bytes);
  return got;
}

Result<std::string> first(const std::filesystem::path& file, size_t max_bytes, Links links) {
  bool more = false;
  return read_up_to(file, max_bytes, links, false, more);
}

}  // namespace bounded_read
