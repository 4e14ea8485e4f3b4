// 2,000 streamed deltas over loopback: the time from the server's write to
// the text sink's call (p95 target 5 ms) and the client's CPU time (target
// 150 ms), beside a raw socket reader of the same bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.h"
#include "models/backend.h"
#include "models/endpoints.h"
#include "models/openai.h"

using Clock = std::chrono::steady_clock;
constexpr int kDeltas = 2000;

// Serves one streamed reply per connection, noting when each delta left.
struct Streamer {
  int fd = -1;
  int port = 0;
  std::vector<Clock::time_point> sent;
  std::thread thread;

  Streamer() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  void serve_once() {
    sent.assign(kDeltas, {});
    thread = std::thread([this] {
      int c = accept(fd, nullptr, nullptr);
      int one = 1;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buf[65536];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Whatever body follows is not needed; answer at once.
      std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      for (int i = 0; i < kDeltas; ++i) {
        std::string ev = "data: {\"choices\":[{\"delta\":{\"content\":\"tok" + std::to_string(i) + " \"}}]}\n\n";
        sent[i] = Clock::now();
        send(c, ev.data(), ev.size(), MSG_NOSIGNAL);
        auto until = Clock::now() + std::chrono::microseconds(200);
        while (Clock::now() < until) {
        }
      }
      std::string done = "data: [DONE]\n\n";
      send(c, done.data(), done.size(), MSG_NOSIGNAL);
      shutdown(c, SHUT_WR);
      while (recv(c, buf, sizeof buf, 0) > 0) {
      }
      close(c);
    });
  }
  void join() { thread.join(); }
};

int main() {
  Streamer server;
  std::string base = "http://127.0.0.1:" + std::to_string(server.port);
  endpoints::Table t;
  t.openai = base;
  endpoints::set(t);
  setenv("OPENAI_API_KEY", "sk-bench", 1);

  // Baseline: read the same stream with a bare socket, no parsing.
  server.serve_once();
  std::vector<double> raw_lat;
  double raw_cpu;
  {
    int c = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server.port));
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    std::string req = "POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    send(c, req.data(), req.size(), 0);
    double cpu0 = thread_cpu_ms();
    char buf[65536];
    int seen = 0;
    while (true) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      auto now = Clock::now();
      for (ssize_t i = 0; i + 1 < n; ++i)
        if (buf[i] == '\n' && buf[i + 1] == '\n' && seen < kDeltas) {
          raw_lat.push_back(std::chrono::duration<double, std::milli>(now - server.sent[seen]).count());
          ++seen;
        }
    }
    raw_cpu = thread_cpu_ms() - cpu0;
    close(c);
  }
  server.join();

  server.serve_once();
  std::vector<Clock::time_point> got;
  got.reserve(kDeltas);
  openai::TextSink sink = [&](const std::string&) { got.push_back(Clock::now()); };
  openai::ToolsRequest r;
  r.model = "gpt-6-luna";
  r.messages = {openai::json{{"role", "user"}, {"content", "q"}}};
  r.prompt_cache_key = "ask";
  http::Client client(http::ClientOptions{.timeout = std::chrono::seconds(60)});
  double cpu0 = thread_cpu_ms();
  auto out = openai::stream_chat(&sink, "ask", client, openai::credential_fallback(), r, std::nullopt);
  double cpu = thread_cpu_ms() - cpu0;
  server.join();
  if (!out || got.size() != static_cast<size_t>(kDeltas)) {
    std::fprintf(stderr, "stream failed: %s (%zu deltas)\n", out ? "short" : out.error().c_str(), got.size());
    return 1;
  }
  std::vector<double> lat;
  for (int i = 0; i < kDeltas; ++i) lat.push_back(std::chrono::duration<double, std::milli>(got[i] - server.sent[i]).count());

  double p95 = percentile(lat, 0.95), raw_p95 = percentile(raw_lat, 0.95);
  std::printf("stream %d deltas: write->sink p50 %.3f ms, p95 %.3f ms (target <= 5 ms); raw socket p95 %.3f ms; "
              "ratio %.1fx\n",
              kDeltas, percentile(lat, 0.5), p95, raw_p95, raw_p95 > 0 ? p95 / raw_p95 : 0);
  std::printf("client CPU %.1f ms (target <= 150 ms); raw reader %.1f ms; ratio %.1fx\n", cpu, raw_cpu,
              raw_cpu > 0 ? cpu / raw_cpu : 0);
  return (p95 <= 5.0 && cpu <= 150.0) ? 0 : 2;
}
