#pragma once
// Loopback ports that were free a moment ago, for listener tests.
#include <boost/asio.hpp>
#include <fstream>

namespace corvalis::testing {

inline int FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// A free port below the kernel's range of ephemeral ports, for a listener that stops and starts
// again while clients connect: a client's own end never takes it while it is closed.
inline int FreePortBelowEphemeral() {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  boost::asio::io_context io;
  for (int port = low - 1; port > 1024; --port) {
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    if (!ec) return port;
  }
  return FreePort();
}

}  // namespace corvalis::testing
