// Kept replies answered in front of the web modules: the dispatcher's answer, byte for byte,
// refusals included, once the reply is kept; every other request goes on to dispatch; and over
// a listener whose web modules are all taken.
#include "server/KeptReplyGate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "Accounts.h"
#include "platform/http/HttpListener.h"
#include "platform/http/ReplyCompression.h"
#include "platform/http/WebModulePool.h"
#include "server/ServerContainerUnit1.h"
#include "support/HttpTestClient.h"
#include "support/TempFolder.h"
#include "support/TestDatabases.h"
#include "support/WebRequests.h"

namespace corvalis::server {
namespace {

using THeaders = std::vector<std::pair<std::string, std::string>>;

// The tests get this reply kept by dispatching the call once before they ask the gate for it.
constexpr const char* kKept = "/datasnap/rest/TCorvalisFiscal/BeneficioICMS/SP";

using corvalis::testing::BasicAuthorization;

http::TWebRequest Request(const std::string& method, const std::string& target, THeaders headers) {
  return corvalis::testing::WebRequest(method, target, std::move(headers), "10.0.0.1");
}

http::TWebRequest WithBody(http::TWebRequest request, std::string body) {
  request.Body = std::move(body);
  return request;
}

// The bytes are in SharedBody when that is set and in Body otherwise. Replies from the gate and
// from the dispatcher may differ in this, so they are compared through here.
std::string BodyOf(const http::TWebResponse& response) {
  return response.SharedBody ? *response.SharedBody : response.Body;
}

// Gives the first header of exactly this name, letter case included, or an empty text when there
// is none.
std::string HeaderOf(const http::TWebResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.Headers)
    if (key == name) return value;
  return {};
}

// Sets a gate and a dispatcher over one container, so that both work with the same accounts,
// sessions and kept replies and their answers can be compared. The members are built in the order
// written, and that order matters: the folder comes before the database path in it, and the
// container before the dispatcher and the gate made from it.
class KeptReplyGateTest : public ::testing::Test {
protected:
  // Runs after the members are built, so the container already has the database's path when the
  // tables and rows are made, still before a test's first call.
  KeptReplyGateTest() {
    // Forty rows: a reply long enough to be compressed.
    corvalis::testing::RunSqliteScript(
        FDatabase, corvalis::testing::SchemaScript("sqlite.sql") +
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                       "INSERT INTO beneficio_icms SELECT printf('SP%06d', i), 'SP', '00', '2020-01-01', NULL, "
                       "'2020-01-01', 'E' FROM n;");
  }

  // What the gate answers, running its check as the listener does; nullopt: on to dispatch.
  std::optional<http::TWebResponse> Front(const http::TWebRequest& request) const {
    // A ready reply wins over a check. The check may itself come back empty, which also sends the
    // request on to dispatch.
    auto admission = FGate->Admit(request);
    if (admission.Reply) return admission.Reply;
    if (admission.Check) return admission.Check();
    return std::nullopt;
  }

  // What a web module answers, compressed as the listener compresses it.
  http::TWebResponse Dispatched(const http::TWebRequest& request) const {
    http::TWebResponse response;
    response.MayGzip = true;
    EXPECT_TRUE(FDispatcher.DispatchRequest(request, response));
    // Done by hand because no listener runs here. In the gzip row both sides are then compared in
    // their compressed form.
    http::CompressReply(response, request.GetHeaderList("Accept-Encoding"));
    return response;
  }

  corvalis::testing::TempFolder FFolder;
  const std::filesystem::path FDatabase = FFolder.Path() / "fiscal.db";
  TRemoteAccounts FAccounts = testing::DefaultAccounts();
  TServerContainer1 FContainer{FAccounts, {{"DriverID", "SQLite"}, {"Database", FDatabase.string()}}};
  rpc::TDSRESTWebDispatcher FDispatcher{&FContainer.MethodServer(), &FContainer.AuthenticationManager(),
                                        &FContainer.SessionManager};
  std::shared_ptr<TKeptReplyGate> FGate = std::make_shared<TKeptReplyGate>(nullptr, FDispatcher, [] { return true; });
};

TEST_F(KeptReplyGateTest, AnswersAsTheDispatcherOnceTheReplyIsKeptAndPassesEverythingElseOn) {
  const THeaders admin = {{"Authorization", BasicAuthorization("admin", "admin-pw")}};
  EXPECT_FALSE(Front(Request("GET", kKept, admin))) << "not kept before its first call";
  // This call does three things for the rows below: it gets the reply kept, gives the ETag for the
  // 304 row and opens the session that other rows name.
  const auto first = Dispatched(Request("GET", kKept, admin));
  ASSERT_EQ(first.StatusCode, 200);
  const std::string etag = HeaderOf(first, "ETag");
  ASSERT_FALSE(etag.empty());
  const std::string pragma = HeaderOf(first, "Pragma");
  // Skips the 10 characters of "dssession=" and stops before the first comma, so "dssession=AB,x"
  // gives "AB". Without a comma, npos less 10 is still far longer than the text, and the rest is
  // taken.
  const std::string session = pragma.substr(10, pragma.find(',') - 10);

  const struct {
    const char* Name;
    http::TWebRequest Request;
    int Status;  // 0: not answered in front
  } cases[] = {
      {"Basic credentials", Request("GET", kKept, admin), 200},
      {"a session in the query", Request("GET", std::string(kKept) + "?sid=" + session, {}), 200},
      {"a session in Pragma", Request("GET", kKept, {{"Pragma", "dssession=" + session}}), 200},
      {"gzip",
       Request("GET", kKept,
               {{"Authorization", BasicAuthorization("desenv", "desenv:pw")}, {"Accept-Encoding", "gzip"}}),
       200},
      {"If-None-Match", Request("GET", kKept, {{"Pragma", "dssession=" + session}, {"If-None-Match", etag}}), 304},
      {"no credentials", Request("GET", kKept, {}), 401},
      {"a wrong password", Request("GET", kKept, {{"Authorization", BasicAuthorization("admin", "x")}}), 403},
      {"an unknown session", Request("GET", kKept, {{"Pragma", "dssession=nope"}}), 403},
      {"an argument not kept yet", Request("GET", "/datasnap/rest/TCorvalisFiscal/BeneficioICMS/RJ", admin), 0},
      {"another query parameter", Request("GET", std::string(kKept) + "?x=1", admin), 0},
      {"POST", Request("POST", kKept, admin), 0},
      {"HEAD", Request("HEAD", kKept, admin), 0},
      {"a GET with a body", WithBody(Request("GET", kKept, admin), std::string(1 << 20, 'x')), 0},
      {"a method not kept", Request("GET", "/datasnap/rest/TCorvalisWS/ReverseString/abc", admin), 0},
      {"outside the REST surface", Request("GET", "/", admin), 0},
  };
  for (const auto& c : cases) {
    // The gate is asked before the dispatcher, so its answer cannot rest on what dispatching the
    // same row leaves behind.
    const auto front = Front(c.Request);
    // These rows are not dispatched at all. Dispatching the RJ call here could get its reply kept.
    if (c.Status == 0) {
      EXPECT_FALSE(front) << c.Name;
      continue;
    }
    ASSERT_TRUE(front) << c.Name;
    const auto dispatched = Dispatched(c.Request);
    EXPECT_EQ(front->StatusCode, c.Status) << c.Name;
    EXPECT_EQ(front->StatusCode, dispatched.StatusCode) << c.Name;
    EXPECT_EQ(front->ReasonPhrase, dispatched.ReasonPhrase) << c.Name;
    EXPECT_EQ(front->ContentType, dispatched.ContentType) << c.Name;
    EXPECT_EQ(BodyOf(*front), BodyOf(dispatched)) << c.Name;
    // The same headers in the same order; a session opened by the call is each call's own.
    ASSERT_EQ(front->Headers.size(), dispatched.Headers.size()) << c.Name;
    // The sizes were asserted equal just above, so one index serves both lists.
    for (std::size_t i = 0; i < front->Headers.size(); ++i) {
      EXPECT_EQ(front->Headers[i].first, dispatched.Headers[i].first) << c.Name;
      if (front->Headers[i].first != "Pragma") {
        EXPECT_EQ(front->Headers[i].second, dispatched.Headers[i].second) << c.Name;
      }
    }
  }
}

TEST_F(KeptReplyGateTest, OnlyAKnownCallerLooksAtTheKeptReplies) {
  const THeaders admin = {{"Authorization", BasicAuthorization("admin", "admin-pw")}};
  // Without a kept reply, a count of no looks would prove nothing about the refused callers.
  ASSERT_EQ(Dispatched(Request("GET", kKept, admin)).StatusCode, 200);
  // The counters belong to the very method the gate answers for, so a hit between two readings is
  // a look made by the gate.
  const auto& cache = *FContainer.MethodServer().FindMethod("TCorvalisFiscal.BeneficioICMS")->Cache;
  const struct {
    const char* Name;
    THeaders Headers;
    int Status;
    std::uint64_t Looks;  // kept replies looked up (each after a read of the data's state)
  } cases[] = {
      {"no credentials", {}, 401, 0},
      {"a wrong password", {{"Authorization", BasicAuthorization("admin", "x")}}, 403, 0},
      {"an unknown session", {{"Pragma", "dssession=nope"}}, 403, 0},
      {"an account", admin, 200, 1},
  };
  for (const auto& c : cases) {
    // Taken anew for each row and compared as a difference, since earlier calls may have moved the
    // counter. A refused caller must leave it unchanged: who is calling is settled before the kept
    // replies are looked at.
    const auto before = cache.Counts().Hits;
    const auto front = Front(Request("GET", kKept, c.Headers));
    ASSERT_TRUE(front) << c.Name;
    EXPECT_EQ(front->StatusCode, c.Status) << c.Name;
    EXPECT_EQ(cache.Counts().Hits - before, c.Looks) << c.Name;
  }
}

// One request on a connection of its own; the status and the body.
std::pair<int, std::string> Get(int port, const std::string& target, const THeaders& headers) {
  corvalis::testing::THttpRequest request;
  request.Target = target;
  request.Headers = headers;
  const auto reply = corvalis::testing::Send(port, request);
  return {reply.Status, reply.Body};
}

TEST_F(KeptReplyGateTest, KeptRepliesServedWhileNoWebModuleIsFree) {
  const THeaders admin = {{"Authorization", BasicAuthorization("admin", "admin-pw")}};
  // Dispatched directly, before the listener starts, because no request over this listener could
  // get a web module to produce the reply.
  const auto kept = Dispatched(Request("GET", kKept, admin));
  ASSERT_EQ(kept.StatusCode, 200);
  // A pool with room for 0 modules, so a request that gets past the gate cannot be served. The
  // factory throws, so no module could come from it either.
  http::TWebModulePool taken([]() -> std::unique_ptr<http::TWebModule> { throw std::logic_error("no module"); }, 0);
  http::THttpListener listener(taken);
  // Set before Activate, so that even the first request meets the gate.
  listener.SetGate(FGate);
  listener.SetDefaultPort(corvalis::testing::FreePort());
  listener.Activate();
  const int port = listener.DefaultPort();

  // Sent with the same credentials as the dispatched call, and the body must match that call's
  // byte for byte although no module was there to make it.
  EXPECT_EQ(Get(port, kKept, admin), std::make_pair(200, BodyOf(kept)));
  EXPECT_EQ(Get(port, kKept, {}).first, 401);  // refused as the dispatcher refuses, not let through
  EXPECT_EQ(Get(port, kKept, {{"Authorization", BasicAuthorization("admin", "x")}}).first, 403);
  // The 500 with the pool's own message shows that this request went past the gate and failed only
  // for want of a module.
  EXPECT_EQ(Get(port, "/datasnap/rest/TCorvalisFiscal/BeneficioICMS/RJ", admin),
            std::make_pair(500, std::string(http::EPoolExhausted().what())));  // not kept: on to dispatch
}

}  // namespace
}  // namespace corvalis::server
