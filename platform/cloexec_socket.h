#pragma once
// Boost.Asio's TCP sockets on descriptors that close on exec: Asio opens and
// accepts without the flag, and a helper program started in between would
// keep a listener or a connection of ours (and could answer on it).
#include <tuple>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace cloexec_socket {

// Opens `acceptor` for `protocol`, non-blocking (accept() relies on it).
void open(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp& protocol,
          boost::system::error_code& ec);

// The next connection on an acceptor opened by open(); the error as
// async_accept gives it (operation_aborted once the acceptor is closed).
boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept(
    boost::asio::ip::tcp::acceptor& acceptor);

// Connects `socket` to the first of `endpoints` that takes the connection,
// as boost::asio::connect does.
void connect(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::resolver::results_type& endpoints,
             boost::system::error_code& ec);

}  // namespace cloexec_socket
