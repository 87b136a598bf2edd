#pragma once
// Raw-socket HTTP for the tests that talk to a listener on loopback: free ports, a socket
// connected from a chosen local address (one bound to 127.0.0.2 is a caller from another
// address), a request written as Beast writes it or bytes sent as given, and the reply read
// with Beast's parser. Reads give up after 20 s, so that a connection the server fails to end
// fails the test instead of hanging it.
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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

struct THttpReply {
  int Status = 0;  // 0: no reply's head came (nothing listens, the connection ended, the read timed out)
  std::string Body;
  boost::beast::http::fields Headers;
  bool Complete = false;  // the body ended as its framing says; false: cut short, Body holds what came
};

namespace detail {

inline THttpReply FromParser(boost::beast::http::response_parser<boost::beast::http::string_body>& parser,
                             bool complete) {
  THttpReply reply;
  if (!parser.is_header_done()) return reply;
  auto message = parser.release();
  reply.Status = static_cast<int>(message.result_int());
  reply.Body = std::move(message.body());
  reply.Headers = std::move(message.base());
  reply.Complete = complete;
  return reply;
}

}  // namespace detail

// The next reply on `socket`; `buffer` keeps what was read past it (the next reply on a
// persistent connection). `head`: the reply to a HEAD request, which has no body.
inline THttpReply ReadReply(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                            bool head = false) {
  namespace bhttp = boost::beast::http;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  boost::beast::error_code ec;
  bhttp::read(socket, buffer, parser, ec);
  if (ec && ec != bhttp::error::partial_message) return {};
  return detail::FromParser(parser, !ec);
}

inline THttpReply ReadReply(boost::asio::ip::tcp::socket& socket, bool head = false) {
  boost::beast::flat_buffer buffer;
  return ReadReply(socket, buffer, head);
}

// Everything the server sends until it closes (or the read times out).
inline std::string ReadToEnd(boost::asio::ip::tcp::socket& socket) {
  std::string raw;
  boost::beast::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(raw), ec);
  return raw;
}

// The reply in `raw` (as ReadToEnd gives it), parsed as far as it goes.
inline THttpReply ParseReply(std::string_view raw) {
  namespace bhttp = boost::beast::http;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.eager(true);
  parser.body_limit(64 * 1024 * 1024);
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(raw.data(), raw.size()), ec);
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  return detail::FromParser(parser, !ec && parser.is_done());
}

// True when the server ends the connection (EOF or reset) after whatever it sent; false when
// the read timed out with the connection still open.
inline bool ServerCloses(boost::asio::ip::tcp::socket& socket) {
  std::array<char, 4096> scratch;
  for (;;) {
    boost::beast::error_code ec;
    socket.read_some(boost::asio::buffer(scratch), ec);
    if (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) return true;
    if (ec) return false;
  }
}

// A request as Beast writes it: HTTP/1.1, "Host: localhost", `Headers` in order, and the body
// with its Content-Length when there is one.
struct THttpRequest {
  boost::beast::http::verb Method = boost::beast::http::verb::get;
  std::string Target = "/";
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;
};

// Writes `request`; a write cut short (the server may refuse before it has read everything) is
// no failure here: the reply tells.
inline void Write(boost::asio::ip::tcp::socket& socket, const THttpRequest& request) {
  namespace bhttp = boost::beast::http;
  bhttp::request<bhttp::string_body> message(request.Method, request.Target, 11);
  message.set(bhttp::field::host, "localhost");
  for (const auto& [name, value] : request.Headers) message.insert(name, value);
  message.body() = request.Body;
  message.prepare_payload();
  boost::beast::error_code ec;
  bhttp::write(socket, message, ec);
}

// One request on a fresh connection from `from`, and its reply; Status 0 when nothing listens.
inline THttpReply Send(int port, const THttpRequest& request, const std::string& from = "127.0.0.1") {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  try {
    socket = Connect(io, port, from);
  } catch (const boost::system::system_error&) {
    return {};
  }
  Write(socket, request);
  return ReadReply(socket, request.Method == boost::beast::http::verb::head);
}

}  // namespace corvalis::testing
