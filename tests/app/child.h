#pragma once
// The real program as a child process in a throwaway HOME, and a small
// loopback HTTP client for its headless transport.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "storage/storage.h"
#include "support/loopback_server.h"
#include "support/temp_home.h"

extern char** environ;

namespace testapp {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A chat-completions body whose one choice carries `content`.
inline std::string chat_reply(const std::string& content) {
  nlohmann::json j = {{"id", "x"},
                      {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}}}};
  return j.dump();
}

// Runs a shell command; its exit status and everything it printed.
inline std::pair<int, std::string> shell_output(const std::string& cmd) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return {-1, "could not start: " + cmd};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

inline fs::path program() {
  return fs::canonical("/proc/self/exe").parent_path().parent_path() / "vellory-desktop";
}

class Child {
 public:
  // Starts the program with `args`; HOME must already point at the
  // throwaway folder. Standard output and error are collected.
  explicit Child(std::vector<std::string> args, std::vector<std::string> extra_env = {},
                 const fs::path& executable = program()) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string prog = executable.string();
    std::vector<char*> argv{prog.data()};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_store;
    for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
    for (auto& e : extra_env) env_store.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0)
      throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(m_);
        out_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      close(fd);
      std::lock_guard lock(m_);
      eof_ = true;
      cv_.notify_all();
    });
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  pid_t pid() const { return pid_; }
  std::string output() {
    std::lock_guard lock(m_);
    return out_;
  }
  // Waits (up to a generous deadline) until the output matches; returns the
  // first capture group, or the whole match.
  std::string wait_for(const std::string& pattern, std::chrono::seconds deadline = 60s, size_t from = 0) {
    std::regex re(pattern);
    std::unique_lock lock(m_);
    std::smatch m;
    std::string tail;
    bool found = cv_.wait_for(lock, deadline, [&] {
      tail = out_.substr(std::min(from, out_.size()));
      return std::regex_search(tail, m, re) || eof_;
    });
    if (!found || !std::regex_search(tail, m, re))
      throw std::runtime_error("no match for " + pattern + " in:\n" + out_);
    return m.size() > 1 ? m[1].str() : m[0].str();
  }
  // The first whole line that starts with `prefix`, found without a regex:
  // std::regex recurses once a character, so a long line overflows the stack.
  std::string wait_for_line(const std::string& prefix, std::chrono::seconds deadline = 60s) {
    std::unique_lock lock(m_);
    std::string line;
    auto find = [&] {
      for (size_t at = 0; at < out_.size();) {
        const size_t end = out_.find('\n', at);
        if (end == std::string::npos) return false;
        if (out_.compare(at, prefix.size(), prefix) == 0) {
          line = out_.substr(at, end - at);
          return true;
        }
        at = end + 1;
      }
      return false;
    };
    cv_.wait_for(lock, deadline, [&] { return find() || eof_; });
    if (!find()) throw std::runtime_error("no line starting " + prefix + " in:\n" + out_);
    return line;
  }
  // Waits until `text` has appeared `times` times and returns the output
  // then. The reader runs on its own thread, so a line the child printed
  // before answering a request can still be on its way after the answer.
  std::string wait_for_text(const std::string& text, size_t times = 1, std::chrono::seconds deadline = 60s) {
    auto count = [&] {
      size_t n = 0;
      for (size_t at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) ++n;
      return n;
    };
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, deadline, [&] { return count() >= times || eof_; }) || count() < times)
      throw std::runtime_error(std::to_string(times) + " times \"" + text + "\" not seen in:\n" + out_);
    return out_;
  }
  // Sends `sig` and waits for the exit status (-1 when killed by a signal).
  int stop(int sig = SIGTERM) {
    kill(pid_, sig);
    return wait();
  }
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string out_;
  bool eof_ = false;
};

// The back end is a loopback server, so a start never reaches outside.
inline std::vector<std::string> backend_env(const testsupport::LoopbackServer& server) {
  return {"NIMBO_PROXY_URL=" + server.base_url()};
}

// Threads named nimbo-worker, once stand-ins of blocked pool threads have
// left (each leaves within moments of its wait ending).
inline int settled_worker_count(pid_t pid) {
  int workers = 0;
  for (int tries = 0; tries < 100; ++tries) {
    workers = 0;
    for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
      std::ifstream comm(t.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name == "nimbo-worker") ++workers;
    }
    if (workers == 24) break;
    std::this_thread::sleep_for(50ms);
  }
  return workers;
}

struct Response {
  int status = 0;
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  std::map<std::string, std::string> headers;
};

namespace http = boost::beast::http;

// One request to 127.0.0.1:port with the given headers.
inline Response request(uint16_t port, http::verb method, const std::string& target,
                        const std::vector<std::pair<std::string, std::string>>& headers, const std::string& body = "") {
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{method, target, 11};
  bool host_given = false;
  for (const auto& [k, v] : headers) {
    req.set(k, v);
    if (k == "Host") host_given = true;
  }
  if (!host_given) req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.body() = body;
  req.prepare_payload();
  // Asynchronous so the deadline holds: a program that never answers fails
  // the test with status 0 instead of blocking it until ctest's time-out.
  stream.expires_after(120s);
  boost::beast::error_code ec;
  // The server may answer and close before the whole body is sent.
  http::async_write(stream, req, [&](boost::beast::error_code, size_t) {});
  ioc.run();
  ioc.restart();
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 << 20);
  http::async_read(stream, buf, parser, [&](boost::beast::error_code e, size_t) { ec = e; });
  ioc.run();
  Response r;
  if (ec) return r;
  auto res = parser.release();
  r.status = static_cast<int>(res.result_int());
  r.body = res.body();
  for (const auto& f : res) r.headers[std::string(f.name_string())] = std::string(f.value());
  return r;
}

// Waits until the headless program serves its transport and its setup has
// ended; the transport's port.
inline uint16_t ready_port(Child& child) {
  const auto port = static_cast<uint16_t>(std::stoi(child.wait_for(R"(main page at http://127\.0\.0\.1:(\d+)/)")));
  child.wait_for(R"(\+\d+ ms setup ends)");
  return port;
}

// A user past the first run: the main window opens on its views, not on
// the first-run steps. Call inside the temporary HOME, before the start.
inline void past_first_run() {
  auto db = storage::Storage::open();
  db.set_bool_setting("first_run_complete", true);
}

// The bearer token the headless program wrote into its data folder.
inline std::string token_of(const testsupport::TempHome& home) {
  std::string token;
  std::getline(std::ifstream(home.root() / ".local/share/Quillet/headless.token"), token);
  return token;
}

// One command call over the headless transport.
inline Response invoke(uint16_t port, const std::string& token, const std::string& command,
                       const nlohmann::json& args = nlohmann::json::object()) {
  return request(port, http::verb::post, "/invoke/" + command,
                 {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}}, args.dump());
}

// A subscriber on the headless transport's /events stream.
class EventStream {
 public:
  EventStream(uint16_t port, const std::string& token) : stream_(ioc_) {
    stream_.expires_after(60s);
    stream_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
    boost::asio::write(stream_, boost::asio::buffer(req));
    read_until(": open");
  }
  // Reads until `what` has arrived; everything read so far. Throws when it
  // has not come within `limit`, so a test fails with what it saw instead
  // of waiting for ctest's time-out.
  const std::string& read_until(const std::string& what, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return read_until_seen(what, 1, limit);
  }
  // Reads until `what` has arrived `times` times in all.
  const std::string& read_until_seen(const std::string& what, size_t times,
                                     std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen(what) < times) {
      if (auto ec = read_more(deadline))
        throw std::runtime_error("the event stream never said \"" + what + "\" (" + ec.message() + "); it said:\n" + got_);
    }
    return got_;
  }
  // Whether the program closes the stream within `limit`; what it sends
  // before is kept.
  bool closes_within(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto ec = read_more(deadline)) return ec != boost::beast::error::timeout;
    }
  }
  // How often `what` came so far.
  size_t seen(const std::string& what) const {
    size_t count = 0;
    for (size_t at = got_.find(what); at != std::string::npos; at = got_.find(what, at + what.size())) ++count;
    return count;
  }

 private:
  // One read of what has come, kept in got_; the read's error, if any.
  boost::system::error_code read_more(std::chrono::steady_clock::time_point deadline) {
    char buf[1024];
    boost::system::error_code ec;
    size_t n = 0;
    stream_.expires_at(deadline);
    stream_.async_read_some(boost::asio::buffer(buf), [&](boost::system::error_code e, size_t k) {
      ec = e;
      n = k;
    });
    ioc_.restart();
    ioc_.run();
    got_.append(buf, n);
    return ec;
  }

  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  std::string got_;
};

}  // namespace testapp
