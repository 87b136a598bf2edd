/*
 * Runs InitDemo on temporary folders and checks what it leaves on disk: a configuration that
 * loads, accounts whose returned passwords fit the stored hashes, a usable certificate and key,
 * and a filled database. Further tests cover file modes, planted links and a second run into the
 * same folder, which must fail. The last test turns to TDatabaseConnection itself and the opening
 * of a database file that does not exist.
 */
#include "host/DemoInit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <soci/soci.h>

#include "support/TempFolder.h"
#include "host/Configuration.h"
#include "platform/db/DatabaseConnection.h"
#include "platform/http/TlsContext.h"

namespace corvalis::host {
namespace {

TEST(DemoInit, WritesALoadableConfigurationAndAnAttachableDatabase) {
  corvalis::testing::TempFolder folder;
  const auto passwords = InitDemo(folder.Path() / "demo");
  // The fixed size has to hold before the list is indexed, and the order matters: entry i must
  // belong to account i of the configuration, as the loop below relies on.
  ASSERT_EQ(passwords.size(), 3u);
  EXPECT_EQ(passwords[0].User, "admin");
  EXPECT_EQ(passwords[2].User, "CorvalisDesktopApplication");

  const auto configuration = LoadConfiguration(folder.Path() / "demo/corvalis-ws.toml");
  ASSERT_EQ(configuration.Accounts.size(), 3u);
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    ASSERT_TRUE(configuration.Accounts[i].Password);
    // InitDemo returns the password in clear text while the configuration holds only its hash, so
    // the returned list is where the caller learns it.
    EXPECT_TRUE(rpc::VerifyPassword(passwords[i].Password, *configuration.Accounts[i].Password));
  }
  EXPECT_EQ(configuration.Accounts[1].Role, "desenv");
  EXPECT_EQ(configuration.Accounts[2].Role, "application");
  EXPECT_EQ(configuration.Listener.ListenBacklog, 511);  // a burst waits rather than being dropped
  ASSERT_TRUE(configuration.Http.Https);
  EXPECT_EQ(configuration.Http.Https->Port, 8443);
  // Building the context from both files shows that they can be used together, which their mere
  // existence would not.
  EXPECT_NO_THROW(http::TTlsContext(configuration.Http.Https->Certificate, configuration.Http.Https->PrivateKey));
  // The mask covers the six bits of group and others, octal 077. A key with mode 0600 leaves 0,
  // and one with 0640 would leave 040 and fail.
  EXPECT_EQ(std::filesystem::status(configuration.Http.Https->PrivateKey).permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);

  db::TDatabaseConnection connection(configuration.Database);
  for (const char* table :
       {"ncm", "plano_contas_referencial", "beneficio_icms", "combustiveis_trib_monofasica", "menu_desenv"}) {
    int count = 0;
    connection.Session() << "select count(*) from corvalis." << table, soci::into(count);
    EXPECT_GT(count, 0) << table;
  }
  std::string mode;
  connection.Session() << "pragma corvalis.journal_mode", soci::into(mode);
  EXPECT_EQ(mode, "wal");  // readers never wait for a writer
}

// Every file written, with the mode it has from its creation (the umask cleared, so nothing
// narrows what was asked for).
TEST(DemoInit, EveryFileHasItsModeFromTheStart) {
  corvalis::testing::TempFolder folder;
  // With the common umask 022 a file asked for with 0666 would end up as 0644 and look right. The
  // umask belongs to the whole process, so it is put back straight after the call.
  const mode_t old = ::umask(0);
  InitDemo(folder.Path());
  ::umask(old);
  const std::map<std::string, std::filesystem::perms> expected = {
      {"corvalis-ws.toml", std::filesystem::perms(0600)},
      {"https-key.pem", std::filesystem::perms(0600)},
      {"corvalis.db", std::filesystem::perms(0640)},
      {"https-certificate.pem", std::filesystem::perms(0644)},
  };
  std::map<std::string, std::filesystem::perms> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    found[entry.path().filename().string()] = entry.symlink_status().permissions();
  // Compares the whole folder, so an additional file left behind fails the test just as a wrong
  // mode does.
  EXPECT_EQ(found, expected);
}

// A link planted under any of the names, even one that leads nowhere yet, stops it before
// anything is written, and nothing is written where the link points.
TEST(DemoInit, WritesThroughNoLink) {
  for (const char* name : {"corvalis-ws.toml", "corvalis.db", "https-certificate.pem", "https-key.pem"}) {
    corvalis::testing::TempFolder folder;
    std::filesystem::create_directory(folder.Path() / "demo");
    // The target does not exist, so a plain check for existence, which follows links, would report
    // the name as free.
    std::filesystem::create_symlink(folder.Path() / "target", folder.Path() / "demo" / name);
    EXPECT_THROW(InitDemo(folder.Path() / "demo"), std::runtime_error) << name;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "target")) << name;
    // One entry means that only the planted link is there: the refusal came before any of the
    // other files was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path() / "demo"),
                            std::filesystem::directory_iterator{}),
              1)
        << name;
  }
}

// The first run shows that a folder already there is accepted; it is the files in it that make the
// second run throw.
TEST(DemoInit, NeverOverwrites) {
  corvalis::testing::TempFolder folder;
  InitDemo(folder.Path());
  EXPECT_THROW(InitDemo(folder.Path()), std::runtime_error);
}

TEST(TDatabaseConnection, MissingSQLiteFileFailsAndCreatesNothing) {
  corvalis::testing::TempFolder folder;
  const auto file = folder.Path() / "missing.db";
  // Constructed outside the EXPECT_THROW, since the error is expected from Open and not from the
  // constructor.
  db::TDatabaseConnection connection({{"DriverID", "SQLite"}, {"Database", file.string()}});
  EXPECT_THROW(connection.Open(), db::EDatabaseError);
  EXPECT_FALSE(connection.Connected());
  // SQLite by default creates a missing file when opening it, which would turn a mistyped path
  // into an empty database.
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace corvalis::host
