#include "assistant/mcp_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "connectors/export_rows.h"
#include "connectors/mcp_clients.h"
#include "assistant/mcp_tools.h"
#include "core/app.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/export_policy.h"
#include "core/json.h"
#include "core/log.h"
#include "core/mcp_socket_path.h"
#include "core/text.h"
#include "memory/vector_store.h"
#include "platform/unix_socket.h"
#include "storage/loops/loops.h"
#include "storage/mail/mail.h"
#include "storage/storage.h"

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
// Serialises start and stop, so two starts make one listener.
std::mutex g_mutex;
std::shared_ptr<Listener> g_current;

// Open connections, and the accept thread's wait for one to close.
std::mutex g_slots_mutex;
std::condition_variable g_slots_cv;
int g_connections = 0;
std::counting_semaphore<kMaxAnswering> g_answering{kMaxAnswering};

// The connections the accept thread serves, by descriptor: when it last
// went idle (a count that grows with every answer and every accept, so
// ties cannot happen), what it is doing, whether it has sent anything at
// all, when the request line it is sending began, whether its thread
// waits for more of that line, and when its client last took any of an
// answer it has stopped taking. A new connection is waiting and silent
// until its first bytes. A descriptor stays open while it is listed, so
// closing one for a newcomer never touches another's.
enum class Doing {
  waiting,    // for its next request (or its first)
  reading,    // a request line that has begun and not yet ended
  answering,  // a whole request, until its answer is made
  writing,    // an answer its client has stopped taking
  closing,    // let go for a newcomer
};
struct Open {
  uint64_t idle_since = 0;
  Doing doing = Doing::waiting;
  bool silent = true;
  int64_t line_since_ns = 0;
  bool wants_more = false;
  int64_t taken_ns = 0;
};
std::map<int, Open> g_open;  // under g_slots_mutex
uint64_t g_idle_count = 0;   // under g_slots_mutex

// Whether the client has sent something not read yet: a request in hand,
// though its connection was idle a moment ago.
bool has_unread(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// At the cap, one connection is let go so that a new client is served at
// once: a request line begun kLineMs ago or more and still not ended first,
// then one that has never sent anything, then the one answered and waiting
// the longest, then the one whose client has taken nothing of its answer
// for the longest, and last the request line begun the longest ago. A
// connection whose thread waits for more bytes, with none unread, may go:
// a whole request is never cut off. So may one whose client has stopped
// taking its answer, whatever else it sent: a client that does not read
// holds no place from one that does. False when every connection is being
// answered.
bool let_one_go() {
  const int64_t now_ns = vclock::get().mono_ns();
  const auto rank = [now_ns](const Open& o) {
    if (o.doing == Doing::reading) return now_ns - o.line_since_ns >= kLineMs * 1'000'000 ? 0 : 4;
    if (o.doing == Doing::writing) return 3;
    return o.silent ? 1 : 2;
  };
  const auto before = [&rank](const Open& a, const Open& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    if (a.doing == Doing::reading) return a.line_since_ns < b.line_since_ns;
    if (a.doing == Doing::writing) return a.taken_ns < b.taken_ns;
    return a.idle_since < b.idle_since;
  };
  auto chosen = g_open.end();
  for (auto it = g_open.begin(); it != g_open.end(); ++it) {
    const Open& o = it->second;
    const bool may_go = o.doing == Doing::waiting || (o.doing == Doing::reading && o.wants_more);
    if (o.doing != Doing::writing && (!may_go || has_unread(it->first))) continue;
    if (chosen == g_open.end() || before(o, chosen->second)) chosen = it;
  }
  if (chosen == g_open.end()) return false;
  ::shutdown(chosen->first, SHUT_RDWR);
  // It is closing, and is not chosen twice.
  chosen->second.doing = Doing::closing;
  return true;
}

// Moves a connection on to what it does now; false when it was let go
// meanwhile, which it stays.
bool mark(int fd, Doing doing) {
  {
    std::lock_guard lock(g_slots_mutex);
    auto it = g_open.find(fd);
    if (it == g_open.end()) return true;
    Open& o = it->second;
    if (o.doing == Doing::closing) return false;
    o.wants_more = false;
    if (doing == Doing::reading && o.doing != Doing::waiting) return true;
    o.doing = doing;
    if (doing == Doing::reading) {
      o.silent = false;
      o.line_since_ns = vclock::get().mono_ns();
    }
    if (doing == Doing::waiting) o.idle_since = ++g_idle_count;
  }
  // A waiting connection lets a client waiting at the cap in.
  if (doing == Doing::waiting) g_slots_cv.notify_all();
  return true;
}

// Whether the thread of a connection that is reading a line now waits for
// more of it (and may be let go for a newcomer) or goes on to read; false
// when it was let go meanwhile.
bool wants_more(int fd, bool wants) {
  {
    std::lock_guard lock(g_slots_mutex);
    auto it = g_open.find(fd);
    if (it == g_open.end()) return true;
    if (it->second.doing == Doing::closing) return false;
    it->second.wants_more = wants;
  }
  // One that waits lets a client waiting at the cap in.
  if (wants) g_slots_cv.notify_all();
  return true;
}

// Whether a connection's client has stopped taking its answer (since
// `taken_ns`, when it last took some), or takes it again; false when it was
// let go meanwhile.
bool stalled(int fd, bool stopped, int64_t taken_ns) {
  {
    std::lock_guard lock(g_slots_mutex);
    auto it = g_open.find(fd);
    if (it == g_open.end()) return true;
    if (it->second.doing == Doing::closing) return false;
    it->second.doing = stopped ? Doing::writing : Doing::answering;
    it->second.taken_ns = taken_ns;
  }
  // One that has stopped lets a client waiting at the cap in.
  if (stopped) g_slots_cv.notify_all();
  return true;
}

// Writes `s` while the client keeps reading: one that has taken nothing of
// it for kUnreadMs is let go, and one that has stopped may go at once for a
// newcomer, or clients that stop reading their replies would hold their
// connections, and every place among kMaxConnections.
bool write_while_read(int fd, std::string_view s) {
  int64_t since_ns = vclock::get().mono_ns();
  bool stopped = false;
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      s.remove_prefix(static_cast<size_t>(n));
      since_ns = vclock::get().mono_ns();
      if (stopped && !stalled(fd, false, since_ns)) return false;
      stopped = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    if (!stopped && !stalled(fd, true, since_ns)) return false;
    stopped = true;
    const int64_t left_ms = kUnreadMs - (vclock::get().mono_ns() - since_ns) / 1'000'000;
    if (left_ms <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ms, 1000))) < 0 && errno != EINTR) return false;
  }
  return true;
}

std::string error_line(std::string_view error) {
  return jsonx::dump(jsonx::ordered_json{{"ok", false}, {"error", error}}) + "\n";
}

// Taken off the list before its descriptor is closed, so the number is
// never shut down once another connection reuses it.
void close_listed(int fd) {
  {
    std::lock_guard lock(g_slots_mutex);
    g_open.erase(fd);
  }
  ::close(fd);
}

void connection_ended() {
  {
    std::lock_guard lock(g_slots_mutex);
    --g_connections;
  }
  g_slots_cv.notify_all();
}

// A client that finds every place taken is told so in a sentence, not left
// to time out: the reply goes out, then whatever it sent is read and
// dropped, so it reads the sentence before the end of the connection.
void answer_busy(int conn) {
  if (unix_socket::check_peer(conn, ::geteuid())) {
    const std::string line = error_line(kBusy);
    (void)!::send(conn, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(conn, SHUT_WR);
    char drain[4096];
    for (size_t read = 0; read < kMaxLine;) {
      const ssize_t n = ::recv(conn, drain, sizeof drain, MSG_DONTWAIT);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
    }
  }
  ::close(conn);
}

void accept_loop(shell::App* app, std::shared_ptr<Listener> l) {
  // When the places first all came to be taken; a client that arrives
  // then waits kBusyWaitMs from that moment for one to free, and one that
  // arrives while they stay taken is told at once.
  int64_t full_since_ns = 0;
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
    bool placed = false;
    {
      std::unique_lock lock(g_slots_mutex);
      for (;;) {
        if (g_connections < kMaxConnections || let_one_go()) {
          placed = true;
          break;
        }
        if (l->stopping.load()) break;
        const int64_t now_ns = vclock::get().mono_ns();
        if (full_since_ns == 0) full_since_ns = now_ns;
        if (now_ns - full_since_ns >= kBusyWaitMs * 1'000'000) break;
        // Woken when a connection ends or goes idle; the clock is read
        // again at least every 50 ms.
        g_slots_cv.wait_for(lock, std::chrono::milliseconds(50));
      }
      if (placed) {
        full_since_ns = 0;
        ++g_connections;
        g_open[conn] = Open{++g_idle_count};
      }
    }
    if (!placed) {
      if (l->stopping.load()) {
        ::close(conn);
        break;
      }
      answer_busy(conn);
      continue;
    }
    try {
      std::thread([app, conn] {
        serve_connection(*app, conn, ::geteuid());
        connection_ended();
      }).detach();
    } catch (const std::system_error& e) {
      vlog::info("mcp", "could not serve a connection: {}", e.what());
      close_listed(conn);
      connection_ended();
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

fs::path socket_path() { return app_paths::data_dir() / mcp_socket_path::kSocketName; }

namespace {

constexpr size_t kDefaultLimit = 25;
constexpr size_t kMaxLimit = 200;

jsonx::ordered_json refusal(std::string_view error) { return jsonx::ordered_json{{"ok", false}, {"error", error}}; }

// A non-negative whole number n gives 1 for 0, n below 200, else 200;
// anything else the default.
size_t limit_of(const jsonx::json& request) {
  auto it = request.find("limit");
  if (it == request.end() || !it->is_number_unsigned()) return kDefaultLimit;
  const uint64_t n = it->get<uint64_t>();
  return n == 0 ? 1 : static_cast<size_t>(std::min<uint64_t>(n, kMaxLimit));
}

std::string text_of(const jsonx::json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : "";
}

jsonx::ordered_json dispatch(shell::App& app, const storage::Storage& db, const jsonx::json& request,
                             const std::string& method, size_t limit, export_::ExportPolicy policy) {
  const std::string policy_name(export_::policy_name(policy));
  jsonx::ordered_json reply{{"ok", true}, {"policy", policy_name}};
  if (method == "ping" || method == "hello") return reply;
  if (method == "tool") {
    // The memory tools need the vector index, which start-up registers
    // late; a request before then gets a sentence to retry.
    auto vectors = app.registry().try_state<vector_store::VectorStore>();
    if (!vectors) return refusal("Quillet is still starting. Try again in a moment.");
    const std::string name = text_of(request, "name");
    auto args_it = request.find("args");
    const jsonx::json args = args_it != request.end() ? *args_it : jsonx::json::object();
    try {
      auto answer = mcp_tools::run(db, *vectors, name, args, policy, vclock::get().now_ms());
      // A refusal reads as one, so the AI tool can tell it from an answer.
      if (answer.refused) return refusal(answer.text);
      reply["text"] = std::move(answer.text);
    } catch (const std::exception& e) {
      vlog::info("mcp", "tool {} failed: {}", text::quoted(name), e.what());
      return refusal(fmt::format("{} could not be answered: something went wrong inside Quillet.", name));
    }
    return reply;
  }
  try {
    if (method == "tasks") {
      reply["data"] = export_::task_rows(storage::list_tasks(db), limit, policy);
      return reply;
    }
    if (method == "mail") {
      auto items = storage::list_mail_items(db, {"pending", "seen", "kept", "remind_pending"});
      if (!items) return refusal(items.error());
      reply["data"] = export_::mail_rows(std::move(*items), limit, policy);
      return reply;
    }
    if (method == "people") {
      reply["data"] = people_rows(db, policy, limit);
      return reply;
    }
  } catch (const std::exception& e) {
    vlog::info("mcp", "{} failed: {}", method, e.what());
    return refusal(fmt::format("Quillet could not read its {} just now.", method));
  }
  return refusal(fmt::format(
      "unknown method {}; this surface is read-only and serves tasks, people, mail, tool, ping, hello",
      jsonx::dump(jsonx::json(method))));
}

}  // namespace

std::string answer(shell::App& app, std::string_view line) {
  auto parsed = jsonx::parse_strict(line);
  if (!parsed) return jsonx::dump(refusal("request was not valid JSON"));
  const jsonx::json empty = jsonx::json::object();
  const jsonx::json& request = parsed->is_object() ? *parsed : empty;
  const std::string method = text_of(request, "method");
  const size_t limit = limit_of(request);
  auto db = app.registry().try_state<storage::Storage>();
  if (!db) return jsonx::dump(refusal("Quillet is still starting. Try again in a moment."));
  try {
    if (auto client = request.find("client"); client != request.end() && client->is_string()) {
      if (mcp_clients::note_seen(*db, client->get_ref<const std::string&>(), vclock::get().now_ms()))
        (void)app.emit("mcp-client-seen", *client);
    }
  } catch (const std::exception& e) {
    vlog::info("mcp", "could not note the asking tool: {}", e.what());
  }
  export_::ExportPolicy policy = export_::ExportPolicy::standard;
  try {
    policy = export_::read_policy(db->get_string_setting("export_policy"));
  } catch (const std::exception& e) {
    vlog::info("mcp", "could not read the export policy: {}", e.what());
  }
  return jsonx::dump(dispatch(app, *db, request, method, limit, policy));
}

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
  {
    std::lock_guard slots(g_slots_mutex);
  }
  g_slots_cv.notify_all();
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
    close_listed(fd);
    return;
  }
  unix_socket::LineReader reader(fd, kMaxLine);
  int64_t last_ns = vclock::get().mono_ns();
  // Set from a request's first bytes to its answer.
  bool asking = false;
  int64_t line_since_ns = 0;
  // An idle client is let go after a minute, so idle connections never
  // keep others waiting for long; one that has begun a request line and not
  // ended it within kLineMs is let go then, so half-written requests hold no
  // place. Reading from its first bytes on, before they are read.
  reader.before_read([&last_ns, &asking, &line_since_ns](int conn) {
    if (asking && !wants_more(conn, true)) return false;
    for (;;) {
      const int64_t now_ns = vclock::get().mono_ns();
      const int64_t left_ms = asking ? kLineMs - (now_ns - line_since_ns) / 1'000'000
                                     : kIdleMs - (now_ns - last_ns) / 1'000'000;
      if (left_ms <= 0) return false;
      pollfd p{conn, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ms, 1000)));
      if (r > 0 || (r < 0 && errno != EINTR)) {
        if (asking) return wants_more(conn, false);
        if (r > 0) {
          if (!mark(conn, Doing::reading)) return false;
          asking = true;
          line_since_ns = vclock::get().mono_ns();
        }
        return true;
      }
    }
  });
  for (;;) {
    auto line = reader.next();
    if (!line) {
      if (reader.overlong()) {
        vlog::info("mcp", "{}", line.error());
        write_while_read(fd, error_line("The request is longer than Quillet reads (1 MiB)."));
      }
      break;
    }
    if (!*line) break;
    if (text::trim(**line).empty()) {
      // No request: waiting again, its idle time still counted from the
      // last answer.
      if (asking && !mark(fd, Doing::waiting)) break;
      asking = false;
      continue;
    }
    // A line already read with the one before it.
    if (!asking && !mark(fd, Doing::reading)) break;
    // A whole request: never cut off from here until its answer is made.
    if (!mark(fd, Doing::answering)) break;
    std::string reply;
    {
      // Beyond kMaxAnswering at once, a request waits here for its turn.
      struct Turn {
        Turn() { g_answering.acquire(); }
        ~Turn() { g_answering.release(); }
      } turn;
      reply = answer(app, **line) + "\n";
    }
    // Idle from the answer on: marked before the client can read it, so a
    // client that acts on the answer never finds the mark older than that.
    last_ns = vclock::get().mono_ns();
    if (!write_while_read(fd, reply)) break;
    if (!mark(fd, Doing::waiting)) break;
    asking = false;
  }
  close_listed(fd);
}

}  // namespace mcp_socket
