// The HTTPS side of the listener: certificate loading and its errors, requests over TLS, and
// clients that do not speak TLS, speak it badly or only start handshakes.
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <openssl/err.h>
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
#include "support/HttpTestClient.h"
#include "support/TempFolder.h"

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
  // append(count, char) adds kReplyPartSize copies of one letter, so a part that is lost, repeated
  // or out of order changes the text the test compares.
  for (char letter : {'a', 'b', 'c'}) body.append(kReplyPartSize, letter);
  return body;
}

// Answers the HTTPS requests in this file. "/parts" pushes LongBody through the response's stream
// piece by piece; the wildcard echoes method, path and caller address, so a test can tell from a
// body which request it belongs to.
class EchoModule : public TWebModule {
public:
  EchoModule() {
    FActions = {{"Parts", "/parts", true, true,
                 [](const TWebRequest&, TWebResponse& response) {
                   const std::string body = LongBody();
                   // LongBody is exactly three times kReplyPartSize long, so this runs three times
                   // and substr never returns a short piece.
                   for (std::size_t at = 0; at < body.size(); at += kReplyPartSize) {
                     std::string part = body.substr(at, kReplyPartSize);
                     // When Send returns false the part goes into Body instead, so the handler
                     // itself drops nothing.
                     if (!response.Stream->Send(response, part)) response.Body += part;
                   }
                 }},
                {"Echo", "/*", true, true, [](const TWebRequest& request, TWebResponse& response) {
                   response.Body = request.Method + " " + request.PathInfo + " from " + request.RemoteAddr;
                 }}};
  }
};

// Folder must stay declared first: members are initialised in declaration order and both paths are
// built from it. The constructor body writes the files once the paths exist.
struct TCertificate {
  testing::TempFolder Folder;
  std::filesystem::path Cert = Folder.Path() / "cert.pem";
  std::filesystem::path Key = Folder.Path() / "key.pem";
  TCertificate() { WriteSelfSignedCertificate(Cert, Key); }
};

// A TLS client that trusts the test certificate and checks the name "localhost".
class TTlsClient {
public:
  // Connects TCP but leaves the TLS handshake to Handshake(), so a test can look at its error. A
  // failed connect throws. A maxVersion of 0 keeps the library's default protocol range.
  TTlsClient(int port, const std::filesystem::path& trusted, int maxVersion = 0) : FContext(ssl::context::tls_client) {
    // The certificate is self-signed, so it serves as its own trust root.
    FContext.load_verify_file(trusted.string());
    FContext.set_verify_mode(ssl::verify_peer);
    // An old protocol has to be unlocked on the client first. Security level 0 and a minimum of 0,
    // the lowest version the library supports, let it offer TLS 1.1, so that a failed handshake is
    // not just the client refusing its own settings.
    if (maxVersion) {
      SSL_CTX_set_security_level(FContext.native_handle(), 0);
      SSL_CTX_set_min_proto_version(FContext.native_handle(), 0);
      SSL_CTX_set_max_proto_version(FContext.native_handle(), maxVersion);
    }
    // OpenSSL copies the context's settings into a connection when it is created, so the stream
    // may be built only after the context is configured. That is why FStream is an optional.
    FStream.emplace(FIo, FContext);
    // The server name travels in the ClientHello, so it has to be set before the handshake.
    SSL_set_tlsext_host_name(FStream->native_handle(), "localhost");
    // The name is checked against the certificate although the socket connects to a bare IP
    // address.
    FStream->set_verify_callback(ssl::host_name_verification("localhost"));
    beast::get_lowest_layer(*FStream).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    SetReadTimeout(beast::get_lowest_layer(*FStream));
  }
  // Returns the error instead of throwing. An error code converts to true on failure, so tests
  // write ASSERT_FALSE for a handshake that must succeed and EXPECT_TRUE for one that must be
  // refused.
  beast::error_code Handshake() {
    beast::error_code ec;
    FStream->handshake(ssl::stream_base::client, ec);
    return ec;
  }
  // Sends a GET and reads its reply; status 0 when that failed.
  beast::http::response<beast::http::string_body> Get(const std::string& target) {
    // 11 means HTTP/1.1, where a connection persists unless one side says otherwise, so several
    // calls can share one handshake.
    beast::http::request<beast::http::empty_body> request(beast::http::verb::get, target, 11);
    request.set(beast::http::field::host, "localhost");
    beast::error_code ec;
    beast::http::write(*FStream, request, ec);
    beast::http::response<beast::http::string_body> reply;
    // A read may take in more bytes than the reply needs. FBuffer is a member so that such bytes
    // are still there for the next call.
    if (!ec) beast::http::read(*FStream, FBuffer, reply, ec);
    return ec ? beast::http::response<beast::http::string_body>{} : reply;
  }

private:
  // FIo and FContext come before FStream because members are destroyed in reverse order, and the
  // stream must go before what it was built on.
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
  // Each row spoils one input. Named is the file the message has to start with; in the last row
  // both files are well formed and the key is the one to be named.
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
      // Reached only when the constructor did not throw. An exception of another type is not
      // caught here and fails the test as well.
      ADD_FAILURE() << "loaded";
    } catch (const ETlsError& e) {
      const std::string message = e.what();
      // rfind with position 0 can match only at the very start, so this is a "starts with" check.
      EXPECT_EQ(message.rfind(c.Named.string(), 0), 0u) << message;
      // The first line of a PEM key contains these words, so finding them would mean that key text
      // had reached the message.
      EXPECT_EQ(message.find("PRIVATE KEY"), std::string::npos) << message;
    }
  }
  EXPECT_NO_THROW(TTlsContext(good.Cert, good.Key));
  // Masks the mode down to the group bits: a key file written as 0640 would leave group_read set
  // and fail.
  EXPECT_EQ(std::filesystem::status(good.Key).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

// FPool is declared before FListener, so the listener that uses it is destroyed first. The ports
// are picked once per test, so a test that calls Start in a loop gets the same two ports again and
// resets FListener at the end of each round.
class HttpsListenerTest : public ::testing::Test {
protected:
  TCertificate FCertificate;
  TWebModulePool FPool{[] { return std::make_unique<EchoModule>(); }};
  std::unique_ptr<THttpListener> FListener;
  int FHttpPort = FreePort();
  int FHttpsPort = FreePort();

  // Ports, certificate and the HTTP switch are all set before Activate. Without a context of the
  // caller's own, the fixture's certificate is loaded.
  void Start(TListenerSettings settings = {}, bool http = true, std::shared_ptr<TTlsContext> tls = nullptr) {
    FListener = std::make_unique<THttpListener>(FPool, settings);
    FListener->SetDefaultPort(FHttpPort);
    if (!tls) tls = std::make_shared<TTlsContext>(FCertificate.Cert, FCertificate.Key);
    FListener->SetHttps(std::move(tls), FHttpsPort);
    FListener->SetHttpEnabled(http);
    FListener->Activate();
  }
  // Tries a TCP connect and sends nothing: true means that something accepts connections on the
  // HTTP port, not that a request was served.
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
    // Without a completion condition this reads until an error ends it, so ec is set afterwards
    // even when the server closes in the normal way.
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    // A reset counts as closing too, since a socket closed with unread input may send one instead
    // of an orderly end. Bytes such as a TLS alert are accepted; only HTTP text is not.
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
  // Compared inside EXPECT_TRUE, so a mismatch does not print both long bodies.
  EXPECT_TRUE(parts.body() == LongBody());
  // This works only if the chunked reply was ended properly, because both replies are read from
  // the same stream.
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
  // An even count fits one HTTP and one HTTPS binding per address, and leaves open how many
  // addresses there are.
  EXPECT_EQ(FListener->BindingCount() % 2, 0u);
}

TEST_F(HttpsListenerTest, KeepAliveCarriesRequestsOverOneHandshake) {
  TListenerSettings settings;
  settings.KeepAlive = true;
  Start(settings);
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  // The client makes no second handshake. Had the server closed after a reply, the next Get would
  // return an empty body and the comparison would fail.
  for (const char* target : {"/1", "/2", "/3"})
    EXPECT_EQ(client.Get(target).body(), std::string("GET ") + target + " from 127.0.0.1");
}

TEST_F(HttpsListenerTest, HttpCanBeTurnedOff) {
  Start({}, false);
  // Start still sets the HTTP port, so a refused connect comes from the switch and not from a port
  // that was never given.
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
  // The explicit length 5 keeps the zero byte. Built from the pointer alone, the string would stop
  // after three bytes.
  EXPECT_TRUE(ClosedAfter(std::string("\x16\x03\x01\x00\x05", 5) + "garbage after a record header"));
  // A fresh client shows that the refused connections did not stop the listener.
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
  // Every client here is 127.0.0.1: the flood is the handshakes, not one address's share.
  settings.MaxConnectionsPerAddress = settings.MaxConnections;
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
        // A connect that fails is simply tried again with a new stream until done is set.
        if (ec) continue;
        stream.async_handshake(ssl::stream_base::client, [](beast::error_code) {});
        // Runs the handshake for at most 5 ms and leaves it wherever it has got to.
        io.run_for(5ms);
        // Closing the socket makes the pending handshake operation fail. Its handler must have run
        // before the stream is destroyed at the end of the round, which the run() below waits for.
        beast::get_lowest_layer(stream).close(ec);
        io.run();  // the handshake ends now that its socket is closed
        // run() leaves the context stopped once it is out of work; without restart the next
        // run_for would return at once and send nothing.
        io.restart();
      }
    });
  asio::io_context io;
  // These 200 sockets connect and send no byte at all, a second kind of unfinished handshake. They
  // stay open on this side until the test ends.
  std::vector<std::unique_ptr<tcp::socket>> silent;
  for (int i = 0; i < 200; ++i) {
    silent.push_back(std::make_unique<tcp::socket>(io));
    silent.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(FHttpsPort)));
  }
  // Every round is a new connection with a full handshake of its own, made while the four threads
  // keep going.
  for (int i = 0; i < 5; ++i) {
    TTlsClient client(FHttpsPort, FCertificate.Cert);
    ASSERT_FALSE(client.Handshake());
    EXPECT_EQ(client.Get("/during").result_int(), 200);
  }
  done = true;
  // The threads use done by reference, so they are joined before it goes out of scope.
  for (auto& flooder : flooders) flooder.join();
  TTlsClient client(FHttpsPort, FCertificate.Cert);
  ASSERT_FALSE(client.Handshake());
  EXPECT_EQ(client.Get("/after").result_int(), 200);
}

// A self-signed RSA certificate for localhost, made by the openssl tool.
struct TRsaCertificate {
  // As in TCertificate, Folder comes first because the two paths are built from it.
  testing::TempFolder Folder;
  std::filesystem::path Cert = Folder.Path() / "rsa-cert.pem";
  std::filesystem::path Key = Folder.Path() / "rsa-key.pem";
  TRsaCertificate() {
    // -nodes leaves the key unencrypted, so the tool asks for no passphrase. The quotes keep a
    // path with spaces in one piece in the shell.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 2 -keyout '" +
                                Key.string() + "' -out '" + Cert.string() + "' >/dev/null 2>&1";
    // Needs the openssl tool on the PATH. EXPECT records a failure but lets the constructor go on;
    // gtest's ASSERT macros cannot be used in a constructor.
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
};

// The suite a client that offers only `suite` (a TLS 1.2 cipher, or a TLS 1.3 suite when
// `version` is TLS 1.3) agrees on with the server at `port`; empty when the handshake fails.
std::string Negotiate(int port, int version, const std::string& suite) {
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  SSL_CTX_set_security_level(context.get(), 0);  // offer even what today's client refuses
  // Equal minimum and maximum pin the version, so a handshake cannot succeed with a neighbouring
  // one.
  SSL_CTX_set_min_proto_version(context.get(), version);
  SSL_CTX_set_max_proto_version(context.get(), version);
  // OpenSSL keeps TLS 1.3 suites apart from the older cipher list, with a setter for each; both
  // return 1 on success.
  const bool set = version == TLS1_3_VERSION ? SSL_CTX_set_ciphersuites(context.get(), suite.c_str()) == 1
                                             : SSL_CTX_set_cipher_list(context.get(), suite.c_str()) == 1;
  // A suite this OpenSSL will not set gives the same result as a refused handshake.
  if (!set) return {};
  asio::io_context io;
  auto socket = testing::Connect(io, port);
  // The certificate is not verified here, the default for a client context, so the outcome does
  // not depend on trust. The connection is declared after the context and the socket and is
  // therefore freed before them.
  const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), &SSL_free);
  // SSL_set_fd does not take ownership of the descriptor; the asio socket still closes it.
  SSL_set_fd(tls.get(), socket.native_handle());
  SSL_set_tlsext_host_name(tls.get(), "localhost");
  std::string agreed;
  if (SSL_connect(tls.get()) == 1) {
    agreed = SSL_get_cipher_name(tls.get());
    SSL_shutdown(tls.get());
  }
  // OpenSSL's error queue belongs to the thread. Entries left by a refused handshake could be
  // mistaken for errors of the next TLS call made here.
  ERR_clear_error();
  return agreed;
}

// Every suite this OpenSSL knows, offered one at a time, for each kind of certificate: TLS 1.2
// agrees only on ECDHE with AES-GCM or ChaCha20-Poly1305, TLS 1.3 on OpenSSL's own three.
TEST_F(HttpsListenerTest, WhatAClientCanNegotiateForEachKindOfCertificate) {
  std::vector<std::string> tls12;
  {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> all(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    SSL_CTX_set_security_level(all.get(), 0);
    // ALL leaves out the suites without encryption and COMPLEMENTOFALL adds them back.
    ASSERT_EQ(SSL_CTX_set_cipher_list(all.get(), "ALL:COMPLEMENTOFALL:@SECLEVEL=0"), 1);
    const auto* ciphers = SSL_CTX_get_ciphers(all.get());
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
      const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
      // TLS 1.3 suites can show up in this list too, but they are set another way and are offered
      // from tls13 below.
      if (std::string_view(SSL_CIPHER_get_version(cipher)) != "TLSv1.3")
        tls12.emplace_back(SSL_CIPHER_get_name(cipher));
    }
  }
  ASSERT_GT(tls12.size(), 30u);  // CBC, static RSA, DHE, PSK, NULL... all offered
  // The two CCM suites are offered but missing from expected13, so the server has to turn them
  // down.
  const std::vector<std::string> tls13 = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                          "TLS_CHACHA20_POLY1305_SHA256", "TLS_AES_128_CCM_SHA256",
                                          "TLS_AES_128_CCM_8_SHA256"};
  const std::set<std::string> expected13 = {"TLS_AES_128_GCM_SHA256", "TLS_AES_256_GCM_SHA384",
                                            "TLS_CHACHA20_POLY1305_SHA256"};
  TRsaCertificate rsa;
  // The expected sets differ only in the ECDSA or RSA part of the names, because a TLS 1.2 suite
  // of this family fixes the kind of key that signs.
  const struct {
    const char* Kind;
    std::filesystem::path Cert, Key;
    std::set<std::string> Expected12;
  } kinds[] = {
      {"ECDSA",
       FCertificate.Cert,
       FCertificate.Key,
       {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305"}},
      {"RSA",
       rsa.Cert,
       rsa.Key,
       {"ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES256-GCM-SHA384", "ECDHE-RSA-CHACHA20-POLY1305"}},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.Kind);
    Start({}, true, std::make_shared<TTlsContext>(kind.Cert, kind.Key));
    std::set<std::string> agreed12;
    for (const auto& cipher : tls12)
      if (const auto agreed = Negotiate(FHttpsPort, TLS1_2_VERSION, cipher); !agreed.empty()) agreed12.insert(agreed);
    // Comparing whole sets catches both an extra suite and a missing one.
    EXPECT_EQ(agreed12, kind.Expected12);
    std::set<std::string> agreed13;
    for (const auto& suite : tls13)
      if (const auto agreed = Negotiate(FHttpsPort, TLS1_3_VERSION, suite); !agreed.empty()) agreed13.insert(agreed);
    EXPECT_EQ(agreed13, expected13);
    // Here the client offers its whole list at security level 0, so the protocol version is what
    // has to make this fail.
    EXPECT_EQ(Negotiate(FHttpsPort, TLS1_1_VERSION, "ALL:@SECLEVEL=0"), "");
    // Frees both ports, which the next round binds again.
    FListener.reset();
  }
}

TEST_F(HttpsListenerTest, StrictTransportSecurityOnlyWhenSetAndOnlyOverHttps) {
  for (const std::string value : {"", "max-age=31536000; includeSubDomains"}) {
    auto tls = std::make_shared<TTlsContext>(FCertificate.Cert, FCertificate.Key);
    // Set before Start hands the context to the listener.
    tls->StrictTransportSecurity = value;
    Start({}, true, tls);
    TTlsClient client(FHttpsPort, FCertificate.Cert);
    ASSERT_FALSE(client.Handshake());
    const auto reply = client.Get("/a");
    EXPECT_EQ(reply.result_int(), 200);
    EXPECT_EQ(reply[beast::http::field::strict_transport_security], value);
    asio::io_context io;
    auto socket = testing::Connect(io, FHttpPort);
    // "Connection: close" makes the server end the connection, which is what lets the read below
    // finish.
    asio::write(socket, asio::buffer(std::string("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
    std::string plain;
    beast::error_code ec;
    asio::read(socket, asio::dynamic_buffer(plain), ec);
    EXPECT_NE(plain.find("200"), std::string::npos);
    EXPECT_EQ(plain.find("Strict-Transport-Security"), std::string::npos);
    FListener.reset();
  }
}

}  // namespace
}  // namespace corvalis::http
