#include "host/DemoInit.h"

#include <gtest/gtest.h>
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
  ASSERT_EQ(passwords.size(), 3u);
  EXPECT_EQ(passwords[0].User, "admin");
  EXPECT_EQ(passwords[2].User, "CorvalisDesktopApplication");

  const auto configuration = LoadConfiguration(folder.Path() / "demo/corvalis-ws.toml");
  ASSERT_EQ(configuration.Accounts.size(), 3u);
  for (std::size_t i = 0; i < passwords.size(); ++i) {
    ASSERT_TRUE(configuration.Accounts[i].Password);
    EXPECT_TRUE(rpc::VerifyPassword(passwords[i].Password, *configuration.Accounts[i].Password));
  }
  EXPECT_EQ(configuration.Accounts[1].Role, "desenv");
  EXPECT_EQ(configuration.Accounts[2].Role, "application");
  EXPECT_EQ(configuration.Limits.Listener.ListenBacklog, 511);  // a burst waits rather than being dropped
  ASSERT_TRUE(configuration.Http.Https);
  EXPECT_EQ(configuration.Http.Https->Port, 8443);
  EXPECT_NO_THROW(http::TTlsContext(configuration.Http.Https->Certificate, configuration.Http.Https->PrivateKey));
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

TEST(DemoInit, NeverOverwrites) {
  corvalis::testing::TempFolder folder;
  InitDemo(folder.Path());
  EXPECT_THROW(InitDemo(folder.Path()), std::runtime_error);
}

TEST(TDatabaseConnection, MissingSQLiteFileFailsAndCreatesNothing) {
  corvalis::testing::TempFolder folder;
  const auto file = folder.Path() / "missing.db";
  db::TDatabaseConnection connection({{"DriverID", "SQLite"}, {"Database", file.string()}});
  EXPECT_THROW(connection.Open(), db::EDatabaseError);
  EXPECT_FALSE(connection.Connected());
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace corvalis::host
