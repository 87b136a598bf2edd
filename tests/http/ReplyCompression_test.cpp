// Which replies go out gzipped, and that what goes out unpacks to the original.
#include "platform/http/ReplyCompression.h"

#include <gtest/gtest.h>

#include "platform/http/HttpListener.h"
#include "support/Gunzip.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

using testing::Gunzip;

// An entry that names gzip outweighs *, in whichever order they stand. A weight of 0 means
// refusal, and a weight that is unreadable or above 1 is treated as refusal too. Names are
// compared whole, so gzipper does not count.
TEST(ReplyCompression, AcceptEncoding) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"gzip", true},
      {"GZIP", true},
      {"x-gzip", true},
      {"deflate, gzip;q=1.0, *;q=0.5", true},
      {"br, gzip ; q=0.2", true},
      {"gzip;q=0", false},
      {"gzip;q=0.000", false},
      {"*", true},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=bogus", false},
      {"gzip;q=2", false},
      {"gzipper", false},
  };
  for (const auto& [value, accepted] : cases) EXPECT_EQ(AcceptsGzip(value), accepted) << value;
}

TEST(ReplyCompression, WhatQualifies) {
  // A run of equal letters packs very well, so the size comparison below cannot fail for lack of
  // savings.
  const std::string big(4000, 'a');
  const struct {
    const char* Name;
    int Status;
    std::string ContentType;
    std::string Body;
    // Content that already carries an encoding must not be packed a second time over it.
    const char* Encoding;  // a Content-Encoding header of the reply's own, or nullptr
    bool Compressed;
  } cases[] = {
      {"JSON", 200, "application/json", big, nullptr, true},
      {"default type (HTML)", 200, "", big, nullptr, true},
      {"JavaScript with charset", 200, "application/javascript; charset=UTF-8", big, nullptr, true},
      {"plain text error", 500, "text/plain", big, nullptr, true},
      {"exactly 1 KiB", 200, "application/json", std::string(1024, 'a'), nullptr, false},
      {"just above 1 KiB", 200, "application/json", std::string(1025, 'a'), nullptr, true},
      {"image", 200, "image/png", big, nullptr, false},
      {"binary", 200, "application/octet-stream", big, nullptr, false},
      {"already encoded", 200, "text/plain", big, "br", false},
      {"not modified", 304, "text/html", big, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWebResponse response;
    response.StatusCode = c.Status;
    response.ContentType = c.ContentType;
    response.Body = c.Body;
    if (c.Encoding) response.SetHeader("Content-Encoding", c.Encoding);
    // A client that does not ask gets the body as it is, told that another may get it gzipped.
    TWebResponse identity = response;
    // False means the body was left alone, not that the reply is unchanged: Vary may have been
    // added. The call works on a copy because it modifies its argument.
    EXPECT_FALSE(CompressReply(identity, "identity"));
    EXPECT_EQ(identity.Body, c.Body);
    // Vary belongs just on replies whose form depends on Accept-Encoding. An image goes out the
    // same to everyone and gets no extra header, while the JSON row gets one.
    EXPECT_EQ(identity.Headers.size(), response.Headers.size() + (c.Compressed ? 1 : 0));
    if (c.Compressed) {
      EXPECT_EQ(identity.Headers.back(), (std::pair<std::string, std::string>{"Vary", "Accept-Encoding"}));
    }
    EXPECT_EQ(CompressReply(response, "gzip"), c.Compressed);
    if (c.Compressed) {
      EXPECT_LT(response.Body.size(), c.Body.size());
      EXPECT_EQ(Gunzip(response.Body), c.Body);
      // Compares the full list in order, so a duplicate or stray header fails as well. The
      // compressed rows start with no headers of their own.
      EXPECT_EQ(response.Headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Encoding", "gzip"},
                                                                                    {"Vary", "Accept-Encoding"}}));
    } else {
      EXPECT_EQ(response.Body, c.Body);
    }
  }
}

// Gives the same body for each request, which lets whole replies be compared byte by byte. The 500
// rows make 10*10 + 90*11 + 400*12 = 5890 bytes, well above the 1 KiB threshold.
class JsonModule : public TWebModule {
public:
  JsonModule() {
    FActions = {{"Json", "/*", true, true, [](const TWebRequest&, TWebResponse& response) {
                   response.ContentType = "application/json";
                   for (int i = 0; i < 500; ++i)
                     response.Body.append("{\"row\":").append(std::to_string(i)).append("},");
                 }}};
  }
};

// The whole reply as bytes, for a request with the given extra header lines, less its Date
// (which may change from one reply to the next).
std::string Fetch(int port, const std::string& headers) {
  asio::io_context io;
  auto socket = testing::Connect(io, port);
  asio::write(socket, asio::buffer("GET /t HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n"));
  // Reads until the server closes the connection, so it needs a listener that does not keep
  // connections open.
  std::string raw = testing::ReadToEnd(socket);
  const auto date = raw.find("\r\nDate: ");
  EXPECT_NE(date, std::string::npos) << raw;
  // The position found is the CRLF before the Date line. Searching from 2 characters further on
  // finds the CRLF that ends the line, so one line goes and one line break stays.
  if (date != std::string::npos) raw.erase(date, raw.find("\r\n", date + 2) - date);
  return raw;
}

TEST(ReplyCompression, OnTheWire) {
  TWebModulePool pool([] { return std::make_unique<JsonModule>(); });
  const int port = testing::FreePort();
  for (const bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    TListenerSettings settings;
    settings.Compression = enabled;
    // Lives for one pass of the loop, so it is gone before the next pass uses the same port and
    // pool.
    THttpListener listener(pool, settings);
    listener.SetDefaultPort(port);
    listener.Activate();
    const std::string plain = Fetch(port, "");
    EXPECT_EQ(plain.find("Content-Encoding"), std::string::npos);
    // With compression on, even a client that did not ask is sent Vary, so that a cache does not
    // hand this form to clients that differ. With it off, the header would be pointless.
    EXPECT_EQ(plain.find("\r\nVary: Accept-Encoding\r\n") != std::string::npos, enabled);
    // Refusing gzip with a weight of 0 must give the same bytes as not mentioning it, headers
    // included.
    EXPECT_EQ(Fetch(port, "Accept-Encoding: gzip;q=0\r\n"), plain);
    const std::string zipped = Fetch(port, "Accept-Encoding: br, gzip\r\n");
    if (!enabled) {
      EXPECT_EQ(zipped, plain);
      continue;
    }
    const auto reply = testing::ParseReply(zipped);
    ASSERT_TRUE(reply.Complete) << zipped;
    EXPECT_EQ(reply.Headers[beast::http::field::content_encoding], "gzip");
    EXPECT_EQ(reply.Headers[beast::http::field::vary], "Accept-Encoding");
    // The length must count the packed bytes that are sent; the original length would make the
    // client wait for bytes that never come.
    EXPECT_EQ(reply.Headers[beast::http::field::content_length], std::to_string(reply.Body.size()));
    // The 4 skips the CRLF CRLF that ends the header, leaving the plain body to compare with.
    EXPECT_EQ(Gunzip(reply.Body), plain.substr(plain.find("\r\n\r\n") + 4));
  }
}

}  // namespace
}  // namespace corvalis::http
