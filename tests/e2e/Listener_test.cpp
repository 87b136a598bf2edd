// The listener of the real program: request size limits, clients that stall, and stopping
// with SIGTERM or SIGINT.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ServerTest.h"

namespace corvalis::e2e {
namespace {

using ListenerTest = ServerTest;

TEST_F(ListenerTest, MalformedAndOversizedRequests) {
  std::string manyHeaders;
  for (int i = 0; i < 400; ++i) manyHeaders += "X-Header-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
  const struct {
    std::string Name;
    std::string Bytes;
    int Status;
    std::string Body;  // checked unless empty
  } cases[] = {
      {"one long header", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431,
       "Request header fields too large"},
      {"many headers", "GET / HTTP/1.1\r\nHost: x\r\n" + manyHeaders + "\r\n", 431, "Request header fields too large"},
      {"long target", "GET /" + std::string(20000, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431,
       "Request header fields too large"},
      {"announced body over the limit", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 33554433\r\n\r\n", 413,
       "Request body too large"},
      {"not HTTP", "HELLO THERE\r\n\r\n", 400, ""},
      {"a transfer coding other than chunked",
       "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, identity\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400,
       "Bad request: unsupported Transfer-Encoding"},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400, "Bad request: missing or repeated Host"},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", 200, ""},
      {"header below the limit", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(12000, 'a') + "\r\n\r\n", 200,
       ""},
      {"body of one megabyte",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + std::string(1 << 20, 'b'), 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto reply = SendRaw(Server().Local(), c.Bytes);
    EXPECT_EQ(reply.Status, c.Status);
    if (!c.Body.empty()) {
      EXPECT_EQ(reply.Body, c.Body);
    }
  }
  EXPECT_EQ(Get(Server().Local(), "/").Status, 200);
}

// The listener reads a whole request before it takes a web module, so clients that send
// nothing, half a header or half a body hold a socket each but no module: with more of them
// than the pool has modules, other callers are still served.
TEST_F(ListenerTest, StalledClientsHoldNoWebModule) {
  const std::string partial[] = {
      "",
      "GET / HTTP/1.1\r\nHost: x\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nonly part of it",
  };
  std::vector<std::unique_ptr<TConnection>> stalled;
  for (int i = 0; i < 48; ++i) {
    stalled.push_back(std::make_unique<TConnection>(i % 2 ? Server().Local() : Server().Remote()));
    stalled.back()->Send(partial[i % 3]);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(Get(Server().Local(), "/").Status, 200);
    EXPECT_EQ(Get(Server().Local(), "/ServerFunctionInvoker").Status, 200);
    EXPECT_EQ(Get(Server().Remote(), "/ServerFunctionInvoker").Status, 302);
  }
  // One of them finishes its request late and is answered like anyone else.
  stalled[1]->Send("\r\n");
  EXPECT_EQ(stalled[1]->ReadReply().Status, 200);
  // The rest are still connected when the server is told to stop: it closes them and ends.
  EXPECT_EQ(Server().Stop(), 0) << Server().Stderr();
}

TEST(StopSignalTest, IdleServerEndsWithExitCodeZero) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    ProgramFolder folder;
    ServerProcess server(folder, folder.DemoConfig());
    server.Start();
    EXPECT_EQ(server.Stop(signal), 0) << server.Stderr();
  }
}

}  // namespace
}  // namespace corvalis::e2e
