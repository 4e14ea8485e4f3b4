// WebSocket client on Boost.Beast: one io_context and thread per socket.
#include "platform/websocket.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "platform/cloexec_socket.h"

namespace ws {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Client::Impl {
  virtual ~Impl() = default;
  virtual bool send(Message m) = 0;
  virtual void close() = 0;
  std::atomic<size_t> queued{0};
};

namespace {

template <typename Stream>
class Session final : public Client::Impl {
 public:
  template <typename... Args>
  explicit Session(Args&&... args) : ws_(std::forward<Args>(args)...) {}

  ~Session() override { close(); }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::io_context& io() { return *io_; }
  void set_io(std::unique_ptr<asio::io_context> io) { io_ = std::move(io); }
  // Something the stream uses that must outlive it (the TLS context).
  void keep(std::shared_ptr<void> p) { keep_ = std::move(p); }

  // Starts reading on the client's own thread.
  void start(Callbacks callbacks) {
    callbacks_ = std::move(callbacks);
    if (callbacks_.on_control)
      ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
        if (kind != websocket::frame_type::close) callbacks_.on_control();
      });
    read_next();
    thread_ = std::thread([this] {
      try {
        io_->run();
      } catch (const std::exception& e) {
        finish(e.what());
      }
    });
  }

  bool send(Message m) override {
    if (gone_) return false;
    queued += m.data.size();
    asio::post(*io_, [this, m = std::move(m)]() mutable {
      if (gone_) return;
      queue_.push_back(std::move(m));
      if (queue_.size() == 1) write_next();
    });
    return true;
  }

  void close() override {
    std::call_once(closed_, [this] {
      if (!io_) return;
      asio::post(*io_, [this] {
        if (gone_ || closing_) return;
        closing_ = true;
        ws_.async_close(websocket::close_code::normal, [this](beast::error_code) { finish("closed by us"); });
      });
      if (thread_.joinable()) {
        // A peer that never answers the close ends with the idle time-out;
        // don't wait that long.
        for (int i = 0; i < 200 && !gone_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        io_->stop();
        thread_.join();
      }
      finish("closed by us");
    });
  }

 private:
  void read_next() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        // A close frame, or the peer ending the connection without one.
        const bool closed = ec == websocket::error::closed || ec == asio::error::eof;
        if (ec == websocket::error::closed && callbacks_.on_close_frame)
          callbacks_.on_close_frame(static_cast<uint16_t>(ws_.reason().code),
                                    std::string(ws_.reason().reason.data(), ws_.reason().reason.size()));
        finish(closed ? std::string("closed by the server") : ec.message());
        return;
      }
      Message m{!ws_.got_text(), beast::buffers_to_string(buffer_.data())};
      buffer_.consume(buffer_.size());
      if (callbacks_.on_message) callbacks_.on_message(std::move(m));
      read_next();
    });
  }

  void write_next() {
    Message& m = queue_.front();
    ws_.binary(m.binary);
    ws_.async_write(asio::buffer(m.data), [this](beast::error_code ec, size_t) {
      if (ec) {
        finish(ec.message());
        return;
      }
      queued -= std::min(queued.load(), queue_.front().data.size());
      queue_.pop_front();
      if (!queue_.empty()) write_next();
    });
  }

  void finish(const std::string& reason) {
    if (gone_.exchange(true)) return;
    if (callbacks_.on_closed) callbacks_.on_closed(reason);
  }

  std::unique_ptr<asio::io_context> io_;
  std::shared_ptr<void> keep_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<Message> queue_;
  Callbacks callbacks_;
  std::thread thread_;
  std::atomic<bool> gone_{false};
  bool closing_ = false;
  std::once_flag closed_;
};

ConnectFailure failure_of(const beast::error_code& ec, const websocket::response_type& res) {
  ConnectFailure f;
  if (ec == websocket::error::upgrade_declined && res.result_int() != 0) {
    f.status = static_cast<int>(res.result_int());
    f.body = res.body();
  }
  f.message = ec.message();
  return f;
}

template <typename Stream>
void configure(websocket::stream<Stream>& ws, const Target& target, const Options& options) {
  websocket::stream_base::timeout t;
  t.handshake_timeout = options.handshake_timeout;
  t.idle_timeout = options.idle_timeout;
  t.keep_alive_pings = false;
  ws.set_option(t);
  if (options.max_message_bytes) ws.read_message_max(options.max_message_bytes);
  ws.set_option(websocket::stream_base::decorator([headers = target.headers](websocket::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
}

}  // namespace

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() {
  if (impl_) impl_->close();
}

bool Client::send_text(std::string text) { return impl_->send(Message{false, std::move(text)}); }
bool Client::send_text(std::string text, const http::Egress& described) {
  if (!impl_->send(Message{false, std::move(text)})) return false;
  http::record_egress(described);
  return true;
}
bool Client::send_binary(std::string bytes) { return impl_->send(Message{true, std::move(bytes)}); }
void Client::close() { impl_->close(); }
size_t Client::queued_bytes() const { return impl_->queued.load(); }

std::expected<std::unique_ptr<Client>, ConnectFailure> Client::connect(const Target& target, Callbacks callbacks,
                                                                       const Options& options) {
  if (!target.tls && !http::is_loopback_host(target.host))
    return std::unexpected(ConnectFailure{std::nullopt, "", "plain ws:// is for this computer only"});
  auto io = std::make_unique<asio::io_context>();
  beast::error_code ec;
  tcp::resolver resolver(*io);
  auto endpoints = resolver.resolve(target.host, target.port, ec);
  if (ec) return std::unexpected(ConnectFailure{std::nullopt, "", ec.message()});
  // Host header: the name, with the port when it is not the scheme's own.
  std::string host_header = target.host;
  if (target.port != (target.tls ? "443" : "80")) host_header += ":" + target.port;

  // Connects the lowest layer, runs `secure` (the TLS handshake, or
  // nothing), then the WebSocket handshake, and starts the session.
  auto finish_connect = [&](auto session, auto secure) -> std::expected<std::unique_ptr<Client>, ConnectFailure> {
    auto& lowest = beast::get_lowest_layer(session->ws());
    lowest.expires_after(options.handshake_timeout);
    cloexec_socket::connect(lowest.socket(), endpoints, ec);
    if (!ec) secure(*session, ec);
    if (ec) return std::unexpected(ConnectFailure{std::nullopt, "", ec.message()});
    lowest.expires_never();
    configure(session->ws(), target, options);
    websocket::response_type res;
    session->ws().handshake(res, host_header, target.target, ec);
    if (ec) return std::unexpected(failure_of(ec, res));
    session->set_io(std::move(io));
    session->start(std::move(callbacks));
    return std::unique_ptr<Client>(new Client(std::move(session)));
  };

  if (!target.tls)
    return finish_connect(std::make_unique<Session<beast::tcp_stream>>(*io), [](auto&, beast::error_code&) {});

  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  ctx->set_default_verify_paths(ec);
  ctx->set_verify_mode(asio::ssl::verify_peer);
  auto session = std::make_unique<Session<beast::ssl_stream<beast::tcp_stream>>>(*io, *ctx);
  session->keep(ctx);
  auto& ssl = session->ws().next_layer();
  ssl.set_verify_callback(asio::ssl::host_name_verification(target.host));
  if (!SSL_set_tlsext_host_name(ssl.native_handle(), target.host.c_str()))
    return std::unexpected(ConnectFailure{std::nullopt, "", "could not set the TLS server name"});
  return finish_connect(std::move(session), [](auto& s, beast::error_code& e) {
    s.ws().next_layer().handshake(asio::ssl::stream_base::client, e);
  });
}

}  // namespace ws
