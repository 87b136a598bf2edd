// The listener's reply observer: one record per reply, with the request when one was read.
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/HttpListener.h"
#include "support/HttpTestClient.h"

namespace corvalis::http {
namespace {

namespace beast = boost::beast;

// Holds copies of the values from a record, so the checks after the listener has stopped do not
// depend on the request still existing.
struct TSeen {
  std::string Target;  // empty: no request
  std::string RemoteAddr;
  int Status = 0;
  std::uint64_t BodyBytes = 0;
  TRefusal Refusal = TRefusal::None;
};

class TBodyModule : public TWebModule {
public:
  TBodyModule() {
    FActions = {
        {"Body", "/*", true, true, [](const TWebRequest&, TWebResponse& response) { response.Body = "12345"; }}};
  }
};

// The status of a whole reply to one request on a fresh connection; 0 when none came.
int Send(int port, beast::http::verb verb, const std::string& target, std::size_t headerPadding = 0,
         std::string body = {}) {
  testing::THttpRequest request{verb, target, std::move(body), {}};
  // Padding the header is how a caller pushes a request over the header limit.
  if (headerPadding) request.Headers.emplace_back("X-Padding", std::string(headerPadding, 'x'));
  const auto reply = testing::Send(port, request);
  return reply.Complete ? reply.Status : 0;
}

TEST(ReplyObserver, TellsEveryReplyWithItsRequestStatusBodySizeAndRefusal) {
  // Replies may be reported from the listener's own threads, so seen is changed and read under
  // this lock. Both are declared before the listener because its observer refers to them.
  std::mutex lock;
  std::vector<TSeen> seen;
  TListenerSettings settings;
  // Smaller than the 100-byte body posted below, which therefore gets 503; the requests without a
  // body are not affected.
  settings.BodyMemoryBudget = 64;
  settings.OnReply = [&](const TRequestRecord& record) {
    std::lock_guard guard(lock);
    // Request is null when the reply went out before a request was fully read, and an empty target
    // records that.
    seen.push_back({record.Request ? record.Request->Target : std::string(), record.RemoteAddr, record.Status,
                    record.BodyBytes, record.Refusal});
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
  EXPECT_EQ(Send(port, beast::http::verb::post, "/d", 0, std::string(100, 'x')), 503);
  // The count below relies on the records having been delivered by the time this returns.
  listener.Deactivate();
  std::lock_guard guard(lock);
  // Must stop the test on a mismatch, because the table below reads seen[2] and seen[3].
  ASSERT_EQ(seen.size(), 4u);
  // The HEAD row expects 0 bytes although the action sets a body of 5, since a reply to HEAD
  // carries none. For the two refusals the size is copied from the record, so the length of their
  // text is left open.
  const struct {
    const char* Target;
    int Status;
    std::uint64_t Bytes;
    TRefusal Refusal;
  } expected[] = {{"/a?x=1", 200, 5, TRefusal::None},
                  {"/b", 200, 0, TRefusal::None},
                  {"", 431, seen[2].BodyBytes, TRefusal::HeaderSize},
                  {"", 503, seen[3].BodyBytes, TRefusal::BodyMemory}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].Target, expected[i].Target) << i;
    EXPECT_EQ(seen[i].Status, expected[i].Status) << i;
    EXPECT_EQ(seen[i].BodyBytes, expected[i].Bytes) << i;
    EXPECT_EQ(seen[i].Refusal, expected[i].Refusal) << i;
    EXPECT_EQ(seen[i].RemoteAddr, "127.0.0.1") << i;
  }
}

}  // namespace
}  // namespace corvalis::http
