// The HTTPS side of the listener: certificate loading and its errors, requests over TLS, and
// clients that do not speak TLS, speak it badly or only start handshakes.
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <gtest/gtest.h>

#include "platform/http/HttpListener.h"
#include "platform/http/ReplyStream.h"
#include "platform/http/SelfSignedCertificate.h"
#include "platform/http/TlsContext.h"
#include "support/TempFolder.h"
#include "ClientSocket.h"
#include "FreePort.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

using corvalis::testing::FreePort;
using corvalis::testing::SetReadTimeout;

// Three parts' worth of body, each part a different letter.
std::string LongBody() {
  std::string body;
  for (char letter : {'a', 'b', 'c'}) body.append(kReplyPartSize, letter);
  return body;
}

class EchoModule : public TWebModule {
public:
  EchoModule() {
    FActions = {{"Parts", "/parts", true, true,
                 [](const TWebRequest&, TWebResponse& response) {
                   const std::string body = LongBody();
                   for (std::size_t at = 0; at < body.size(); at += kReplyPartSize) {
                     std::string part = body.substr(at, kReplyPartSize);
                     if (!response.Stream->Send(response, part)) response.Body += part;
                   }
                 }},
                {"Echo", "/*", true, true, [](const TWebRequest& request, TWebResponse& response) {
                   response.Body = request.Method + " " + request.PathInfo + " from " + request.RemoteAddr;
                 }}};
  }
};

struct TCertificate {
  testing::TempFolder Folder;
  std::filesystem::path Cert = Folder.Path() / "cert.pem";
  std::filesystem::path Key = Folder.Path() / "key.pem";
  TCertificate() { WriteSelfSignedCertificate(Cert, Key); }
};

// A TLS client that trusts the test certificate and checks the name "localhost".
class TTlsClient {
public:
  TTlsClient(int port, const std::filesystem::path& trusted, int maxVersion = 0) : FContext(ssl::context::tls_client) {
    FContext.load_verify_file(trusted.string());
    FContext.set_verify_mode(ssl::verify_peer);
    if (maxVersion) {
      SSL_CTX_set_security_level(FContext.native_handle(), 0);
      SSL_CTX_set_min_proto_version(FContext.native_handle(), 0);
      SSL_CTX_set_max_proto_version(FContext.native_handle(), maxVersion);
    }
    FStream.emplace(FIo, FContext);
    SSL_set_tlsext_host_name(FStream->native_handle(), "localhost");
    FStream->set_verify_callback(ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(*FStream).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    SetReadTimeout(beast::get_lowest_layer(*FStream));
  }
  beast::error_code Handshake() {
    beast::error_code ec;
    FStream->handshake(ssl::stream_base::client, ec);
    return ec;
  }
  // Sends a GET and reads its reply; status 0 when that failed.
  beast::http::response<beast::http::string_body> Get(const std::string& target) {
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, target, 11);
    request.set(beast::http::field::host, "localhost");
    beast::error_code ec;
    beast::http::write(*FStream, request, ec);
    beast::http::response<beast::http::string_body> reply;
    if (!ec) beast::http::read(*FStream, FBuffer, reply, ec);
    return ec ? beast::http::response<beast::http::string_body>{} : reply;
  }

private:
  asio::io_context FIo;
  ssl::context FContext;
  std::optional<beast::ssl_stream<tcp::socket>> FStream;
  beast::flat_buffer FBuffer;
};

TEST(TlsContext, LoadingErrorsNameTheFile) {
  TCertificate good;
  TCertificate other;
  const auto garbage = good.Folder.Path() / "garbage.pem";
  std::ofstream(garbage) << "not a PEM file\n";
  const auto missing = good.Folder.Path() / "missing.pem";
  const struct {
    const char* Name;
    std::filesystem::path Cert, Key, Named;
  } cases[] = {
      {"missing certificate", missing, good.Key, missing},
      {"missing key", good.Cert, missing, missing},
      {"certificate not PEM", garbage, good.Key, garbage},
      {"key not PEM", good.Cert, garbage, garbage},
      {"key of another certificate", good.Cert, other.Key, other.Key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      TTlsContext context(c.Cert, c.Key);
      ADD_FAILURE() << "loaded";
    } catch (const ETlsError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind(c.Named.string(), 0), 0u) << message;
      EXPECT_EQ(message.find("PRIVATE KEY"), std::string::npos) << message;
    }
  }
  EXPECT_NO_THROW(TTlsContext(good.Cert, good.Key));
  EXPECT_EQ(std::filesystem::status(good.Key).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

class HttpsListenerTest : public ::testing::Test {
protected:
  TCertificate FCertificate;
  TWebModulePool FPool{[] { return std::make_unique<EchoModule>(); }};
  std::unique_ptr<THttpListener> FListener;
  int FHttpPort = FreePort();
  int FHttpsPort = FreePort();

  void Start(TListenerSettings settings = {}, bool http = true) {
    FListener = std::make_unique<THttpListener>(FPool, settings);
    FListener->SetDefaultPort(FHttpPort);
    FListener->SetHttps(std::make_shared<TTlsContext>(FCertificate.Cert, FCertificate.Key), FHttpsPort);
    FListener->SetHttpEnabled(http);
    FListener->Activate();
  }
  bool HttpAnswers() {
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FHttpPort)), ec);
    return !ec;
  }
  // Sends `bytes` to the HTTPS port; true when the server then closed without a word.
  bool ClosedAfter(const std::string& bytes) {
    asio::io_context io;
    auto socket = testing::Connect(io, FHttpsPort);
    asio::write(socket, asio::buffer(bytes));
    std::string reply;
    beast::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return (ec == asio::error::eof || ec == asio::error::connection_reset) && reply.find("HTTP/") == std::string::npos;
  }
};

TEST_F(HttpsListenerTest, AReplyInPartsAndTheNextRequestOnTheSameConnection) {
  TListenerSettings settings;
  settings.KeepAlive = true;
  Start(settings);
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  const auto parts = client.Get("/parts");
  EXPECT_EQ(parts.result_int(), 200);
  EXPECT_EQ(parts[beast::http::field::transfer_encoding], "chunked");
  EXPECT_TRUE(parts.body() == LongBody());
  EXPECT_EQ(client.Get("/next").body(), "GET /next from 127.0.0.1");
}

TEST_F(HttpsListenerTest, ServesOverTlsBesideHttp) {
  Start();
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  const auto reply = client.Get("/a");
  EXPECT_EQ(reply.result_int(), 200);
  EXPECT_EQ(reply.body(), "GET /a from 127.0.0.1");
  EXPECT_TRUE(HttpAnswers());
  EXPECT_EQ(FListener->BindingCount() % 2, 0u);
}

TEST_F(HttpsListenerTest, KeepAliveCarriesRequestsOverOneHandshake) {
  TListenerSettings settings;
  settings.KeepAlive = true;
  Start(settings);
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  for (const char* target : {"/1", "/2", "/3"})
    EXPECT_EQ(client.Get(target).body(), std::string("GET ") + target + " from 127.0.0.1");
}

TEST_F(HttpsListenerTest, HttpCanBeTurnedOff) {
  Start({}, false);
  EXPECT_FALSE(HttpAnswers());
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  EXPECT_EQ(client.Get("/").result_int(), 200);
}

TEST_F(HttpsListenerTest, OldProtocolsPlainHttpAndGarbageAreClosed) {
  Start();
  TTlsClient old(FHttpsPort, FCertificate.Cert, TLS1_1_VERSION);
  EXPECT_TRUE(old.Handshake());
  EXPECT_TRUE(ClosedAfter("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_TRUE(ClosedAfter(std::string("\x16\x03\x01\x00\x05", 5) + "garbage after a record header"));
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  EXPECT_EQ(client.Get("/after").result_int(), 200);
}

// Many clients start handshakes and abandon them half-way or never finish; meanwhile a real
// client is still served, and afterwards too.
TEST_F(HttpsListenerTest, SurvivesAHandshakeFlood) {
  TListenerSettings settings;
  settings.HeaderTimeout = 2s;
  settings.RequestTimeout = 2s;
  Start(settings);
  std::atomic<bool> done = false;
  std::vector<std::thread> flooders;
  for (int t = 0; t < 4; ++t)
    flooders.emplace_back([&] {
      asio::io_context io;
      ssl::context context(ssl::context::tls_client);
      while (!done) {
        // A ClientHello and nothing after it: the server computes its share and waits.
        beast::ssl_stream<tcp::socket> stream(io, context);
        beast::error_code ec;
        beast::get_lowest_layer(stream).connect(
            tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FHttpsPort)), ec);
        if (ec) continue;
        stream.async_handshake(ssl::stream_base::client, [](beast::error_code) {});
        io.run_for(5ms);
        beast::get_lowest_layer(stream).close(ec);
        io.run();  // the handshake ends now that its socket is closed
        io.restart();
      }
    });
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<tcp::socket>(io));
    silent.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FHttpsPort)));
  }
  for (int i = 0; i < 5; ++i) {
    TTlsClient client(FHttpsPort, FCertificate.Cert);
    ASSERT_FALSE(client.Handshake());
    EXPECT_EQ(client.Get("/during").result_int(), 200);
  }
  done = true;
  for (auto& flooder : flooders) flooder.join();
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  EXPECT_EQ(client.Get("/after").result_int(), 200);
}

}  // namespace
}  // namespace corvalis::http
