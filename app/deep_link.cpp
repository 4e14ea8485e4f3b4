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

#include "platform/autostart.h"
#include "app/panels.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/unix_socket.h"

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

// The first line of a message; an error past kMaxLine or at end of input
// without a newline.
Result<std::string> read_line(int fd) {
  unix_socket::LineReader reader(fd, kMaxLine);
  auto line = TRY(reader.next());
  if (!line) return fail("the message ended without a newline");
  return std::move(*line);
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

Result<bool> forward(const fs::path& path, const std::vector<std::string>& links) {
  auto a = unix_socket::address(path);
  if (!a) return Unexpected(a.error());
  int fd = unix_socket::connect_to(*a);
  if (fd < 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return false;
    return fail("could not reach the running instance: {}", std::strerror(errno));
  }
  unix_socket::set_timeouts(fd, 5);
  const std::string line = jsonx::dump(shell::json(links)) + "\n";
  bool sent = unix_socket::write_all(fd, line);
  auto reply = sent ? read_line(fd) : Result<std::string>(fail("sending failed"));
  ::close(fd);
  if (!reply) return fail("the running instance did not take the links: {}", reply.error());
  if (*reply != "ok") return fail("the running instance did not take the links");
  return true;
}

Result<std::unique_ptr<Server>> Server::bind(const fs::path& path, std::string scheme) {
  // The data folder may not exist yet; it is private when made here.
  unix_socket::create_private_dirs(path.parent_path());
  // Only this user may connect, from the moment the socket exists.
  auto listener = unix_socket::listen_private(path, 16);
  if (!listener) return fail("could not open the instance socket at {}: {}", path.string(), listener.error());
  if (listener->in_use) return std::unique_ptr<Server>();
  return std::unique_ptr<Server>(new Server(listener->fd, path, std::move(scheme)));
}

Server::Server(int fd, fs::path path, std::string scheme)
    : fd_(fd), path_(std::move(path)), scheme_(std::move(scheme)) {}

Server::~Server() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

void Server::remove_file() const { ::unlink(path_.c_str()); }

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
  if (auto ok = unix_socket::check_peer(conn, ::geteuid()); !ok) {
    vlog::info("deep-link", "{}", ok.error());
    return;
  }
  unix_socket::set_timeouts(conn, 5);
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
  // An empty list is a later start without links: the user wants the
  // window back.
  if (parsed->empty()) {
    unix_socket::write_all(conn, "ok\n");
    vlog::info("deep-link", "started again -- showing the main window");
    dock::show_main_window(app);
    return;
  }
  std::vector<std::string> args;
  for (const auto& v : *parsed)
    if (v.is_string()) args.push_back(v.get<std::string>());
  auto links = take_links(args, scheme_);
  unix_socket::write_all(conn, "ok\n");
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
