// What the service tells the operator and the service manager: its log lines with their
// levels, the readiness messages, a database that comes up late, and the addresses it listens on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "ServerFixture.h"
#include "platform/rpc/PasswordHash.h"
#include "support/NotifySocket.h"
#include "support/TestDatabases.h"

namespace corvalis::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the real server program and checks what it tells the outside world: log lines on standard
// error, the banner on standard output, messages on the notification socket, and the addresses it
// accepts connections on. Each test creates a SQLite database, writes a configuration that points
// to it, and starts the server through the fixture or as a plain child process. Environment
// variables are set just before a start and cleared after it, since the child inherits them. Logs
// are polled for expected words before the next step, because signals and start-up take effect
// asynchronously.
class ServiceEventsE2E : public TServerFixture {
protected:
  // A fiscal database and a configuration with one account, [Database] naming `database`.
  fs::path WriteConfig(const std::string& database, const std::string& more = {}) {
    const auto file = FFolder.Base() / "events.toml";
    // `more` follows the Database key directly, so a bare key such as StartupRetrySeconds still
    // belongs to [Database], while text that opens with a header such as [Limits] starts its own
    // table. Each call overwrites the same events.toml.
    WriteFile(file, "[Database]\nDatabase = \"" + database + "\"\n" + more +
                        "\n[[RemoteAccounts]]\nUser = \"app\"\nRole = \"application\"\nPassword = \"" + kHash + "\"\n");
    return file;
  }
  void MakeDatabase(const fs::path& file) const {
    corvalis::testing::RunSqliteScript(file, corvalis::testing::SchemaScript("sqlite.sql"));
  }
  // The default password is the one kHash was made from; any other value makes the login fail.
  static HttpReply Call(const Peer& peer, const std::string& path, const std::string& password = "s3cret") {
    HttpRequest request;
    request.Target = "/datasnap/rest/" + path;
    request.Headers.push_back(BasicAuthorization("app", password));
    return Fetch(peer, request);
  }
  // Waits until `read()` holds `words`; false when it did not within a minute.
  template <class Read>
  static bool WaitFor(Read read, const std::string& words) {
    // The steady clock keeps the limit at a minute even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // `read` is called anew on each pass, so it must fetch the current text rather than return a
    // copy taken earlier.
    while (read().find(words) == std::string::npos)
      if (std::chrono::steady_clock::now() > deadline) return false;
      else std::this_thread::sleep_for(20ms);
    return true;
  }

  inline static const std::string kHash = rpc::HashPassword("s3cret", 1000);
};

// Every event once, as one line with its level, and every line of standard error with a level.
TEST_F(ServiceEventsE2E, EachEventIsOneLineWithItsLevel) {
  const auto database = FFolder.Base() / "events.db";
  MakeDatabase(database);
  // The database is named relative here, while the start line is expected to show its full path
  // beside the configuration file.
  const auto config = WriteConfig("events.db", "[Limits]\nPasswordFailuresPerAddress = 2\n");
  Start(config);
  const auto pid = FServer->Pid();
  const auto port = std::to_string(FServer->Port());

  SendRaw(FServer->Local(), "NOT HTTP AT ALL\r\n\r\n");
  // With the file moved away the server cannot open its database. It is put back right after one
  // call, because the failure must be logged exactly once.
  fs::rename(database, database.string() + ".away");
  EXPECT_EQ(Call(FServer->Local(), "TCorvalisFiscal/NCM/todos").Status, 500);
  fs::rename(database.string() + ".away", database);
  // Four failures against a budget of two: the warning must come when the budget is spent and not
  // again for the failures after it.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call(FServer->Local(), "TCorvalisWS/EchoString/x", "wrong").Status, 403);
  // The appended header opens a new table after the account, so HTTP.Compression is the one
  // setting the reload may report as changed.
  WriteFile(config, ReadFileText(config) + "[HTTP]\nCompression = false\n");
  FServer->Signal(SIGHUP);
  // The reload runs after the signal returns; stopping before its line appears could end the
  // server with the reload still undone.
  ASSERT_TRUE(WaitFor([&] { return FServer->Stderr(); }, "configuration reloaded"));
  ASSERT_EQ(FServer->Stop(), 0);

  const std::string err = FServer->Stderr();
  const struct {
    const char* Event;
    const char* Level;
    std::string Words;
  } events[] = {
      {"start", "notice",
       "started: PID " + std::to_string(pid) + ", configuration " + config.string() + ", database SQLite " +
           database.string() + ", listening on http://0.0.0.0:" + port + "/, http://[::]:" + port + "/"},
      {"a 400", "info", "400 to 127.0.0.1: "},
      {"an address's budget spent", "warning", "the budget of address 127.0.0.1 is spent"},
      {"a database failure", "error", "database failure in \"TCorvalisFiscal.NCM\": unable to open database file"},
      {"a reload", "notice", config.string() + ": configuration reloaded; changed: HTTP.Compression"},
      {"the stop", "notice", "stopping on SIGTERM"},
      {"stopped", "notice", "notice: stopped\n"},
  };
  for (const auto& e : events) {
    SCOPED_TRACE(e.Event);
    const auto at = err.find(e.Words);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(e.Words, at + 1), std::string::npos) << "more than once:\n" << err;
    // The line begins after the last newline before the match, or at 0 on the first line. In
    // "ab\ncd" a match at 3 finds the newline at 2, so the line starts at 3.
    const auto start = err.rfind('\n', at) == std::string::npos ? 0 : err.rfind('\n', at) + 1;
    const std::string line = err.substr(start, err.find('\n', at) - start);
    EXPECT_TRUE(std::regex_search(
        line, std::regex(std::string(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )") + e.Level + ": ")))
        << line;
  }
  static const std::regex leveled(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (error|warning|notice|info): )");
  std::istringstream lines(err);
  // An empty line or a continuation line without its own time and level fails here, so a message
  // may not spread over several lines.
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_search(line, leveled)) << line;
  // Neither the valid password nor the rejected one may reach the log. This also means no message
  // may contain the word "wrong".
  EXPECT_EQ(err.find("s3cret"), std::string::npos);
  EXPECT_EQ(err.find("wrong"), std::string::npos);
}

TEST_F(ServiceEventsE2E, TheServiceManagerHearsReadyReloadingAndStopping) {
  MakeDatabase(FFolder.Base() / "events.db");
  // The socket has to exist before the server starts, or the first message would have nowhere to
  // go.
  corvalis::testing::TNotifySocket manager((FFolder.Base() / "notify").string());
  ::setenv("NOTIFY_SOCKET", manager.Name().c_str(), 1);
  Start(WriteConfig("events.db"));
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=serving");
  FServer->Signal(SIGHUP);
  // The time value differs on each run, so only the text before it is compared.
  EXPECT_TRUE(manager.Receive().starts_with("RELOADING=1\nMONOTONIC_USEC="));
  EXPECT_EQ(manager.Receive(), "READY=1\nSTATUS=serving");
  EXPECT_EQ(FServer->Stop(), 0);
  EXPECT_EQ(manager.Receive(), "STOPPING=1");
}

// Under the journal (JOURNAL_STREAM names the file standard error is) each line starts with
// its priority instead of a time and a word.
TEST_F(ServiceEventsE2E, UnderTheJournalEachLineStartsWithItsPriority) {
  MakeDatabase(FFolder.Base() / "events.db");
  const auto out = FFolder.Base() / "journal.out", err = FFolder.Base() / "journal.err";
  WriteFile(err, "");  // opened again with its inode kept
  struct stat file {};
  // JOURNAL_STREAM holds device and inode as decimal numbers joined by a colon; the server can
  // compare them with its own standard error.
  ASSERT_EQ(::stat(err.c_str(), &file), 0);
  ::setenv("JOURNAL_STREAM", (std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino)).c_str(), 1);
  ChildProcess child(
      FFolder.Program(),
      {"--headless", "--port", std::to_string(PickFreePort()), "--config", WriteConfig("events.db").string()}, out,
      err);
  ::unsetenv("JOURNAL_STREAM");
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(out); }, "listening on"));
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(kExitTimeout), 0);
  const std::string text = ReadFileText(err);
  // 5 is the syslog priority for notice, the level these same events carry as a word outside the
  // journal.
  EXPECT_TRUE(text.starts_with("<5>corvalis-ws (CorvalisWS) ")) << text;
  EXPECT_NE(text.find("\n<5>stopping on SIGTERM"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n<5>stopped\n")) << text;
}

// A database that appears after the start is waited for, the service manager told why; one
// that never appears ends the start once StartupRetrySeconds is spent, as without it.
TEST_F(ServiceEventsE2E, ALateDatabaseIsWaitedForAndServed) {
  const auto late = FFolder.Base() / "late.db";
  {
    // No database ever appears in this run, so one second of retrying must end in exit code 1.
    const auto run = FFolder.Run({"--headless", "--port", std::to_string(PickFreePort()), "--config",
                                  WriteConfig("late.db", "StartupRetrySeconds = 1\n").string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("warning: the database does not answer (attempt 1): unable to open database file"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("Application Error\n"), std::string::npos) << run.Err;
    // SQLite can create a missing file when it opens one; waiting must not leave an empty database
    // behind.
    EXPECT_FALSE(fs::exists(late));
  }
  corvalis::testing::TNotifySocket manager((FFolder.Base() / "notify").string());
  const auto port = PickFreePort();
  const auto out = FFolder.Base() / "late.out", err = FFolder.Base() / "late.err";
  ::setenv("NOTIFY_SOCKET", manager.Name().c_str(), 1);
  // The 300 seconds outlast the one-minute limit of WaitFor, so the server cannot give up before
  // the test does.
  ChildProcess child(FFolder.Program(),
                     {"--headless", "--port", std::to_string(port), "--config",
                      WriteConfig("late.db", "StartupRetrySeconds = 300\n").string()},
                     out, err);
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_TRUE(manager.Receive().starts_with("STATUS=waiting for the database (attempt 1)\nEXTEND_TIMEOUT_USEC="));
  // The database is made only after a failed attempt has been logged; otherwise the server might
  // find it at once and nothing would be waited for.
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(err); }, "does not answer (attempt 1)"));
  MakeDatabase(late);
  ASSERT_TRUE(WaitFor([&] { return ReadFileText(out); }, "listening on"));
  EXPECT_EQ(Call({"127.0.0.1", port, ""}, "TCorvalisFiscal/NCM/todos").Status, 200);
  std::string ready;
  // More waiting messages may arrive before readiness and are skipped. An empty message ends the
  // loop, and the comparison below then fails.
  while (!ready.starts_with("READY=1") && !(ready = manager.Receive()).empty()) {}
  EXPECT_EQ(ready, "READY=1\nSTATUS=serving");
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(kExitTimeout), 0);
}

// Bound on 127.0.0.1 only: another loopback address finds nothing; the banner says where.
TEST_F(ServiceEventsE2E, ListenAddressesAreTheOnlyOnesBound) {
  MakeDatabase(FFolder.Base() / "events.db");
  Start(WriteConfig("events.db", "[HTTP]\nListenAddresses = [\"127.0.0.1\"]\n"));
  EXPECT_EQ(FServer->Stdout(), "CorvalisWS listening on http://127.0.0.1:" + std::to_string(FServer->Port()) + "/\n");
  // An answer here shows the server is up, so the refusal below comes from the address and not
  // from a dead server.
  EXPECT_EQ(Get(FServer->Local(), "/healthz").Status, 200);
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in other{};
  other.sin_family = AF_INET;
  other.sin_port = htons(FServer->Port());
  ::inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
  EXPECT_NE(::connect(socket, reinterpret_cast<sockaddr*>(&other), sizeof other), 0);
  // Refused means the address was reached but nobody listens there; another error, such as an
  // unreachable network, would prove nothing about the binding.
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(socket);
}

}  // namespace
}  // namespace corvalis::e2e
