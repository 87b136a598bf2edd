/*
 * Checks the text a service gives about its own settings. Database parameters and listener
 * bindings are each turned into one line and compared with the exact text expected. For a reload,
 * two TOML files are written to a temporary folder and loaded, and the names of the keys that
 * differ are compared, order included.
 */
#include "host/ServiceLog.h"

#include <gtest/gtest.h>

#include "platform/rpc/PasswordHash.h"
#include "support/TempFolder.h"

namespace corvalis::host {
namespace {

TEST(ServiceLog, TheDatabaseIsNamedWithoutItsPassword) {
  const struct {
    // The user appears in the text of the case that has a server, not in the SQLite one. ODBC has
    // no Database here, so its DataSource is named instead.
    db::ConnectionParams Params;
    const char* Text;
  } cases[] = {
      {{{"DriverID", "SQLite"}, {"Database", "/var/lib/x.db"}, {"User_Name", "corvalis_ws"}}, "SQLite /var/lib/x.db"},
      {{{"DriverID", "PG"},
        {"Database", "corvalis"},
        {"Server", "db"},
        {"Port", "5432"},
        {"User_Name", "ws"},
        {"Password", "Sup3rSecret"}},
       "PG corvalis on db:5432 as ws"},
      {{{"DriverID", "ODBC"}, {"DataSource", "dsn"}, {"Password", "Sup3rSecret"}}, "ODBC dsn"},
  };
  for (const auto& c : cases) EXPECT_EQ(DatabaseText(c.Params), c.Text);
}

TEST(ServiceLog, WhereItListensIsNamedAsItIs) {
  // The flag given to ListenText picks the bindings whose own flag is equal, and so the scheme. An
  // IPv6 address gets brackets, which keep its colons apart from the one before the port.
  const std::vector<http::THttpListener::TBinding> bindings{
      {"0.0.0.0", 8080, false}, {"::", 8080, false}, {"127.0.0.1", 8443, true}};
  EXPECT_EQ(ListenText(bindings, false), "http://0.0.0.0:8080/, http://[::]:8080/");
  EXPECT_EQ(ListenText(bindings, true), "https://127.0.0.1:8443/");
  EXPECT_EQ(ListenText({}, true), "");
}

// A reload names every key that changed, whether it applies it or not, and never a value.
TEST(ServiceLog, AReloadNamesEveryChangedKey) {
  corvalis::testing::TempFolder folder;
  const std::string database = "[Database]\nDatabase = \"x.db\"\nPassword = \"old-secret\"\n";
  const std::string https = "[HTTPS]\nPort = 8443\nCertificate = \"c.pem\"\nPrivateKey = \"k.pem\"\n";
  // Built once, so that the files that keep the account hold the same hash text and do not differ
  // by it.
  const std::string account =
      "[[RemoteAccounts]]\nUser = \"a\"\nRole = \"admin\"\nPassword = \"" + rpc::HashPassword("pw", 1000) + "\"\n";
  const auto was = LoadConfiguration(folder.Write("was.toml", database + https + account));
  const struct {
    const char* Name;
    std::string Text;
    // A changed password is reported as the bare section, without a key. Order counts:
    // ListenAddresses comes before TrustedProxies, though the text sets them the other way round.
    std::vector<std::string> Expected;
  } cases[] = {
      {"nothing", database + https + account, {}},
      {"the database password",
       "[Database]\nDatabase = \"x.db\"\nPassword = \"new-secret\"\n" + https + account,
       {"Database"}},
      {"keys of several sections",
       database +
           "StartupRetrySeconds = 5\n[HTTP]\nCompression = false\nTrustedProxies = [\"10.0.0.1\"]\n"
           "ListenAddresses = [\"::1\"]\n[HTTPS]\nPort = 8443\nCertificate = \"c2.pem\"\nPrivateKey = "
           "\"k.pem\"\n[Log]\nAccess = \"a.log\"\nAccessFormat = \"json\"\n" +
           account,
       {"Database.StartupRetrySeconds", "HTTP.Compression", "HTTP.ListenAddresses", "HTTP.TrustedProxies",
        "HTTPS.Certificate", "Log.Access", "Log.AccessFormat"}},
      {"an account's password",
       database + https + "[[RemoteAccounts]]\nUser = \"a\"\nRole = \"admin\"\n",
       {"RemoteAccounts"}},
  };
  for (const auto& c : cases) {
    const auto next = LoadConfiguration(folder.Write("next.toml", c.Text));
    EXPECT_EQ(ChangedKeys(was, next), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace corvalis::host
