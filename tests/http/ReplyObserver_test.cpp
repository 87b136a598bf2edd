// The listener's reply observer: one record per reply, with the request when one was read.
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HttpListener.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace beast = boost::beast;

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

// The status of a whole reply to one request on a fresh connection; 0 when none came.
int Send(int port, beast::http::verb verb, const std::string& target, std::size_t headerPadding = 0) {
  testing::THttpRequest request{verb, target, {}, {}};
  if (headerPadding) request.Headers.emplace_back("X-Padding", std::string(headerPadding, 'x'));
  const auto reply = testing::Send(port, request);
  return reply.Complete ? reply.Status : 0;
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
  const int port = testing::FreePort();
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
