// The loopback voice agent service for tests, on Boost.Beast.
#include "support/ws_server.h"

#include <cmath>
#include <deque>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsServer::State {
  std::string token;
  std::chrono::milliseconds settings_delay;
  std::string path;
  std::vector<std::string> accepted;
  std::vector<std::string> first_audio_replies;
  bool paused = false;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<WsFrame> frames;
  std::vector<std::string> refused;
  std::map<std::string, std::vector<std::string>> replies;
  int connections = 0;
  int pongs = 0;
  std::function<std::optional<std::pair<int, std::string>>(const std::string&, const std::string&)> http_answer;

  // One accepted connection, used only on the io thread. Several may be
  // open at once (one per side of a call); the newest is the one the test
  // sends on and drops.
  struct Conn {
    int index = 0;
    std::shared_ptr<websocket::stream<beast::tcp_stream>> socket;
    std::deque<std::pair<bool, std::string>> out;
    beast::flat_buffer buffer;
    bool audio_seen = false;
    bool gone = false;
  };
  std::vector<std::shared_ptr<Conn>> open;
  std::shared_ptr<Conn> newest;

  void record(WsFrame f) {
    {
      std::lock_guard lock(mutex);
      frames.push_back(std::move(f));
    }
    changed.notify_all();
  }

  void send(const std::shared_ptr<Conn>& c, bool binary, std::string data) {
    if (!c || c->gone) return;
    c->out.emplace_back(binary, std::move(data));
    if (c->out.size() == 1) write_next(c);
  }

  void write_next(std::shared_ptr<Conn> c) {
    c->socket->binary(c->out.front().first);
    c->socket->async_write(asio::buffer(c->out.front().second), [this, c](beast::error_code ec, size_t) {
      if (ec || c->gone) {
        c->out.clear();
        return;
      }
      c->out.pop_front();
      if (!c->out.empty()) write_next(c);
    });
  }

  void play(const std::shared_ptr<Conn>& c, const std::string& type) {
    std::vector<std::string> list;
    {
      std::lock_guard lock(mutex);
      if (auto it = replies.find(type); it != replies.end()) list = it->second;
    }
    for (auto& r : list) send(c, false, r);
  }

  void read_next(std::shared_ptr<Conn> c) {
    if (paused || c->gone) return;
    c->socket->async_read(c->buffer, [this, c](beast::error_code ec, size_t) {
      if (ec) {
        c->gone = true;
        c->out.clear();
        return;
      }
      WsFrame f;
      f.at = std::chrono::steady_clock::now();
      f.connection = c->index;
      f.binary = !c->socket->got_text();
      std::string data = beast::buffers_to_string(c->buffer.data());
      c->buffer.consume(c->buffer.size());
      f.size = data.size();
      if (f.binary) {
        f.all_zero = data.find_first_not_of('\0') == std::string::npos;
        double sum = 0;
        size_t n = data.size() / 2;
        for (size_t i = 0; i < n; ++i) {
          auto v = static_cast<int16_t>(static_cast<uint8_t>(data[2 * i]) | (static_cast<uint8_t>(data[2 * i + 1]) << 8));
          sum += static_cast<double>(v) * v;
        }
        f.rms = n ? std::sqrt(sum / static_cast<double>(n)) : 0;
      } else {
        f.text = data;
      }
      std::string type;
      if (!f.binary) {
        auto j = nlohmann::json::parse(data, nullptr, false);
        if (j.is_object() && j.contains("type") && j["type"].is_string()) type = j["type"];
      }
      const bool first_audio = f.binary && !c->audio_seen;
      if (f.binary) c->audio_seen = true;
      record(std::move(f));
      if (first_audio) {
        std::vector<std::string> list;
        {
          std::lock_guard lock(mutex);
          list = first_audio_replies;
        }
        for (auto& r : list) send(c, false, r);
      }
      if (type == "Settings") {
        auto timer = std::make_shared<asio::steady_timer>(io, settings_delay);
        timer->async_wait([this, timer, c](beast::error_code) {
          if (c->gone) return;
          send(c, false, R"({"type":"SettingsApplied"})");
          play(c, "Settings");
        });
      } else if (!type.empty()) {
        play(c, type);
      }
      read_next(c);
    });
  }

  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
      auto buf = std::make_shared<beast::flat_buffer>();
      auto req = std::make_shared<beast::http::request<beast::http::string_body>>();
      beast::http::async_read(*stream, *buf, *req, [this, stream, buf, req](beast::error_code ec, size_t) {
        if (ec) return;
        const std::string target(req->target());
        const std::string want = path + "?token=" + token;
        if ((target != want && !target.starts_with(want + "&")) || !websocket::is_upgrade(*req)) {
          std::optional<std::pair<int, std::string>> answer;
          if (!websocket::is_upgrade(*req)) {
            std::lock_guard lock(mutex);
            if (http_answer) answer = http_answer(target, req->body());
          }
          if (answer) {
            auto res = std::make_shared<beast::http::response<beast::http::string_body>>(
                static_cast<beast::http::status>(answer->first), req->version());
            res->set(beast::http::field::content_type, "application/json");
            res->body() = std::move(answer->second);
            res->keep_alive(false);
            res->prepare_payload();
            beast::http::async_write(*stream, *res, [stream, res](beast::error_code, size_t) {
              beast::error_code ignored;
              stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
            });
            return;
          }
          {
            std::lock_guard lock(mutex);
            refused.emplace_back(req->target());
          }
          // A plain request (the program's other back-end calls) is not the
          // agent service's: not found, which signs nobody out.
          const bool upgrade = websocket::is_upgrade(*req);
          auto res = std::make_shared<beast::http::response<beast::http::string_body>>(
              upgrade ? beast::http::status::unauthorized : beast::http::status::not_found, req->version());
          res->body() = upgrade ? "bad token" : "{}";
          res->prepare_payload();
          beast::http::async_write(*stream, *res, [stream, res](beast::error_code, size_t) {
            beast::error_code ignored;
            stream->socket().shutdown(tcp::socket::shutdown_both, ignored);
          });
          return;
        }
        auto c = std::make_shared<Conn>();
        c->socket = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(*stream));
        c->socket->control_callback([this](websocket::frame_type kind, beast::string_view) {
          if (kind != websocket::frame_type::pong) return;
          {
            std::lock_guard lock(mutex);
            ++pongs;
          }
          changed.notify_all();
        });
        c->socket->async_accept(*req, [this, c, target](beast::error_code ec) {
          if (ec) return;
          {
            std::lock_guard lock(mutex);
            c->index = connections++;
            accepted.push_back(target);
          }
          changed.notify_all();
          std::erase_if(open, [](const auto& o) { return o->gone; });
          open.push_back(c);
          newest = c;
          read_next(c);
        });
      });
      accept_next();
    });
  }
};

WsServer::WsServer(std::string token, std::chrono::milliseconds settings_delay, std::string path)
    : state_(std::make_shared<State>()) {
  state_->token = std::move(token);
  state_->path = std::move(path);
  state_->settings_delay = settings_delay;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(ep.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(ep);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  state_->accept_next();
  thread_ = std::thread([s = state_] { s->io.run(); });
}

WsServer::~WsServer() {
  state_->io.stop();
  thread_.join();
}

std::string WsServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + state_->path + "?token=" + state_->token;
}

void WsServer::on_first_audio(std::vector<std::string> replies) {
  std::lock_guard lock(state_->mutex);
  state_->first_audio_replies = std::move(replies);
}

void WsServer::pause_reading() {
  asio::post(state_->io, [s = state_.get()] { s->paused = true; });
}

std::vector<std::string> WsServer::accepted_targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->accepted;
}

void WsServer::on_type(std::string type, std::vector<std::string> replies) {
  std::lock_guard lock(state_->mutex);
  state_->replies[std::move(type)] = std::move(replies);
}

void WsServer::send_text(std::string text) {
  asio::post(state_->io, [s = state_.get(), text = std::move(text)]() mutable { s->send(s->newest, false, std::move(text)); });
}

void WsServer::send_binary(std::string bytes) {
  asio::post(state_->io, [s = state_.get(), bytes = std::move(bytes)]() mutable { s->send(s->newest, true, std::move(bytes)); });
}

void WsServer::send_ping() {
  asio::post(state_->io, [s = state_.get()] {
    auto c = s->newest;
    if (!c || c->gone) return;
    c->socket->async_ping({}, [](beast::error_code) {});
  });
}

int WsServer::pongs() const {
  std::lock_guard lock(state_->mutex);
  return state_->pongs;
}

void WsServer::drop() {
  // The client's handshake can finish before the server's accept handler has
  // kept the connection: wait for it, or there is nothing to drop yet.
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return state_->connections > 0; });
  }
  asio::post(state_->io, [s = state_.get()] {
    auto c = s->newest;
    if (!c || c->gone) return;
    c->gone = true;
    beast::error_code ignored;
    beast::get_lowest_layer(*c->socket).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*c->socket).socket().close(ignored);
  });
}

void WsServer::on_http(
    std::function<std::optional<std::pair<int, std::string>>(const std::string&, const std::string&)> answer) {
  std::lock_guard lock(state_->mutex);
  state_->http_answer = std::move(answer);
}

std::vector<WsFrame> WsServer::frames() const {
  std::lock_guard lock(state_->mutex);
  return state_->frames;
}

std::vector<std::string> WsServer::refused_targets() const {
  std::lock_guard lock(state_->mutex);
  return state_->refused;
}

int WsServer::connections() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool WsServer::wait_for(const std::function<bool(const std::vector<WsFrame>&)>& done,
                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return done(state_->frames); });
}

}  // namespace testsupport
