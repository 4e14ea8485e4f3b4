#pragma once
// vellory-mcp as a child over real pipes, and a stand-in app listening at
// the socket path that records each request line and answers as told.
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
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

// vellory-mcp, built beside vellory-desktop.
inline fs::path program() { return fs::canonical("/proc/self/exe").parent_path().parent_path() / "vellory-mcp"; }

// Feeds `input` to vellory-mcp's standard input, closes it, and returns
// everything it wrote to standard output, its exit status and its peak
// resident size.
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

// As run(), with the input written as the chunks `next` gives until it
// gives none, so a huge input need not sit in this process's memory.
inline Run run_chunks(std::function<std::optional<std::string>()> next,
                      const std::vector<std::string>& extra_env = {}) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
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
  std::thread writer([fd = in[1], next = std::move(next)] {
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
    close(fd);
  });
  Run r;
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  writer.join();
  int st = 0;
  rusage usage{};
  wait4(pid, &st, 0, &usage);
  r.max_rss_kib = usage.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline Run run(const std::string& input, const std::vector<std::string>& extra_env = {}) {
  bool given = false;
  return run_chunks(
      [&given, input]() -> std::optional<std::string> {
        if (given) return std::nullopt;
        given = true;
        return input;
      },
      extra_env);
}

// A stand-in for the app at `path`: every request line is kept, and the
// answer for it is what `reply` returns ("" closes without a reply; a
// reply that is null keeps the connection silent until the end).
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
    close(fd_);
  }
  std::vector<json> requests() {
    std::lock_guard lock(m_);
    return requests_;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections_;
      std::string line;
      char ch;
      while (read(c, &ch, 1) == 1 && ch != '\n') line.push_back(ch);
      json request = json::parse(line, nullptr, false);
      {
        std::lock_guard lock(m_);
        requests_.push_back(request);
      }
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
  }

  Reply reply_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::mutex m_;
  std::vector<json> requests_;
};

}  // namespace mcp_relay
