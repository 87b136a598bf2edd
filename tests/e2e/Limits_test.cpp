// The [Limits] settings in the real program: failure budgets, session ceilings and the
// open-file limit the connection ceiling needs.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "HttpClient.h"
#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"
#include "platform/text/Base64.h"

namespace corvalis::e2e {
namespace {

class LimitsE2E : public TServerFixture {
protected:
  std::filesystem::path WriteConfig(const std::string& limits) {
    const auto database = FFolder.DemoConfig().parent_path() / "corvalis.db";
    const auto file = FFolder.Base() / "limits.toml";
    WriteFile(file, "[Database]\nDatabase = \"" + database.string() + "\"\n[Limits]\n" + limits +
                        "\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" +
                        rpc::HashPassword("s3cret", 1000) + "\"\n");
    return file;
  }

  void Start(const std::string& limits) { TServerFixture::Start(WriteConfig(limits)); }

  HttpReply Call(const std::string& from, const std::string& user, const std::string& password,
                 const std::string& session = {}) {
    const std::string credentials = user + ":" + password;
    HttpRequest request;
    request.Target = "/datasnap/rest/TCorvalisWS/ReverseString/ab";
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
