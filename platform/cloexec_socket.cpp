// Asio's TCP sockets opened, accepted and connected with SOCK_CLOEXEC.
#include "platform/cloexec_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace cloexec_socket {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

error_code last_error() { return error_code(errno, boost::system::system_category()); }

// A new descriptor for `protocol`, taken over by `target` (a socket or an
// acceptor); closed again when that fails.
template <class Target>
void assign_new(Target& target, const tcp& protocol, error_code& ec) {
  const int fd = ::socket(protocol.family(), SOCK_STREAM | SOCK_CLOEXEC, protocol.protocol());
  if (fd < 0) {
    ec = last_error();
    return;
  }
  target.assign(protocol, fd, ec);
  if (ec) ::close(fd);
}

}  // namespace

void open(tcp::acceptor& acceptor, const tcp& protocol, error_code& ec) {
  assign_new(acceptor, protocol, ec);
  if (!ec) acceptor.native_non_blocking(true, ec);
}

asio::awaitable<std::tuple<error_code, tcp::socket>> accept(tcp::acceptor& acceptor) {
  for (;;) {
    tcp::endpoint peer;
    socklen_t size = static_cast<socklen_t>(peer.capacity());
    const int fd = ::accept4(acceptor.native_handle(), peer.data(), &size, SOCK_CLOEXEC);
    if (fd >= 0) {
      peer.resize(size);
      tcp::socket socket(acceptor.get_executor());
      error_code ec;
      socket.assign(peer.protocol(), fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    // A connection the peer dropped before it was taken is skipped, as
    // Asio's own accept does.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::tuple{last_error(), tcp::socket(acceptor.get_executor())};
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::tuple{ec, tcp::socket(acceptor.get_executor())};
  }
}

void connect(tcp::socket& socket, const tcp::resolver::results_type& endpoints, error_code& ec) {
  ec = asio::error::not_found;
  for (const auto& entry : endpoints) {
    error_code ignored;
    socket.close(ignored);
    const tcp::endpoint ep = entry.endpoint();
    assign_new(socket, ep.protocol(), ec);
    if (ec) continue;
    socket.connect(ep, ec);
    if (!ec) return;
  }
  error_code ignored;
  socket.close(ignored);
}

}  // namespace cloexec_socket
