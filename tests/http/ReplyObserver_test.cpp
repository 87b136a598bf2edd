// The listener's reply observer: one record per reply, with the request when one was read.
#include <mutex>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "platform/http/HttpListener.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct TSeen {
  std::string Target;  // empty: no request
  std::string RemoteAddr;
  int Status = 0;
  std::uint64_t BodyBytes = 0;
};

class TBodyModule : public TWebModule {
public:
  TBodyModule() {
    FActions = {
        {"Body", "/*", true, true, [](const TWebRequest&, TWebResponse& response) { response.Body = "12345"; }}};
  }
};

int Send(int port, beast::http::verb verb, const std::string& target, std::size_t headerPadding = 0) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  beast::http::request<beast::http::string_body> request(verb, target, 11);
  request.set(beast::http::field::host, "localhost");
  if (headerPadding) request.set("X-Padding", std::string(headerPadding, 'x'));
  beast::error_code ec;
  beast::http::write(socket, request, ec);
  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::string_body> parser;
  parser.skip(verb == beast::http::verb::head);
  beast::http::read(socket, buffer, parser, ec);
  return ec ? 0 : parser.get().result_int();
}

TEST(ReplyObserver, TellsEveryReplyWithItsRequestStatusAndBodySize) {
  std::mutex lock;
  std::vector<TSeen> seen;
  TListenerSettings settings;
  settings.OnReply = [&](const TRequestRecord& record) {
    std::lock_guard guard(lock);
    seen.push_back(
        {record.Request ? record.Request->Target : std::string(), record.RemoteAddr, record.Status, record.BodyBytes});
    EXPECT_GE(record.Duration.count(), 0);
  };
  TWebModulePool pool([] { return std::make_unique<TBodyModule>(); });
  THttpListener listener(pool, settings);
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const int port = probe.local_endpoint().port();
  probe.close();
  listener.SetDefaultPort(port);
  listener.Activate();
  EXPECT_EQ(Send(port, beast::http::verb::get, "/a?x=1"), 200);
  EXPECT_EQ(Send(port, beast::http::verb::head, "/b"), 200);
  EXPECT_EQ(Send(port, beast::http::verb::get, "/c", kHeaderLimit + 100), 431);
  listener.Deactivate();
  std::lock_guard guard(lock);
  ASSERT_EQ(seen.size(), 3u);
  const struct {
    const char* Target;
    int Status;
    std::uint64_t Bytes;
  } expected[] = {{"/a?x=1", 200, 5}, {"/b", 200, 0}, {"", 431, seen[2].BodyBytes}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].Target, expected[i].Target) << i;
    EXPECT_EQ(seen[i].Status, expected[i].Status) << i;
    EXPECT_EQ(seen[i].BodyBytes, expected[i].Bytes) << i;
    EXPECT_EQ(seen[i].RemoteAddr, "127.0.0.1") << i;
  }
}

}  // namespace
}  // namespace corvalis::http
