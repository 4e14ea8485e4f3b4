// The shared sign-in helpers: encodings, PKCE, the loopback listener's wait
// and the answer page.
#include "core/oauth.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/app.h"
#include "core/clock.h"
#include "core/text.h"
#include "core/uuid.h"


namespace google_auth {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string errno_text(int e) { return std::strerror(e); }

bool loopback_peer(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
    return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
  }
  if (peer.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
    return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
  }
  return false;
}

// The first line of the request, at most 8 KiB; none when the peer sent no
// whole line by `deadline_ns` or sent more than that. The deadline covers the
// whole line: a peer that sends a byte now and then must not hold the wait.
std::optional<std::string> read_request_line(int fd, int64_t deadline_ns) {
  std::string line;
  char buf[512];
  while (line.size() < 8192) {
    const int64_t left_ns = deadline_ns - vclock::get().mono_ns();
    if (left_ns <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left_ns / 1'000'000 + 1, 10'000))) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
    if (n <= 0) return std::nullopt;
    const void* nl = std::memchr(buf, '\n', static_cast<size_t>(n));
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1 : static_cast<size_t>(n);
    take = std::min(take, 8192 - line.size());
    n = ::recv(fd, buf, take, 0);
    if (n <= 0) return std::nullopt;
    line.append(buf, static_cast<size_t>(n));
    if (nl && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string b64url_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::optional<std::string> b64url_decode(std::string_view text) {
  std::vector<int> vals;
  vals.reserve(text.size());
  for (char c : text) {
    if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    int v = sextet(c);
    if (v < 0) return std::nullopt;
    vals.push_back(v);
  }
  if (vals.size() % 4 == 1) return std::nullopt;
  std::string out;
  size_t i = 0;
  for (; i + 4 <= vals.size(); i += 4) {
    uint32_t v = (vals[i] << 18) | (vals[i + 1] << 12) | (vals[i + 2] << 6) | vals[i + 3];
    out += char((v >> 16) & 0xFF);
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
  }
  size_t rest = vals.size() - i;
  if (rest == 2) {
    uint32_t v = (vals[i] << 18) | (vals[i + 1] << 12);
    out += char((v >> 16) & 0xFF);
  } else if (rest == 3) {
    uint32_t v = (vals[i] << 18) | (vals[i + 1] << 12) | (vals[i + 2] << 6);
    out += char((v >> 16) & 0xFF);
    out += char((v >> 8) & 0xFF);
  }
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return b64url_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::pair<std::string, std::string> pkce() {
  std::string verifier = b64url_encode(secure_random::bytes(32));
  std::string challenge = pkce_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

std::string random_state() { return b64url_encode(secure_random::bytes(16)); }

std::string query_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
               hex_digit(raw[i + 2]) >= 0) {
      out += char(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return text::sanitize_utf8(out);
}

void send_all(int fd, std::string_view answer) {
  size_t off = 0;
  while (off < answer.size()) {
    ssize_t n = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void send_html(int fd, std::string_view body) {
  send_all(fd, fmt::format(
                   "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
                   "close\r\n\r\n{}",
                   body.size(), body));
}

std::string page_escape(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '&' ? std::string("&amp;") : c == '<' ? std::string("&lt;") : std::string(1, c);
  return out;
}

void bring_forward(shell::App& app, std::string_view settings_page) {
  (void)app.post_main([&app] { (void)app.show_window("main"); });
  (void)app.emit("navigate", "today");
  (void)app.emit("navigate", std::string(settings_page));
}

bool same_secret(std::string_view a, std::string_view b) {
  // An empty state never matches: a reply must carry the one we sent.
  if (a.empty() || a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::expected<Listener, BindFailure> Listener::bind_loopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(BindFailure{false, errno_text(errno)});
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(BindFailure{false, errno_text(e)});
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(BindFailure{true, errno_text(e)});
  }
  return Listener(fd, ntohs(addr.sin_port));
}

Listener::Listener(Listener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }
Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    port_ = other.port_;
    other.fd_ = -1;
  }
  return *this;
}
Listener::~Listener() { close(); }
void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (size_t eq = piece.find('='); eq != std::string_view::npos) {
      std::string key(piece.substr(0, eq));
      std::string value = query_decode(piece.substr(eq + 1));
      bool replaced = false;
      for (auto& [k, v] : out)
        if (k == key) {
          v = value;
          replaced = true;
        }
      if (!replaced) out.emplace_back(std::move(key), std::move(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::optional<std::string> query_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                       std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

Result<Fields> wait_loop(Listener listener, const WaitTexts& texts, const TargetHandler& handler) {
  const int lfd = listener.fd();
  int flags = ::fcntl(lfd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(lfd, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("{}{}", texts.configure_prefix, errno_text(errno));
  const auto& clock = vclock::get();
  const int64_t deadline = clock.mono_ns() + int64_t{300} * 1'000'000'000;
  for (;;) {
    if (clock.mono_ns() > deadline) return fail("{}", texts.timed_out);
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        google_sync::sleep_ms(150);
        continue;
      }
      return fail("{}{}", texts.accept_prefix, errno_text(errno));
    }
    if (!loopback_peer(peer)) {
      if (!texts.foreign_error.empty()) {
        send_all(fd, texts.foreign_answer);
        ::close(fd);
        return fail("{}", texts.foreign_error);
      }
      ::close(fd);
      continue;
    }
    timeval tv{10, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    auto line = read_request_line(fd, std::min(clock.mono_ns() + int64_t{10} * 1'000'000'000, deadline));
    if (!line) {
      ::close(fd);
      continue;
    }
    auto words = text::split_white(*line);
    std::string target = words.size() > 1 ? words[1] : std::string();
    auto outcome = handler(fd, target);
    ::close(fd);
    if (outcome) return std::move(*outcome);
  }
}

}  // namespace google_auth
