// Replies sent in parts as they are made: chunked to HTTP/1.1 clients, whole to HTTP/1.0 ones,
// compressed as they go, the same body as the whole reply would carry; a failure after the
// head went out leaves the body unended; from the I/O thread that read the request and from a worker alike.
#include "platform/http/ReplyStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "RequestHold.h"
#include "platform/http/HttpListener.h"
#include "support/Gunzip.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

constexpr int kParts = 3;
constexpr const char* kTail = "]}";

// Each part a different letter, so that a part lost, doubled or out of order shows.
std::string PartText(int index) { return std::string(kReplyPartSize, static_cast<char>('a' + index)); }

std::string WholeBody() {
  std::string body;
  for (int i = 0; i < kParts; ++i) body += PartText(i);
  return body + kTail;
}

// `count` parts through the stream when there is one, else into the body.
void SendParts(TWebResponse& response, int count) {
  response.ContentType = "application/json";
  response.SetHeader("X-Probe", "parts");
  for (int i = 0; i < count; ++i) {
    std::string part = PartText(i);
    if (!response.Stream || !response.Stream->Send(response, part)) {
      response.Body += part;
      continue;
    }
    EXPECT_TRUE(part.empty());
  }
}

// Replies that never end: how many began, the parts they sent, how many the stream refused
// at last.
struct TEndless {
  std::atomic<int> Began{0};
  std::atomic<int> Sent{0};
  std::atomic<int> Aborted{0};
};

class PartsModule : public TWebModule {
public:
  PartsModule(testing::TRequestHold& hold, TEndless& endless) {
    FActions = {{"Parts", "/parts", true, true,
                 [](const TWebRequest&, TWebResponse& response) {
                   SendParts(response, kParts);
                   response.Body += kTail;
                 }},
                {"Fails", "/fails", true, true,
                 [](const TWebRequest&, TWebResponse& response) {
                   SendParts(response, 1);
                   throw std::runtime_error("the database went away");
                 }},
                {"Endless", "/endless", true, true,
                 [&endless](const TWebRequest&, TWebResponse& response) {
                   try {
                     for (bool first = true;; first = false) {
                       std::string part = PartText(0);
                       ASSERT_TRUE(response.Stream->Send(response, part));
                       if (first) ++endless.Began;
                       ++endless.Sent;
                     }
                   } catch (const EReplyAborted&) {
                     ++endless.Aborted;
                     throw;
                   }
                 }},
                {"Hold", "/hold", true, true, [&hold](const TWebRequest&, TWebResponse&) { hold.Wait(); }}};
  }
};

// Sends `request` and reads the reply until the server closes the connection.
testing::THttpReply Exchange(int port, const std::string& request) {
  asio::io_context io;
  auto socket = testing::Connect(io, port);
  asio::write(socket, asio::buffer(request));
  return testing::ParseReply(testing::ReadToEnd(socket));
}

class ReplyPartsTest : public ::testing::TestWithParam<bool> {
protected:
  virtual TListenerSettings Settings() const { return {}; }

  void SetUp() override {
    FPort = testing::FreePort();
    FListener = std::make_unique<THttpListener>(FPool, Settings());
    FListener->SetDefaultPort(FPort);
    FListener->Activate();
    if (GetParam()) HoldEveryPlaceOnTheIoThreads();
  }
  void TearDown() override {
    LetTheHeldGo();
    FListener.reset();
  }

  void LetTheHeldGo() {
    FHold.Release();
    for (auto& thread : FHeld) thread.join();
    FHeld.clear();
  }

  // Requests that keep every place for a dispatch on an I/O thread, so that the next ones are
  // dispatched on workers.
  void HoldEveryPlaceOnTheIoThreads() {
    const int places = static_cast<int>(std::min(std::max(1u, std::thread::hardware_concurrency()), 4u));
    for (int i = 0; i < places; ++i)
      FHeld.emplace_back([this] { Exchange(FPort, "GET /hold HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"); });
    ASSERT_TRUE(FHold.WaitForWaiting(places));
  }

  testing::TRequestHold FHold;
  TEndless FEndless;
  TWebModulePool FPool{[this] { return std::make_unique<PartsModule>(FHold, FEndless); }};
  int FPort = 0;
  std::unique_ptr<THttpListener> FListener;
  std::vector<std::thread> FHeld;
};

TEST_P(ReplyPartsTest, TheBodyGoesOutInPartsFramedForTheClient) {
  struct TCase {
    const char* Version;
    const char* AcceptEncoding;
    bool Chunked;
    bool Gzipped;
  };
  const TCase cases[] = {
      {"1.1", "", true, false},
      {"1.1", "gzip", true, true},
      {"1.0", "", false, false},
      {"1.0", "gzip", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Version) + " " + c.AcceptEncoding);
    std::string request = std::string("GET /parts HTTP/") + c.Version + "\r\nHost: x\r\n";
    if (*c.AcceptEncoding) request += std::string("Accept-Encoding: ") + c.AcceptEncoding + "\r\n";
    const auto read = Exchange(FPort, request + "\r\n");
    ASSERT_TRUE(read.Complete);
    EXPECT_EQ(read.Status, 200);
    const auto& headers = read.Headers;
    EXPECT_EQ(headers[bhttp::field::content_type], "application/json");
    EXPECT_EQ(headers["X-Probe"], "parts");
    EXPECT_EQ(headers.count(bhttp::field::content_length), c.Chunked ? 0u : 1u);  // HTTP/1.0: held whole
    EXPECT_EQ(headers[bhttp::field::transfer_encoding], c.Chunked ? "chunked" : "");
    EXPECT_EQ(headers[bhttp::field::content_encoding], c.Gzipped ? "gzip" : "");
    EXPECT_EQ(headers[bhttp::field::vary], "Accept-Encoding");  // gzipped for a client that asks
    EXPECT_EQ(c.Gzipped ? testing::Gunzip(read.Body) : read.Body, WholeBody());
  }
}

TEST_P(ReplyPartsTest, AHeadRequestGetsTheLengthOfTheWholeBody) {
  asio::io_context io;
  auto socket = testing::Connect(io, FPort);
  asio::write(socket, asio::buffer(std::string("HEAD /parts HTTP/1.1\r\nHost: x\r\n\r\n")));
  const std::string raw = testing::ReadToEnd(socket);
  EXPECT_NE(raw.find("Content-Length: " + std::to_string(WholeBody().size()) + "\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("chunked"), std::string::npos);
  EXPECT_TRUE(raw.ends_with("\r\n\r\n"));
}

TEST_P(ReplyPartsTest, AFailureAfterTheHeadLeavesTheBodyUnended) {
  const auto read = Exchange(FPort, "GET /fails HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(read.Complete);  // no last chunk
  EXPECT_EQ(read.Status, 200);  // the head went out before the failure
  // The listener goes on serving.
  EXPECT_TRUE(Exchange(FPort, "GET /parts HTTP/1.1\r\nHost: x\r\n\r\n").Complete);
}

// An HTTP/1.0 body without a length would end with the connection, failure or not: such a
// reply is held whole, so that the failure is what the client gets.
TEST_P(ReplyPartsTest, AnHttp10ClientGetsTheFailureInsteadOfACutBody) {
  const auto read = Exchange(FPort, "GET /fails HTTP/1.0\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(read.Complete);
  EXPECT_EQ(read.Status, 500);
  EXPECT_NE(read.Body.find("the database went away"), std::string::npos) << read.Body;
}

// The client asks and never reads: the handler's thread waits in a write. Closing the listener
// ends that write and the handler with it (it would otherwise wait for the write timeout).
TEST_P(ReplyPartsTest, ClosingTheListenerCutsAReplyTheClientDoesNotRead) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.open(asio::ip::tcp::v4());
  socket.set_option(asio::socket_base::receive_buffer_size(4096));
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FPort)});
  asio::write(socket, asio::buffer(std::string("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n")));
  // Until the sending stops: the socket's buffers are full.
  int seen = -1;
  for (int i = 0; i < 200 && (FEndless.Sent < 2 || FEndless.Sent != seen); ++i) {
    seen = FEndless.Sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GE(FEndless.Sent, 2);
  LetTheHeldGo();
  FListener.reset();
  EXPECT_EQ(FEndless.Aborted, 1);
}

// Replies in parts hold their modules while the clients read; past the ceiling, replies go
// out whole, so that readers who never read hold some modules, never all.
TEST_P(ReplyPartsTest, PastTheCeilingRepliesGoOutWhole) {
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> readersThatNeverRead;
  for (std::size_t i = 0; i < kMaxRepliesInParts; ++i) {
    auto& socket = readersThatNeverRead.emplace_back(io);
    socket.open(asio::ip::tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FPort)});
    asio::write(socket, asio::buffer(std::string("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n")));
  }
  for (int i = 0; i < 200 && FEndless.Began < static_cast<int>(kMaxRepliesInParts); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(FEndless.Began, static_cast<int>(kMaxRepliesInParts));
  const auto read = Exchange(FPort, "GET /parts HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(read.Complete);
  EXPECT_EQ(read.Headers[bhttp::field::content_length], std::to_string(WholeBody().size()));
  EXPECT_EQ(read.Body, WholeBody());
  LetTheHeldGo();
  FListener.reset();
  EXPECT_EQ(FEndless.Aborted, static_cast<int>(kMaxRepliesInParts));
}

// With persistent connections allowed.
class PersistentReplyPartsTest : public ReplyPartsTest {
protected:
  TListenerSettings Settings() const override {
    TListenerSettings settings;
    settings.KeepAlive = true;
    return settings;
  }
};

TEST_P(PersistentReplyPartsTest, TheConnectionGoesOnAfterAReplyInParts) {
  asio::io_context io;
  auto socket = testing::Connect(io, FPort);
  beast::flat_buffer buffer;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    bhttp::request<bhttp::empty_body> request(bhttp::verb::get, "/parts", 11);
    request.set(bhttp::field::host, "x");
    bhttp::write(socket, request);
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(socket, buffer, parser);
    const auto& reply = parser.get();
    EXPECT_EQ(reply[bhttp::field::transfer_encoding], "chunked");
    EXPECT_TRUE(reply.keep_alive());
    EXPECT_TRUE(reply.body() == WholeBody());
  }
}

std::string DispatchName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "OnAWorker" : "OnTheIoThread";
}
INSTANTIATE_TEST_SUITE_P(Dispatch, ReplyPartsTest, ::testing::Values(false, true), DispatchName);
INSTANTIATE_TEST_SUITE_P(Dispatch, PersistentReplyPartsTest, ::testing::Values(false, true), DispatchName);

}  // namespace
}  // namespace corvalis::http
