#pragma once
// A scriptable HTTP server on 127.0.0.1 for tests: it records every
// request's raw bytes and answers each with the next scripted reply
// (status, headers, pieces with pauses, a cut anywhere, a reset, a stall).
// It listens on an ephemeral port and stops by itself after its lifetime.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string raw;  // request line, headers and body exactly as received
  std::string method;
  std::string target;
  HeaderList headers;  // names as sent, in order
  std::string body;    // de-chunked when sent chunked

  // The first header of that name (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
  // Header names lower-cased, in order.
  std::vector<std::string> header_names() const;
};

class Reply {
 public:
  // A whole response with Content-Length; the connection stays open.
  static Reply with(int status, std::string body = "", HeaderList headers = {});
  static Reply json(int status, std::string body);
  // A response head without length; the body is the pieces added after
  // it, and the connection closes at the end.
  static Reply stream(int status, HeaderList headers = {{"Content-Type", "text/event-stream"}});
  // Exactly these bytes, then close.
  static Reply raw(std::string bytes);

  // Sends bytes after a pause.
  Reply& piece(std::string bytes, std::chrono::milliseconds pause_before = std::chrono::milliseconds(0));
  // Resets the connection (RST) after what was sent so far.
  Reply& reset();
  // Sends nothing more and keeps the connection open until the client
  // leaves or the server stops.
  Reply& stall();
  // Sends nothing at all until a request with this x-nimbo-purpose has
  // arrived (bounded by the server's lifetime): proof that calls overlap.
  Reply& held_until(std::string purpose);
  // Sends nothing more until the test opens the server's gate.
  Reply& gate();
  // Sends nothing at all until the test opens the server's gate: the
  // client is still waiting for its answer meanwhile.
  Reply& gate_first();

  struct Step {
    enum class Kind { Send, Reset, Stall, Close, AwaitPurpose, Gate } kind = Kind::Send;
    std::string bytes;
    std::chrono::milliseconds pause{0};
  };
  std::vector<Step> steps;
  bool keep_alive = false;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(std::chrono::seconds lifetime = std::chrono::seconds(60));
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;

  // Replies are used in order, one per request; when none is left the
  // fallback answers (503 "no scripted reply" unless set).
  void enqueue(Reply reply);
  void set_fallback(Reply reply);
  // A reply for the requests to one path (without the query) and, when
  // given, one x-nimbo-purpose header value, chosen before the queue: the
  // replies of one route are used in order and the last keeps answering, so
  // concurrent calls of different purposes each get their own.
  void route(std::string path, std::optional<std::string> purpose, Reply reply);
  // Chooses the reply from the request itself (by path, header or body),
  // before the queue; nothing leaves the request to the queue. Requests
  // that arrive together each get their own.
  using Responder = std::function<std::optional<Reply>(const RecordedRequest&)>;
  void set_responder(Responder responder);
  // Replies for requests whose x-nimbo-purpose header names `purpose`, in
  // order. Once any purpose is scripted, a request whose purpose has no
  // reply left fails the running test and is answered 500.
  void enqueue_for(const std::string& purpose, Reply reply);
  // Purposes that arrived without a scripted reply, in order.
  std::vector<std::string> unscripted_purposes() const;

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Waits (bounded) until at least n requests have arrived.
  bool wait_for_requests(size_t n, std::chrono::milliseconds max = std::chrono::milliseconds(5000)) const;
  // Waits (bounded) until a reply has reached a stall step.
  bool wait_for_stall(std::chrono::milliseconds max = std::chrono::milliseconds(5000)) const;
  // Lets every reply waiting at a gate go on.
  void open_gate();
  // How many connections were accepted.
  size_t connection_count() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  bool stopping() const;
  // Routes first, then the responder, then the purpose queues, then the
  // plain queue and the fallback.
  Reply next_reply(const RecordedRequest& req);
  std::optional<Reply> routed_reply(const RecordedRequest& req);

  struct Route {
    std::string path;
    std::optional<std::string> purpose;
    Reply reply;
  };
  std::vector<Route> routes_;

  int listen_fd_ = -1;
  int port_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::deque<Reply> queue_;
  std::map<std::string, std::deque<Reply>> purpose_queues_;
  bool purposes_scripted_ = false;
  std::vector<std::string> unscripted_;
  std::optional<Reply> fallback_;
  Responder responder_;
  std::vector<RecordedRequest> requests_;
  int stalls_ = 0;
  bool gate_open_ = false;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace testsupport
