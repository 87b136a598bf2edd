// Persistent connections and "Expect: 100-continue": what stays open, what closes, in which
// order replies come, and that an idle connection holds no web module.
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HttpDate.h"
#include "platform/http/HttpListener.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using corvalis::testing::FreePort;

// Echoes method, path and body separated by blanks, so a GET without a body ends in a blank ("GET
// /a "). If body bytes were mistaken for a request, or the reverse, the reply text would show it.
class EchoModule : public TWebModule {
public:
  EchoModule() {
    FActions = {{"Echo", "/*", true, true, [](const TWebRequest& request, TWebResponse& response) {
                   response.Body = request.Method + " " + request.PathInfo + " " + request.Body;
                 }}};
  }
};

// A client connection whose reads give up after 20 s.
class TClient {
public:
  explicit TClient(int port) : FSocket(testing::Connect(FIo, port)) {}
  void Send(const std::string& bytes) { asio::write(FSocket, asio::buffer(bytes)); }
  // The next reply; status 0 when the connection ended instead.
  testing::THttpReply Read() {
    auto reply = testing::ReadReply(FSocket, FBuffer);
    return reply.Complete ? reply : testing::THttpReply{};
  }
  // True when the server has closed its side (and sent nothing more).
  bool Closed() {
    // Leftover bytes from an earlier read mean the server sent something more, so the answer is
    // false without touching the socket.
    if (FBuffer.size() > 0) return false;
    char byte = 0;
    beast::error_code ec;
    FSocket.read_some(asio::buffer(&byte, 1), ec);
    // A reset counts as closed too: a server that closes while input from the client is still
    // unread may cause one instead of an orderly end. A byte received or a timeout gives false.
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

private:
  // Declared before FSocket, which is built from it and must be destroyed first.
  asio::io_context FIo;
  tcp::socket FSocket;
  // Kept between reads so that bytes of a later reply arriving together with the current one are
  // not lost.
  beast::flat_buffer FBuffer;
};

// The extra text must consist of whole header lines, each ending in CRLF, because the blank line
// that ends the header follows it directly.
std::string Get(const std::string& target, const std::string& extra = {}, const std::string& version = "1.1") {
  return "GET " + target + " HTTP/" + version + "\r\nHost: x\r\n" + extra + "\r\n";
}

class PersistentConnectionTest : public ::testing::Test {
protected:
  // Declared before FListener so that the listener, which is built on this pool, is destroyed
  // first.
  TWebModulePool FPool{[] { return std::make_unique<EchoModule>(); }};
  std::unique_ptr<THttpListener> FListener;
  int FPort = 0;

  // May be called repeatedly in one test: the assignment destroys the earlier listener before the
  // new one is given a port and activated. The settings are passed at construction, so they must
  // be complete by then.
  void Start(TListenerSettings settings) {
    FListener = std::make_unique<THttpListener>(FPool, settings);
    FPort = FreePort();
    FListener->SetDefaultPort(FPort);
    FListener->Activate();
  }
  static TListenerSettings KeepAlive() {
    TListenerSettings settings;
    settings.KeepAlive = true;
    return settings;
  }
};

// HTTP/1.1 connections persist by default, so a reply that keeps one open needs no Connection
// header. HTTP/1.0 closes by default, so there the reply must confirm with keep-alive.
TEST_F(PersistentConnectionTest, ConnectionRules) {
  const struct {
    std::string Name;
    bool KeepAlive;          // the setting
    std::string Request;     // the first request
    bool StaysOpen;          // a second request is answered on the same connection
    std::string Connection;  // the reply's Connection header
  } cases[] = {
      {"off: HTTP/1.1 closes as always", false, Get("/a"), false, "close"},
      {"HTTP/1.1 stays", true, Get("/a"), true, ""},
      {"HTTP/1.1 asking to close", true, Get("/a", "Connection: close\r\n"), false, "close"},
      {"HTTP/1.0 closes", true, Get("/a", "", "1.0"), false, "close"},
      {"HTTP/1.0 asking to stay", true, Get("/a", "Connection: keep-alive\r\n", "1.0"), true, "keep-alive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TListenerSettings settings;
    settings.KeepAlive = c.KeepAlive;
    Start(settings);
    TClient client(FPort);
    client.Send(c.Request);
    const auto first = client.Read();
    EXPECT_EQ(first.Status, 200);
    EXPECT_EQ(first.Body, "GET /a ");
    EXPECT_EQ(std::string(first.Headers[beast::http::field::connection]), c.Connection);
    if (c.StaysOpen) {
      client.Send(Get("/b"));
      // Had the server closed after the first reply, Read would return an empty reply and the body
      // would differ.
      EXPECT_EQ(client.Read().Body, "GET /b ");
    } else {
      EXPECT_TRUE(client.Closed());
    }
  }
}

// How a request's body is framed and whom it names: what is served, and what gets 400 and
// closes the connection, so that no body is ever read as the next request. Every reply,
// refusals included, carries Date.
TEST_F(PersistentConnectionTest, FramingAndHostRules) {
  // The body is one chunk of 5 bytes and the closing chunk of size 0, whatever coding the header
  // lines claim. In the refused rows these bytes follow a header the server rejects, which is
  // where they could be mistaken for a new request.
  const auto post = [](const std::string& lines, const std::string& version = "1.1") {
    return "POST /p HTTP/" + version + "\r\n" + lines + "\r\n5\r\nhello\r\n0\r\n\r\n";
  };
  const std::string badCoding = "Bad request: unsupported Transfer-Encoding";
  const std::string badHost = "Bad request: missing or repeated Host";
  const struct {
    std::string Name;
    std::string Request;
    int Status;
    std::string Body;
  } cases[] = {
      {"chunked", post("Host: x\r\nTransfer-Encoding: chunked\r\n"), 200, "POST /p hello"},
      {"chunked in upper case", post("Host: x\r\nTransfer-Encoding: CHUNKED\r\n"), 200, "POST /p hello"},
      {"a coding that only ends in chunked", post("Host: x\r\nTransfer-Encoding: xchunked\r\n"), 400, badCoding},
      {"chunked, then identity", post("Host: x\r\nTransfer-Encoding: chunked, identity\r\n"), 400, badCoding},
      {"gzip alone", post("Host: x\r\nTransfer-Encoding: gzip\r\n"), 400, badCoding},
      {"gzip, then chunked", post("Host: x\r\nTransfer-Encoding: gzip, chunked\r\n"), 400, badCoding},
      {"identity", post("Host: x\r\nTransfer-Encoding: identity\r\n"), 400, badCoding},
      {"chunked twice on two lines",  // refused by the parser itself
       post("Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400, "Bad request"},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", 400, badHost},
      {"HTTP/1.1 with two Host lines", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400, badHost},
      {"HTTP/1.0 with two Host lines", "GET /a HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", 400, badHost},
      {"HTTP/1.0 without Host", "GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200, "GET /a "},
      {"absolute form", "GET http://x/a?q HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /a "},
      {"absolute form, scheme in upper case", "GET HTTP://x/a HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /a "},
      {"absolute form, https in mixed case", "GET hTTpS://x/a HTTP/1.1\r\nHost: x\r\n\r\n", 200, "GET /a "},
  };
  // One listener serves the whole table, but each row opens its own connection because a refusal
  // ends it.
  Start(KeepAlive());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TClient client(FPort);
    client.Send(c.Request);
    const auto reply = client.Read();
    EXPECT_EQ(reply.Status, c.Status);
    EXPECT_EQ(reply.Body, c.Body);
    const std::string date(reply.Headers[beast::http::field::date]);
    const auto parsed = ParseHttpDate(date);
    ASSERT_TRUE(parsed) << date;
    // Formatting the parsed time must give the same text back, which rejects other date notations
    // that the parser may also accept.
    EXPECT_EQ(FormatHttpDate(*parsed), date);  // IMF-fixdate
    // The hour leaves room for a slow run and still catches a fixed date.
    EXPECT_LT(std::chrono::abs(*parsed - std::chrono::system_clock::now()), std::chrono::hours(1));
    if (c.Status == 200) {
      // Shows that the chunked body was consumed exactly to its end: a leftover byte would stand
      // in front of this request and spoil it.
      client.Send(Get("/next"));
      EXPECT_EQ(client.Read().Body, "GET /next ");
    } else {
      EXPECT_EQ(std::string(reply.Headers[beast::http::field::connection]), "close");
      EXPECT_TRUE(client.Closed());  // and nothing more: the body was not taken for a request
    }
  }
}

TEST_F(PersistentConnectionTest, PipelinedRequestsAreAnsweredInOrder) {
  Start(KeepAlive());
  TClient client(FPort);
  std::string batch;
  // Odd numbers become GET, even ones POST with a body of 4 bytes, so a body read too short or too
  // long would damage the request right behind it.
  for (int i = 0; i < 20; ++i) {
    const std::string target = std::string("/").append(std::to_string(i));
    if (i % 2) {
      batch += Get(target);
    } else {
      batch += "POST ";
      batch += target;
      batch += " HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody";
    }
  }
  // The whole batch goes out before the first reply is read, so the server may find several
  // requests waiting at once.
  client.Send(batch);
  for (int i = 0; i < 20; ++i) {
    const auto reply = client.Read();
    // For i = 3 this gives "GET /3 " and for i = 4 "POST /4 body"; a swapped pair of replies would
    // fail on the number.
    const std::string expected =
        std::string(i % 2 ? "GET /" : "POST /").append(std::to_string(i)).append(i % 2 ? " " : " body");
    EXPECT_EQ(reply.Body, expected);
  }
}

TEST_F(PersistentConnectionTest, TheRequestCapClosesWithTheLastReply) {
  auto settings = KeepAlive();
  settings.MaxRequestsPerConnection = 3;
  Start(settings);
  TClient client(FPort);
  // Four requests meet a cap of 3: the replies to /1 and /2 leave the connection open, the one to
  // /3 announces the close, and /4 gets no reply although it was already sent.
  client.Send(Get("/1") + Get("/2") + Get("/3") + Get("/4"));
  EXPECT_EQ(std::string(client.Read().Headers[beast::http::field::connection]), "");
  EXPECT_EQ(std::string(client.Read().Headers[beast::http::field::connection]), "");
  const auto last = client.Read();
  EXPECT_EQ(last.Body, "GET /3 ");
  EXPECT_EQ(std::string(last.Headers[beast::http::field::connection]), "close");
  EXPECT_TRUE(client.Closed());
}

TEST_F(PersistentConnectionTest, AnIdleConnectionClosesAfterTheIdleTimeout) {
  auto settings = KeepAlive();
  settings.IdleTimeout = 1s;
  Start(settings);
  TClient client(FPort);
  client.Send(Get("/a"));
  EXPECT_EQ(client.Read().Status, 200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(client.Closed());
  // Far above the 1 s timeout to allow for a slow machine, yet below the 20 s after which the
  // client's own read gives up.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The idle time counts from the last reply: requests that each come within it keep the
// connection open for longer than it, however long the connection has been open.
TEST_F(PersistentConnectionTest, EachRequestRestartsTheIdleTimeout) {
  auto settings = KeepAlive();
  settings.IdleTimeout = 2s;
  Start(settings);
  TClient client(FPort);
  bool first = true;
  for (const std::string path : {"/a", "/b", "/c", "/d"}) {
    // The first request goes out at once. The three pauses of 1 s then add up to about 3 s, more
    // than the 2 s timeout, though no single gap reaches it.
    if (!std::exchange(first, false)) std::this_thread::sleep_for(1s);
    client.Send(Get(path));
    EXPECT_EQ(client.Read().Body, "GET " + path + " ") << path;
  }
  // With no further request the timeout runs out after the last reply, so the restarts have not
  // switched it off.
  EXPECT_TRUE(client.Closed());
}

// More idle persistent connections than there are web modules: none holds one.
TEST_F(PersistentConnectionTest, IdleConnectionsHoldNoWebModule) {
  Start(KeepAlive());
  std::vector<std::unique_ptr<TClient>> idle;
  // Eight connections more than the pool's limit. If an open connection kept its module, the pool
  // would run out before the loop ends and a request would not get its 200.
  for (std::size_t i = 0; i < TWebModulePool::kMaxConnections + 8; ++i) {
    idle.push_back(std::make_unique<TClient>(FPort));
    idle.back()->Send(Get("/x"));
    ASSERT_EQ(idle.back()->Read().Status, 200);
  }
  // Checked straight after the last reply without waiting, so it relies on a module being back in
  // the pool by the time the client has its reply.
  EXPECT_EQ(FPool.InUse(), 0u);
  TClient other(FPort);
  other.Send(Get("/other"));
  EXPECT_EQ(other.Read().Status, 200);
  // The waiting connections must still work: each takes a module again just for its next request.
  for (auto& client : idle) {
    client->Send(Get("/again"));
    EXPECT_EQ(client->Read().Body, "GET /again ");
  }
}

// Covers both settings, since the interim reply must not depend on whether the connection persists
// afterwards.
TEST_F(PersistentConnectionTest, ExpectContinue) {
  for (const bool keepAlive : {false, true}) {
    SCOPED_TRACE(keepAlive);
    TListenerSettings settings;
    settings.KeepAlive = keepAlive;
    Start(settings);
    TClient client(FPort);
    // Only the header is sent. A server that waited for the 5 body bytes before answering would
    // leave both sides waiting.
    client.Send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
    const auto interim = client.Read();  // read before the body is sent: no waiting for it
    EXPECT_EQ(interim.Status, 100);
    client.Send("hello");
    EXPECT_EQ(client.Read().Body, "POST /up hello");

    TClient tooBig(FPort);
    // Declares one byte more than the limit and sends no body, so the refusal has to come from
    // Content-Length alone, and 413 takes the place of the interim 100.
    tooBig.Send("POST /up HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: " +
                std::to_string(kBodyLimit + 1) + "\r\n\r\n");
    EXPECT_EQ(tooBig.Read().Status, 413);
  }
}

}  // namespace
}  // namespace corvalis::http
