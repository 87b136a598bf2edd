#pragma once
// A loopback port that was free a moment ago, for listener tests.
#include <boost/asio.hpp>

namespace corvalis::testing {

inline int FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace corvalis::testing
