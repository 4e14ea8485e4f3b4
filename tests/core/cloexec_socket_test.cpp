// The program's own TCP sockets close on exec: the listeners and the
// connections they accept, the WebSocket client's and curl's connections.
// (The child starters close the rest; a library that starts a program of
// its own relies on these flags.)
#include "platform/cloexec_socket.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/http.h"
#include "support/loopback_server.h"

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

bool closes_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

TEST(CloexecSocket, ListenerAcceptedAndConnectedSocketsCloseOnExecAndWork) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc);
  error_code ec;
  cloexec_socket::open(acceptor, tcp::v4(), ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.bind({asio::ip::make_address_v4("127.0.0.1"), 0}, ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.listen(8, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(closes_on_exec(acceptor.native_handle()));
  const auto port = std::to_string(acceptor.local_endpoint().port());

  error_code accept_ec;
  std::optional<tcp::socket> accepted;
  auto accept_one = [&]() -> asio::awaitable<void> {
    auto [e, s] = co_await cloexec_socket::accept(acceptor);
    accept_ec = e;
    accepted.emplace(std::move(s));
  };
  asio::co_spawn(ioc, accept_one(), asio::detached);
  tcp::resolver resolver(ioc);
  tcp::socket client(ioc);
  cloexec_socket::connect(client, resolver.resolve("127.0.0.1", port, ec), ec);
  ASSERT_FALSE(ec) << ec.message();
  ioc.run();
  ASSERT_FALSE(accept_ec) << accept_ec.message();
  ASSERT_TRUE(accepted && accepted->is_open());
  EXPECT_TRUE(closes_on_exec(client.native_handle()));
  EXPECT_TRUE(closes_on_exec(accepted->native_handle()));
  asio::write(client, asio::buffer(std::string("ping")));
  std::string got(4, '\0');
  asio::read(*accepted, asio::buffer(got));
  EXPECT_EQ(got, "ping");

  // A waiting accept ends when the listener closes, as Asio's own does.
  accepted.reset();
  asio::co_spawn(ioc, accept_one(), asio::detached);
  asio::post(ioc, [&] { acceptor.close(); });
  ioc.restart();
  ioc.run();
  EXPECT_EQ(accept_ec, asio::error::operation_aborted);
  ASSERT_TRUE(accepted);
  EXPECT_FALSE(accepted->is_open());

  // Nobody listens any more: the connection is refused and nothing is left open.
  tcp::socket refused(ioc);
  cloexec_socket::connect(refused, resolver.resolve("127.0.0.1", port, ec), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
  EXPECT_FALSE(refused.is_open());
}

// curl's connection, seen while it is open: the descriptor whose peer is
// the server's port.
TEST(CloexecSocket, CurlsConnectionsCloseOnExec) {
  testsupport::LoopbackServer server;
  server.set_fallback(testsupport::Reply::with(200, "ok"));
  int seen = 0;
  int flagged = 0;
  http::Request req;
  req.url = server.base_url() + "/x";
  req.on_head = [&](int, const http::Headers&) {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(e.path().filename().string());
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
      // The server's own end of the connection has the port as its local one.
      sockaddr_in local{};
      socklen_t llen = sizeof local;
      if (ntohs(peer.sin_port) != server.port() ||
          (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) == 0 && ntohs(local.sin_port) == server.port()))
        continue;
      ++seen;
      if (closes_on_exec(fd)) ++flagged;
    }
    return true;
  };
  auto r = http::send(std::move(req));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(flagged, seen);
}

}  // namespace
