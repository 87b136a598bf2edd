// The [Limits] settings in the real program: failure budgets, session ceilings, the open-file
// limit the connection ceiling needs, the per-address connection ceiling, and the bounded read
// buffer under floods of chunk extensions and trailers.
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpClient.h"
#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"

namespace corvalis::e2e {
namespace {

// Runs the real server with a generated configuration in each test and judges every limit from
// outside, by replies, log output, exit code and the process's peak memory. Start writes the file
// and launches the server, Call sends one request from a chosen local address, and SessionOf takes
// the session id from a reply so that a later Call can present it. The server keeps spent failure
// budgets, verified credentials and open sessions between calls, so the order of calls inside a
// test is part of what it checks.
class LimitsE2E : public TServerFixture {
protected:
  std::filesystem::path WriteConfig(const std::string& limits, const std::string& http = {}) {
    const auto database = FFolder.DemoConfig().parent_path() / "corvalis.db";
    const auto file = FFolder.Base() / "limits.toml";
    // The [Limits] header is written here, so `limits` holds bare keys only. `http` has to bring
    // its own section header and a final newline, or [Limits] would end up on its last line.
    WriteFile(file, "[Database]\nDatabase = \"" + database.string() + "\"\n" + http + "[Limits]\n" + limits +
                        "\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" +
                        rpc::HashPassword("s3cret", 1000) + "\"\n");
    return file;
  }

  void Start(const std::string& limits, const std::string& http = {}) {
    // The qualification matters: this overload hides the base one, and a path converts implicitly
    // to std::string here, so a plain Start(...) would compile and call itself without end.
    TServerFixture::Start(WriteConfig(limits, http));
  }

  // `forwardedFor`: sent as X-Forwarded-For, as a balancer does.
  HttpReply Call(const std::string& from, const std::string& user, const std::string& password,
                 const std::string& session = {}, const std::string& forwardedFor = {},
                 const std::string& target = "/datasnap/rest/TCorvalisWS/ReverseString/ab") {
    HttpRequest request;
    request.Target = target;
    if (!forwardedFor.empty()) request.Headers.push_back({"X-Forwarded-For", forwardedFor});
    // An empty user sends no Authorization header at all, which the server answers differently
    // (401) from credentials it refuses (403).
    if (!user.empty()) request.Headers.push_back(BasicAuthorization(user, password));
    if (!session.empty()) request.Headers.push_back({"Pragma", "dssession=" + session});
    // The third value is the local address the socket connects from; two loopback addresses
    // therefore look like two separate clients to the server.
    return Fetch({"127.0.0.1", FServer->Port(), from}, request);
  }

  static std::string SessionOf(const HttpReply& reply) {
    const auto pragma = reply.Header("Pragma").value_or("");
    // "dssession=" is 10 characters long: in "dssession=1.2,x" the comma is at 13, so 13 - 10 = 3
    // characters, "1.2", are taken. Without a comma the rest is returned; without the header
    // substr throws and the test fails.
    return pragma.substr(10, pragma.find(',') - 10);
  }
};

// A line of /proc/<pid>/status in KiB ("VmHWM", "VmRSS").
std::size_t StatusKiB(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // stoul skips the blanks after the colon and stops at the unit, so "VmHWM:   5120 kB" gives
  // 5120.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name + ":")) return std::stoul(line.substr(name.size() + 1));
  // Zero stands for a file or line that is missing.
  return 0;
}

TEST_F(LimitsE2E, OneAddressCannotHoldEveryConnection) {
  Start("MaxConnections = 20");
  std::vector<std::unique_ptr<TConnection>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<TConnection>(FServer->Local()));
    // The blank line that ends the headers is left out, so the server keeps waiting and each
    // connection stays open.
    idle.back()->Send("GET /healthz HTTP/1.1\r\n");
  }
  // The idle connections tried for all 20 places. This call succeeds only if their address was
  // stopped before it had the last one.
  const auto other = Get(FServer->Remote(), "/healthz");
  EXPECT_EQ(other.Status, 200);
  const auto same = Get(FServer->Local(), "/healthz");
  EXPECT_EQ(same.Status, 503);
  EXPECT_EQ(same.Body, "Too many open connections from this address");
}

// An unauthenticated connection that never ends a chunk's size line or the trailer: 400 and
// closed, and the process's peak memory stays within a few read buffers of what it was.
TEST_F(LimitsE2E, EndlessChunkExtensionsAndTrailersAreRefusedWithinBoundedMemory) {
  Start("");
  const pid_t pid = FServer->Pid();
  ASSERT_EQ(Get(FServer->Local(), "/healthz").Status, 200);
  // VmHWM is a peak, so a short burst of memory between two readings still shows. It is read after
  // one served request, so that ordinary first-use allocations are part of the baseline.
  const std::size_t idle = StatusKiB(pid, "VmHWM");
  ASSERT_GT(idle, 0u);
  // The first case never ends a chunk's size line. The second sends one whole chunk and the last
  // chunk, then a trailer line without end. The third ends each trailer line but never sends the
  // blank line that closes the trailer.
  const struct {
    const char* Name;
    std::string Start;
    std::string Filler;
  } cases[] = {
      {"chunk extension", "1;", "a"},
      {"trailer line", "1\r\nx\r\n0\r\nX-Trailer: ", "a"},
      {"trailer lines", "0\r\n", "X-T: a\r\n"},
  };
  constexpr std::size_t kFlood = 256u << 20;  // far past every limit
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TConnection connection(FServer->Local());
    connection.Send(
        "POST /datasnap/rest/TCorvalisWS/EchoString HTTP/1.1\r\nHost: x\r\n"
        "Transfer-Encoding: chunked\r\n\r\n" +
        c.Start);
    std::atomic<bool> done{false};
    // Sending has its own thread because the refusal arrives in the middle of the flood, while
    // this thread waits for the reply.
    std::thread flood([&] {
      std::string block;
      while (block.size() < (1u << 20)) block += c.Filler;
      // An exception that left the thread function would terminate the whole test program.
      try {
        for (std::size_t sent = 0; !done && sent < kFlood; sent += block.size()) connection.Send(block);
      } catch (const std::runtime_error&) {
        // the server closed the connection
      }
    });
    HttpReply reply;
    // A failed read is recorded rather than thrown on: unwinding past `flood` before it is joined
    // would also terminate the program.
    try {
      reply = connection.ReadReply();
    } catch (const std::runtime_error& e) {
      ADD_FAILURE() << e.what();
    }
    // Set before the join, so that the sender stops after its current block instead of going on
    // towards 256 MiB.
    done = true;
    flood.join();
    EXPECT_EQ(reply.Status, 400);
    // The allowance is 64 * 1024 KiB = 64 MiB, a quarter of the full flood. The peak carries over
    // from case to case, so all three share it.
    EXPECT_LT(StatusKiB(pid, "VmHWM"), idle + 64 * 1024) << "KiB at idle: " << idle;
  }
  EXPECT_EQ(Get(FServer->Local(), "/healthz").Status, 200);
}

TEST_F(LimitsE2E, AnAddressPastItsFailureBudgetIsRefusedUntilCredentialsAreKnown) {
  // The user budget is far too large to matter here, so only the address's budget of 2 can refuse.
  // The two failures below name different users and still spend it.
  Start("PasswordFailuresPerAddress = 2\nPasswordFailuresPerUser = 100");
  EXPECT_EQ(Call("127.0.0.1", "app", "wrong").Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "nobody", "wrong").Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret").Status, 403);  // not checked: the address has no budget left
  EXPECT_EQ(Call("127.0.0.1", "", "").Status, 401);           // no credentials: nothing to check
  EXPECT_EQ(Call("127.0.0.2", "app", "s3cret").Status, 200);  // another address still has its own
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret").Status, 200);  // verified now, so no check is needed
}

TEST_F(LimitsE2E, ACrowdOfFirstLoginsOfOneAccountAllPass) {
  // With one checking thread the 24 logins queue up against budgets of 2. Checks that are merely
  // waiting must not count as failures, or most of the crowd would be refused.
  Start(
      "PasswordFailuresPerAddress = 2\nPasswordFailuresPerUser = 2\nPasswordFailuresPerAccount = 2\n"
      "PasswordCheckThreads = 1");
  constexpr int kClients = 24;
  std::vector<std::thread> clients;
  std::atomic<int> passed{0};
  std::mutex lock;
  std::vector<int> statuses;
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&] {
      // The call is made before the lock is taken; otherwise the logins would run one by one and
      // never form a crowd.
      const int status = Call("127.0.0.1", "app", "s3cret").Status;
      std::lock_guard guard(lock);
      statuses.push_back(status);
    });
  for (auto& client : clients) client.join();
  // Comparing the whole vector prints every status on a mismatch.
  EXPECT_EQ(statuses, std::vector<int>(kClients, 200));
}

TEST_F(LimitsE2E, AGuesserElsewhereNeverRefusesTheRightPassword) {
  Start("PasswordFailuresPerAddress = 100\nPasswordFailuresPerUser = 3\nPasswordFailuresPerAccount = 3");
  // Six failures pass both budgets of 3 but use only 6 of the address's 100, so the refusal that
  // follows is not due to the address budget.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Call("127.0.0.1", "app", "guess" + std::to_string(i)).Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret").Status, 403);  // the guesser's own address is out
  EXPECT_EQ(Call("127.0.0.2", "app", "s3cret").Status, 200);  // a first login from elsewhere is not
}

TEST_F(LimitsE2E, BehindATrustedProxyTheForwardedClientKeysBudgetsAndTheLocalRule) {
  // Only this one peer may name a client in X-Forwarded-For; the same header from the other
  // loopback address is ignored in the table below.
  Start("PasswordFailuresPerAddress = 2\nPasswordFailuresPerUser = 100", "[HTTP]\nTrustedProxies = [\"127.0.0.1\"]\n");
  const std::string guesser = "203.0.113.66", client = "198.51.100.7";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("127.0.0.1", "app", "wrong", {}, guesser).Status, 403);
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret", {}, guesser).Status, 403);  // its own budget is spent
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret", {}, client).Status, 200);   // not the others'
  // What a caller writes in front of the balancer's entry is not believed.
  EXPECT_EQ(Call("127.0.0.1", "app", "s3cret", {}, "127.0.0.1, " + guesser).Status, 200);
  // Each row sends no credentials, so the status depends only on whether the client counts as
  // local: /metrics gives 200 or 401, the invoker page 200 or a redirect. An entry that is not an
  // address gives 400 rather than falling back to the peer.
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
      {"metrics from an untrusted peer naming a local caller", "127.0.0.2", "127.0.0.1", "/metrics", 401},
      {"invoker through the balancer", "127.0.0.1", client, "/ServerFunctionInvoker", 302},
      {"invoker on the balancer's machine", "127.0.0.1", "", "/ServerFunctionInvoker", 200},
      {"a balancer naming no address", "127.0.0.1", "unknown", "/metrics", 400},
  };
  for (const auto& c : local) EXPECT_EQ(Call(c.From, "", "", {}, c.ForwardedFor, c.Target).Status, c.Status) << c.Name;
  // The access log (standard output, written by a thread of its own) names the client.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FServer->Stdout().find(client) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // This client appears only in the header, never as a socket's address, so finding it shows that
  // the log uses the forwarded address.
  EXPECT_NE(FServer->Stdout().find(client), std::string::npos) << FServer->Stdout();
}

TEST_F(LimitsE2E, AnAccountPastItsSessionCeilingLosesItsLeastRecentlyUsedSession) {
  Start("MaxSessionsPerAccount = 2");
  // A call with credentials and no session id opens a new session, so three such calls go one past
  // the ceiling of 2.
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
  // The server needs a descriptor for each connection and 256 more. Where the hard limit covers
  // that sum, start-up would succeed and there would be nothing to test.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= 1000000 + 256)
    GTEST_SKIP() << "the hard open-file limit here allows a million connections";
  const auto config = WriteConfig("MaxConnections = 1000000");
  // The child process inherits this process's limits, so the value read above applies to it too.
  const auto run = FFolder.Run({"--headless", "--port", "1", "--config", config.string()});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("Limits.MaxConnections"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find("ulimit -Hn"), std::string::npos) << run.Err;
}

}  // namespace
}  // namespace corvalis::e2e
