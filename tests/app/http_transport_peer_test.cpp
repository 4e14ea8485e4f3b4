// What a local process without the token can make the headless transport
// hold: a request is refused on its header, before any body is read, and
// connections that never show the token are let go, those that sent
// nothing first and the oldest of them first, so a request already under
// way is answered.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/app/in_process_transport.h"

namespace {

using namespace testapp;

// A loopback connection whose reads give up after ten seconds, so a test
// that fails does not hang; a passing one never waits that long.
int dial(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

bool send_all(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The page's GET of its entry file with the token; `rest` ends its header
// lines ("\r\n" more for a whole request).
std::string page_ask(const InProcessTransport& served, std::string_view rest) {
  return "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(served.port) +
         "\r\nAuthorization: Bearer " + served.token + std::string(rest);
}

// `n` connections more that never send anything; false when one could not
// be made.
bool dial_silent(uint16_t port, size_t n, std::vector<int>& into) {
  for (size_t i = 0; i < n; ++i) {
    const int fd = dial(port);
    if (fd < 0) return false;
    into.push_back(fd);
  }
  return true;
}

// The reply's head, up to its blank line, or what came before the
// connection ended or the read gave up.
std::string reply_head(int fd) {
  std::string seen;
  char buf[4096];
  while (seen.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// A whole reply: its head, then as many bytes as it says its body has.
std::string whole_reply(int fd) {
  std::string seen = reply_head(fd);
  const size_t end = seen.find("\r\n\r\n");
  const size_t at = seen.find("Content-Length: ");
  if (end == std::string::npos || at == std::string::npos) return seen;
  const size_t want = end + 4 + std::stoul(seen.substr(at + 16));
  char buf[4096];
  while (seen.size() < want) {
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, want - seen.size()), 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

TEST(HttpTransportPeer, ARequestWithoutTheTokenIsRefusedOnItsHeader) {
  InProcessTransport served;
  const std::string host = "Host: 127.0.0.1:" + std::to_string(served.port) + "\r\n";
  const std::string big(900 * 1024, ' ');
  struct Case {
    const char* what;
    std::string head;
    std::string body;  // sent beside the reply being read
  };
  const std::vector<Case> cases = {
      {"a body announced and never sent",
       "POST /invoke/get_settings HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n",
       ""},
      {"a wrong token and a large body sent whole",
       "POST /invoke/get_settings HTTP/1.1\r\n" + host + "Authorization: Bearer " + std::string(64, '0') +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n",
       big},
      {"a body sent slowly in chunks",
       "POST /invoke/get_settings HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       "4\r\n{}  \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int fd = dial(served.port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, c.head));
    // The body goes from another thread: the refusal must not wait for it.
    std::thread body([&] { send_all(fd, c.body); });
    const std::string head = reply_head(fd);
    body.join();
    EXPECT_TRUE(head.starts_with("HTTP/1.1 401")) << head;
    EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
    ::close(fd);
  }
  // With the token the same request is read whole and answered.
  const int fd = dial(served.port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, "POST /invoke/no_such_command HTTP/1.1\r\n" + host + "Authorization: Bearer " +
                               served.token + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
  const std::string head = reply_head(fd);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 404")) << head;
  ::close(fd);
  served.transport->stop();
}

TEST(HttpTransportPeer, ConnectionsThatNeverShowTheTokenAreLetGoOldestFirst) {
  InProcessTransport served;
  const std::string ask = page_ask(served, "\r\n\r\n");
  // A page's connection that has shown the token keeps its place.
  const int page = dial(served.port);
  ASSERT_GE(page, 0);
  ASSERT_TRUE(send_all(page, ask));
  ASSERT_TRUE(whole_reply(page).starts_with("HTTP/1.1 200"));

  std::vector<int> silent;
  ASSERT_TRUE(dial_silent(served.port, shell::kMaxUnprovenConnections + 1, silent));
  // The oldest silent one is closed; the one after it is still open.
  char buf[64];
  EXPECT_EQ(::recv(silent[0], buf, sizeof buf, 0), 0) << std::strerror(errno);
  EXPECT_EQ(::recv(silent[1], buf, sizeof buf, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_TRUE(send_all(page, ask));
  EXPECT_TRUE(whole_reply(page).starts_with("HTTP/1.1 200"));
  for (int fd : silent) ::close(fd);
  ::close(page);
  served.transport->stop();
}

// The page's request, begun before a crowd of silent connections came and
// finished after: the silent ones are let go, never the page's.
TEST(HttpTransportPeer, ARequestUnderWayIsNotLetGoForSilentConnections) {
  InProcessTransport served;
  const int page = dial(served.port);
  ASSERT_GE(page, 0);
  ASSERT_TRUE(send_all(page, page_ask(served, "\r\n")));
  std::vector<int> silent;
  ASSERT_TRUE(dial_silent(served.port, shell::kMaxUnprovenConnections + 6, silent));
  // Seven were one too many; the seven oldest silent ones went.
  char buf[64];
  EXPECT_EQ(::recv(silent[6], buf, sizeof buf, 0), 0) << std::strerror(errno);
  ASSERT_TRUE(send_all(page, "\r\n"));
  EXPECT_TRUE(whole_reply(page).starts_with("HTTP/1.1 200"));
  EXPECT_EQ(::recv(silent[7], buf, sizeof buf, MSG_DONTWAIT), -1) << "the newer silent ones stay";
  for (int fd : silent) ::close(fd);
  ::close(page);
  served.transport->stop();
}

// A process that keeps opening connections and never writes on them, while
// the page makes its calls each on a connection of its own: every call is
// answered. The silent ones come right after each call is sent, so at the
// cap every call is under way.
TEST(HttpTransportPeer, EveryPageRequestIsAnsweredUnderAChurnOfSilentConnections) {
  InProcessTransport served;
  const std::string ask = page_ask(served, "\r\nConnection: close\r\n\r\n");
  std::deque<int> silent;
  std::vector<std::string> failed;
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    const int page = dial(served.port);
    ASSERT_GE(page, 0);
    ASSERT_TRUE(send_all(page, ask));
    for (size_t j = 0; j < shell::kMaxUnprovenConnections + 6; ++j) {
      const int fd = dial(served.port);
      ASSERT_GE(fd, 0);
      silent.push_back(fd);
      if (silent.size() > 2 * shell::kMaxUnprovenConnections) {
        ::close(silent.front());
        silent.pop_front();
      }
    }
    if (const std::string reply = whole_reply(page); !reply.starts_with("HTTP/1.1 200"))
      failed.push_back(fmt::format("call {}: \"{}\"", i, reply.substr(0, 40)));
    ::close(page);
  }
  for (int fd : silent) ::close(fd);
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << kCalls << " calls failed, the first "
                              << failed.front();
  served.transport->stop();
}

}  // namespace
