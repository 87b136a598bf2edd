/*
 * Checks which requests the operation gate answers itself and which it leaves to dispatch. The
 * fixture builds a TOperationGate over a credential gate and the default accounts, with short
 * fixed texts as page contents so that bodies can be compared literally. A request goes through
 * Admit, which can hand back a finished Reply, a Check to run for one, or neither; the Status
 * helper folds these outcomes into one number. The table test covers paths, methods, caller
 * addresses and roles, and the two tests after it cover readiness and the failure budget for wrong
 * passwords.
 */
#include "server/OperationGate.h"

#include <gtest/gtest.h>

#include "Accounts.h"
#include "support/WebRequests.h"

namespace corvalis::server {
namespace {

using corvalis::testing::BasicAuthorization;

// An empty authorization leaves the header out altogether, so the "no credentials" cases send no
// Authorization line rather than a blank one.
http::TWebRequest Request(const std::string& method, const std::string& path, const std::string& from,
                          const std::string& authorization = {}) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
  return corvalis::testing::WebRequest(method, path, std::move(headers), from);
}

class OperationGateTest : public ::testing::Test {
protected:
  // Declaration order matters here: members initialise from top to bottom, FVerifier is built from
  // FAccounts, and FGate is built from FVerifier.
  TRemoteAccounts FAccounts = testing::DefaultAccounts();
  TAccountVerifier FVerifier{FAccounts};
  // The Ready callback reads this flag through the captured this pointer, so a test can flip it
  // after the gate has been built.
  bool FReady = true;
  std::shared_ptr<TOperationGate> FGate = std::make_shared<TOperationGate>(
      std::make_shared<TCredentialGate>(FVerifier, TCredentialGateSettings{3, 3, std::chrono::hours(1), 100, 100}),
      TOperationPaths{.Metrics = [] { return std::string("m 1\n"); },
                      .Ready = [this] { return FReady; },
                      .OpenApi = "{\"openapi\":\"3.1.0\"}",
                      .StatusPage = "<p>page</p>",
                      .Status = [] { return std::string("{\"s\":1}"); }});

  // The status the gate answers (running a check as the listener does); 0: on to dispatch.
  int Status(const http::TWebRequest& request, std::string* body = nullptr) {
    auto admission = FGate->Admit(request);
    std::optional<http::TWebResponse> reply = std::move(admission.Reply);
    // A finished Reply wins; Check runs only when Admit gave no reply. Leaving out this step would
    // report a request that still awaits its password check as 0, as if it had passed on to
    // dispatch.
    if (!reply && admission.Check) reply = admission.Check();
    if (!reply) return 0;
    if (body) *body = reply->Body;
    return reply->StatusCode;
  }
};

TEST_F(OperationGateTest, AnswersItsPathsAndPassesEverythingElseOn) {
  // Not a loopback address: /metrics, /status and /status.json want admin credentials from it,
  // while the health, readiness and description paths answer it without credentials.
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
      {"metrics from IPv6 loopback written in full", Request("GET", "/metrics", "0:0:0:0:0:0:0:1"), 200, "m 1\n"},
      {"metrics from another loopback address, no credentials", Request("GET", "/metrics", "127.0.0.2"), 401, nullptr},
      {"metrics from afar, no credentials", Request("GET", "/metrics", remote), 401, nullptr},
      {"metrics from afar, admin", Request("GET", "/metrics", remote, BasicAuthorization("admin", "admin-pw")), 200,
       "m 1\n"},
      {"metrics from afar, not admin", Request("GET", "/metrics", remote, BasicAuthorization("desenv", "desenv:pw")),
       403, nullptr},
      {"metrics from afar, wrong password", Request("GET", "/metrics", remote, BasicAuthorization("admin", "x")), 403,
       nullptr},
      {"status page from loopback", Request("GET", "/status", "127.0.0.1"), 200, "<p>page</p>"},
      {"status samples from loopback", Request("GET", "/status.json", "::1"), 200, "{\"s\":1}"},
      {"status page from afar, no credentials", Request("GET", "/status", remote), 401, nullptr},
      {"status samples from afar, no credentials", Request("GET", "/status.json", remote), 401, nullptr},
      {"status page from afar, admin", Request("GET", "/status", remote, BasicAuthorization("admin", "admin-pw")), 200,
       "<p>page</p>"},
      {"status samples from afar, not admin",
       Request("GET", "/status.json", remote, BasicAuthorization("desenv", "desenv:pw")), 403, nullptr},
      {"another method on the status page", Request("POST", "/status", "127.0.0.1"), 0, nullptr},
      {"another method on a new path", Request("POST", "/healthz", remote), 0, nullptr},
      {"a path below a new one", Request("GET", "/healthz/x", remote), 0, nullptr},
      {"the start page", Request("GET", "/", remote), 0, nullptr},
      {"a REST call with a session", Request("GET", "/datasnap/rest/TCorvalisWS/ReverseString/a", remote), 0, nullptr},
  };
  // A null Body in a row means that the text is not compared. A row with status 0 leaves body
  // empty, because Status returns before it copies anything.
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
  // Liveness does not follow readiness: with FReady false, /readyz gives 503 while /healthz still
  // gives 200.
  EXPECT_EQ(Status(Request("GET", "/healthz", "10.0.0.1")), 200);
}

TEST_F(OperationGateTest, MetricsGuessesSpendTheFailureBudget) {
  const auto guess = Request("GET", "/metrics", "10.0.0.9", BasicAuthorization("admin", "guess"));
  // Three wrong passwords from one address, each checked and refused with 403, use up the budget
  // that the fixture's settings allow.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Status(guess), 403);
  // The budget is spent: even the right password is refused without a check.
  const auto right = Request("GET", "/metrics", "10.0.0.9", BasicAuthorization("admin", "admin-pw"));
  // Admit is called directly because Status would hide where the 403 came from. A Reply with no
  // Check shows that the password was not looked at.
  auto admission = FGate->Admit(right);
  // ASSERT rather than EXPECT, since the last line dereferences Reply.
  ASSERT_TRUE(admission.Reply);
  EXPECT_FALSE(admission.Check);
  EXPECT_EQ(admission.Reply->StatusCode, 403);
}

}  // namespace
}  // namespace corvalis::server
