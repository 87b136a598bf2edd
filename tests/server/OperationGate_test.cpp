#include "server/OperationGate.h"

#include <gtest/gtest.h>

#include "Accounts.h"
#include "platform/text/Base64.h"

namespace corvalis::server {
namespace {

std::string Basic(const std::string& user, const std::string& password) {
  const std::string text = user + ":" + password;
  return "Basic " + text::EncodeBase64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

http::TWebRequest Request(const std::string& method, const std::string& path, const std::string& from,
                          const std::string& authorization = {}) {
  http::TWebRequest request;
  request.Method = method;
  request.Target = path;
  request.PathInfo = path;
  request.RemoteAddr = from;
  if (!authorization.empty()) request.Headers.emplace_back("Authorization", authorization);
  return request;
}

class OperationGateTest : public ::testing::Test {
protected:
  TRemoteAccounts FAccounts = testing::DefaultAccounts();
  TAccountVerifier FVerifier{FAccounts};
  bool FReady = true;
  std::shared_ptr<TOperationGate> FGate = std::make_shared<TOperationGate>(
      std::make_shared<TCredentialGate>(FVerifier, TCredentialGateSettings{3, 3, std::chrono::hours(1), 100, 100}),
      TOperationPaths{.Metrics = [] { return std::string("m 1\n"); },
                      .Ready = [this] { return FReady; },
                      .OpenApi = "{\"openapi\":\"3.1.0\"}"});

  // The status the gate answers (running a check as the listener does); 0: on to dispatch.
  int Status(const http::TWebRequest& request, std::string* body = nullptr) {
    auto admission = FGate->Admit(request);
    std::optional<http::TWebResponse> reply = std::move(admission.Reply);
    if (!reply && admission.Check) reply = admission.Check();
    if (!reply) return 0;
    if (body) *body = reply->Body;
    return reply->StatusCode;
  }
};

TEST_F(OperationGateTest, AnswersItsPathsAndPassesEverythingElseOn) {
  const std::string remote = "10.0.0.1";
  const struct {
    const char* Name;
    http::TWebRequest Request;
    int Status;
    const char* Body;
  } cases[] = {
      {"health", Request("GET", "/healthz", remote), 200, "OK\n"},
      {"health by HEAD", Request("HEAD", "/healthz", remote), 200, nullptr},
      {"ready", Request("GET", "/readyz", remote), 200, nullptr},
      {"description", Request("GET", "/openapi.json", remote), 200, "{\"openapi\":\"3.1.0\"}"},
      {"metrics from loopback", Request("GET", "/metrics", "127.0.0.1"), 200, "m 1\n"},
      {"metrics from IPv6 loopback", Request("GET", "/metrics", "::1"), 200, "m 1\n"},
      {"metrics from afar, no credentials", Request("GET", "/metrics", remote), 401, nullptr},
      {"metrics from afar, admin", Request("GET", "/metrics", remote, Basic("admin", "admin-pw")), 200, "m 1\n"},
      {"metrics from afar, not admin", Request("GET", "/metrics", remote, Basic("desenv", "desenv:pw")), 403, nullptr},
      {"metrics from afar, wrong password", Request("GET", "/metrics", remote, Basic("admin", "x")), 403, nullptr},
      {"another method on a new path", Request("POST", "/healthz", remote), 0, nullptr},
      {"a path below a new one", Request("GET", "/healthz/x", remote), 0, nullptr},
      {"the start page", Request("GET", "/", remote), 0, nullptr},
      {"a REST call with a session", Request("GET", "/datasnap/rest/TCorvalisWS/ReverseString/a", remote), 0, nullptr},
  };
  for (const auto& c : cases) {
    std::string body;
    EXPECT_EQ(Status(c.Request, &body), c.Status) << c.Name;
    if (c.Body) {
      EXPECT_EQ(body, c.Body) << c.Name;
    }
  }
}

TEST_F(OperationGateTest, NotReadyIs503) {
  FReady = false;
  EXPECT_EQ(Status(Request("GET", "/readyz", "10.0.0.1")), 503);
  EXPECT_EQ(Status(Request("GET", "/healthz", "10.0.0.1")), 200);
}

TEST_F(OperationGateTest, MetricsGuessesSpendTheFailureBudget) {
  const auto guess = Request("GET", "/metrics", "10.0.0.9", Basic("admin", "guess"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(guess), 403);
  // The budget is spent: even the right password is refused without a check.
  const auto right = Request("GET", "/metrics", "10.0.0.9", Basic("admin", "admin-pw"));
  auto admission = FGate->Admit(right);
  ASSERT_TRUE(admission.Reply);
  EXPECT_FALSE(admission.Check);
  EXPECT_EQ(admission.Reply->StatusCode, 403);
}

TEST_F(OperationGateTest, LoopbackIsTheLoopbackRangeOnly) {
  for (const char* address : {"127.0.0.1", "127.0.0.2", "::1"}) EXPECT_TRUE(TOperationGate::IsLoopback(address));
  for (const char* address : {"10.0.0.1", "::ffff:10.0.0.1", "", "localhost", "0:0:0:0:0:0:0:2"})
    EXPECT_FALSE(TOperationGate::IsLoopback(address)) << address;
}

}  // namespace
}  // namespace corvalis::server
