#include "host/ConfigCheck.h"

#include <gtest/gtest.h>

#include "platform/http/SelfSignedCertificate.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

// A configuration that passes: SQLite file, one account, HTTPS with a matching pair.
class ConfigCheck : public ::testing::Test {
protected:
  void SetUp() override {
    FFolder.Write("corvalis.db", "");
    http::WriteSelfSignedCertificate(FFolder.Path() / "cert.pem", FFolder.Path() / "key.pem");
  }
  std::vector<std::string> Check(const std::string& database, const std::string& rest) {
    return CheckConfiguration(FFolder.Write("c.toml", "[Database]\n" + database + "\n" + rest));
  }
  static constexpr const char* kDatabase = "Database = \"corvalis.db\"";
  static constexpr const char* kHttps = "[HTTPS]\nPort = 8443\nCertificate = \"cert.pem\"\nPrivateKey = \"key.pem\"\n";
  corvalis::testing::TempFolder FFolder;
};

TEST_F(ConfigCheck, AGoodConfigurationHasNoProblem) {
  EXPECT_EQ(Check(kDatabase, std::string("[[RemoteAccounts]]\nUser = \"a\"\nRole = \"admin\"\n") + kHttps),
            std::vector<std::string>{});
}

TEST_F(ConfigCheck, EachBrokenFileIsOneLineWithItsKeyAndFile) {
  FFolder.Write("dir.pem/x", "");  // a key that cannot be read as a file
  struct Case {
    const char* Name;
    std::string Database;
    std::string Rest;
    std::string Expected;  // after "<folder>/c.toml"
  } cases[] = {
      {"bad TOML", kDatabase, "[Limits\n", ":3:"},
      {"unknown key", kDatabase, "[Limits]\nMaxConection = 5\n", ": Limits.MaxConection: unknown key"},
      {"out of range", kDatabase, "[Limits]\nMaxConnections = 0\n",
       ": Limits.MaxConnections: 0 is out of range 1 to 1000000"},
      {"missing certificate", kDatabase, "[HTTPS]\nPort = 8443\nCertificate = \"none.pem\"\nPrivateKey = \"key.pem\"\n",
       ": HTTPS.Certificate: " + (FFolder.Path() / "none.pem").string() + ": cannot read the certificate"},
      {"unreadable key", kDatabase, "[HTTPS]\nPort = 8443\nCertificate = \"cert.pem\"\nPrivateKey = \"dir.pem\"\n",
       ": HTTPS.PrivateKey: " + (FFolder.Path() / "dir.pem").string() + ": "},
      {"unreachable database", "DriverID = \"PG\"\nServer = \"127.0.0.1\"\nPort = 1\nDatabase = \"x\"", "",
       ": Database: cannot open the database: "},
      {"missing database file", "Database = \"gone.db\"", "", ": Database: cannot open the database: "},
      {"role on two lines", kDatabase, "[[RemoteAccounts]]\nUser = \"a\"\nRole = \"x\\nadmin\"\n",
       ": RemoteAccounts[0].Role: a role is one line of printable text"},
  };
  const std::string file = (FFolder.Path() / "c.toml").string();
  for (const auto& c : cases) {
    const auto problems = Check(c.Database, c.Rest);
    ASSERT_EQ(problems.size(), 1u) << c.Name << ": " << ::testing::PrintToString(problems);
    EXPECT_TRUE(problems[0].starts_with(file + c.Expected)) << c.Name << ": " << problems[0];
    EXPECT_EQ(problems[0].find('\n'), std::string::npos) << c.Name;
  }
}

TEST_F(ConfigCheck, EveryProblemIsReportedNotOnlyTheFirst) {
  const auto problems = Check("Database = \"gone.db\"\nColour = 1",
                              "[[RemoteAccounts]]\nUser = \"a\"\nRole = \"\\t\"\n[Limits]\nListenBacklog = 0\n"
                              "[Log]\nAccess = \"/nonexistent-folder/access.log\"\n[Spelling]\n");
  const std::string file = (FFolder.Path() / "c.toml").string();
  const std::vector<std::string> starts = {file + ": Spelling: unknown key", file + ": Database.Colour: unknown key",
                                           file + ": RemoteAccounts[0].Role: ", file + ": Limits.ListenBacklog: ",
                                           file + ": Log.Access: cannot write /nonexistent-folder"};
  ASSERT_EQ(problems.size(), starts.size()) << ::testing::PrintToString(problems);
  for (std::size_t i = 0; i < starts.size(); ++i)
    EXPECT_TRUE(problems[i].starts_with(starts[i])) << problems[i];
}

TEST_F(ConfigCheck, ARoleOfAnotherNameLoadsWithAWarning) {
  TConfiguration read;
  const auto problems =
      CheckConfiguration(FFolder.Write("c.toml", std::string("[Database]\n") + kDatabase +
                                                     "\n[[RemoteAccounts]]\nUser = \"a\"\nRole = \"auditor\"\n"
                                                     "[[RemoteAccounts]]\nUser = \"b\"\nRole = \"Admin\"\n"),
                         &read);
  EXPECT_EQ(problems, std::vector<std::string>{});
  ASSERT_EQ(read.Accounts.size(), 2u);
  EXPECT_EQ(read.Accounts[0].Role, "auditor");
  const auto warnings = ConfigurationWarnings(read);
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(
      warnings[0].starts_with((FFolder.Path() / "c.toml").string() + ": RemoteAccounts[0].Role: role \"auditor\""))
      << warnings[0];
  EXPECT_NE(warnings[0].find("loads anyway"), std::string::npos) << warnings[0];
}

TEST_F(ConfigCheck, NoSecretInTheMessages) {
  const auto problems = Check("DriverID = \"PG\"\nServer = \"127.0.0.1\"\nPort = 1\nPassword = \"s3cr3t-pw\"", "");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].find("s3cr3t-pw"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace corvalis::host
