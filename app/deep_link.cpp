#include "app/deep_link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "app/autostart.h"
#include "core/json.h"
#include "core/log.h"

namespace deep_link {

namespace fs = std::filesystem;

namespace {

bool is_link(std::string_view arg, std::string_view scheme) {
  return arg.size() > scheme.size() && arg.substr(0, scheme.size()) == scheme && arg[scheme.size()] == ':';
}

// A folder only this user can enter.
bool private_folder(const char* dir) {
  if (!dir || dir[0] != '/') return false;
  struct stat st {};
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Stable across runs and builds, unlike std::hash.
std::string fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

Result<sockaddr_un> address(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof a.sun_path) return fail("the instance socket path is too long ({} bytes)", p.size());
  std::memcpy(a.sun_path, p.c_str(), p.size() + 1);
  return a;
}

// Connects to `path`; -1 with errno set when nothing listens there.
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

void set_timeouts(int fd) {
  timeval tv{5, 0};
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

// One line, without its newline; an error past kMaxLine or at end of input
// without a newline.
Result<std::string> read_line(int fd) {
  std::string line;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("reading failed: {}", std::strerror(errno));
    if (n == 0) return fail("the message ended without a newline");
    std::string_view got(buf, static_cast<size_t>(n));
    auto nl = got.find('\n');
    line.append(got.substr(0, nl));
    if (line.size() > kMaxLine) return fail("refused a message longer than {} bytes", kMaxLine);
    if (nl != std::string_view::npos) return line;
  }
}

}  // namespace

std::vector<std::string> take_links(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    if (is_link(a, scheme)) links.push_back(a);
    else vlog::info("deep-link", "ignored an argument that is not a {}: link", scheme);
  }
  return links;
}

fs::path socket_path(const fs::path& data_folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (private_folder(runtime)) return fs::path(runtime) / ("quillet-" + fnv1a(data_folder.native()) + ".sock");
  return data_folder / "instance.sock";
}

Result<void> check_peer(int fd, uid_t owner) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail("could not tell who is connecting: {}", std::strerror(errno));
  if (cred.uid != owner) return fail("refused a connection from another user (uid {})", cred.uid);
  return {};
}

Result<bool> forward(const fs::path& path, const std::vector<std::string>& links) {
  auto a = address(path);
  if (!a) return Unexpected(a.error());
  int fd = connect_to(*a);
  if (fd < 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return fail("could not reach the running instance: {}", std::strerror(errno));
  }
  set_timeouts(fd);
  const std::string line = jsonx::dump(shell::json(links)) + "\n";
  bool sent = write_all(fd, line);
  auto reply = sent ? read_line(fd) : Result<std::string>(fail("sending failed"));
  ::close(fd);
  if (!reply) return fail("the running instance did not take the links: {}", reply.error());
  if (*reply != "ok") return fail("the running instance did not take the links");
  return true;
}

Result<std::unique_ptr<Server>> Server::bind(const fs::path& path, std::string scheme) {
  auto a = address(path);
  if (!a) return Unexpected(a.error());
  {
    // The data folder may not exist yet; it is private when made here.
    const mode_t old = ::umask(0077);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    ::umask(old);
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("could not make the instance socket: {}", std::strerror(errno));
    // Only this user may connect, from the moment the socket exists.
    const mode_t old = ::umask(0077);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&*a), sizeof *a);
    const int err = errno;
    ::umask(old);
    if (rc == 0) {
      if (::listen(fd, 16) != 0) {
        const int lerr = errno;
        ::close(fd);
        return fail("could not listen on the instance socket: {}", std::strerror(lerr));
      }
      return std::unique_ptr<Server>(new Server(fd, path, std::move(scheme)));
    }
    ::close(fd);
    if (err != EADDRINUSE) return fail("could not bind the instance socket: {}", std::strerror(err));
    if (int other = connect_to(*a); other >= 0) {
      ::close(other);
      return std::unique_ptr<Server>();
    }
    // Left by a run that ended without cleaning up; only our own socket is
    // removed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
      return fail("{} is in the way of the instance socket", path.string());
    ::unlink(path.c_str());
  }
  return fail("could not bind the instance socket");
}

Server::Server(int fd, fs::path path, std::string scheme)
    : fd_(fd), path_(std::move(path)), scheme_(std::move(scheme)) {}

Server::~Server() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

void Server::start(shell::App& app) {
  std::thread([this, &app] {
    for (;;) {
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        vlog::info("deep-link", "the instance socket stopped: {}", std::strerror(errno));
        return;
      }
      serve_one(app, conn);
      ::close(conn);
    }
  }).detach();
}

void Server::serve_one(shell::App& app, int conn) {
  if (auto ok = check_peer(conn, ::geteuid()); !ok) {
    vlog::info("deep-link", "{}", ok.error());
    return;
  }
  set_timeouts(conn);
  auto line = read_line(conn);
  if (!line) {
    vlog::info("deep-link", "{}", line.error());
    return;
  }
  auto parsed = jsonx::parse_strict(*line);
  if (!parsed || !parsed->is_array()) {
    vlog::info("deep-link", "refused a message that is not a list of links");
    return;
  }
  std::vector<std::string> args;
  for (const auto& v : *parsed)
    if (v.is_string()) args.push_back(v.get<std::string>());
  auto links = take_links(args, scheme_);
  write_all(conn, "ok\n");
  if (!links.empty()) post_links(app, std::move(links));
}

void post_links(shell::App& app, std::vector<std::string> links) {
  app.post_main([&app, links = std::move(links)] {
    vlog::info("deep-link", "{} link(s) received", links.size());
    if (auto r = app.emit("deep-link://new-url", shell::json(links)); !r)
      vlog::info("deep-link", "could not pass the links on: {}", r.error());
  });
}

fs::path handler_entry_path() {
  return autostart::xdg_folder("XDG_DATA_HOME", ".local/share") / "applications" / "quillet.desktop";
}

Result<void> register_handler(const fs::path& program, std::string_view scheme) {
  auto exec = autostart::exec_line(program.string());
  if (!exec) return Unexpected(exec.error());
  const std::string body = fmt::format(
      "[Desktop Entry]\nType=Application\nName=Quillet\nComment=Your memory assistant\nExec={} %u\n"
      "Terminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/{};\n",
      *exec, scheme);
  return autostart::write_entry(handler_entry_path(), body);
}

}  // namespace deep_link
