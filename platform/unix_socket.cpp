#include "platform/unix_socket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace unix_socket {

namespace fs = std::filesystem;

Result<sockaddr_un> address(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof a.sun_path) return fail("the socket path is too long ({} bytes)", p.size());
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

int connect_to(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

int bind_private(const sockaddr_un& a) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const mode_t old = ::umask(0077);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  const int err = errno;
  ::umask(old);
  if (rc != 0) {
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool own_socket_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

void create_private_dirs(const fs::path& folder) {
  const mode_t old = ::umask(0077);
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::umask(old);
}

Result<Listener> listen_private(const fs::path& path, int backlog) {
  auto a = TRY(address(path));
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = bind_private(a);
    const int err = errno;
    if (fd >= 0) {
      if (::listen(fd, backlog) != 0) {
        const int lerr = errno;
        ::close(fd);
        return fail("{}", std::strerror(lerr));
      }
      return Listener{fd, false};
    }
    if (err != EADDRINUSE) return fail("{}", std::strerror(err));
    if (int other = connect_to(a); other >= 0) {
      ::close(other);
      return Listener{-1, true};
    }
    if (!own_socket_file(path)) return fail("a file that is not a socket of ours is in the way");
    ::unlink(path.c_str());
  }
  return fail("{}", std::strerror(EADDRINUSE));
}

void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Result<void> check_peer(int fd, uid_t owner) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail("could not tell who is connecting: {}", std::strerror(errno));
  if (cred.uid != owner) return fail("refused a connection from another user (uid {})", cred.uid);
  return {};
}

Result<std::optional<std::string>> LineReader::next() {
  for (;;) {
    if (auto nl = buf_.find('\n'); nl != std::string::npos) {
      if (nl > max_) {
        overlong_ = true;
        return fail("refused a message longer than {} bytes", max_);
      }
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return line;
    }
    if (buf_.size() > max_) {
      overlong_ = true;
      return fail("refused a message longer than {} bytes", max_);
    }
    if (go_on_ && !go_on_(fd_)) return std::optional<std::string>();
    char chunk[8192];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("reading failed: {}", std::strerror(errno));
    if (n == 0) {
      if (buf_.empty()) return std::optional<std::string>();
      return fail("the message ended without a newline");
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace unix_socket
