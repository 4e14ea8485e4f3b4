#include "connectors/mcp_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "connectors/placeholders_mcp.h"
#include "core/app_paths.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/unix_socket.h"

namespace mcp_socket {

namespace fs = std::filesystem;

namespace {

// One open socket. Its accept thread ends when `stopping` is set, or on an
// accept error; only the current listener's end removes the file.
struct Listener {
  int fd = -1;
  fs::path path;
  std::atomic<bool> stopping{false};
};

std::atomic<bool> g_running{false};
std::atomic<int> g_connections{0};
// Serialises start and stop, so two starts make one listener.
std::mutex g_mutex;
std::shared_ptr<Listener> g_current;

std::string error_line(std::string_view error) {
  return jsonx::dump(jsonx::ordered_json{{"ok", false}, {"error", error}}) + "\n";
}

void accept_loop(shell::App* app, std::shared_ptr<Listener> l) {
  for (;;) {
    int conn = ::accept4(l->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (l->stopping.load(std::memory_order_acquire)) {
      if (conn >= 0) ::close(conn);
      break;
    }
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      vlog::info("mcp", "accept failed: {}", std::strerror(errno));
      break;
    }
    if (g_connections.fetch_add(1) >= kMaxConnections) {
      g_connections.fetch_sub(1);
      unix_socket::write_all(conn, error_line("too many connections"));
      ::close(conn);
      continue;
    }
    try {
      std::thread([app, conn] {
        serve_connection(*app, conn, ::geteuid());
        g_connections.fetch_sub(1);
      }).detach();
    } catch (const std::system_error& e) {
      g_connections.fetch_sub(1);
      vlog::info("mcp", "could not serve a connection: {}", e.what());
      ::close(conn);
    }
  }
  {
    std::lock_guard lock(g_mutex);
    if (g_current == l) {
      ::unlink(l->path.c_str());
      g_current.reset();
      g_running.store(false);
    }
  }
  vlog::info("mcp", "stopped");
  ::close(l->fd);
}

}  // namespace

fs::path socket_path() { return app_paths::data_dir() / "mcp.sock"; }

bool running() { return g_running.load(std::memory_order_acquire); }

Result<void> start(shell::App& app) {
  std::lock_guard lock(g_mutex);
  if (g_current) return {};
  const fs::path path = socket_path();
  unix_socket::create_private_dirs(path.parent_path());
  // Bound under a 0077 umask: the file is the owner's alone from its first
  // moment.
  auto bound = unix_socket::listen_private(path, SOMAXCONN);
  if (!bound) return fail("could not open the socket at {}: {}", path.string(), bound.error());
  if (bound->in_use) return fail("could not open the socket at {}: another program is listening there", path.string());
  if (::chmod(path.c_str(), 0600) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    ::close(bound->fd);
    return fail("could not restrict socket permissions: {}", std::strerror(err));
  }
  auto l = std::make_shared<Listener>();
  l->fd = bound->fd;
  l->path = path;
  try {
    std::thread(accept_loop, &app, l).detach();
  } catch (const std::system_error& e) {
    ::unlink(path.c_str());
    ::close(l->fd);
    return fail("could not open the socket at {}: {}", path.string(), e.what());
  }
  g_current = std::move(l);
  g_running.store(true, std::memory_order_release);
  vlog::info("mcp", "listening on {}", path.string());
  return {};
}

void stop(shell::App&) {
  std::lock_guard lock(g_mutex);
  if (!g_current) return;
  auto l = std::move(g_current);
  g_current.reset();
  g_running.store(false, std::memory_order_release);
  l->stopping.store(true, std::memory_order_release);
  // Wakes the accept thread, which sees `stopping` and ends; it closes the
  // listener only after this lock is released, so the descriptor is still
  // ours for the shutdown.
  if (auto a = unix_socket::address(l->path)) {
    if (int fd = unix_socket::connect_to(*a); fd >= 0) ::close(fd);
  }
  ::shutdown(l->fd, SHUT_RDWR);
  ::unlink(l->path.c_str());
}

void serve_connection(shell::App& app, int fd, uid_t owner) {
  if (auto ok = unix_socket::check_peer(fd, owner); !ok) {
    vlog::info("mcp", "{}", ok.error());
    ::close(fd);
    return;
  }
  unix_socket::LineReader reader(fd, kMaxLine);
  for (;;) {
    auto line = reader.next();
    if (!line) {
      if (reader.overlong()) {
        vlog::info("mcp", "{}", line.error());
        unix_socket::write_all(fd, error_line("request line too long"));
      }
      break;
    }
    if (!*line) break;
    if (text::trim(**line).empty()) continue;
    if (!unix_socket::write_all(fd, answer(app, **line) + "\n")) break;
  }
  ::close(fd);
}

}  // namespace mcp_socket
