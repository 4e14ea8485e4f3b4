#pragma once
// A WebSocket client: verified TLS (SNI and host name checked) or, for
// loopback only, plain ws://; time-outs on the handshake and on a quiet
// socket. Messages arrive on the client's own thread through callbacks;
// sends from any thread are queued and written in order. Frames that carry
// the user's data are sent with an egress description and logged.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace ws {

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;  // path and query
  http::Headers headers;
};

struct Options {
  std::chrono::milliseconds handshake_timeout{10'000};
  // A socket that carries nothing for this long is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  // A larger incoming message ends the connection; 0 keeps the library's
  // own limit.
  size_t max_message_bytes = 0;
};

// A handshake that failed: the HTTP status and body when the server
// answered, else the transport's message.
struct ConnectFailure {
  std::optional<int> status;
  std::string body;
  std::string message;
};

struct Message {
  bool binary = false;
  std::string data;
};

struct Callbacks {
  std::function<void(Message)> on_message;
  // Once, when the socket is gone: the reason ("closed by the server",
  // the transport error, ...).
  std::function<void(std::string reason)> on_closed;
  // Before on_closed, when the server ended with a close frame: its code
  // and reason.
  std::function<void(uint16_t code, std::string reason)> on_close_frame;
  // A ping or pong frame from the server: it is still there. The stream
  // answers a ping itself.
  std::function<void()> on_control;
};

class Client {
 public:
  // Connects and completes the handshake before returning; the callbacks
  // start running afterwards.
  static std::expected<std::unique_ptr<Client>, ConnectFailure> connect(const Target& target, Callbacks callbacks,
                                                                         const Options& options = {});
  ~Client();  // closes and joins
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False once the socket is gone.
  bool send_text(std::string text);
  // A frame that carries the user's data: put on the egress log as
  // described when it is queued to go out.
  bool send_text(std::string text, const http::Egress& described);
  bool send_binary(std::string bytes);
  // Bytes handed to send_* and not yet written to the socket.
  size_t queued_bytes() const;
  // Sends a normal close and waits for the client's thread to end.
  void close();

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ws
