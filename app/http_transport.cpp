#include "app/http_transport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "commands/registry.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/uuid.h"
#include "platform/cloexec_socket.h"
#include "web/assets.h"

namespace shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kMaxBody = 1 << 20;  // 1 MiB of arguments is far beyond any command's needs
constexpr size_t kMaxHeader = 16 * 1024;
// Calls that carry a file's bytes in base64 (a picture or PDF attached to a
// question, a file for an agent's Library) take files up to 16 MB.
constexpr size_t kMaxFileBody = size_t{24} << 20;
bool carries_file(std::string_view target) {
  return target == "/invoke/read_attachment" || target == "/invoke/agent_library_add_file";
}
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kPingEvery = std::chrono::seconds(15);
// An event stream with this much waiting for its reader is let go (the page
// opens a new one): what waits for a reader that stopped must not grow for
// the rest of the run.
constexpr size_t kMaxQueuedBytes = size_t{8} << 20;
// How long a stop waits for calls under way to write their answers.
constexpr auto kAnswerGrace = std::chrono::seconds(2);
constexpr const char* kCookie = "quillet_token";
// The look page's scene frame is sandboxed (an origin of its own), so the
// page's strict cookie never goes with its requests. It is served under
// "/frame/{frame token}/", a token of its own that opens these files and
// nothing else: the frame's document and the two scripts it loads.
constexpr std::string_view kFramePrefix = "/frame/";
constexpr std::string_view kSceneFrame = "/look-scene.html";
bool scene_frame_file(std::string_view path) {
  return path == kSceneFrame || path == "/vendor/three.js" || path == "/look-kit.js";
}

std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// The value of `name` in a Cookie header, or empty.
std::string_view cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return part.substr(name.size() + 1);
  }
  return {};
}

// The value of `name` in a query string, or empty.
std::string_view query_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return part.substr(name.size() + 1);
  }
  return {};
}

// A connection that has not shown the token yet: past the cap, one that
// has sent nothing is let go, the longest idle first, so a process without
// the token holds little of ours and a request already under way is never
// the one dropped.
struct Unproven {
  asio::strand<asio::io_context::executor_type> strand;
  beast::tcp_stream* stream = nullptr;  // used on the strand only
  int fd = -1;                          // open while the connection is listed
  bool heard = false;                   // its first bytes came; under unproven_mutex
  bool let_go = false;                  // under the transport's unproven_mutex
  explicit Unproven(asio::strand<asio::io_context::executor_type> s) : strand(s) {}
};

// Whether the peer's bytes wait unread on `fd`: a connection that has sent
// something before it counts as heard (just accepted, say).
bool bytes_waiting(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

struct Subscriber {
  asio::strand<asio::io_context::executor_type> strand;
  asio::steady_timer wake;
  std::deque<std::string> queue;
  size_t queued_bytes = 0;
  bool closed = false;
  beast::tcp_stream* stream = nullptr;  // used on the strand only
  explicit Subscriber(asio::strand<asio::io_context::executor_type> s) : strand(s), wake(s) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }
};

}  // namespace

std::string new_token() { return hex(secure_random::bytes(32)); }

bool token_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<void> write_token_file(const std::filesystem::path& path, const std::string& token) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // Written whole under another name and moved into place, so a reader that
  // opens the file the moment it appears never finds it empty; the move also
  // replaces a file (or a link) left by a run that did not exit cleanly
  // without following it.
  std::string tmp = path.string() + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail("could not create the access token file {}: {}", path.string(), std::strerror(errno));
  ::fchmod(fd, 0600);
  std::string text = token + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = (::fsync(fd) == 0) && ok;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail("could not write the access token file {}", path.string());
  }
  return {};
}

struct HttpTransport::Impl {
  App& app;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::string token;
  std::string frame_token;  // opens the scene frame's files only
  std::filesystem::path token_file;
  std::vector<std::thread> threads;
  std::mutex subs_mutex;
  std::list<std::shared_ptr<Subscriber>> subs;
  // Every event is numbered, and each name's last number kept: a reply
  // says which events came before it, since a page hears the stream and
  // the reply over two connections and may read the reply first.
  uint64_t event_seq = 0;
  std::map<std::string, uint64_t> last_event;
  std::once_flag stopped;
  // Requests between their arrival and their answer's last byte.
  std::mutex answering_mutex;
  std::condition_variable answered;
  int answering = 0;
  std::mutex unproven_mutex;
  std::list<std::shared_ptr<Unproven>> unproven;  // oldest first

  explicit Impl(App& a) : app(a) {}

  // Counts one request while it is handled and answered; an event stream
  // leaves the count once it has opened.
  struct Answering {
    Impl* impl;
    explicit Answering(Impl& i) : impl(&i) {
      std::lock_guard lock(impl->answering_mutex);
      ++impl->answering;
    }
    void done() {
      if (!impl) return;
      {
        std::lock_guard lock(impl->answering_mutex);
        --impl->answering;
      }
      impl->answered.notify_all();
      impl = nullptr;
    }
    ~Answering() { done(); }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
  };

  bool host_ok(std::string_view host) const {
    return host == fmt::format("127.0.0.1:{}", port) || host == fmt::format("localhost:{}", port);
  }
  bool origin_ok(std::string_view origin) const {
    return origin == fmt::format("http://127.0.0.1:{}", port) || origin == fmt::format("http://localhost:{}", port);
  }

  template <class Body>
  static void common_headers(http::response<Body>& res) {
    res.set(http::field::cache_control, "no-store");
    res.set("X-Content-Type-Options", "nosniff");
    res.set("Referrer-Policy", "no-referrer");
    res.set("X-Frame-Options", "DENY");
  }

  static http::response<http::string_body> text_response(http::status s, std::string body, unsigned version,
                                                         std::string_view type = "text/plain; charset=utf-8") {
    http::response<http::string_body> res{s, version};
    res.set(http::field::content_type, type);
    common_headers(res);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await cloexec_socket::accept(acceptor);
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        // Out of descriptors, say: the listening socket stays ready, so
        // accepting again at once would spin.
        asio::steady_timer pause(ioc, std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      auto strand = asio::make_strand(ioc);
      auto conn = std::make_shared<Unproven>(strand);
      conn->fd = socket.native_handle();
      {
        std::lock_guard lock(unproven_mutex);
        unproven.push_back(conn);
        if (unproven.size() > kMaxUnprovenConnections) let_one_go();
      }
      asio::co_spawn(strand, session(beast::tcp_stream(std::move(socket)), strand, std::move(conn)), asio::detached);
    }
  }

  // The reply of one command call, handed over from whichever thread
  // answers it.
  struct Pending {
    std::mutex m;
    std::optional<commands::Reply> reply;
    bool found = true;
  };

  asio::awaitable<http::response<http::string_body>> invoke(std::string name, std::string body, unsigned version,
                                                           asio::strand<asio::io_context::executor_type> strand) {
    auto args = commands::parse_args(body);
    if (!args) co_return text_response(http::status::bad_request, jsonx::dump(json(args.error())), version,
                                       "application/json");
    auto pending = std::make_shared<Pending>();
    uint64_t start = 0;
    {
      std::lock_guard lock(subs_mutex);
      start = event_seq;
    }
    auto timer = std::make_shared<asio::steady_timer>(strand);
    timer->expires_at(asio::steady_timer::time_point::max());
    commands::Call call{std::move(name), std::move(*args), {}};
    bool found = commands::invoke_handler(app, std::move(call), [pending, timer, strand](commands::Reply r) {
      {
        std::lock_guard lock(pending->m);
        pending->reply = std::move(r);
      }
      asio::post(strand, [timer] { timer->cancel(); });
    });
    for (;;) {
      {
        std::lock_guard lock(pending->m);
        if (pending->reply) break;
      }
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    commands::Reply r = std::move(*pending->reply);
    http::status s = r.ok ? http::status::ok : (found ? http::status::unprocessable_entity : http::status::not_found);
    // The events sent while the call ran, by each name's last number.
    json during = json::object();
    {
      std::lock_guard lock(subs_mutex);
      for (const auto& [event, id] : last_event)
        if (id > start) during[event] = id;
    }
    auto res = text_response(s, std::move(r.text), version, "application/json");
    if (!during.empty()) res.set("X-Quillet-Events", jsonx::dump(during));
    co_return res;
  }

  asio::awaitable<void> event_stream(beast::tcp_stream& stream, asio::strand<asio::io_context::executor_type> strand) {
    auto sub = std::make_shared<Subscriber>(strand);
    sub->stream = &stream;
    {
      std::lock_guard lock(subs_mutex);
      subs.push_back(sub);
    }
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: open\n\n";
    // Each write has its own deadline: a reader that takes nothing for that
    // long is let go.
    stream.expires_after(kReadTimeout);
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    while (!ec && !sub->closed) {
      if (sub->queue.empty()) {
        sub->wake.expires_after(kPingEvery);
        auto [wec] = co_await sub->wake.async_wait(asio::as_tuple(asio::use_awaitable));
        if (sub->closed) break;
        if (!wec && sub->queue.empty()) {
          sub->queue.push_back(": ping\n\n");
          sub->queued_bytes += sub->queue.back().size();
        }
        continue;
      }
      std::string chunk = std::move(sub->queue.front());
      sub->queue.pop_front();
      sub->queued_bytes -= chunk.size();
      stream.expires_after(kReadTimeout);
      std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    }
    sub->stream = nullptr;
    std::lock_guard lock(subs_mutex);
    subs.remove(sub);
  }

  // Under unproven_mutex: the oldest connection that has sent nothing (the
  // list is in the order they came, so it has been idle the longest), or
  // the oldest of all when every one has sent something.
  void let_one_go() {
    auto victim = std::find_if(unproven.begin(), unproven.end(),
                               [](const auto& c) { return !c->heard && !bytes_waiting(c->fd); });
    if (victim == unproven.end()) victim = unproven.begin();
    auto conn = std::move(*victim);
    unproven.erase(victim);
    conn->let_go = true;
    asio::post(conn->strand, [conn] {
      if (conn->stream) conn->stream->cancel();
    });
  }

  bool let_go(const Unproven& conn) {
    std::lock_guard lock(unproven_mutex);
    return conn.let_go;
  }

  void heard(Unproven& conn) {
    std::lock_guard lock(unproven_mutex);
    conn.heard = true;
  }

  // Waits, within the read time, until the peer's first bytes are there,
  // and leaves them unread: until the connection counts as heard they
  // still show as waiting, so no newcomer lets it go in between.
  static asio::awaitable<beast::error_code> first_bytes(beast::tcp_stream& stream,
                                                        asio::strand<asio::io_context::executor_type> strand) {
    auto waiting = std::make_shared<bool>(true);
    asio::steady_timer deadline(strand, kReadTimeout);
    deadline.async_wait([waiting, &stream](beast::error_code e) {
      if (!e && *waiting) stream.socket().cancel();
    });
    auto [ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    *waiting = false;
    deadline.cancel();
    co_return ec;
  }

  asio::awaitable<void> session(beast::tcp_stream stream, asio::strand<asio::io_context::executor_type> strand,
                                std::shared_ptr<Unproven> conn) {
    conn->stream = &stream;
    bool proven = false;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // The header says how long the body is, and which call it is: the
      // limit is the larger one until the header names the call.
      parser.body_limit(kMaxFileBody);
      parser.header_limit(kMaxHeader);
      stream.expires_after(kReadTimeout);
      beast::error_code ec;
      size_t n = 0;
      if (!proven) {
        // Let go before it was first read (a newcomer among connections
        // that had all sent something).
        if (let_go(*conn)) break;
        ec = co_await first_bytes(stream, strand);
        if (!ec) heard(*conn);
      }
      if (!ec)
        std::tie(ec, n) = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (!proven && let_go(*conn)) break;
      if (!ec) {
        // Who asks is known from the header: a body is read only for a
        // caller with the token.
        bool from_query = false;
        if (auto refusal = refuse(parser.get(), from_query)) {
          refusal->keep_alive(false);
          stream.expires_after(kReadTimeout);
          co_await http::async_write(stream, *refusal, asio::as_tuple(asio::use_awaitable));
          break;
        }
        if (!proven) {
          std::lock_guard lock(unproven_mutex);
          unproven.remove(conn);
          proven = true;
        }
        if (!carries_file(parser.get().target())) {
          if (parser.content_length() && *parser.content_length() > kMaxBody) ec = http::error::body_limit;
          parser.body_limit(kMaxBody);
        }
        if (!ec && !parser.is_done()) {
          stream.expires_after(kReadTimeout);
          std::tie(ec, n) = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        }
        if (!ec) {
          auto req = parser.release();
          bool is_events = false;
          Answering counted(*this);
          auto res = co_await handle(req, from_query, is_events, strand);
          if (is_events) {
            counted.done();
            co_await event_stream(stream, strand);
            break;
          }
          res.keep_alive(req.keep_alive());
          stream.expires_after(kReadTimeout);
          auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
          counted.done();
          if (wec || !req.keep_alive()) break;
          continue;
        }
      }
      if (ec == http::error::body_limit) {
        auto res = text_response(http::status::payload_too_large, "request too large", 11);
        res.keep_alive(false);
        co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      }
      break;
    }
    if (!proven) {
      std::lock_guard lock(unproven_mutex);
      unproven.remove(conn);
    }
    conn->stream = nullptr;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  // The refusal for a request from the wrong host or origin, or without this
  // run's token: a bearer header, the cookie set below, or once in the
  // address of the entry page, which trades it for the cookie.
  std::optional<http::response<http::string_body>> refuse(const http::request<http::string_body>& req,
                                                          bool& from_query) const {
    const unsigned v = req.version();
    // A page of another site, or a name that resolves to us by accident,
    // must not reach the commands.
    if (!host_ok(req[http::field::host])) return text_response(http::status::misdirected_request, "wrong host", v);
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    std::string_view query = target.find('?') == std::string_view::npos ? std::string_view()
                                                                        : target.substr(target.find('?') + 1);
    // The sandboxed scene frame has an origin of its own, which the browser
    // names "null": only for the frame's own files.
    const bool frame = path.starts_with(kFramePrefix);
    if (req.count(http::field::origin) && !origin_ok(req[http::field::origin]) &&
        !(frame && req[http::field::origin] == "null"))
      return text_response(http::status::forbidden, "foreign origin", v);

    from_query = false;
    if (frame) {
      if (req.method() == http::verb::get && frame_file(path)) return std::nullopt;
      return text_response(http::status::unauthorized, "missing or wrong token", v);
    }
    std::string_view given;
    std::string_view auth = req[http::field::authorization];
    if (auth.starts_with("Bearer ")) {
      given = auth.substr(7);
    } else {
      given = cookie_value(req[http::field::cookie], kCookie);
      // The entry page's address holds this run's token: it goes before a
      // cookie the browser still keeps from an earlier run.
      if (req.method() == http::verb::get && (path == "/" || path == "/index.html"))
        if (auto q = query_value(query, "token"); !q.empty() && (given.empty() || token_equal(q, token))) {
          given = q;
          from_query = true;
        }
    }
    if (!token_equal(given, token)) return text_response(http::status::unauthorized, "missing or wrong token", v);
    return std::nullopt;
  }

  // The scene frame's file that a "/frame/{token}/..." path names when the
  // token is the frame's, or none.
  std::optional<std::string_view> frame_file(std::string_view path) const {
    if (!path.starts_with(kFramePrefix)) return std::nullopt;
    std::string_view rest = path.substr(kFramePrefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || !token_equal(rest.substr(0, slash), frame_token)) return std::nullopt;
    std::string_view file = rest.substr(slash);
    if (!scene_frame_file(file)) return std::nullopt;
    return file;
  }

  // A request `refuse` let through.
  asio::awaitable<http::response<http::string_body>> handle(http::request<http::string_body>& req, bool from_query,
                                                           bool& is_events,
                                                           asio::strand<asio::io_context::executor_type> strand) {
    const unsigned v = req.version();
    std::string_view target = req.target();
    std::string_view path = target.substr(0, target.find('?'));
    if (from_query) {
      http::response<http::string_body> res{http::status::see_other, v};
      common_headers(res);
      res.set(http::field::location, std::string(path));
      res.set(http::field::set_cookie,
              fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kCookie, token));
      res.prepare_payload();
      co_return res;
    }

    if (path.starts_with("/invoke/")) {
      if (req.method() != http::verb::post) co_return text_response(http::status::method_not_allowed, "use POST", v);
      std::string_view type = req[http::field::content_type];
      std::string_view mime = type.substr(0, type.find(';'));
      while (!mime.empty() && mime.back() == ' ') mime.remove_suffix(1);
      if (mime != "application/json")
        co_return text_response(http::status::unsupported_media_type, "JSON bodies only", v);
      co_return co_await invoke(std::string(path.substr(8)), std::move(req.body()), v, strand);
    }
    if (req.method() != http::verb::get) co_return text_response(http::status::method_not_allowed, "use GET", v);
    if (auto file = frame_file(path)) {
      path = *file;
    } else if (path == kSceneFrame) {
      // The look page's frame comes here with the page's cookie and goes on
      // to the address whose relative paths reach its scripts without it.
      http::response<http::string_body> res{http::status::see_other, v};
      common_headers(res);
      res.set(http::field::location, fmt::format("{}{}{}", kFramePrefix, frame_token, kSceneFrame));
      res.prepare_payload();
      co_return res;
    }
    if (path == "/events") {
      is_events = true;
      co_return text_response(http::status::ok, "", v);
    }
    const web::Asset* asset = web::find_asset(path);
    if (!asset) co_return text_response(http::status::not_found, "not found", v);
    auto res = text_response(http::status::ok, std::string(asset->data), v, asset->mime);
    // The look page's scene frame runs model-written code: it may evaluate
    // it, and reach nothing on the network. It is the one page shown in a
    // frame, and only in the look page of this origin.
    if (path == kSceneFrame) {
      res.set("X-Frame-Options", "SAMEORIGIN");
      res.set("Content-Security-Policy",
              "default-src 'none'; script-src 'self' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob:; "
              "connect-src blob: data:; frame-ancestors 'self'");
    } else {
      res.set("Content-Security-Policy",
              "default-src 'self'; connect-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'");
    }
    co_return res;
  }

  void publish(const std::string& event, const std::string& payload) {
    std::lock_guard lock(subs_mutex);
    const uint64_t id = ++event_seq;
    last_event[event] = id;
    std::string chunk = fmt::format("id: {}\nevent: {}\ndata: {}\n\n", id, event, payload);
    for (auto& s : subs) {
      asio::post(s->strand, [s, chunk] {
        if (s->closed) return;
        if (s->queued_bytes + chunk.size() > kMaxQueuedBytes) {
          vlog::info("headless", "an event stream fell {} MB behind -- closed", kMaxQueuedBytes >> 20);
          s->closed = true;
          s->queue.clear();
          s->queued_bytes = 0;
          if (s->stream) s->stream->cancel();
          s->wake.cancel();
          return;
        }
        s->queued_bytes += chunk.size();
        s->queue.push_back(chunk);
        s->wake.cancel();
      });
    }
  }

  void stop() {
    std::call_once(stopped, [&] {
      ::unlink(token_file.c_str());
      asio::post(ioc, [this] {
        beast::error_code ec;
        acceptor.close(ec);
      });
      // A call answered as the program quits or restarts (a sign-in that
      // moves to another folder) still reaches its caller; one that takes
      // longer is cut off with its connection.
      {
        std::unique_lock lock(answering_mutex);
        answered.wait_for(lock, kAnswerGrace, [&] { return answering == 0; });
      }
      ioc.stop();
      for (auto& t : threads)
        if (t.joinable()) t.join();
    });
  }
};

HttpTransport::HttpTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpTransport::~HttpTransport() { stop(); }
uint16_t HttpTransport::port() const { return impl_->port; }
void HttpTransport::publish(const std::string& event, const std::string& payload_json) {
  impl_->publish(event, payload_json);
}
void HttpTransport::stop() { impl_->stop(); }

Result<std::unique_ptr<HttpTransport>> HttpTransport::start(App& app, uint16_t port, std::filesystem::path token_file) {
  auto impl = std::make_unique<Impl>(app);
  beast::error_code ec;
  tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), port);
  cloexec_socket::open(impl->acceptor, ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("could not listen on 127.0.0.1:{}: {}", port, ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->token = new_token();
  impl->frame_token = new_token();
  impl->token_file = std::move(token_file);
  TRY(write_token_file(impl->token_file, impl->token));
  Impl* raw = impl.get();
  asio::co_spawn(impl->ioc, raw->accept_loop(), asio::detached);
  for (int i = 0; i < 2; ++i) {
    impl->threads.emplace_back([raw] {
      pthread_setname_np(pthread_self(), "headless-http");
      for (;;) {
        try {
          raw->ioc.run();
          return;
        } catch (const std::exception& e) {
          vlog::info("headless", "request handling failed: {}", e.what());
        }
      }
    });
  }
  return std::unique_ptr<HttpTransport>(new HttpTransport(std::move(impl)));
}

}  // namespace shell
