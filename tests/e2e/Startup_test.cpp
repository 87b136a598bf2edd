// Start-up failures of the real program: an unreachable database, bad configuration, a port
// that is taken or not a port at all. None of them may leave a listening server behind.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ServerProcess.h"

namespace corvalis::e2e {
namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
protected:
  ProgramRun RunHeadless(const fs::path& config, const std::string& port = "") {
    return FFolder.Run(
        {"--headless", "--port", port.empty() ? std::to_string(PickFreePort()) : port, "--config", config.string()});
  }

  // The demo configuration with its [Database] table replaced.
  fs::path ConfigWithDatabase(const std::string& name, const std::string& database) {
    std::string text = ReadFileText(FFolder.DemoConfig());
    const auto start = text.find("[Database]");
    const auto end = text.find("[[RemoteAccounts]]");
    text.replace(start, end - start, database + "\n\n");
    const auto file = FFolder.Base() / name;
    WriteFile(file, text);
    return file;
  }

  ProgramFolder FFolder;
};

TEST_F(StartupTest, UnreachableDatabaseEndsWithApplicationError) {
  const struct {
    std::string Name;
    fs::path Database;
  } cases[] = {
      {"missing file", FFolder.Base() / "nosuch.db"},
      {"missing folder", FFolder.Base() / "nosuchfolder" / "corvalis.db"},
      {"a folder, not a file", FFolder.Base()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto config =
        ConfigWithDatabase("db.toml", "[Database]\nDriverID = \"SQLite\"\nDatabase = \"" + c.Database.string() + "\"");
    const auto run = RunHeadless(config);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_TRUE(run.Err.starts_with("Application Error\n")) << run.Err;
    EXPECT_NE(run.Err.find("Exception "), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(" in module corvalis-ws at "), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("listening"), std::string::npos) << run.Out;
    EXPECT_EQ(fs::exists(c.Database), c.Database == FFolder.Base()) << "a database file was created";
  }
}

// Each message names the file and the key at fault and never shows the secret it carries.
TEST_F(StartupTest, BadConfigurationNamesFileAndKeyButNoSecret) {
  const std::string secret = "Sup3rSecretValue";
  const struct {
    std::string Name;
    std::string Database;  // the [Database] table
    std::string Accounts;  // appended after the demo accounts
    std::string Where;     // what the message must name besides the file
  } cases[] = {
      {"unknown DriverID", "[Database]\nDriverID = \"Foo\"\nDatabase = \"x.db\"\nPassword = \"" + secret + "\"", "",
       "Database.DriverID"},
      {"unknown database key", "[Database]\nDatabase = \"corvalis.db\"\nPasword = \"" + secret + "\"", "",
       "Database.Pasword"},
      {"account password not a hash", "[Database]\nDatabase = \"corvalis.db\"",
       "[[RemoteAccounts]]\nUser = \"extra\"\nRole = \"admin\"\nPassword = \"" + secret + "\"\n",
       "RemoteAccounts[3].Password"},
      {"malformed TOML: unterminated string", "[Database]\nDatabase = \"corvalis.db\"\nPassword = \"" + secret, "",
       ":4:"},
      {"malformed TOML: bare word", "[Database]\nDatabase = \"corvalis.db\"\nPassword = " + secret, "", ":4:"},
      {"malformed TOML: trailing text", "[Database]\nDatabase = \"corvalis.db\"\nPassword = \"" + secret + "\" x", "",
       ":4:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto config = ConfigWithDatabase("bad.toml", c.Database);
    WriteFile(config, ReadFileText(config) + "\n" + c.Accounts);
    const auto run = RunHeadless(config);
    EXPECT_NE(run.ExitCode, 0);
    const auto text = run.Out + run.Err;
    EXPECT_NE(text.find(config.string()), std::string::npos) << text;
    EXPECT_NE(text.find(c.Where), std::string::npos) << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(text.find("listening"), std::string::npos) << text;
  }
}

TEST_F(StartupTest, MissingConfigurationFile) {
  const auto missing = FFolder.Base() / "nosuch.toml";
  const auto run = RunHeadless(missing);
  EXPECT_NE(run.ExitCode, 0);
  EXPECT_NE(run.Err.find(missing.string()), std::string::npos) << run.Err;
}

TEST_F(StartupTest, PortInUse) {
  // Another program holds the port on the loopback address.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const auto run = RunHeadless(FFolder.DemoConfig(), std::to_string(ntohs(address.sin_port)));
  ::close(holder);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("Could not bind socket. Address and port are already in use."), std::string::npos) << run.Err;
  // Headless also names the address and port.
  EXPECT_NE(run.Err.find("error: cannot listen on 0.0.0.0:" + std::to_string(ntohs(address.sin_port)) + "\n"),
            std::string::npos)
      << run.Err;
  EXPECT_EQ(run.Out.find("listening"), std::string::npos) << run.Out;
}

// A port outside 1..65535 is refused, not cut to 16 bits (70000 would become 4464).
TEST_F(StartupTest, PortOutOfRangeIsRefused) {
  for (const std::string port : {"70000", "65536", "0", "-1", "abc", "8080x", ""}) {
    SCOPED_TRACE("--port '" + port + "'");
    const auto run = FFolder.Run({"--headless", "--port", port, "--config", FFolder.DemoConfig().string()});
    EXPECT_NE(run.ExitCode, 0);
    EXPECT_NE(run.Err.find("'" + port + "'"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("listening"), std::string::npos) << run.Out;
  }
}

// What --init-demo writes, as the program leaves it with no umask to narrow the modes: each
// file has its mode from its creation, and a link planted under one of the names stops it.
TEST_F(StartupTest, InitDemoWritesEveryFileWithItsOwnMode) {
  const fs::path demo = FFolder.Base() / "demo";
  const mode_t old = ::umask(0);
  const auto run = FFolder.Run({"--init-demo", demo.string()});
  ::umask(old);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  std::map<std::string, unsigned> modes;
  for (const auto& entry : fs::directory_iterator(demo))
    modes[entry.path().filename().string()] = static_cast<unsigned>(entry.symlink_status().permissions());
  const std::map<std::string, unsigned> expected = {
      {"corvalis-ws.toml", 0600}, {"https-key.pem", 0600}, {"corvalis.db", 0640}, {"https-certificate.pem", 0644}};
  EXPECT_EQ(modes, expected);

  const fs::path planted = FFolder.Base() / "planted";
  fs::create_directory(planted);
  fs::create_symlink(FFolder.Base() / "stolen.toml", planted / "corvalis-ws.toml");
  EXPECT_NE(FFolder.Run({"--init-demo", planted.string()}).ExitCode, 0);
  EXPECT_FALSE(fs::exists(FFolder.Base() / "stolen.toml"));
}

}  // namespace
}  // namespace corvalis::e2e
