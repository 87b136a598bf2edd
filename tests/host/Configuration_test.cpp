/*
 * Writes small TOML files into temporary folders, loads each with LoadConfiguration and checks the
 * resulting TConfiguration or the EConfigurationError. Accepted files show which field a key
 * fills, what stands in for an absent key and how relative paths resolve against the file's own
 * folder. Refused files must produce a message that names the offending key. Many cases sit in
 * tables walked by one loop, so a new rule usually needs only a new row. The tests depend on no
 * order among themselves, since they share nothing but one constant hash.
 */
#include "host/Configuration.h"

#include <gtest/gtest.h>

#include "support/TempFolder.h"
#include "platform/rpc/PasswordHash.h"

namespace corvalis::host {
namespace {

// Computed once, before the tests run. The accounts need a real hash because a clear-text password
// is refused when the file is loaded.
const std::string kHash = rpc::HashPassword("pw", 1000);

// The file lies in "sub" to show that a relative SQLite path starts from the file's folder and not
// from the working directory: "data/corvalis.db" becomes "sub/data/corvalis.db" under the
// temporary folder.
TEST(Configuration, ReadsDatabaseAndAccountsInOrder) {
  corvalis::testing::TempFolder folder;
  const auto file = folder.Write("sub/c.toml",
                                 "[Database]\nDriverID = \"SQLite\"\nDatabase = \"data/corvalis.db\"\n"
                                 "[[RemoteAccounts]]\nUser = \"admin\"\nRole = \"admin\"\nPassword = \"" +
                                     kHash +
                                     "\"\n"
                                     "[[RemoteAccounts]]\nUser = \"desenv\"\nRole = \"desenv\"\nPassword = \"\"\n");
  const auto configuration = LoadConfiguration(file);
  EXPECT_EQ(configuration.Database.at("DriverID"), "SQLite");
  EXPECT_EQ(configuration.Database.at("Database"), (folder.Path() / "sub/data/corvalis.db").string());
  // Not in the file, so this is the default the loader adds to the connection's settings.
  EXPECT_EQ(configuration.Database.at("User_Name"), "corvalis_ws");
  // Stops the test here if an account is missing, as the lines below index the list. The same
  // holds for the ASSERT before the first password is dereferenced.
  ASSERT_EQ(configuration.Accounts.size(), 2u);
  EXPECT_EQ(configuration.Accounts[0].User, "admin");
  ASSERT_TRUE(configuration.Accounts[0].Password);
  EXPECT_TRUE(rpc::VerifyPassword("pw", *configuration.Accounts[0].Password));
  EXPECT_EQ(configuration.Accounts[1].User, "desenv");
  EXPECT_FALSE(configuration.Accounts[1].Password);  // admits nobody
}

// Related limits get different numbers, for example 11, 12 and 16 for the three failure limits, so
// that a key read into its neighbour's field shows up.
TEST(Configuration, LimitsHaveDefaultsAndEachKeyItsField) {
  corvalis::testing::TempFolder folder;
  const auto defaults = LoadConfiguration(folder.Write("a.toml", "[Database]\nDatabase = \"x.db\"\n"));
  EXPECT_EQ(defaults.Listener.ListenBacklog, 15);
  EXPECT_EQ(defaults.Listener.MaxConnections, 10000u);
  // The defaults have to keep the rule the loader enforces on files, where a header timeout of 40
  // with a request timeout of 30 is refused.
  EXPECT_LT(defaults.Listener.HeaderTimeout, defaults.Listener.RequestTimeout);
  const auto limits = LoadConfiguration(
      folder.Write("b.toml",
                   "[Database]\nDatabase = \"x.db\"\n[Limits]\nListenBacklog = 512\n"
                   "MaxConnections = 300\nMaxRequestsPerAddress = 7\nHeaderTimeoutSeconds = 3\n"
                   "RequestTimeoutSeconds = 9\nMinBodyRate = 100\nBodyMemoryBudgetMiB = 5\n"
                   "DrainTimeoutSeconds = 4\nDrainLimitMiB = 2\nPasswordCheckThreads = 3\n"
                   "PasswordFailuresPerAddress = 11\nPasswordFailuresPerUser = 12\nPasswordFailuresPerAccount = 16\n"
                   "PasswordFailureRefillSeconds = 13\nMaxSessions = 14\nMaxSessionsPerAccount = 15\n"
                   "MaxSessionLifetimeMinutes = 17\n"));
  EXPECT_EQ(limits.Listener.ListenBacklog, 512);
  EXPECT_EQ(limits.Listener.MaxConnections, 300u);
  EXPECT_EQ(limits.Listener.MaxRequestsPerAddress, 7u);
  EXPECT_EQ(limits.Listener.HeaderTimeout, std::chrono::seconds(3));
  EXPECT_EQ(limits.Listener.RequestTimeout, std::chrono::seconds(9));
  EXPECT_EQ(limits.Listener.MinBodyRate, 100u);
  // The key counts MiB and the field bytes: 5 becomes 5 * 1024 * 1024 = 5242880. DrainLimitMiB is
  // converted the same way.
  EXPECT_EQ(limits.Listener.BodyMemoryBudget, 5u * 1024 * 1024);
  EXPECT_EQ(limits.Listener.DrainTimeout, std::chrono::seconds(4));
  EXPECT_EQ(limits.Listener.DrainLimit, 2u * 1024 * 1024);
  EXPECT_EQ(limits.Listener.CheckThreads, 3u);
  EXPECT_EQ(limits.Limits.Credentials.FailuresPerAddress, 11u);
  EXPECT_EQ(limits.Limits.Credentials.FailuresPerUser, 12u);
  // FailuresPerAccount and FailuresPerUser are separate limits with a key each, unlike the session
  // limit below, where the key says account and the field says user.
  EXPECT_EQ(limits.Limits.Credentials.FailuresPerAccount, 16u);
  EXPECT_EQ(limits.Limits.Credentials.Refill, std::chrono::seconds(13));
  EXPECT_EQ(limits.Limits.Sessions.MaxSessions, 14u);
  // The key is MaxSessionsPerAccount although the field ends in PerUser; renaming either one must
  // keep this pairing.
  EXPECT_EQ(limits.Limits.Sessions.MaxSessionsPerUser, 15u);
  // The key is given in minutes. The chrono types convert in the comparison, so the unit in which
  // the field is stored does not matter here.
  EXPECT_EQ(limits.Limits.Sessions.MaxLifetime, std::chrono::minutes(17));
  EXPECT_EQ(defaults.Limits.Sessions.MaxLifetime, std::chrono::milliseconds(0));
}

// Connection settings are kept as a map of texts whatever their TOML type: the integer 5433
// becomes "5433" and the boolean true becomes "true". Whether Database is a path depends on the
// driver: for PG it is a plain name and must not be joined to the folder.
TEST(Configuration, PostgreSQLKeysKeptAsText) {
  corvalis::testing::TempFolder folder;
  const auto file = folder.Write("c.toml",
                                 "[Database]\nDriverID = \"PG\"\nServer = \"127.0.0.1\"\nPort = 5433\n"
                                 "Database = \"corvalis\"\nUser_Name = \"u\"\nPassword = \"p\"\nPooled = true\n");
  const auto configuration = LoadConfiguration(file);
  EXPECT_EQ(configuration.Database.at("Port"), "5433");
  EXPECT_EQ(configuration.Database.at("Pooled"), "true");
  EXPECT_EQ(configuration.Database.at("Database"), "corvalis");  // not a path for PG
  const auto tls = LoadConfiguration(folder.Write(
      "d.toml",
      "[Database]\nDriverID = \"PG\"\nServer = \"db\"\nSSLMode = \"verify-full\"\nSSLRootCert = \"ca/root.pem\"\n"));
  EXPECT_EQ(tls.Database.at("SSLMode"), "verify-full");
  // Unlike Database, SSLRootCert is a file path for PG too, so it is made absolute from the folder
  // of the configuration file.
  EXPECT_EQ(tls.Database.at("SSLRootCert"), (std::filesystem::absolute(folder.Path()) / "ca/root.pem").string());
}

// SessionDatabase is filled only when Store is "PostgreSQL". Its settings then come from the
// service's own [Database], as with "db1", or from the [Sessions] table, as with "db2".
TEST(Configuration, SessionsLiveInMemoryUnlessTheSharedStoreIsChosen) {
  const std::string pg = "[Database]\nDriverID = \"PG\"\nServer = \"db1\"\nDatabase = \"corvalis\"\n";
  struct Case {
    const char* Name;
    std::string Text;
    std::optional<std::string> Server;  // of the session database; none: in memory
  } cases[] = {
      {"no [Sessions]", pg, std::nullopt},
      {"memory", pg + "[Sessions]\nStore = \"Memory\"\n", std::nullopt},
      {"the service's database", pg + "[Sessions]\nStore = \"PostgreSQL\"\n", "db1"},
      {"a database of its own",
       "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"PostgreSQL\"\nServer = \"db2\"\nPort = 5433\n", "db2"},
  };
  for (const auto& c : cases) {
    corvalis::testing::TempFolder folder;
    const auto configuration = LoadConfiguration(folder.Write("c.toml", c.Text));
    // Compares presence before any value is read. As an ASSERT it leaves the test at the first
    // mismatch, which protects the dereferences below but also skips the remaining cases.
    ASSERT_EQ(configuration.SessionDatabase.has_value(), c.Server.has_value()) << c.Name;
    if (!c.Server) continue;
    // Holds for the last case as well, where neither table names a driver: a shared store implies
    // PG even when the service itself uses a SQLite file.
    EXPECT_EQ(configuration.SessionDatabase->at("DriverID"), "PG") << c.Name;
    EXPECT_EQ(configuration.SessionDatabase->at("Server"), *c.Server) << c.Name;
    // Store only selects where sessions live; it is no connection setting and must not be passed
    // on with them.
    EXPECT_FALSE(configuration.SessionDatabase->contains("Store")) << c.Name;
  }
}

// Each row breaks one rule of the file format. The message has to lead the operator to the file
// and the key, and must not repeat a password, since such messages tend to end up in logs.
TEST(Configuration, BadFilesNameFileAndKeyAndNeverTheSecret) {
  // Placed in the rows where an error could easily echo the text around it: a syntax error, a
  // misspelt password key, a clear-text account password. Rows without it pass the check for the
  // secret trivially.
  const std::string secret = "Tr0ub4dor&3";
  struct Case {
    const char* Name;
    std::string Text;
    // Text the message must contain: "Section.Key" for a key, "RemoteAccounts[0].Role" with an
    // index counted from 0 for a list entry, the bare name for a wrong or missing section.
    // Malformed TOML has no key to name, so ":1:" stands for the position in the first line.
    std::string Key;
  } cases[] = {
      {"malformed", "[Database\nPassword = \"" + secret + "\"\n", ":1:"},
      {"unknown driver", "[Database]\nDriverID = \"MSSQL\"\nPassword = \"" + secret + "\"\n", "Database.DriverID"},
      {"no database table", "[[RemoteAccounts]]\nUser = \"a\"\n", "Database"},
      {"unknown database key", "[Database]\nDriverID = \"SQLite\"\nDatabase = \"x.db\"\nPasword = \"" + secret + "\"\n",
       "Database.Pasword"},
      {"clear-text account password",
       "[Database]\nDatabase = \"x.db\"\n[[RemoteAccounts]]\nUser = \"admin\"\nPassword = \"" + secret + "\"\n",
       "RemoteAccounts[0].Password"},
      {"account without user", "[Database]\nDatabase = \"x.db\"\n[[RemoteAccounts]]\nRole = \"admin\"\n",
       "RemoteAccounts[0].User"},
      {"accounts not a list", "RemoteAccounts = 3\n[Database]\nDatabase = \"x.db\"\n", "RemoteAccounts"},
      {"unknown top-level key", "Debug = true\n[Database]\nDatabase = \"x.db\"\n", "Debug"},
      {"role on two lines", "[Database]\nDatabase = \"x.db\"\n[[RemoteAccounts]]\nUser = \"a\"\nRole = \"x\\nadmin\"\n",
       "RemoteAccounts[0].Role"},
      {"pooled not a boolean", "[Database]\nDatabase = \"x.db\"\nPooled = \"yes\"\n", "Database.Pooled"},
      {"pool maximum zero", "[Database]\nDatabase = \"x.db\"\nPOOL_MaximumItems = 0\n", "Database.POOL_MaximumItems"},
      {"pool maximum text", "[Database]\nDatabase = \"x.db\"\nPOOL_MaximumItems = \"many\"\n",
       "Database.POOL_MaximumItems"},
      {"negative timeout", "[Database]\nDatabase = \"x.db\"\nCmdExecTimeout = -1\n", "Database.CmdExecTimeout"},
      {"busy timeout text", "[Database]\nDatabase = \"x.db\"\nBusyTimeout = \"5s\"\n", "Database.BusyTimeout"},
      {"unknown limit", "[Database]\nDatabase = \"x.db\"\n[Limits]\nMaxConnection = 5\n", "Limits.MaxConnection"},
      {"limit as text", "[Database]\nDatabase = \"x.db\"\n[Limits]\nMaxSessions = \"5\"\n", "Limits.MaxSessions"},
      {"limit out of range", "[Database]\nDatabase = \"x.db\"\n[Limits]\nListenBacklog = 0\n", "Limits.ListenBacklog"},
      {"header timeout past the request's",
       "[Database]\nDatabase = \"x.db\"\n[Limits]\nHeaderTimeoutSeconds = 40\nRequestTimeoutSeconds = 30\n",
       "Limits.HeaderTimeoutSeconds"},
      {"limits not a table", "Limits = 3\n[Database]\nDatabase = \"x.db\"\n", "Limits"},
      {"unknown session store", "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"Redis\"\n", "Sessions.Store"},
      {"shared sessions in SQLite", "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"PostgreSQL\"\n",
       "Sessions.Store"},
      {"session keys for the memory store",
       "[Database]\nDatabase = \"x.db\"\n[Sessions]\nPassword = \"" + secret + "\"\n", "Sessions.Password"},
      {"unknown session key", "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"PostgreSQL\"\nServr = \"db\"\n",
       "Sessions.Servr"},
      {"session store not PG",
       "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"PostgreSQL\"\nDriverID = \"SQLite\"\n",
       "Sessions.DriverID"},
      {"session timeout text",
       "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"PostgreSQL\"\nServer = \"db\"\nCmdExecTimeout = "
       "\"1s\"\n",
       "Sessions.CmdExecTimeout"},
      {"unknown HTTP key", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nKeepalive = true\n", "HTTP.Keepalive"},
      {"keep-alive as text", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nKeepAlive = \"yes\"\n", "HTTP.KeepAlive"},
      {"idle timeout zero", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nIdleTimeoutSeconds = 0\n",
       "HTTP.IdleTimeoutSeconds"},
      {"HTTP off without HTTPS", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nEnabled = false\n", "HTTP.Enabled"},
      {"unknown sslmode", "[Database]\nDriverID = \"PG\"\nServer = \"db\"\nSSLMode = \"verify\"\n", "Database.SSLMode"},
      {"sslmode for SQLite", "[Database]\nDatabase = \"x.db\"\nSSLMode = \"require\"\n", "Database.SSLMode"},
      {"session sslmode",
       "[Database]\nDatabase = \"x.db\"\n[Sessions]\nStore = \"PostgreSQL\"\nServer = \"db\"\n"
       "SSLMode = \"on\"\n",
       "Sessions.SSLMode"},
      {"trusted proxy not an address", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nTrustedProxies = [\"nginx\"]\n",
       "HTTP.TrustedProxies"},
      {"trusted range too wide", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nTrustedProxies = [\"10.0.0.0/33\"]\n",
       "HTTP.TrustedProxies"},
      {"trusted proxies as text", "[Database]\nDatabase = \"x.db\"\n[HTTP]\nTrustedProxies = \"127.0.0.1\"\n",
       "HTTP.TrustedProxies"},
      {"HTTPS without a key", "[Database]\nDatabase = \"x.db\"\n[HTTPS]\nPort = 8443\nCertificate = \"c.pem\"\n",
       "HTTPS.PrivateKey"},
      {"HTTPS port out of range",
       "[Database]\nDatabase = \"x.db\"\n[HTTPS]\nPort = 0\nCertificate = \"c.pem\"\nPrivateKey = \"k.pem\"\n",
       "HTTPS.Port"},
      {"HSTS with a line break",
       "[Database]\nDatabase = \"x.db\"\n[HTTPS]\nPort = 1\nCertificate = \"c.pem\"\nPrivateKey = \"k.pem\"\n"
       "StrictTransportSecurity = \"max-age=1\\r\\nX-Injected: 1\"\n",
       "HTTPS.StrictTransportSecurity"},
      {"HSTS without max-age",
       "[Database]\nDatabase = \"x.db\"\n[HTTPS]\nPort = 1\nCertificate = \"c.pem\"\nPrivateKey = \"k.pem\"\n"
       "StrictTransportSecurity = \"includeSubDomains\"\n",
       "HTTPS.StrictTransportSecurity"},
  };
  for (const auto& c : cases) {
    // A new folder for each row, so that no file of an earlier row is left when the next one is
    // loaded.
    corvalis::testing::TempFolder folder;
    const auto file = folder.Write("corvalis-ws.toml", c.Text);
    try {
      LoadConfiguration(file);
      // Reached only when the file was accepted. ADD_FAILURE records that and lets the loop go on,
      // so one run reports every row that fails.
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const EConfigurationError& e) {
      const std::string message = e.what();
      // The full path is expected, not only the file name.
      EXPECT_NE(message.find(file.string()), std::string::npos) << c.Name << ": " << message;
      EXPECT_NE(message.find(c.Key), std::string::npos) << c.Name << ": " << message;
      // EXPECT_EQ with npos means not found: this is the check that the secret stays out of the
      // message.
      EXPECT_EQ(message.find(secret), std::string::npos) << c.Name << ": " << message;
    }
  }
}

// The accepted side of the ranges whose refused side is tested above: 0 is taken for
// POOL_WaitTimeout and BusyTimeout, whereas POOL_MaximumItems = 0 and CmdExecTimeout = -1 are
// errors. The account has no Password key at all and still loads.
TEST(Configuration, RolesAndDatabaseSettingsInRangeAreTaken) {
  corvalis::testing::TempFolder folder;
  const auto file = folder.Write("corvalis-ws.toml",
                                 "[Database]\nDatabase = \"x.db\"\nPooled = false\nPOOL_MaximumItems = 10000\n"
                                 "POOL_WaitTimeout = 0\nLoginTimeout = 5\nCmdExecTimeout = 1000\nBusyTimeout = 0\n"
                                 "MaxConnectionsInUse = 1\n[[RemoteAccounts]]\nUser = \"a\"\nRole = \"Desenv\"\n");
  const TConfiguration configuration = LoadConfiguration(file);
  // The role keeps the capital letter it was written with; loading does not fold its case.
  EXPECT_EQ(configuration.Accounts.at(0).Role, "Desenv");
  EXPECT_EQ(configuration.Database.at("MaxConnectionsInUse"), "1");
}

// The first file has neither [HTTP] nor [HTTPS] and shows the defaults; the second sets the keys
// to values that differ from them.
TEST(Configuration, HttpSectionsHaveDefaultsAndEachKeyItsField) {
  corvalis::testing::TempFolder folder;
  const auto defaults = LoadConfiguration(folder.Write("a.toml", "[Database]\nDatabase = \"x.db\"\n"));
  EXPECT_TRUE(defaults.Http.HttpEnabled);
  EXPECT_FALSE(defaults.Http.Https);
  EXPECT_FALSE(defaults.Listener.KeepAlive);
  EXPECT_TRUE(defaults.Listener.Compression);
  // Enabled = false is accepted only because [HTTPS] is present; without it the same line is
  // refused, as nothing would be left to listen. The certificate and key files are never created,
  // so loading reads their paths and not their contents.
  const auto set = LoadConfiguration(folder.Write(
      "b.toml",
      "[Database]\nDatabase = \"x.db\"\n[HTTP]\nEnabled = false\nKeepAlive = true\nIdleTimeoutSeconds = 5\n"
      "MaxRequestsPerConnection = 7\nCompression = false\nTrustedProxies = [\"127.0.0.1\", \"10.1.0.0/16\"]\n"
      "[HTTPS]\nPort = 9443\nCertificate = \"tls/c.pem\"\n"
      "PrivateKey = \"/etc/k.pem\"\nStrictTransportSecurity = \"max-age=31536000; includeSubDomains\"\n"));
  EXPECT_FALSE(set.Http.HttpEnabled);
  EXPECT_TRUE(set.Listener.KeepAlive);
  EXPECT_EQ(set.Listener.IdleTimeout, std::chrono::seconds(5));
  EXPECT_EQ(set.Listener.MaxRequestsPerConnection, 7u);
  EXPECT_FALSE(set.Listener.Compression);
  EXPECT_TRUE(defaults.Listener.TrustedProxies.Empty());
  EXPECT_TRUE(set.Listener.TrustedProxies.Contains("10.1.200.3"));
  EXPECT_FALSE(set.Listener.TrustedProxies.Contains("10.2.0.1"));
  // Https is optional and is dereferenced below, so the test must stop here if it is empty.
  ASSERT_TRUE(set.Http.Https);
  EXPECT_EQ(set.Http.Https->Port, 9443);
  // A relative path starts from the configuration file's folder, while the absolute key path on
  // the next line is kept as written.
  EXPECT_EQ(set.Http.Https->Certificate, std::filesystem::absolute(folder.Path()) / "tls/c.pem");
  EXPECT_EQ(set.Http.Https->PrivateKey, "/etc/k.pem");
  EXPECT_EQ(set.Http.Https->StrictTransportSecurity, "max-age=31536000; includeSubDomains");
}

// A file that cannot be read raises the same exception type as a bad one, so a caller needs only
// one handler for both.
TEST(Configuration, MissingFileIsNamed) {
  try {
    LoadConfiguration("/nonexistent/corvalis-ws.toml");
    FAIL();
  } catch (const EConfigurationError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/corvalis-ws.toml"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvalis::host

namespace corvalis::host {
namespace {

// Both settings are empty when absent. Access is either a word, "off" or "stdout", kept as it is,
// or a path resolved like the other paths; the table below covers both kinds.
TEST(Configuration, WebFolderAndAccessLog) {
  corvalis::testing::TempFolder folder;
  const std::string database = "[Database]\nDatabase = \"x.db\"\n";
  const auto defaults = LoadConfiguration(folder.Write("a.toml", database));
  EXPECT_TRUE(defaults.WebFolder.empty());
  EXPECT_TRUE(defaults.AccessLog.empty());
  const struct {
    const char* Text;
    // Empty when the row expects no folder to be set; a leading "/" marks a path to be compared as
    // it stands.
    const char* WebFolder;  // relative to the folder
    const char* AccessLog;  // "@" + path: relative to the folder
  } cases[] = {
      {"[Web]\nFolder = \"www\"\n", "sub/www", ""},
      {"[Web]\nFolder = \"/srv/www\"\n", "/srv/www", ""},
      {"[Log]\nAccess = \"off\"\n", "", "off"},
      {"[Log]\nAccess = \"stdout\"\n", "", "stdout"},
      {"[Log]\nAccess = \"log/access.log\"\n", "", "@sub/log/access.log"},
  };
  for (const auto& c : cases) {
    // Each row overwrites the same file in "sub", which makes a path resolved against the wrong
    // folder visible: "www" has to become "sub/www".
    const auto configuration = LoadConfiguration(folder.Write("sub/c.toml", database + c.Text));
    const std::string web = c.WebFolder;
    EXPECT_EQ(configuration.WebFolder, web.empty()
                                           ? std::filesystem::path()
                                           : (web.starts_with("/") ? std::filesystem::path(web) : folder.Path() / web))
        << c.Text;
    const std::string log = c.AccessLog;
    // For "@sub/log/access.log" the marker is cut off and the rest is joined to the temporary
    // folder. The "@" exists only in this table and never reaches the loader.
    EXPECT_EQ(configuration.AccessLog, log.starts_with("@") ? (folder.Path() / log.substr(1)).string() : log) << c.Text;
  }
  // An empty folder, values of the wrong type, unknown keys and a section that is no table. An
  // empty Folder is an error and not another way to leave it unset.
  for (const char* bad : {"[Web]\nFolder = \"\"\n", "[Web]\nFolder = 3\n", "[Web]\nRoot = \"x\"\n", "Web = 1\n",
                          "[Log]\nAccess = true\n", "[Log]\nError = \"x\"\n"})
    EXPECT_THROW(LoadConfiguration(folder.Write("b.toml", database + bad)), EConfigurationError) << bad;
}

// The keys of the service's second day: each read into its field, each wrong value refused
// naming the key.
TEST(Configuration, ListenAddressesStartupRetryAndAccessFormat) {
  corvalis::testing::TempFolder folder;
  const std::string database = "[Database]\nDatabase = \"x.db\"\n";
  const auto defaults = LoadConfiguration(folder.Write("a.toml", database));
  EXPECT_TRUE(defaults.Http.ListenAddresses.empty());
  EXPECT_EQ(defaults.StartupRetry, std::chrono::seconds(0));
  EXPECT_EQ(defaults.AccessFormat, log::TAccessFormat::Combined);
  // The shared text ends inside the [Database] table, so a key appended directly to it belongs to
  // that table. StartupRetrySeconds must therefore come before the next header.
  const auto read = LoadConfiguration(folder.Write(
      "b.toml", database + "StartupRetrySeconds = 300\n[HTTP]\nListenAddresses = [\"127.0.0.1\", \"::1\"]\n"
                           "[Log]\nAccessFormat = \"json\"\n"));
  EXPECT_EQ(read.Http.ListenAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_EQ(read.StartupRetry, std::chrono::seconds(300));
  EXPECT_EQ(read.AccessFormat, log::TAccessFormat::Json);
  // The key is written under [Database] but has a field of its own, and is taken out of the map
  // that holds the connection's settings.
  EXPECT_EQ(read.Database.count("StartupRetrySeconds"), 0u);  // not a connection key
  // Listening takes addresses only, so the name "localhost" is refused, and a single address still
  // has to be written as a list. StartupRetrySeconds is valid under [Database] but not under
  // [Sessions].
  const struct {
    std::string Text;
    const char* Key;
  } bad[] = {
      {database + "[HTTP]\nListenAddresses = [\"localhost\"]\n", "HTTP.ListenAddresses"},
      {database + "[HTTP]\nListenAddresses = \"127.0.0.1\"\n", "HTTP.ListenAddresses"},
      {database + "StartupRetrySeconds = -1\n", "Database.StartupRetrySeconds"},
      {database + "StartupRetrySeconds = \"300\"\n", "Database.StartupRetrySeconds"},
      {database + "[Sessions]\nStore = \"PostgreSQL\"\nStartupRetrySeconds = 3\n", "Sessions.StartupRetrySeconds"},
      {database + "[Log]\nAccessFormat = \"common\"\n", "Log.AccessFormat"},
  };
  for (const auto& c : bad) {
    try {
      LoadConfiguration(folder.Write("c.toml", c.Text));
      ADD_FAILURE() << c.Text;
    } catch (const EConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace corvalis::host
