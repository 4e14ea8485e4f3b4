#pragma once
// vellory-mcp as a child over real pipes (fed all at once, or line by line
// as a session), and a stand-in app listening at the socket path that
// records each request line and answers as told.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/unix_socket.h"

extern char** environ;

namespace mcp_relay {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Responses to calls sent with the ids 0 to n-1, in the order they came:
// the most earlier calls still unanswered when an answer came (0 when every
// call was answered in the order sent); none when an id is missing, repeated
// or not one of them.
inline std::optional<size_t> most_overtaken(const std::vector<json>& responses, size_t n) {
  if (responses.size() != n) return std::nullopt;
  std::vector<bool> answered(n, false);
  size_t most = 0;
  for (const auto& r : responses) {
    const json& id = r.contains("id") ? r["id"] : json();
    if (!id.is_number_unsigned() || id.get<size_t>() >= n || answered[id.get<size_t>()]) return std::nullopt;
    const size_t i = id.get<size_t>();
    answered[i] = true;
    most = std::max(most, static_cast<size_t>(std::count(answered.begin(), answered.begin() + static_cast<ptrdiff_t>(i), false)));
  }
  return most;
}

// vellory-mcp, built beside vellory-desktop.
inline fs::path program() { return fs::canonical("/proc/self/exe").parent_path().parent_path() / "vellory-mcp"; }

// Feeds `input` to vellory-mcp's standard input, closes it (after
// `await_lines` reply lines came back: end of input ends the program at
// once, abandoning calls still waiting), and returns everything it wrote to
// standard output, its exit status and its peak resident size.
struct Run {
  std::string out;
  int status = -1;
  long max_rss_kib = 0;
  std::vector<json> lines() const {
    std::vector<json> v;
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
      v.push_back(json::parse(out.substr(start, nl - start)));
    return v;
  }
};

// vellory-mcp started with this environment plus `extra_env`: its pid, the
// write end of its standard input and the read end of its standard output.
// The pipes are close-on-exec, so programs started at the same time from
// other threads never hold each other's pipes open.
struct Spawned {
  pid_t pid;
  int in, out;
};
inline Spawned spawn(const std::vector<std::string>& extra_env) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string prog = program().string();
  std::vector<char*> argv{prog.data(), nullptr};
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  for (auto& e : extra_env) env_store.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) throw std::runtime_error("spawn");
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  return {pid, in[1], out[0]};
}

// As run(), with the input written as the chunks `next` gives until it
// gives none, so a huge input need not sit in this process's memory.
inline Run run_chunks(std::function<std::optional<std::string>()> next,
                      const std::vector<std::string>& extra_env = {}, size_t await_lines = 0) {
  const Spawned child = spawn(extra_env);
  std::mutex m;
  std::condition_variable cv;
  size_t seen = 0;
  bool ended = false;
  std::thread writer([&, fd = child.in, next = std::move(next)] {
    bool open = true;
    while (open) {
      auto input = next();
      if (!input) break;
      for (size_t done = 0; done < input->size();) {
        ssize_t n = write(fd, input->data() + done, input->size() - done);
        if (n <= 0) {
          open = false;
          break;
        }
        done += static_cast<size_t>(n);
      }
    }
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return ended || seen >= await_lines; });
    }
    close(fd);
  });
  Run r;
  char buf[4096];
  ssize_t n;
  while ((n = read(child.out, buf, sizeof buf)) > 0) {
    r.out.append(buf, static_cast<size_t>(n));
    std::lock_guard lock(m);
    seen += static_cast<size_t>(std::count(buf, buf + n, '\n'));
    cv.notify_all();
  }
  {
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  }
  close(child.out);
  writer.join();
  int st = 0;
  rusage usage{};
  wait4(child.pid, &st, 0, &usage);
  r.max_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline Run run(const std::string& input, const std::vector<std::string>& extra_env = {}, size_t await_lines = 0) {
  bool given = false;
  return run_chunks(
      [&given, input]() -> std::optional<std::string> {
        if (given) return std::nullopt;
        given = true;
        return input;
      },
      extra_env, await_lines);
}

// vellory-mcp as a child that the test talks to a line at a time.
class Session {
 public:
  explicit Session(const std::vector<std::string>& extra_env = {}) {
    // A program that ended makes a write fail, not end this process.
    ::signal(SIGPIPE, SIG_IGN);
    const Spawned child = spawn(extra_env);
    pid_ = child.pid;
    in_ = child.in;
    out_ = child.out;
  }
  ~Session() {
    close_input();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }
  // False once the program has closed its input.
  bool send(std::string_view s) {
    for (size_t done = 0; done < s.size();) {
      ssize_t n = write(in_, s.data() + done, s.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // The next output line without its line feed; none when the output ended
  // (or nothing came for a minute: a hang fails the test instead of
  // holding it).
  std::optional<std::string> line() {
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return std::nullopt;
      char b[4096];
      ssize_t n = read(out_, b, sizeof b);
      if (n <= 0) return std::nullopt;
      buf_.append(b, static_cast<size_t>(n));
    }
  }
  // Writes `chunk` over and over without blocking until the program has
  // taken nothing for a second, or `most` bytes are taken; the bytes taken.
  size_t send_until_full(std::string_view chunk, size_t most) {
    const int flags = fcntl(in_, F_GETFL);
    fcntl(in_, F_SETFL, flags | O_NONBLOCK);
    size_t taken = 0, at = 0;
    while (taken < most) {
      const ssize_t n = write(in_, chunk.data() + at, chunk.size() - at);
      if (n > 0) {
        taken += static_cast<size_t>(n);
        at = (at + static_cast<size_t>(n)) % chunk.size();
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        pollfd p{in_, POLLOUT, 0};
        if (::poll(&p, 1, 1000) == 0) break;
        continue;
      }
      break;
    }
    fcntl(in_, F_SETFL, flags);
    return taken;
  }
  void close_input() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  // The exit status.
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  // The peak resident size so far, from the kernel's count.
  long peak_rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string l; std::getline(status, l);)
      if (l.rfind("VmHWM:", 0) == 0) return std::stol(l.substr(6));
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// A stand-in for the app at `path`: every request line is kept, and the
// answer for it is what `reply` returns ("" closes without a reply; a
// reply that is null keeps the connection silent until the end). Each
// connection is served on its own thread, as the app serves them; one
// closed before it sent a whole request is not kept.
class App {
 public:
  using Reply = std::function<std::optional<std::string>(const json& request)>;
  App(const fs::path& path, Reply reply) : reply_(std::move(reply)) {
    unix_socket::create_private_dirs(path.parent_path());
    auto l = unix_socket::listen_private(path, 16);
    if (!l || l->fd < 0) throw std::runtime_error("listen");
    fd_ = l->fd;
    thread_ = std::thread([this] { serve(); });
  }
  ~App() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : served_) t.join();
    close(fd_);
  }
  std::vector<json> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }
  // The requests once `n` have come (a request the relay sent just before
  // it ended may still be on its way to this side), or those there are
  // after `most`.
  std::vector<json> requests(size_t n, std::chrono::milliseconds most) {
    std::unique_lock lock(m_);
    came_.wait_for(lock, most, [&] { return requests_.size() >= n; });
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      served_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    // One request per connection: read up to its line feed.
    std::string line;
    char buf[65536];
    ssize_t n;
    while (line.find('\n') == std::string::npos && (n = read(c, buf, sizeof buf)) > 0)
      line.append(buf, static_cast<size_t>(n));
    const size_t nl = line.find('\n');
    json request = json::parse(line.substr(0, nl), nullptr, false);
    // A client that gave up before its whole request was sent.
    if (nl == std::string::npos || request.is_discarded()) {
      close(c);
      return;
    }
    {
      std::lock_guard lock(m_);
      requests_.push_back(request);
    }
    came_.notify_all();
    auto reply = reply_(request);
    if (!reply) {
      // Silent: hold the connection until the client gives up.
      pollfd p{c, POLLIN, 0};
      ::poll(&p, 1, 10'000);
    } else if (!reply->empty()) {
      unix_socket::write_all(c, *reply);
    }
    close(c);
  }

  Reply reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> served_;  // only the accepting thread adds
  std::mutex m_;
  std::condition_variable came_;
  std::vector<json> requests_;
};

}  // namespace mcp_relay
