#pragma once
// The one HTTP client of the program, on libcurl's easy interface.
// Every request has a time-out; TLS is always verified; plain http:// is
// refused unless the host is this machine, and requests to this machine
// never go through the user's proxy. Bodies can be streamed to a
// callback, and a stop check runs even while the server sends nothing.
// Every request that leaves the machine is put on the egress log when it is
// sent: the caller describes what it carries, and a request it does not
// describe still gets a row naming only the host.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What the egress log shows for a request: the caller's purpose, where it
// went and the body form the user reads (never headers, tokens or the
// query).
struct Egress {
  std::string purpose;
  std::string destination;
  bool via_backend = true;
  std::string body;
  // Set for audio: its length; audio of no length is not logged.
  std::optional<double> seconds;
};

// The row of a request its caller did not describe: the purpose
// "web_request", the host (and the port the address names) as destination
// and a body naming only the method and that host: never the path, the
// query or a header, which can carry tokens.
Egress undescribed(std::string_view method, std::string_view url);

// Puts one request on the egress log as described.
void record_egress(const Egress& e);

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// What a kept body may hold unless the request says otherwise: far more
// than any reply the program asks for, and a bound on one that never ends.
inline constexpr size_t kMaxBody = size_t{64} << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after the ones libcurl writes itself (Host, Accept,
  // Content-Length).
  Headers headers;
  std::string body;
  // When not empty, the body is this multipart form instead of `body`.
  std::vector<FormPart> form;
  // The whole exchange, connecting and reading the body included. Zero
  // takes the client's time-out, else 30 s: no request goes without one.
  std::chrono::milliseconds timeout{0};
  // Receives the body piece by piece as it arrives; the body is then not
  // kept in the response. Returning false ends the transfer (kind Stopped).
  std::function<bool(std::string_view)> on_data;
  // The most a kept body may hold: a reply that goes past it ends the
  // transfer as a failure. A body handed to on_data is its receiver's to
  // bound.
  size_t max_body = kMaxBody;
  // Called once with the final status and headers before any body piece;
  // returning false ends the transfer there (kind Stopped).
  std::function<bool(int status, const Headers& headers)> on_head;
  // Checked while waiting, at least once a second even when nothing
  // arrives; true ends the transfer (kind Stopped).
  std::function<bool()> should_stop;
  // How the request is shown on the egress log; recorded once the
  // connection is made, just before the request goes out. Without it the
  // row of `undescribed` is recorded.
  std::optional<Egress> egress;
};

struct Response {
  int status = 0;
  // Names lower-cased, in arrival order, of the final response only.
  Headers headers;
  std::string body;

  // The first header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  enum class Kind {
    Refused,   // the address is not allowed or not understood; nothing sent
    Connect,   // no connection could be made
    Transit,   // the connection broke while sending or receiving
    Timeout,
    Stopped,   // should_stop or on_data asked to end
    Other,
  };
  Kind kind = Kind::Other;
  // One line; never the address (it may carry a token in its query).
  std::string message;

  bool is_timeout() const { return kind == Kind::Timeout; }
  // What a caller may try once more: nothing or only part was exchanged
  // because the connection failed, not because time ran out.
  bool is_connect_or_transit() const { return kind == Kind::Connect || kind == Kind::Transit; }
};

template <class T>
using Outcome = std::expected<T, Error>;

// Connection settings of a client. Connections of one client are pooled and
// reused between its requests.
struct ClientOptions {
  // Applied to requests that do not set their own.
  std::optional<std::chrono::milliseconds> timeout;
  // Idle pooled connections older than this are not reused.
  std::chrono::seconds pool_idle{118};
  // TCP keep-alive probes after this idle time; 0 leaves keep-alive off.
  std::chrono::seconds tcp_keepalive{0};
};

// A set of pooled connections, safe to use from many threads at once.
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Outcome<Response> send(Request request);
  const ClientOptions& options() const { return options_; }

 private:
  struct Pool;
  ClientOptions options_;
  std::unique_ptr<Pool> pool_;
};

// One request on a fresh connection.
Outcome<Response> send(Request request);

// Whether the address may be used: https://, or http:// to 127.0.0.0/8,
// ::1 or localhost. The error says why not.
std::optional<std::string> refuse_reason(std::string_view url);
bool is_loopback_host(std::string_view host);

// "404 Not Found": the number, a space and its standard reason phrase (just
// the number when there is none).
std::string status_text(int status);

// An address with its query and fragment removed, for log lines.
std::string redact_url(std::string_view url);

}  // namespace http
