// The headless transport's event stream with a reader that stopped reading:
// it is let go once far behind, instead of having every event kept for it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/app/in_process_transport.h"

namespace {

using namespace testapp;

TEST(HttpTransportEvents, AStreamItsReaderStoppedReadingIsLetGo) {
  InProcessTransport served;
  const std::string& token = served.token;
  const uint16_t port = served.port;
  auto& transport = served.transport;

  // A reader with a small window, so what is not read stays with the app.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  const std::string ask = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  ASSERT_EQ(::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string seen;
  char buf[4096];
  while (seen.find(": open") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << seen;
    seen.append(buf, static_cast<size_t>(n));
  }

  // Four times what the stream may fall behind by, none of it read.
  const std::string payload = "\"" + std::string(1000, 'x') + "\"";
  for (int i = 0; i < 32 * 1024; ++i) transport->publish("transport-test", payload);

  // Read from now on: the stream ends, short of every event.
  const size_t all = (std::string("event: transport-test\ndata: ") + payload + "\n\n").size() * 32 * 1024;
  size_t read = 0;
  ssize_t n = 0;
  while (read < all && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) read += static_cast<size_t>(n);
  EXPECT_LT(read, all) << "every event was kept for a reader that did not read";
  EXPECT_EQ(n, 0) << std::strerror(errno);
  ::close(fd);
  transport->stop();
}

}  // namespace
