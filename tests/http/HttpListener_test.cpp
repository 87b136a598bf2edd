/*
 * Drives a real listener on a loopback port with real client connections. A request goes from the
 * listener to a module taken from the pool, whose one action echoes the method, path and peer
 * address, so the reply shows what the module was given. TRequestHold lets a test keep requests
 * inside their modules while it looks at the pool's limit. Other tests stop and restart the
 * listener, where the order is Deactivate, SetDefaultPort, Activate.
 */
#include "platform/http/HttpListener.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "RequestHold.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

using corvalis::testing::FreePort;
using corvalis::testing::TRequestHold;

// One request on a fresh connection, from the given local address; status 0 unless a whole
// reply came.
testing::THttpReply Send(int port, beast::http::verb verb, const std::string& target, const std::string& body = {},
                         const std::string& from = "127.0.0.1", std::size_t headerPadding = 0) {
  testing::THttpRequest request{verb, target, body, {}};
  // The padding makes the request's header large without touching its body.
  if (headerPadding) request.Headers.emplace_back("X-Padding", std::string(headerPadding, 'x'));
  auto reply = testing::Send(port, request, from);
  // A reply cut off halfway counts as none, so tests see status 0 and not a half-read answer.
  return reply.Complete ? reply : testing::THttpReply{};
}

// Echoes the peer address; "/hold" waits until the hold is released.
class EchoModule : public TWebModule {
public:
  // The action keeps a reference to the hold, which must therefore outlive the module.
  explicit EchoModule(TRequestHold& hold) {
    FActions = {{"Echo", "/*", true, true, [&hold](const TWebRequest& request, TWebResponse& response) {
                   if (request.PathInfo == "/hold") hold.Wait();
                   response.Body = request.Method + " " + request.PathInfo + " from " + request.RemoteAddr;
                 }}};
  }
};

class HttpListenerTest : public ::testing::Test {
protected:
  // Order matters: members are destroyed from the last to the first, so the listener goes before
  // the pool it uses, and the pool before the hold its modules refer to.
  TRequestHold FHold;
  TWebModulePool FPool{[this] { return std::make_unique<EchoModule>(FHold); }};
  THttpListener FListener{FPool};
  int FPort = 0;

  void SetUp() override {
    FPort = FreePort();
    FListener.SetDefaultPort(FPort);
    FListener.Activate();
  }
};

TEST_F(HttpListenerTest, ServesEveryMethodOnePerConnection) {
  const std::pair<beast::http::verb, std::string> cases[] = {
      {beast::http::verb::get, "GET /x%20y from 127.0.0.1"},
      {beast::http::verb::post, "POST /x%20y from 127.0.0.1"},
      {beast::http::verb::options, "OPTIONS /x%20y from 127.0.0.1"},
      {beast::http::verb::patch, "PATCH /x%20y from 127.0.0.1"},
  };
  for (const auto& [verb, expected] : cases) {
    // "%2520" decodes once to "%20"; decoding it twice would give a blank. The query is not part
    // of the path.
    const auto reply = Send(FPort, verb, "/x%2520y?q=1");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, expected);
  }
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/", {}, "127.0.0.2").Body, "GET / from 127.0.0.2");
}

TEST_F(HttpListenerTest, HeadAnnouncesTheLengthWithoutABody) {
  const auto reply = Send(FPort, beast::http::verb::head, "/abc");
  EXPECT_EQ(reply.Status, 200);
  // The length of the body a HEAD request would have had, here 24.
  EXPECT_EQ(reply.Headers[beast::http::field::content_length],
            std::to_string(std::string("HEAD /abc from 127.0.0.1").size()));
  EXPECT_EQ(reply.Body, "");
}

TEST_F(HttpListenerTest, OversizedHeadersAndBodiesAreRefused) {
  // The padding alone is as long as the limit, so the rest of the header takes it over.
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/", {}, "127.0.0.1", kHeaderLimit).Status, 431);
  EXPECT_EQ(Send(FPort, beast::http::verb::post, "/", std::string(kBodyLimit + 1, 'b')).Status, 413);
  EXPECT_EQ(Send(FPort, beast::http::verb::post, "/", std::string(1000, 'b')).Status, 200);
  EXPECT_EQ(FPool.InUse(), 0u);
}

TEST_F(HttpListenerTest, SilentClientsHoldNoModule) {
  asio::io_context io;
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 40; ++i) {
    silent.emplace_back(io);
    silent.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FPort)));
    // The blank line that ends a header is missing, so these requests never become complete.
    asio::write(silent.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));  // never finished
  }
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/ok").Status, 200);
  // The one module was made for "/ok"; the 40 open connections took none, though they are still
  // open.
  EXPECT_EQ(FPool.Created(), 1u);
}

TEST_F(HttpListenerTest, TheThirtyThirdConcurrentRequestGets500) {
  std::vector<std::future<testing::THttpReply>> held;
  for (std::size_t i = 0; i < TWebModulePool::kMaxConnections; ++i)
    held.push_back(std::async(std::launch::async, [this] { return Send(FPort, beast::http::verb::get, "/hold"); }));
  // Without this wait the next request could arrive before the pool is used up and be served.
  ASSERT_TRUE(FHold.WaitForWaiting(static_cast<int>(TWebModulePool::kMaxConnections)));
  const auto refused = Send(FPort, beast::http::verb::get, "/more");
  EXPECT_EQ(refused.Status, 500);
  EXPECT_EQ(refused.Body, "Maximum number of concurrent connections exceeded.  Please try again later");
  // Must come before the replies are collected, since the held requests cannot end until then.
  FHold.Release();
  for (auto& reply : held) EXPECT_EQ(reply.get().Status, 200);
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/again").Status, 200);  // served again once one ended
  EXPECT_EQ(FPool.Created(), TWebModulePool::kMaxConnections);
}

TEST_F(HttpListenerTest, APortInUseIsRefusedAndTheListenerStaysInactive) {
  // A pool of its own, so that the failed start does not involve the fixture's.
  TWebModulePool otherPool([this] { return std::make_unique<EchoModule>(FHold); });
  THttpListener other(otherPool);
  other.SetDefaultPort(FPort);
  try {
    other.Activate();
    FAIL() << "bound a port in use";
  } catch (const EBindError& e) {
    EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(other.Active());
  EXPECT_EQ(other.BindingCount(), 0u);
}

TEST_F(HttpListenerTest, StopThenStartOnAnotherPort) {
  FListener.Deactivate();
  EXPECT_FALSE(FListener.Active());
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/").Status, 0);  // nothing answers
  const int newPort = FreePort();
  FListener.SetDefaultPort(newPort);
  FListener.Activate();
  EXPECT_EQ(Send(newPort, beast::http::verb::get, "/").Status, 200);
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/").Status, 0);
}

TEST_F(HttpListenerTest, StopsAndStartsWhileClientsKeepConnecting) {
  FListener.Deactivate();
  // The port is closed for moments while clients connect. An ephemeral port could be taken by a
  // client's own end in that time, and the next Activate would fail.
  FPort = corvalis::testing::FreePortBelowEphemeral();
  FListener.SetDefaultPort(FPort);
  FListener.Activate();
  std::atomic<bool> done = false;
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i)
    clients.emplace_back([&] {
      while (!done) Send(FPort, beast::http::verb::get, "/");
    });
  for (int round = 0; round < 20; ++round) {
    FListener.Deactivate();
    FListener.Activate();
  }
  done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(Send(FPort, beast::http::verb::get, "/").Body, "GET / from 127.0.0.1");
}

TEST(THttpListener, PortsOutsideTheRangeAreRefusedNotTruncated) {
  TRequestHold hold;
  TWebModulePool pool([&] { return std::make_unique<EchoModule>(hold); });
  THttpListener listener(pool);
  // Cut to 16 bits, 70000 would become 4464, and 4294975488, which is 2^32 + 8192, would become
  // 8192: both usable ports, but not the ones asked for.
  for (long long port : {0LL, -1LL, 65536LL, 70000LL, 4294975488LL})
    EXPECT_THROW(listener.SetDefaultPort(port), EBindError);
  // A refused port leaves the earlier setting in place, here the default.
  EXPECT_EQ(listener.DefaultPort(), 8080);
}

}  // namespace
}  // namespace corvalis::http
