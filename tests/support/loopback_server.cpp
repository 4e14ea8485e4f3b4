#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace testsupport {

// Fails the running test; defined where GoogleTest is linked (a benchmark
// that uses the server without it leaves it out).
__attribute__((weak)) void fail_unscripted_purpose(const std::string& purpose);

namespace {

using namespace std::chrono_literals;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

const char* phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string head(int status, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + phrase(status) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out;
}

bool send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(lower(h.first));
  return out;
}

Reply Reply::with(int status, std::string body, HeaderList headers) {
  Reply r;
  headers.emplace_back("Content-Length", std::to_string(body.size()));
  r.steps.push_back({Step::Kind::Send, head(status, headers) + "\r\n" + body, 0ms});
  r.keep_alive = true;
  return r;
}

Reply Reply::json(int status, std::string body) {
  return with(status, std::move(body), {{"Content-Type", "application/json"}});
}

Reply Reply::stream(int status, HeaderList headers) {
  Reply r;
  headers.emplace_back("Connection", "close");
  r.steps.push_back({Step::Kind::Send, head(status, headers) + "\r\n", 0ms});
  return r;
}

Reply Reply::raw(std::string bytes) {
  Reply r;
  r.steps.push_back({Step::Kind::Send, std::move(bytes), 0ms});
  return r;
}

Reply& Reply::piece(std::string bytes, std::chrono::milliseconds pause_before) {
  steps.push_back({Step::Kind::Send, std::move(bytes), pause_before});
  return *this;
}

Reply& Reply::reset() {
  steps.push_back({Step::Kind::Reset, "", 0ms});
  keep_alive = false;
  return *this;
}

Reply& Reply::stall() {
  steps.push_back({Step::Kind::Stall, "", 0ms});
  keep_alive = false;
  return *this;
}

Reply& Reply::held_until(std::string purpose) {
  steps.insert(steps.begin(), Step{Step::Kind::AwaitPurpose, std::move(purpose), 0ms});
  return *this;
}

Reply& Reply::gate() {
  steps.push_back({Step::Kind::Gate, "", 0ms});
  return *this;
}

Reply& Reply::gate_first() {
  steps.insert(steps.begin(), Step{Step::Kind::Gate, "", 0ms});
  return *this;
}

LoopbackServer::LoopbackServer(std::chrono::seconds lifetime)
    : deadline_(std::chrono::steady_clock::now() + lifetime) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop_ = true;
  cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

bool LoopbackServer::stopping() const {
  return stop_.load() || std::chrono::steady_clock::now() >= deadline_;
}

void LoopbackServer::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void LoopbackServer::set_fallback(Reply reply) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(reply);
}

void LoopbackServer::enqueue_for(const std::string& purpose, Reply reply) {
  std::lock_guard lock(mutex_);
  purposes_scripted_ = true;
  purpose_queues_[purpose].push_back(std::move(reply));
}

std::vector<std::string> LoopbackServer::unscripted_purposes() const {
  std::lock_guard lock(mutex_);
  return unscripted_;
}

void LoopbackServer::route(std::string path, std::optional<std::string> purpose, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_.push_back(Route{std::move(path), std::move(purpose), std::move(reply)});
}

std::optional<Reply> LoopbackServer::routed_reply(const RecordedRequest& req) {
  const std::string path = req.target.substr(0, req.target.find('?'));
  const auto purpose = req.header("x-nimbo-purpose");
  std::lock_guard lock(mutex_);
  for (auto it = routes_.begin(); it != routes_.end(); ++it) {
    if (it->path != path || (it->purpose && it->purpose != purpose)) continue;
    // The last reply of a route keeps answering; earlier ones are used once.
    bool last = std::none_of(std::next(it), routes_.end(),
                             [&](const Route& r) { return r.path == it->path && r.purpose == it->purpose; });
    Reply r = it->reply;
    if (!last) routes_.erase(it);
    return r;
  }
  return std::nullopt;
}

void LoopbackServer::set_responder(Responder responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

Reply LoopbackServer::next_reply(const RecordedRequest& req) {
  if (auto routed = routed_reply(req)) return std::move(*routed);
  std::unique_lock lock(mutex_);
  if (responder_) {
    Responder choose = responder_;
    lock.unlock();
    if (auto r = choose(req)) return std::move(*r);
    lock.lock();
  }
  if (purposes_scripted_) {
    if (auto purpose = req.header("x-nimbo-purpose")) {
      auto& q = purpose_queues_[*purpose];
      if (!q.empty()) {
        Reply r = std::move(q.front());
        q.pop_front();
        return r;
      }
      unscripted_.push_back(*purpose);
      if (fail_unscripted_purpose) fail_unscripted_purpose(*purpose);
      return Reply::with(500, "unscripted purpose");
    }
  }
  if (!queue_.empty()) {
    Reply r = std::move(queue_.front());
    queue_.pop_front();
    return r;
  }
  if (fallback_) return *fallback_;
  return Reply::with(503, "no scripted reply");
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool LoopbackServer::wait_for_requests(size_t n, std::chrono::milliseconds max) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, max, [&] { return requests_.size() >= n; });
}

bool LoopbackServer::wait_for_stall(std::chrono::milliseconds max) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, max, [&] { return stalls_ > 0; });
}

void LoopbackServer::open_gate() {
  {
    std::lock_guard lock(mutex_);
    gate_open_ = true;
  }
  cv_.notify_all();
}

void LoopbackServer::accept_loop() {
  while (!stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard lock(mutex_);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  std::string buffer;
  // Reads more bytes into buffer; false when the peer left or we stop.
  auto read_more = [&]() -> bool {
    while (!stopping()) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r < 0) return false;
      if (r == 0) continue;
      char tmp[16384];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buffer.append(tmp, static_cast<size_t>(n));
      return true;
    }
    return false;
  };
  auto pause = [&](std::chrono::milliseconds d) {
    auto until = std::chrono::steady_clock::now() + d;
    while (!stopping() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  };

  bool open = true;
  while (open && !stopping()) {
    size_t end;
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
      if (!read_more()) {
        ::close(fd);
        return;
      }
    RecordedRequest req;
    std::string head_text = buffer.substr(0, end + 4);
    size_t pos = head_text.find("\r\n");
    std::string first = head_text.substr(0, pos);
    size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t line_start = pos + 2;
    while (line_start < end) {
      size_t le = head_text.find("\r\n", line_start);
      std::string line = head_text.substr(line_start, le - line_start);
      size_t colon = line.find(':');
      if (colon != std::string::npos) req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      line_start = le + 2;
    }
    buffer.erase(0, end + 4);
    std::string raw = head_text;
    auto cl = req.header("content-length");
    auto te = req.header("transfer-encoding");
    if (te && lower(*te).find("chunked") != std::string::npos) {
      for (;;) {
        size_t le;
        while ((le = buffer.find("\r\n")) == std::string::npos)
          if (!read_more()) { ::close(fd); return; }
        size_t size = std::stoul(buffer.substr(0, le), nullptr, 16);
        while (buffer.size() < le + 2 + size + 2)
          if (!read_more()) { ::close(fd); return; }
        raw += buffer.substr(0, le + 2 + size + 2);
        req.body += buffer.substr(le + 2, size);
        buffer.erase(0, le + 2 + size + 2);
        if (size == 0) break;
      }
    } else if (cl) {
      size_t need = std::stoul(*cl);
      while (buffer.size() < need)
        if (!read_more()) { ::close(fd); return; }
      req.body = buffer.substr(0, need);
      raw += req.body;
      buffer.erase(0, need);
    }
    req.raw = std::move(raw);
    Reply reply = next_reply(req);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(req);
    }
    cv_.notify_all();

    for (const auto& step : reply.steps) {
      if (stopping()) break;
      if (step.kind == Reply::Step::Kind::Send) {
        pause(step.pause);
        if (!send_all(fd, step.bytes)) { open = false; break; }
      } else if (step.kind == Reply::Step::Kind::AwaitPurpose || step.kind == Reply::Step::Kind::Gate) {
        std::unique_lock lock(mutex_);
        auto ready = [&] {
          if (step.kind == Reply::Step::Kind::Gate) return gate_open_;
          return std::any_of(requests_.begin(), requests_.end(),
                             [&](const RecordedRequest& r) { return r.header("x-nimbo-purpose") == step.bytes; });
        };
        while (!ready() && !stopping()) cv_.wait_for(lock, 20ms);
      } else if (step.kind == Reply::Step::Kind::Reset) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        open = false;
        break;
      } else if (step.kind == Reply::Step::Kind::Stall) {
        {
          std::lock_guard lock(mutex_);
          ++stalls_;
        }
        cv_.notify_all();
        // Until the client leaves (or the server stops).
        while (read_more()) buffer.clear();
        open = false;
        break;
      }
    }
    if (!reply.keep_alive) open = false;
  }
  ::close(fd);
}

}  // namespace testsupport
