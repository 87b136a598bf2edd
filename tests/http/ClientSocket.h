#pragma once
// Client sockets for listener tests, on loopback, whose reads give up after 20 s, so that a
// connection the server fails to end fails the test instead of hanging it.
#include <sys/socket.h>
#include <sys/time.h>

#include <string>

#include <boost/asio.hpp>

namespace corvalis::testing {

inline void SetReadTimeout(boost::asio::ip::tcp::socket& socket) {
  timeval timeout{20, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// A socket connected from the local address `from` to 127.0.0.1:`port`, with SetReadTimeout;
// throws when nothing listens.
inline boost::asio::ip::tcp::socket Connect(boost::asio::io_context& io, int port,
                                            const std::string& from = "127.0.0.1") {
  namespace ip = boost::asio::ip;
  ip::tcp::socket socket(io);
  socket.open(ip::tcp::v4());
  socket.bind(ip::tcp::endpoint(ip::make_address(from), 0));
  socket.connect(ip::tcp::endpoint(ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  SetReadTimeout(socket);
  return socket;
}

}  // namespace corvalis::testing
