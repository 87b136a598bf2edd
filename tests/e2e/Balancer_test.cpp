// Three instances of the real program behind Debian's nginx as round-robin balancer, sharing
// their sessions in one PostgreSQL database: a session opened through the balancer works on
// every instance, survives one instance killed under load, and once closed is refused by all;
// a guesser behind the balancer spends its own failure budget, not that of the other clients.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "ServerProcess.h"
#include "platform/rpc/PasswordHash.h"
#include "support/TestDatabases.h"

namespace corvalis::e2e {
namespace {

using namespace std::chrono_literals;

// The balancer test skips itself when nothing exists at this path. The test of removed accounts
// talks to the program directly and runs without nginx.
constexpr const char* kNginx = "/usr/sbin/nginx";
// The balancer test also names instances 0, 1 and 2 by index, so a smaller value would read past
// the end of its vector, and a larger one would leave the extra instances out of the checks made
// after the kill.
constexpr int kInstances = 3;
constexpr int kClients = 4;  // calls in flight at once under load
const std::string kCall = "/datasnap/rest/TCorvalisWS/ReverseString/abc";

// nginx in the foreground as one process, so that ending it ends all of it; the access log
// names the instance that served each call.
class TNginx {
public:
  // Returns only once nginx accepts connections, so a test can call through it straight away. The
  // folder must exist already, as the configuration, logs and temporary files all go into it.
  TNginx(const std::filesystem::path& folder, const std::vector<std::uint16_t>& instances)
      : FFolder(folder), FPort(PickFreePort()) {
    std::string upstream;
    // One failed attempt takes an instance out of the rotation for 30 s. A killed instance is
    // therefore not tried again and again during the two seconds of load that follow the kill.
    for (auto port : instances)
      upstream += "    server 127.0.0.1:" + std::to_string(port) + " max_fails=1 fail_timeout=30s;\n";
    const std::string dir = FFolder.string();
    // The forwarded header carries the client's address to the instance, which otherwise sees only
    // the balancer's. proxy_next_upstream passes a call on to another instance after a connection
    // error or timeout, but not after a 403, so refusals reach the test as the instance gave them.
    // The temporary paths are set because nginx's default ones may not be writable for the user
    // running the tests.
    WriteFile(FFolder / "nginx.conf",
              "daemon off;\nmaster_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir +
                  "/error.log;\nevents { worker_connections 256; }\nhttp {\n"
                  "  log_format upstream '$upstream_addr $status';\n  access_log " +
                  dir +
                  "/access.log upstream;\n"
                  "  client_body_temp_path " +
                  dir + "/body;\n  proxy_temp_path " + dir +
                  "/proxy;\n"
                  "  fastcgi_temp_path " +
                  dir + "/fastcgi;\n  uwsgi_temp_path " + dir +
                  "/uwsgi;\n"
                  "  scgi_temp_path " +
                  dir +
                  "/scgi;\n"
                  "  upstream corvalis {\n" +
                  upstream +
                  "  }\n"
                  "  server {\n    listen 127.0.0.1:" +
                  std::to_string(FPort) +
                  ";\n"
                  "    location / {\n      proxy_pass http://corvalis;\n"
                  "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
                  "      proxy_next_upstream error timeout;\n      proxy_connect_timeout 2s;\n    }\n  }\n}\n");
    FChild = std::make_unique<ChildProcess>(kNginx, std::vector<std::string>{"-p", dir, "-c", dir + "/nginx.conf"},
                                            FFolder / "nginx.out", FFolder / "nginx.err");
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (true) {
      try {
        TConnection probe(Local());
        return;
      } catch (const std::runtime_error&) {
        // An nginx that has already exited, for example because another process took the port, is
        // reported at once with its error output instead of after the whole start timeout.
        if (FChild->Poll() || std::chrono::steady_clock::now() > deadline)
          throw std::runtime_error("nginx did not start: " + ReadFileText(FFolder / "nginx.err"));
        std::this_thread::sleep_for(20ms);
      }
    }
  }
  // Waits for the process to end, because the folder it writes to belongs to the test and is
  // removed after this object.
  ~TNginx() {
    FChild->Signal(SIGTERM);
    FChild->Wait(kExitTimeout);
  }

  // A non-empty `from` is the address the call is made from, which lets one machine play several
  // clients.
  Peer Local(const std::string& from = {}) const { return {"127.0.0.1", FPort, from}; }
  // The instance port of every call served so far, in order.
  std::vector<std::uint16_t> ServedBy() const {
    std::vector<std::uint16_t> ports;
    std::ifstream log(FFolder / "access.log");
    for (std::string line; std::getline(log, line);) {
      const auto colon = line.find(':');
      if (colon != std::string::npos) ports.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1))));
    }
    return ports;
  }

private:
  std::filesystem::path FFolder;
  std::uint16_t FPort;
  std::unique_ptr<ChildProcess> FChild;
};

// Sends no credentials: the session id alone must be enough, so a 200 shows that the instance
// reached knows the session.
HttpReply Call(const Peer& peer, const std::string& target, const std::string& session) {
  HttpRequest request;
  request.Target = target;
  request.Headers = {{"Pragma", "dssession=" + session}, {"Connection", "close"}};
  return Fetch(peer, request);
}

TEST(BalancerE2E, ASessionWorksOnEveryInstanceSurvivesAKilledOneAndClosesEverywhere) {
  if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_*)";
  if (!std::filesystem::exists(kNginx)) GTEST_SKIP() << "no nginx (tools/install-deps.sh test installs it)";
  // Declared before the instances and the balancer, so it is destroyed after them and no running
  // program loses its database.
  corvalis::testing::PgTestDatabase pg;
  pg.Run(corvalis::testing::SchemaScript("postgresql.sql"));
  ProgramFolder folder;
  std::string config = "[Database]\n";
  auto params = pg.Params();
  for (const char* key : {"DriverID", "Server", "Port", "Database", "User_Name", "Password"})
    config += std::string(key) + " = \"" + params[key] + "\"\n";
  config +=
      "[HTTP]\nTrustedProxies = [\"127.0.0.1\"]\n[Limits]\nPasswordFailuresPerAddress = 2\n"
      "[Sessions]\nStore = \"PostgreSQL\"\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\n"
      "Password = \"" +
      rpc::HashPassword("s3cret", 1000) +
      "\"\n[[RemoteAccounts]]\nUser = \"desk\"\nRole = \"application\"\n"
      "Password = \"" +
      rpc::HashPassword("d3sk", 1000) + "\"\n";
  const auto configFile = folder.Base() / "shared.toml";
  WriteFile(configFile, config);

  std::vector<std::unique_ptr<ServerProcess>> instances;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < kInstances; ++i) {
    // Every instance reads the same file. Each one must be started before its port is asked for,
    // and all ports must be known before the nginx configuration is written.
    instances.push_back(std::make_unique<ServerProcess>(folder, configFile));
    instances.back()->Start();
    ports.push_back(instances.back()->Port());
  }
  const auto nginxFolder = folder.Base() / "nginx";
  std::filesystem::create_directories(nginxFolder);
  TNginx balancer(nginxFolder, ports);

  HttpRequest open;
  open.Target = kCall;
  open.Headers = {BasicAuthorization("app", "s3cret"), {"Connection", "close"}};
  const auto opened = Fetch(balancer.Local(), open);
  ASSERT_EQ(opened.Status, 200) << opened.Raw;
  const std::string pragma = opened.Header("Pragma").value_or("");
  // "dssession=" is 10 characters long, so the id runs from position 10 to the first comma: with a
  // comma at 42 that is 42 - 10 = 32 characters, the length checked next.
  const std::string session = pragma.substr(10, pragma.find(',') - 10);
  ASSERT_EQ(session.size(), 32u) << pragma;

  // Nine calls over three instances in turn: about three each, so every instance gets to serve a
  // session that only one of them opened.
  for (int i = 0; i < 3 * kInstances; ++i) {
    const auto reply = Call(balancer.Local(), kCall, session);
    EXPECT_EQ(reply.Status, 200) << reply.Raw;
    EXPECT_EQ(reply.Body, R"({"result":["cba"]})");
  }
  const auto served = balancer.ServedBy();
  // Compares sets, so it asks that each instance served at least once, not that the shares are
  // equal. It must come before the kill, while all three are alive.
  EXPECT_EQ(std::set<std::uint16_t>(served.begin(), served.end()), std::set<std::uint16_t>(ports.begin(), ports.end()));

  // Load from several clients; one instance is killed in the middle of it.
  std::atomic<bool> stop{false};
  std::atomic<int> succeeded{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      while (!stop) {
        try {
          // A 200 with the wrong body counts as a failure too.
          const auto reply = Call(balancer.Local(), kCall, session);
          (reply.Status == 200 && reply.Body == R"({"result":["cba"]})" ? succeeded : failed)++;
        } catch (const std::exception&) {
          // Caught here because an exception leaving a thread's function would end the whole test
          // program.
          failed++;
        }
      }
    });
  std::this_thread::sleep_for(1500ms);
  // Taken while the clients are still calling, so that the later difference counts only what
  // succeeded from this moment on.
  const int beforeKill = succeeded;
  // A program ended by a signal reports 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(instances[1]->Stop(SIGKILL), 128 + SIGKILL);
  std::this_thread::sleep_for(2000ms);
  stop = true;
  for (auto& client : clients) client.join();
  std::printf("calls under load: %d before the kill, %d after it, %d failed\n", beforeKill, succeeded - beforeKill,
              failed.load());
  EXPECT_GT(beforeKill, kInstances);
  EXPECT_GT(succeeded - beforeKill, kInstances) << "calls after the kill";
  // Each client has one call in flight at a time, so the kill can cut off at most four.
  EXPECT_LE(failed, kClients) << "only calls in flight on the killed instance may fail";

  HttpRequest close;
  close.Target = "/datasnap/rest/CloseSession/";
  close.Headers = {{"Pragma", "dssession=" + session}, {"Connection", "close"}};
  EXPECT_EQ(Fetch(balancer.Local(), close).Status, 200);
  // Asks both survivors directly. The close was served by one of them, so the other can only know
  // of it through the shared store.
  for (int i : {0, 2}) {
    const auto refused = Call(instances[i]->Local(), kCall, session);
    EXPECT_EQ(refused.Status, 403) << "instance " << i << ": " << refused.Raw;
    EXPECT_NE(refused.Body.find("SessionExpired"), std::string::npos) << refused.Body;
  }
  EXPECT_EQ(Call(balancer.Local(), kCall, session).Status, 403);

  // A guesser (127.0.0.2) and a legitimate client (127.0.0.3) behind the balancer: each
  // instance sees the balancer's address and keys on the one it forwards.
  // "desk" has not logged in anywhere yet, so every instance hashes its password.
  auto login = [&](const std::string& from, const std::string& user, const std::string& password) {
    HttpRequest request;
    request.Target = kCall;
    request.Headers = {BasicAuthorization(user, password), {"Connection", "close"}};
    return Fetch(balancer.Local(from), request).Status;
  };
  // With one instance dead, nine guesses give the two survivors four or five each, well past the
  // budget of two. A wrong password and a spent budget both answer 403, which is why the next loop
  // uses a correct password.
  for (int i = 0; i < 3 * kInstances; ++i) EXPECT_EQ(login("127.0.0.2", "app", "guess" + std::to_string(i)), 403);
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(login("127.0.0.2", "desk", "d3sk"), 403) << "its budget is spent";
  // Same account and password as the loop before, only the address differs, so the address is what
  // decides.
  for (int i = 0; i < kInstances; ++i)
    EXPECT_EQ(login("127.0.0.3", "desk", "d3sk"), 200) << "the other client's is not";

  for (int i : {0, 2}) EXPECT_EQ(instances[i]->Stop(), 0) << instances[i]->Stderr();
}

// Two runs of the program over one database, with the admin account taken out of the configuration
// between them. The app account stays in both and serves as the control.
TEST(SharedSessionsE2E, ASessionOfAnAccountRemovedFromTheConfigurationIsRefused) {
  if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_*)";
  corvalis::testing::PgTestDatabase pg;
  pg.Run(corvalis::testing::SchemaScript("postgresql.sql"));
  ProgramFolder folder;
  std::string database = "[Database]\n";
  auto params = pg.Params();
  for (const char* key : {"DriverID", "Server", "Port", "Database", "User_Name", "Password"})
    database += std::string(key) + " = \"" + params[key] + "\"\n";
  const std::string app = "[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" +
                          rpc::HashPassword("s3cret", 1000) + "\"\n";
  const std::string admin = "[[RemoteAccounts]]\nUser = \"admin\"\nRole = \"admin\"\nPassword = \"" +
                            rpc::HashPassword("adm1n", 1000) + "\"\n";
  const auto configFile = folder.Base() / "shared.toml";
  auto open = [](ServerProcess& server, const std::string& user, const std::string& password) {
    HttpRequest request;
    request.Target = kCall;
    request.Headers = {BasicAuthorization(user, password), {"Connection", "close"}};
    const auto reply = Fetch(server.Local(), request);
    EXPECT_EQ(reply.Status, 200) << reply.Raw;
    const std::string pragma = reply.Header("Pragma").value_or("");
    return pragma.substr(10, pragma.find(',') - 10);
  };
  WriteFile(configFile, database + "[Sessions]\nStore = \"PostgreSQL\"\n" + app + admin);
  // Kept outside the block so that the ids outlive the first server.
  std::string adminSession, appSession;
  {
    ServerProcess before(folder, configFile);
    before.Start();
    adminSession = open(before, "admin", "adm1n");
    appSession = open(before, "app", "s3cret");
    // Shows that the admin session worked before the change, so the later refusal cannot come from
    // a session that was never valid.
    EXPECT_EQ(Call(before.Local(), kCall, adminSession).Status, 200);
    EXPECT_EQ(before.Stop(), 0) << before.Stderr();
  }
  WriteFile(configFile, database + "[Sessions]\nStore = \"PostgreSQL\"\n" + app);  // admin removed
  ServerProcess after(folder, configFile);
  after.Start();
  const auto refused = Call(after.Local(), kCall, adminSession);
  EXPECT_EQ(refused.Status, 403) << refused.Raw;
  EXPECT_NE(refused.Body.find("SessionExpired"), std::string::npos) << refused.Body;
  // The app session survives the restart, so the admin one was refused for its missing account and
  // not because stored sessions were lost.
  EXPECT_EQ(Call(after.Local(), kCall, appSession).Status, 200);
  EXPECT_EQ(after.Stop(), 0) << after.Stderr();
}

}  // namespace
}  // namespace corvalis::e2e
