// What an operator does with the real program: --help, --version, a wrong argument,
// --check-config, and a reload on SIGHUP of each kind of setting while clients keep calling.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "Curl.h"
#include "ServerFixture.h"
#include "platform/http/SelfSignedCertificate.h"
#include "platform/rpc/PasswordHash.h"

namespace corvalis::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the program as its operator sees it: exit codes and output of one-off runs, then a
// running server whose configuration file is rewritten and reloaded. The command-line tests start
// a fresh process for each run and compare its output streams. The reload tests keep one server
// and repeat a cycle: Write replaces the file, Reload signals and waits for the result line, and
// Call and Https show which settings are in force. Sessions and log files carry over from one
// reload to the next, so the steps depend on their order.
TEST(OperatorCommandLine, HelpVersionAndAWrongArgument) {
  ProgramFolder folder;
  const auto help = folder.Run({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.starts_with("Usage: corvalis-ws ")) << help.Out;
  EXPECT_NE(help.Out.find("--check-config"), std::string::npos);
  EXPECT_EQ(help.Err, "");

  const auto version = folder.Run({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_TRUE(version.Out.starts_with("corvalis-ws (CorvalisWS) ")) << version.Out;
  EXPECT_EQ(version.Err, "");

  const auto wrong = folder.Run({"--helpp"});
  // A wrong argument ends with 2, while a bad configuration ends with 1, so scripts can tell them
  // apart.
  EXPECT_EQ(wrong.ExitCode, 2);
  EXPECT_EQ(wrong.Out, "");
  EXPECT_EQ(wrong.Err, "corvalis-ws: unknown argument '--helpp'\nTry 'corvalis-ws --help' for more information.\n");
}

TEST(OperatorCommandLine, CheckConfigSaysFineOrListsEveryProblemAndNeverListens) {
  ProgramFolder folder;
  const auto config = folder.DemoConfig();
  const auto fine = folder.Run({"--check-config", "--config", config.string()});
  EXPECT_EQ(fine.ExitCode, 0) << fine.Err;
  // The exact comparison also fixes that nothing else is printed, such as a line about listening.
  EXPECT_EQ(fine.Out, "corvalis-ws: " + config.string() + ": the configuration is fine\n");
  EXPECT_EQ(fine.Out.find("listening"), std::string::npos);

  const auto broken = folder.Base() / "data/broken.toml";
  WriteFile(broken,
            ReadFileText(config) + "\n[Limits]\nColour = 1\n[[RemoteAccounts]]\nUser = \"x\"\nRole = \"boss\"\n");
  // [Limits] twice is itself bad TOML: the parser's line is the one problem then.
  const auto twice = folder.Run({"--check-config", "--config", broken.string()});
  EXPECT_EQ(twice.ExitCode, 1);
  EXPECT_NE(twice.Err.find(broken.string() + ":"), std::string::npos) << twice.Err;
  EXPECT_NE(twice.Err.find("malformed TOML"), std::string::npos) << twice.Err;

  std::string text = ReadFileText(config);
  // "ListenBacklog = 511" is 19 characters. One replacement plants two problems inside the
  // existing [Limits] section, which avoids the repeated header of the first attempt. If the demo
  // file lacks that line, replace throws and the test fails.
  text.replace(text.find("ListenBacklog = 511"), 19, "ListenBacklog = 0\nColour = 1");
  WriteFile(broken, text + "\n[[RemoteAccounts]]\nUser = \"x\"\nRole = \"boss\"\n");
  const auto run = folder.Run({"--check-config", "--config", broken.string()});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Out, "");
  // Every problem, each with its line, in the order of the file; then the warnings.
  std::ptrdiff_t last = -1;
  // The index in RemoteAccounts[3] counts from zero: the demo file already has three accounts, and
  // the appended one is the fourth.
  for (const std::string key : {"Limits.ListenBacklog: 0 is out of range", "Limits.Colour: unknown key",
                                "RemoteAccounts[3].Role: warning: role \"boss\" is none of"}) {
    // The inner regex_replace puts a backslash before each bracket and dot, turning
    // "RemoteAccounts[3].Role" into "RemoteAccounts\[3\]\.Role". Unescaped, [3] would be a
    // character class matching just "3", and the key would not be found.
    const std::regex line(broken.string() + ":[0-9]+: " + std::regex_replace(key, std::regex(R"([\[\].])"), R"(\$&)"));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(run.Err, match, line)) << key << "\n" << run.Err;
    // `last` starts at -1 so that a match at position 0 passes; after that each match must lie
    // further on than the one before.
    EXPECT_GT(match.position(0), last) << key << "\n" << run.Err;
    last = match.position(0);
  }
}

// Holds one server whose file is always written to the same path, since a reload reads again the
// file the server was started with.
class ReloadE2E : public TServerFixture {
protected:
  // The demo's database and certificate, with accounts and settings of the test's own.
  fs::path Write(const std::string& accounts, const std::string& settings, const std::string& certificate) {
    // Called for its effect, not its result: it fills the data folder with the database and
    // certificate that the file below names by relative path.
    FFolder.DemoConfig();
    const auto file = Data() / "reload.toml";
    // `settings` is made of whole sections and `accounts` of [[RemoteAccounts]] tables. A bare key
    // in either would fall into whichever section stands before it.
    WriteFile(file, "[Database]\nDatabase = \"corvalis.db\"\n" + settings + "\n[HTTPS]\nPort = 8443\nCertificate = \"" +
                        certificate + "-certificate.pem\"\nPrivateKey = \"" + certificate + "-key.pem\"\n" + accounts);
    return file;
  }
  fs::path Data() const { return FFolder.Base() / "data"; }
  static std::string Account(const std::string& user, const std::string& role) {
    return "[[RemoteAccounts]]\nUser = \"" + user + "\"\nRole = \"" + role + "\"\nPassword = \"" + kHash + "\"\n";
  }

  // SIGHUP, then the line the reload ends with.
  std::string Reload() {
    // Counted before the signal: a quick reload could otherwise print its line first, and the loop
    // would wait the full 30 seconds for another.
    const auto before = Lines();
    FServer->Signal(SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (Lines() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const auto err = FServer->Stderr();
    // Everything from the last prefix on. After a timeout this is an older line, which fails the
    // caller's comparison.
    return err.substr(err.rfind("corvalis-ws: "));
  }
  std::size_t Lines() const {
    const auto err = FServer->Stderr();
    std::size_t count = 0;
    // Moving on by one from each match keeps find from returning the same place again.
    for (std::size_t at = 0; (at = err.find("corvalis-ws: ", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  HttpReply Call(const std::string& method, const std::string& user, const std::string& session = {},
                 const std::string& argument = "abc") {
    HttpRequest request;
    request.Target = "/datasnap/rest/TCorvalisWS/" + method + "/" + argument;
    if (!user.empty()) request.Headers.push_back(BasicAuthorization(user, "s3cret"));
    if (!session.empty()) request.Headers.push_back({"Pragma", "dssession=" + session});
    // Accepting gzip on each call lets the reply's Content-Encoding show whether compression is
    // switched on at that moment.
    request.Headers.push_back({"Accept-Encoding", "gzip"});
    // The marker makes a call recognisable in the access log. Only 8 characters of the argument
    // are used, so the 2000-character one does not swell the header.
    request.Headers.push_back({"User-Agent", "marker-" + method + "-" + argument.substr(0, 8)});
    return Fetch(FServer->Local(), request);
  }
  static std::string SessionOf(const HttpReply& reply) {
    const auto pragma = reply.Header("Pragma").value_or("");
    // The id begins after the 10 characters of "dssession=" and ends before the first comma; a
    // reply without the header makes substr throw.
    return pragma.substr(10, pragma.find(',') - 10);
  }
  std::string Https(const std::string& certificate) const {
    // curl trusts only the certificate named here, so "200" means the server presented that one.
    // With any other the handshake fails and curl prints "000".
    return Curl("--cacert " + (Data() / (certificate + "-certificate.pem")).string() +
                " -o /dev/null -w '%{http_code}' https://localhost:" + std::to_string(FServer->HttpsPort()) + "/");
  }

  // Hashed once and shared, so Account gives identical text for the same arguments. The last
  // reload relies on this to find dev's entry in the file and cut it out.
  inline static const std::string kHash = rpc::HashPassword("s3cret", 1000);
};

// A role by any other name loads (check-config warns of a likely typo) and calls what no role
// restricts; what one restricts stays closed to it.
TEST_F(ReloadE2E, AnAccountWithARoleOfItsOwnCallsWhatNoRoleRestricts) {
  const auto file = Write(Account("audit", "auditor"), "", "https");
  const auto check = FFolder.Run({"--check-config", "--config", file.string()});
  // The warning alone does not make the check fail.
  EXPECT_EQ(check.ExitCode, 0) << check.Err;
  EXPECT_TRUE(std::regex_search(
      check.Err, std::regex(file.string() + ":[0-9]+: RemoteAccounts\\[0\\]\\.Role: warning: role \"auditor\"")))
      << check.Err;
  Start(file);
  EXPECT_EQ(Call("ReverseString", "audit").Body, R"({"result":["cba"]})");
  EXPECT_EQ(Call("EchoString", "audit").Status, 403);
}

TEST_F(ReloadE2E, EachKindOfSettingTakesEffectWhileClientsCallWithoutAFailedCall) {
  // This account is in each version of the file that loads, so the background clients have no
  // excuse for a refused call.
  const std::string app = Account("app", "application");
  Start(Write(app + Account("dev", "admin"), "[Log]\nAccess = \"a.log\"\n", "https"));
  // Created after the start, so the server cannot present this certificate until a reload names
  // it.
  http::WriteSelfSignedCertificate(Data() / "renewed-certificate.pem", Data() / "renewed-key.pem");

  // Clients that open a new connection for every call, all through the test.
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0}, failed{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 3; ++i)
    clients.emplace_back([&] {
      while (!stop) {
        HttpRequest request;
        request.Target = "/datasnap/rest/TCorvalisWS/ReverseString/load";
        request.Headers.push_back(BasicAuthorization("app", "s3cret"));
        try {
          const auto reply = Fetch(FServer->Local(), request);
          // "load" reversed is "daol"; checking the body as well catches a call that was answered
          // but not carried out.
          if (reply.Status != 200 || reply.Body != R"({"result":["daol"]})") ++failed;
        } catch (const std::exception&) {
          // A refused or dropped connection counts as a failure too, and catching it keeps the
          // exception from ending the test program.
          ++failed;
        }
        ++calls;
      }
    });

  // Opened while dev is an admin, and used without credentials from here on, so later replies show
  // what each reload does to an open session.
  const std::string session = SessionOf(Call("EchoString", "dev"));
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Call("EchoString", "", session).Status, 200);
  const std::string big(2000, 'x');
  // Taken before the reload, so that the missing header afterwards can only come from the changed
  // setting.
  EXPECT_EQ(Call("ReverseString", "app", "", big).Header("Content-Encoding"), "gzip");
  EXPECT_EQ(Call("EchoString", "ops").Status, 403);  // not an account yet
  EXPECT_EQ(Https("https"), "200");
  EXPECT_NE(Https("renewed"), "200");

  // Accounts and roles, the certificate, [HTTP] and [Limits] keys, the access log.
  Write(app + Account("dev", "desenv") + Account("ops", "admin"),
        "[HTTP]\nCompression = false\n[Limits]\nBodyMemoryBudgetMiB = 1\n[Log]\nAccess = \"b.log\"\n", "renewed");
  EXPECT_EQ(Reload(), "corvalis-ws: " + (Data() / "reload.toml").string() +
                          ": configuration reloaded; changed: HTTP.Compression, HTTPS.Certificate, HTTPS.PrivateKey, "
                          "Limits.BodyMemoryBudgetMiB, Log.Access, RemoteAccounts\n");
  // dev's new role may not call EchoString, and the check uses the role as it is now, not as it
  // was at login.
  EXPECT_EQ(Call("EchoString", "", session).Status, 403);     // the session follows dev's new role
  EXPECT_EQ(Call("ReverseString", "", session).Status, 200);  // and is still open
  EXPECT_EQ(Call("EchoString", "ops").Status, 200);
  EXPECT_EQ(Call("ReverseString", "app", "", big).Header("Content-Encoding"), std::nullopt);
  HttpRequest post;
  post.Method = "POST";
  post.Target = "/datasnap/rest/TCorvalisWS/%22ReverseString%22";
  // 2 MiB against the new budget of 1 MiB. The request has no credentials, yet the answer is 503
  // and not 401, so the budget is applied before they are looked at.
  post.Body = std::string(2 * 1024 * 1024, 'x');
  EXPECT_EQ(Fetch(FServer->Local(), post).Status, 503);  // past the new body budget
  EXPECT_EQ(Https("renewed"), "200");
  // The old certificate has been replaced, not kept beside the new one.
  EXPECT_NE(Https("https"), "200");

  // A broken file changes nothing.
  const auto good = ReadFileText(Data() / "reload.toml");
  // A copy is edited because `good` is the starting point of the next step as well.
  std::string broken = good;
  WriteFile(Data() / "reload.toml", broken.replace(broken.find("[Limits]"), 8, "[Limits]\nMaxConnections = 0"));
  const std::string refused = Reload();
  EXPECT_NE(refused.find("reload refused"), std::string::npos) << refused;
  EXPECT_NE(FServer->Stderr().find(": Limits.MaxConnections: 0 is out of range"), std::string::npos);
  // Only the last accepted file has this account, so a 200 shows that its settings are still in
  // force.
  EXPECT_EQ(Call("EchoString", "ops").Status, 200);
  EXPECT_EQ(Https("renewed"), "200");

  // An account removed: its session is refused at its next call. A port-like setting is
  // named as needing a restart.
  std::string text = good;
  // The replaced text is 23 characters long. Starting from `good` also drops the bad key of the
  // refused file.
  text.replace(text.find("BodyMemoryBudgetMiB = 1"), 23, "BodyMemoryBudgetMiB = 1\nListenBacklog = 7");
  WriteFile(Data() / "reload.toml",
            text.replace(text.find(Account("dev", "desenv")), Account("dev", "desenv").size(), ""));
  // The list compares with the running configuration, not with the refused file, so MaxConnections
  // is not named.
  EXPECT_EQ(Reload(), "corvalis-ws: " + (Data() / "reload.toml").string() +
                          ": configuration reloaded; changed: Limits.ListenBacklog, RemoteAccounts\n");
  EXPECT_NE(FServer->Stderr().find("Limits.ListenBacklog: changed; takes effect after a restart"), std::string::npos)
      << FServer->Stderr();
  EXPECT_EQ(Call("ReverseString", "", session).Status, 403);
  EXPECT_EQ(Call("ReverseString", "dev").Status, 403);

  // The clients are stopped only after the last reload, so their calls overlap all of them.
  stop = true;
  for (auto& client : clients) client.join();
  // Without this, zero failures could simply mean that no call was made.
  EXPECT_GT(calls.load(), 0);
  EXPECT_EQ(failed.load(), 0) << "of " << calls.load() << " calls";
  std::cout << "[ reload  ] " << calls.load() << " calls across three reloads, " << failed.load() << " failed\n";

  // Each request went to the log in force when its connection was accepted.
  ASSERT_TRUE(FServer->Stop() == 0);
  EXPECT_NE(ReadFileText(Data() / "a.log").find("marker-EchoString-abc"), std::string::npos);
  // ReverseString was called with "abc" only after the first reload; before that its argument was
  // the long one, so this marker belongs to the second log.
  EXPECT_NE(ReadFileText(Data() / "b.log").find("\"marker-ReverseString-abc\""), std::string::npos);
}

}  // namespace
}  // namespace corvalis::e2e
