// The [Limits] settings in the real program: failure budgets, session ceilings and the
// open-file limit the connection ceiling needs.
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClient.h"
#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/text/Base64.h"

namespace corvalis::e2e {
namespace {

class LimitsE2E : public TServerFixture {
protected:
  std::filesystem::path WriteConfig(const std::string& limits, const std::string& http = {}) {
    const auto database = FFolder.DemoConfig().parent_path() / "corvalis.db";
    const auto file = FFolder.Base() / "limits.toml";
    WriteFile(file, "[Database]\nDatabase = \"" + database.string() + "\"\n" + http + "[Limits]\n" + limits +
                        "\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" +
                        rpc::HashPassword("s3cret", 1000) + "\"\n");
    return file;
  }

  void Start(const std::string& limits, const std::string& http = {}) {
    TServerFixture::Start(WriteConfig(limits, http));
  }

  // `forwardedFor`: sent as X-Forwarded-For, as a balancer does.
  HttpReply Call(const std::string& from, const std::string& user, const std::string& password,
                 const std::string& session = {}, const std::string& forwardedFor = {},
                 const std::string& target = "/datasnap/rest/TCorvalisWS/ReverseString/ab") {
    const std::string credentials = user + ":" + password;
    HttpRequest request;
    request.Target = target;
    if (!forwardedFor.empty()) request.Headers.push_back({"X-Forwarded-For", forwardedFor});
    if (!user.empty())
      request.Headers.push_back(
          {"Authorization", "Basic " + text::EncodeBase64(reinterpret_cast<const unsigned char*>(credentials.data()),
                                                          credentials.size())});
    if (!session.empty()) request.Headers.push_back({"Pragma", "dssession=" + session});
    return Fetch({"127.0.0.1", FServer->Port(), from}, request);
  }

  static std::string SessionOf(const HttpReply& reply) {
    const auto pragma = reply.Header("Pragma").value_or("");
    return pragma.substr(10, pragma.find(',') - 10);
  }
};

TEST_F(LimitsE2E, AnAddressPastItsFailureBudgetIsRefusedUntilCredentialsAreKnown) {
  Start("PasswordFailuresPerAddress = 2\nPasswordFailuresPerUser = 100");
  EXPECT_EQ(Call("127.0.0.1", "app", "wrong").Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "nobody", "wrong").Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret").Status, 403);  // not checked: the address has no budget left
  EXPECT_EQ(Call("127.0.0.1", "", "").Status, 401);           // no credentials: nothing to check
  EXPECT_EQ(Call("127.0.0.2", "app", "s3cret").Status, 200);  // another address still has its own
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret").Status, 200);  // verified now, so no check is needed
}

TEST_F(LimitsE2E, ACrowdOfFirstLoginsOfOneAccountAllPass) {
  Start("PasswordFailuresPerAddress = 2\nPasswordFailuresPerUser = 2\nPasswordFailuresPerAccount = 2\n"
        "PasswordCheckThreads = 1");
  constexpr int kClients = 24;
  std::vector<std::thread> clients;
  std::atomic<int> passed{0};
  std::mutex lock;
  std::vector<int> statuses;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      const int status = Call("127.0.0.1", "app", "s3cret").Status;
      std::lock_guard guard(lock);
      statuses.push_back(status);
    });
  for (auto& client : clients) client.join();
  EXPECT_EQ(statuses, std::vector<int>(kClients, 200));
}

TEST_F(LimitsE2E, AGuesserElsewhereNeverRefusesTheRightPassword) {
  Start("PasswordFailuresPerAddress = 100\nPasswordFailuresPerUser = 3\nPasswordFailuresPerAccount = 3");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Call("127.0.0.1", "app", "guess" + std::to_string(i)).Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret").Status, 403);  // the guesser's own address is out
  EXPECT_EQ(Call("127.0.0.2", "app", "s3cret").Status, 200);  // a first login from elsewhere is not
}

TEST_F(LimitsE2E, BehindATrustedProxyTheForwardedClientKeysBudgetsAndTheLocalRule) {
  Start("PasswordFailuresPerAddress = 2\nPasswordFailuresPerUser = 100", "[HTTP]\nTrustedProxies = [\"127.0.0.1\"]\n");
  const std::string guesser = "203.0.113.66", client = "198.51.100.7";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("127.0.0.1", "app", "wrong", {}, guesser).Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret", {}, guesser).Status, 403);  // its own budget is spent
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret", {}, client).Status, 200);   // not the others'
  // What a caller writes in front of the balancer's entry is not believed.
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret", {}, "127.0.0.1, " + guesser).Status, 200);
  const struct {
    const char* Name;
    std::string From;
    std::string ForwardedFor;
    std::string Target;
    int Status;
  } local[] = {
      {"metrics through the balancer", "127.0.0.1", client, "/metrics", 401},
      {"metrics on the balancer's machine", "127.0.0.1", "", "/metrics", 200},
      {"metrics from the balancer for a local caller", "127.0.0.1", "127.0.0.1", "/metrics", 200},
      {"metrics from an untrusted peer naming an outsider", "127.0.0.2", client, "/metrics", 200},
      {"invoker through the balancer", "127.0.0.1", client, "/ServerFunctionInvoker", 302},
      {"invoker on the balancer's machine", "127.0.0.1", "", "/ServerFunctionInvoker", 200},
      {"a balancer naming no address", "127.0.0.1", "unknown", "/metrics", 400},
  };
  for (const auto& c : local)
    EXPECT_EQ(Call(c.From, "", "", {}, c.ForwardedFor, c.Target).Status, c.Status) << c.Name;
  // The access log (standard output, written by a thread of its own) names the client.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FServer->Stdout().find(client) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(FServer->Stdout().find(client), std::string::npos) << FServer->Stdout();
}

TEST_F(LimitsE2E, AnAccountPastItsSessionCeilingLosesItsLeastRecentlyUsedSession) {
  Start("MaxSessionsPerAccount = 2");
  const std::string first = SessionOf(Call("127.0.0.1", "app", "s3cret"));
  const std::string second = SessionOf(Call("127.0.0.1", "app", "s3cret"));
  EXPECT_EQ(Call("127.0.0.1", "", "", first).Status, 200);  // "first" used last: "second" goes next
  const std::string third = SessionOf(Call("127.0.0.1", "app", "s3cret"));
  const auto ended = Call("127.0.0.1", "", "", second);
  EXPECT_EQ(ended.Status, 403);
  EXPECT_EQ(ended.Reason, "Session has expired");
  EXPECT_EQ(Call("127.0.0.1", "", "", first).Status, 200);
  EXPECT_EQ(Call("127.0.0.1", "", "", third).Status, 200);
}

TEST_F(LimitsE2E, AConnectionCeilingBeyondTheHardFileLimitStopsStartUp) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 1000000 + 256)
    GTEST_SKIP() << "the hard open-file limit here allows a million connections";
  const auto config = WriteConfig("MaxConnections = 1000000");
  const auto run = FFolder.Run({"--headless", "--port", "1", "--config", config.string()});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("Limits.MaxConnections"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("ulimit -Hn"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace corvalis::e2e
