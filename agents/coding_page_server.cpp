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

#include "core/hash.h"
#include "core/log.h"
#include "core/text.h"
#include "core/url_encode.h"
#include "core/uuid.h"
#include "platform/cloexec_socket.h"

namespace coding {

namespace fs = std::filesystem;

Result<std::string> read_inside(const fs::path& root, const fs::path& file) {
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return fail("{}", ec.message());
  // Never waits: a FIFO or a device opens at once and is refused below.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("{}", std::system_category().message(errno));
  struct stat st {};
  // A second name of a file (a hard link) can sit inside while the file is
  // someone's private one outside: only a file with one name is read, and
  // only where the opened file really is.
  const bool single = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
  fs::path real = fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec);
  if (!single || ec || !real.string().starts_with(real_root.string() + "/")) {
    ::close(fd);
    return fail("it is not a file of this project");
  }
  std::string bytes;
  if (static_cast<uint64_t>(st.st_size) <= kMaxPictureBytes) {
    char buf[65536];
    ssize_t got;
    while (bytes.size() <= kMaxPictureBytes && (got = ::read(fd, buf, sizeof buf)) > 0)
      bytes.append(buf, static_cast<size_t>(got));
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

// Equal texts, in a time that does not tell how much of them matched.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

struct PageServer::Impl {
  fs::path root;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  // The pages' host, "{secret}.localhost": only the browser started for
  // this run is told it, so another process on the machine that finds the
  // port is refused. The browser resolves no name itself (everything goes
  // through this proxy), and under .localhost the page keeps a secure
  // context as on 127.0.0.1.
  std::string host = vhash::hex(secure_random::bytes(16)) + ".localhost";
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
    // As a proxy it sees whole addresses; only the pages' own may pass.
    std::string_view target = req.target();
    constexpr std::string_view kScheme = "http://";
    if (target.starts_with(kScheme) || target.starts_with("https://")) {
      std::string_view rest = target.starts_with(kScheme) ? target.substr(kScheme.size()) : std::string_view();
      const size_t slash = std::min(rest.find('/'), rest.size());
      if (!target.starts_with(kScheme) || !same_secret(rest.substr(0, slash), host))
        return refuse(http::status::forbidden);
      target = rest.substr(slash);
      if (target.empty()) target = "/";
    } else if (!target.starts_with('/') || !same_secret(req[http::field::host], host)) {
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
      auto [ec, socket] = co_await cloexec_socket::accept(acceptor);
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
std::string PageServer::proxy() const { return "http://" + impl_->authority(); }
std::string PageServer::origin() const { return "http://" + impl_->host; }

std::string PageServer::url_of(const fs::path& relative) const {
  std::string out = origin();
  for (const auto& part : relative) out.append("/").append(line::url_encode(part.string()));
  return out;
}

Result<std::unique_ptr<PageServer>> PageServer::start(const fs::path& root) {
  auto impl = std::make_unique<Impl>();
  std::error_code fec;
  impl->root = fs::canonical(root, fec);
  if (fec) return fail("{}", fec.message());
  beast::error_code ec;
  tcp::endpoint ep{asio::ip::make_address_v4("127.0.0.1"), 0};
  cloexec_socket::open(impl->acceptor, ep.protocol(), ec);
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
