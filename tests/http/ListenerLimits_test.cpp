// The listener's ceilings, timeouts and admission step, each with small settings.
#include "platform/http/HttpListener.h"

#include <sys/resource.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "RequestHold.h"
#include "platform/http/LocalCaller.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using corvalis::testing::Connect;
using corvalis::testing::FreePort;
using corvalis::testing::ReadReply;
using corvalis::testing::ServerCloses;
using corvalis::testing::TRequestHold;

// GET, or POST when there is a body, on a fresh connection from `from`.
testing::THttpReply Send(int port, const std::string& target, const std::string& body = {},
                         const std::string& from = "127.0.0.1") {
  // An empty body selects GET, so this helper cannot send a POST without a body. The testing::
  // prefix is needed to reach the shared Send instead of this one.
  return testing::Send(port, {body.empty() ? beast::http::verb::get : beast::http::verb::post, target, body, {}}, from);
}

// A request from `from` that says it was forwarded for `forwardedFor` (no header when empty).
testing::THttpReply SendForwarded(int port, const std::string& target, const std::string& forwardedFor,
                                  const std::string& from = "127.0.0.1") {
  testing::THttpRequest request{beast::http::verb::get, target, {}, {}};
  if (!forwardedFor.empty()) request.Headers.emplace_back("X-Forwarded-For", forwardedFor);
  return testing::Send(port, request, from);
}

// One wildcard action whose behaviour depends on the path. The default body is set first and the
// later tests replace it, so "/from", "/local" and "/nice" return their own value instead of
// "served ...".
class Module : public TWebModule {
public:
  explicit Module(TRequestHold& hold) {
    FActions = {{"Any", "/*", true, true, [&hold](const TWebRequest& request, TWebResponse& response) {
                   // Blocks the thread that runs the handler until the test releases it, which
                   // keeps the request in flight for as long as a test needs.
                   if (request.PathInfo == "/hold") hold.Wait();
                   if (request.PathInfo == "/unchanged") response.StatusCode = 304;
                   response.Body = "served " + request.PathInfo;
                   if (request.PathInfo == "/from") response.Body = request.RemoteAddr;
                   if (request.PathInfo == "/local") response.Body = IsLocalCaller(request) ? "local" : "remote";
                   // On Linux, getpriority with a thread id reads the nice value of that one
                   // thread, here the one running the handler.
                   if (request.PathInfo == "/nice")
                     response.Body = std::to_string(::getpriority(PRIO_PROCESS, ::gettid()));
                 }}};
  }
};

// Refuses "/refuse" itself and "/refuse-later" from a check thread; "/check..." goes through a
// check that refuses "/check-no" and answers "/check-nice" with the check thread's nice value.
class TestGate : public TRequestGate {
public:
  // A path that matches no branch returns an untouched admission, and the request goes straight to
  // dispatch.
  TAdmission Admit(const TWebRequest& request) const override {
    TAdmission admission;
    if (request.PathInfo == "/refuse") {
      // The reply has to be created before its status can be set through it.
      admission.Reply = TWebResponse{};
      admission.Reply->StatusCode = 429;
    } else if (request.PathInfo == "/refuse-later") {
      admission.Reply = TWebResponse{};
      admission.Reply->StatusCode = 429;
      admission.Reply->Body = "later";
      // These two flags and the body are what sets this refusal apart from "/refuse"; the test of
      // an address refused in the background depends on it.
      admission.Background = true;
      admission.AddressSpent = true;
    } else if (request.PathInfo.starts_with("/check")) {
      // The check runs after Admit has returned, so it holds its own copy of the path and does not
      // refer to the request.
      const std::string path = request.PathInfo;
      admission.Check = [path]() -> std::optional<TWebResponse> {
        // nullopt means the check has no objection: "/check-yes" goes on to the module and comes
        // back as "served /check-yes".
        if (path != "/check-no" && path != "/check-nice") return std::nullopt;
        TWebResponse response;
        response.StatusCode = 403;
        response.Body = path == "/check-no" ? "checked" : std::to_string(::getpriority(PRIO_PROCESS, ::gettid()));
        return response;
      };
    }
    return admission;
  }
};

// FHold is declared first because the modules made by the pool refer to it; it is destroyed after
// both the listener and the pool.
class ListenerLimitsTest : public ::testing::Test {
protected:
  TRequestHold FHold;
  TWebModulePool FPool{[this] { return std::make_unique<Module>(FHold); }};
  std::unique_ptr<THttpListener> FListener;
  int FPort = 0;

  // Picks a new port on every call, so a test can start several listeners one after another. The
  // settings are passed by value, so they must be complete before the call.
  void Start(TListenerSettings settings) {
    FListener = std::make_unique<THttpListener>(FPool, settings);
    FListener->SetGate(std::make_shared<TestGate>());
    FPort = FreePort();
    FListener->SetDefaultPort(FPort);
    FListener->Activate();
  }
  void TearDown() override {
    // Released before the listener goes, so that no handler is still blocked in Wait during
    // shutdown, even when a test ended early.
    FHold.Release();
    FListener.reset();
  }
};

TEST_F(ListenerLimitsTest, ConnectionsPastTheCeilingAreRefusedAtOnce) {
  TListenerSettings settings;
  settings.MaxConnections = 3;
  Start(settings);
  asio::io_context io;
  std::vector<tcp::socket> silent;
  for (int i = 0; i < 3; ++i) {  // from addresses of their own: each is within its share
    silent.push_back(Connect(io, FPort, "127.0.0." + std::to_string(i + 2)));
    // The header lacks its closing blank line, so the server keeps waiting and the connection
    // keeps its place.
    asio::write(silent.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  }
  const auto refused = Send(FPort, "/x");
  EXPECT_EQ(refused.Status, 503);
  EXPECT_EQ(refused.Body, "Too many open connections");
  silent.pop_back();  // one place frees once the server sees it closed
  int status = 0;
  // The server notices the close in its own time, so this tries up to 200 times with 50 ms
  // between, about ten seconds in all.
  for (int attempt = 0; attempt < 200 && status != 200; ++attempt) {
    status = Send(FPort, "/x").Status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

TEST_F(ListenerLimitsTest, OneAddressHoldsAtMostItsShareOfTheConnections) {
  // The rows fit the smaller of PerAddress and half of MaxConnections, rounded down: 20 / 2 = 10
  // is below 256, 3 is below 100 / 2 = 50, and 3 / 2 gives 1.
  const struct {
    std::size_t MaxConnections;
    std::size_t PerAddress;
    int Held;  // idle connections that 127.0.0.1 gets served
  } cases[] = {{20, 256, 10}, {100, 3, 3}, {3, 256, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.MaxConnections);
    TListenerSettings settings;
    settings.MaxConnections = c.MaxConnections;
    settings.MaxConnectionsPerAddress = c.PerAddress;
    Start(settings);
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (int i = 0; i < c.Held; ++i) {
      idle.push_back(Connect(io, FPort));
      asio::write(idle.back(), asio::buffer(std::string("GET / HTTP/1.1\r\n")));
    }
    const auto refused = Send(FPort, "/x");
    EXPECT_EQ(refused.Status, 503);
    EXPECT_EQ(refused.Body, "Too many open connections from this address");
    // Another address still gets in, so the refusal above was about the share and not the total.
    EXPECT_EQ(Send(FPort, "/x", {}, "127.0.0.2").Status, 200);
    idle.clear();
    int status = 0;  // its places free once the server sees them closed
    for (int attempt = 0; attempt < 200 && status != 200; ++attempt) {
      status = Send(FPort, "/x").Status;
      if (status != 200) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200);
    // Ends this round's listener before the next one starts with other limits.
    FListener.reset();
  }
}

// What the parser must keep whole before it can go on (a chunk's size line, the trailer) is
// bounded by the read buffer: an endless one gets 400 and the connection closes.
TEST_F(ListenerLimitsTest, EndlessChunkLinesAndTrailersAre400AndClose) {
  // None of these bodies ever ends. The first two never finish a chunk's size line, the third
  // never finishes its trailer line, and the fourth sends complete trailer lines but not the blank
  // line that would end them.
  const struct {
    const char* Name;
    std::string Head;    // sent once, after the request's header
    std::string Filler;  // then sent over and over
    int Status;
  } cases[] = {
      {"chunk extension", "1;", "a", 400},
      {"chunk extension after a chunk", "1\r\nx\r\n2;e=", "b", 400},
      {"one trailer line", "0\r\nX-Trailer: ", "a", 400},
      {"many trailer lines", "1\r\nx\r\n0\r\n", "X-T: a\r\n", 400},
  };
  TListenerSettings settings;
  // Keeps the wait for ServerCloses short: after refusing, the listener may go on reading for a
  // while before it closes.
  settings.DrainTimeout = 1s;
  Start(settings);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    asio::io_context io;
    auto socket = Connect(io, FPort);
    asio::write(socket, asio::buffer("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + c.Head));
    std::atomic<bool> stop{false};
    // Sent from a second thread because the reply has to be read while the bytes are still
    // flowing.
    auto flood = std::async(std::launch::async, [&] {
      // Built from whole fillers, so blocks join without cutting a line: "X-T: a\r\n" is 8 bytes,
      // and 2048 copies make exactly 16384.
      std::string block;
      while (block.size() < 16384) block += c.Filler;
      // The 64 MiB cap ends the flood even if the server takes everything it is sent.
      for (std::size_t sent = 0; !stop && sent < 64 * 1024 * 1024; sent += block.size()) {
        beast::error_code ec;
        // A write error is the expected ending once the server has closed, so it stops the loop
        // and is not reported.
        asio::write(socket, asio::buffer(block), ec);
        if (ec) return;
      }
    });
    EXPECT_EQ(ReadReply(socket).Status, c.Status);
    EXPECT_TRUE(ServerCloses(socket));
    stop = true;
    // Waits for the thread, which uses socket, stop and the row by reference, before they go out
    // of scope.
    flood.get();
  }
}

TEST_F(ListenerLimitsTest, RequestsInFlightAreCountedPerAddress) {
  TListenerSettings settings;
  settings.MaxRequestsPerAddress = 1;
  Start(settings);
  // Send blocks until its reply arrives, so the held request needs a thread of its own.
  auto held = std::async(std::launch::async, [this] { return Send(FPort, "/hold"); });
  // Without this wait the next request could arrive first and take the single place itself.
  EXPECT_TRUE(FHold.WaitForWaiting(1));
  EXPECT_EQ(Send(FPort, "/x").Status, 503);
  EXPECT_EQ(Send(FPort, "/x", {}, "127.0.0.2").Status, 200);
  FHold.Release();
  EXPECT_EQ(held.get().Status, 200);
  EXPECT_EQ(Send(FPort, "/x").Status, 200);  // its place is free again
}

// A client a trusted proxy names is local only when the proxy is: one elsewhere may name this
// machine's own address.
TEST_F(ListenerLimitsTest, AForwardedClientIsLocalOnlyThroughALocalProxy) {
  TListenerSettings settings;
  settings.TrustedProxies = TTrustedProxies({"127.0.0.1", "127.0.0.2"});
  Start(settings);
  EXPECT_EQ(SendForwarded(FPort, "/local", "127.0.0.1", "127.0.0.1").Body, "local");
  EXPECT_EQ(SendForwarded(FPort, "/local", "127.0.0.1", "127.0.0.2").Body, "remote");
  EXPECT_EQ(SendForwarded(FPort, "/local", "203.0.113.7", "127.0.0.1").Body, "remote");
}

// A proxy dropped by a reload is no longer believed on a connection it already holds open.
TEST_F(ListenerLimitsTest, AProxyNoLongerTrustedIsNotBelievedOnItsOpenConnection) {
  TListenerSettings settings;
  // Without keep-alive the second request would need a new connection, and the case of an open one
  // would not be tested.
  settings.KeepAlive = true;
  settings.TrustedProxies = TTrustedProxies({"127.0.0.1"});
  Start(settings);
  asio::io_context io;
  auto socket = Connect(io, FPort);
  // Shared by both reads, so bytes read past the first reply are not lost.
  beast::flat_buffer buffer;
  const testing::THttpRequest request{beast::http::verb::get, "/from", {}, {{"X-Forwarded-For", "203.0.113.7"}}};
  testing::Write(socket, request);
  EXPECT_EQ(ReadReply(socket, buffer).Body, "203.0.113.7");
  settings.TrustedProxies = TTrustedProxies();
  // Replaces the trusted list while the socket stays open. The same request then yields the
  // address of the connection itself instead of the forwarded one.
  FListener->Reconfigure(settings);
  testing::Write(socket, request);
  EXPECT_EQ(ReadReply(socket, buffer).Body, "127.0.0.1");
}

TEST_F(ListenerLimitsTest, BehindATrustedProxyTheForwardedClientIsTheAddress) {
  TListenerSettings settings;
  settings.MaxRequestsPerAddress = 1;
  settings.TrustedProxies = TTrustedProxies({"127.0.0.1"});
  std::mutex seenLock;
  std::vector<std::string> seen;
  // The callback runs on the listener's side while this thread sends requests, hence the lock
  // around seen.
  settings.OnReply = [&](const TRequestRecord& record) {
    std::lock_guard guard(seenLock);
    seen.push_back(record.RemoteAddr);
  };
  Start(settings);
  // Client is the address expected both in the body of "/from" and in the reply record. In the
  // second row the last entry of the list wins; in the final row a value that is no address gives
  // 400 and is recorded under the proxy's address.
  const struct {
    const char* From;
    const char* ForwardedFor;
    int Status;
    const char* Client;
  } cases[] = {
      {"127.0.0.1", "203.0.113.7", 200, "203.0.113.7"},
      {"127.0.0.1", "127.0.0.1, 203.0.113.8", 200, "203.0.113.8"},  // the caller's own entry is not believed
      {"127.0.0.1", "", 200, "127.0.0.1"},
      {"127.0.0.2", "203.0.113.7", 200, "127.0.0.2"},  // not a trusted proxy: its header changes nothing
      {"127.0.0.1", "unknown", 400, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    const auto reply = SendForwarded(FPort, "/from", c.ForwardedFor, c.From);
    EXPECT_EQ(reply.Status, c.Status) << c.ForwardedFor;
    // A refused request never reaches the handler, so its body holds no address to compare.
    if (c.Status == 200) {
      EXPECT_EQ(reply.Body, c.Client) << c.ForwardedFor;
    }
  }
  {
    std::lock_guard guard(seenLock);
    // The loop below indexes cases by position in seen, so a different count has to stop the test
    // first.
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], cases[i].Client) << i;
  }
  // One request in flight per client, not per proxy.
  auto held = std::async(std::launch::async, [this] { return SendForwarded(FPort, "/hold", "203.0.113.7"); });
  EXPECT_TRUE(FHold.WaitForWaiting(1));
  // Both requests come through the same proxy: the client with one in flight is refused, while
  // another client just below is served.
  EXPECT_EQ(SendForwarded(FPort, "/x", "203.0.113.7").Status, 503);
  EXPECT_EQ(SendForwarded(FPort, "/x", "203.0.113.9").Status, 200);
  EXPECT_EQ(SendForwarded(FPort, "/x", "").Status, 200);  // the proxy's own machine
  FHold.Release();
  EXPECT_EQ(held.get().Status, 200);
}

TEST_F(ListenerLimitsTest, BodiesPastTheMemoryBudgetGet503AndGiveTheirShareBack) {
  TListenerSettings settings;
  settings.BodyMemoryBudget = 10000;
  Start(settings);
  // The order matters. 10000 must pass right after 10001 is refused, so the limit is inclusive.
  // Had the 9000 bytes not been given back, only 1000 would be left for it, and the last row's
  // single byte would fail if the 10000 were kept.
  const struct {
    std::size_t Size;
    int Status;
  } cases[] = {{20000, 503}, {9000, 200}, {10001, 503}, {10000, 200}, {1, 200}};
  for (const auto& c : cases) EXPECT_EQ(Send(FPort, "/x", std::string(c.Size, 'b')).Status, c.Status) << c.Size;
}

TEST_F(ListenerLimitsTest, HeadersMustArriveWithinTheirOwnTimeout) {
  TListenerSettings settings;
  settings.HeaderTimeout = 1s;
  // An hour for the whole request, so that only the header timeout can close the connection during
  // the test.
  settings.RequestTimeout = 3600s;
  Start(settings);
  asio::io_context io;
  auto socket = Connect(io, FPort);
  // The blank line that ends a header is never sent.
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n")));
  EXPECT_TRUE(ServerCloses(socket));
}

TEST_F(ListenerLimitsTest, ABodyBelowTheMinimumRateIsCut) {
  TListenerSettings settings;
  // The client sends 100 bytes every 100 ms, about 1000 a second against the 100000 required. Its
  // 100 rounds make 10000 of the announced 1000000 bytes, so the body cannot complete before the
  // cut.
  settings.MinBodyRate = 100000;
  settings.RequestTimeout = 3600s;
  Start(settings);
  asio::io_context io;
  auto socket = Connect(io, FPort);
  asio::write(socket, asio::buffer(std::string("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n")));
  auto trickle = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {
      beast::error_code ec;
      asio::write(socket, asio::buffer(std::string(100, 'b')), ec);
      // Writing fails once the server has cut the connection; the thread then ends early.
      if (ec) return;
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_EQ(ReadReply(socket).Status, 408);
  trickle.get();
}

TEST_F(ListenerLimitsTest, TheDrainAfterARefusalEndsWhileTheClientStillSends) {
  TListenerSettings settings;
  settings.DrainTimeout = 1s;
  Start(settings);
  asio::io_context io;
  auto socket = Connect(io, FPort);
  // The value alone is kHeaderLimit characters long, so with the request line and the field name
  // the header is over the limit, and it never ends.
  asio::write(socket, asio::buffer("GET / HTTP/1.1\r\nX-Big: " + std::string(kHeaderLimit, 'x')));
  std::atomic<bool> stop{false};
  // Ten bytes every 50 ms keep the connection busy. A drain that ended only when the client fell
  // silent would go on for as long as this thread does.
  auto trickle = std::async(std::launch::async, [&] {
    while (!stop) {
      beast::error_code ec;
      asio::write(socket, asio::buffer(std::string(10, 'x')), ec);
      if (ec) return;
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_EQ(ReadReply(socket).Status, 431);
  // stop is set only after this check, so the server has to close while the client is still
  // sending.
  EXPECT_TRUE(ServerCloses(socket));
  stop = true;
  trickle.get();
}

TEST_F(ListenerLimitsTest, TheGateAnswersOrChecksBeforeDispatch) {
  Start({});
  const struct {
    const char* Path;
    int Status;
    std::string Body;
  } cases[] = {
      {"/refuse", 429, ""},
      {"/refuse-later", 429, "later"},
      {"/check-no", 403, "checked"},
      {"/check-nice", 403, std::to_string(::getpriority(PRIO_PROCESS, 0))},  // checks keep the process priority
      {"/check-yes", 200, "served /check-yes"},
      {"/other", 200, "served /other"},
  };
  for (const auto& c : cases) {
    const auto reply = Send(FPort, c.Path);
    EXPECT_EQ(reply.Status, c.Status) << c.Path;
    EXPECT_EQ(reply.Body, c.Body) << c.Path;
  }
  // The two dispatched requests, "/check-yes" and "/other", run one after the other and share one
  // module; the four that the gate answered needed none.
  EXPECT_EQ(FPool.Created(), 1u);  // the refused requests took no module
}

TEST_F(ListenerLimitsTest, AnAddressRefusedInTheBackgroundIsServedApartAndDispatchedAtFullPriority) {
  Start({});
  // An id of 0 means the caller, so this is the nice value the test itself runs at and the one the
  // served requests have to report.
  const std::string nice = std::to_string(::getpriority(PRIO_PROCESS, 0));
  EXPECT_EQ(Send(FPort, "/refuse-later").Status, 429);
  // Its next connections go to the lane apart; what they dispatch or check does not.
  for (const char* path : {"/nice", "/nice", "/check-nice"}) {
    const auto reply = Send(FPort, path);
    // "/nice" is answered by the module with 200 and "/check-nice" by the gate's check with 403,
    // so both dispatch and check threads report their priority.
    EXPECT_EQ(reply.Status, path == std::string("/nice") ? 200 : 403) << path;
    EXPECT_EQ(reply.Body, nice) << path;
  }
  // An ordinary request is still served: the earlier refusal changes where the address's
  // connections are handled, not whether they are.
  EXPECT_EQ(Send(FPort, "/x").Body, "served /x");
}

TEST_F(ListenerLimitsTest, NotModifiedAnnouncesNoLength) {
  Start({});
  const auto reply = Send(FPort, "/unchanged");
  EXPECT_EQ(reply.Status, 304);
  // The handler did set a body, "served /unchanged", so its length must not show up in the headers
  // either.
  EXPECT_EQ(reply.Headers.count(beast::http::field::content_length), 0u);
  // The same listener announces a length on an ordinary reply, so leaving it out is tied to the
  // 304.
  EXPECT_EQ(Send(FPort, "/x").Headers.count(beast::http::field::content_length), 1u);
}

}  // namespace
}  // namespace corvalis::http
