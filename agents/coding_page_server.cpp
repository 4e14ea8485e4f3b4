// The loopback server and proxy a page drawn for a picture is loaded from:
// it answers only files inside its folder, under a policy that keeps the
// page to its own origin.
#include "agents/coding_page_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/log.h"
#include "core/text.h"
#include "core/url_encode.h"

namespace coding {

namespace fs = std::filesystem;

Result<std::string> read_inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail("{}", ec.message());
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("{}", std::system_category().message(errno));
  struct stat st {};
  std::string bytes;
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  fs::path real = fs::canonical(file, ec);
  const std::string prefix = real_root.string() + "/";
  if (!regular || ec || !real.string().starts_with(prefix)) {
    ::close(fd);
    return fail("it is not a file of this project");
  }
  if (static_cast<uint64_t>(st.st_size) <= kMaxPictureBytes) {
    char buf[65536];
    ssize_t got;
    while ((got = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(got));
  } else {
    bytes.assign(kMaxPictureBytes + 1, '\0');  // too big: dropped without reading it all
  }
  ::close(fd);
  return bytes;
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kReadTimeout = std::chrono::seconds(20);

// Scripts and styles written in the page itself still run (a picture page
// is usually one file); everything else comes from the page's own origin.
// The policy is what keeps the page from other origins, the proxy is what
// stops whatever the policy does not cover (navigations, the browser's own
// requests).
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob:; font-src 'self' data:; form-action 'self'; base-uri 'self'";

std::string_view mime_of(const fs::path& file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".webp", "image/webp"},
      {".ico", "image/x-icon"},              {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".ttf", "font/ttf"},
      {".otf", "font/otf"},                  {".txt", "text/plain; charset=utf-8"},
  };
  const std::string ext = text::to_lower(file.extension().string());
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

// The relative file a URL path names: percent escapes decoded, "." and
// empty segments dropped; none for a broken escape, a NUL or any "..".
std::optional<fs::path> relative_file(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = line::url_decode_strict(path);
  if (!decoded) return std::nullopt;
  fs::path out;
  size_t start = 0;
  while (start <= decoded->size()) {
    size_t slash = decoded->find('/', start);
    std::string seg = decoded->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg.find('\0') != std::string::npos || seg == "..") return std::nullopt;
    if (!seg.empty() && seg != ".") out /= seg;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

struct PageServer::Impl {
  fs::path root;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread thread;

  std::string authority() const { return fmt::format("127.0.0.1:{}", port); }

  http::response<http::string_body> answer(http::status status, std::string body, std::string_view type,
                                           unsigned version) const {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, type);
    res.set("Content-Security-Policy", kPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control, "no-store");
    res.set("Referrer-Policy", "no-referrer");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  http::response<http::string_body> handle(const http::request<http::string_body>& req) const {
    const unsigned v = req.version();
    auto refuse = [&](http::status s) { return answer(s, "refused", "text/plain; charset=utf-8", v); };
    // As a proxy it sees whole addresses; only its own may pass.
    std::string_view target = req.target();
    const std::string own = "http://" + authority();
    if (target.starts_with("http://") || target.starts_with("https://")) {
      if (!target.starts_with(own) || (target.size() > own.size() && target[own.size()] != '/'))
        return refuse(http::status::forbidden);
      target.remove_prefix(own.size());
      if (target.empty()) target = "/";
    } else if (!target.starts_with('/') || req[http::field::host] != authority()) {
      return refuse(http::status::forbidden);
    }
    if (req.method() != http::verb::get && req.method() != http::verb::head)
      return refuse(http::status::method_not_allowed);
    auto rel = relative_file(target);
    if (!rel) return refuse(http::status::not_found);
    std::error_code ec;
    fs::path real = fs::canonical(root / *rel, ec);
    if (ec) return refuse(http::status::not_found);
    auto bytes = read_inside(root, real);
    if (!bytes || bytes->size() > kMaxPictureBytes) return refuse(http::status::not_found);
    auto res = answer(http::status::ok, std::move(*bytes), mime_of(real), v);
    if (req.method() == http::verb::head) {
      const auto size = res.body().size();
      res.body().clear();
      res.content_length(size);
    }
    return res;
  }

  asio::awaitable<void> session(beast::tcp_stream stream) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(16 * 1024);
      parser.body_limit(64 * 1024);
      stream.expires_after(kReadTimeout);
      auto [ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      if (ec) break;
      auto req = parser.release();
      auto res = handle(req);
      const bool keep = req.keep_alive() && res.result() == http::status::ok;
      res.keep_alive(keep);
      auto [wec, wn] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      if (wec || !keep) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      asio::co_spawn(ioc, session(beast::tcp_stream(std::move(socket))), asio::detached);
    }
  }

  void stop() {
    ioc.stop();
    if (thread.joinable()) thread.join();
  }
};

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PageServer::~PageServer() { impl_->stop(); }
uint16_t PageServer::port() const { return impl_->port; }
std::string PageServer::origin() const { return "http://" + impl_->authority(); }

std::string PageServer::url_of(const fs::path& relative) const {
  std::string out = origin();
  for (const auto& part : relative) out += "/" + line::url_encode(part.string());
  return out;
}

Result<std::unique_ptr<PageServer>> PageServer::start(const fs::path& root) {
  auto impl = std::make_unique<Impl>();
  std::error_code fec;
  impl->root = fs::canonical(root, fec);
  if (fec) return fail("{}", fec.message());
  beast::error_code ec;
  tcp::endpoint ep{asio::ip::make_address_v4("127.0.0.1"), 0};
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("could not listen on 127.0.0.1: {}", ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  Impl* raw = impl.get();
  asio::co_spawn(raw->ioc, raw->accept_loop(), asio::detached);
  try {
    raw->thread = std::thread([raw] {
      try {
        raw->ioc.run();
      } catch (const std::exception& e) {
        vlog::info("coding", "page server stopped: {}", e.what());
      }
    });
  } catch (const std::system_error& e) {
    return fail("{}", e.what());
  }
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

}  // namespace coding
