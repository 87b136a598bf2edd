#include "platform/db/DatabaseConnection.h"

#include <charconv>
#include <filesystem>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/odbc/soci-odbc.h>
#ifdef CORVALIS_ORACLE
#include <soci/oracle/soci-oracle.h>
#endif

#include "platform/db/ConnectionPool.h"
#include "platform/db/SqlParams.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::db {
namespace {

std::string Param(const ConnectionParams& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// libpq keyword values: quoted, with \ and ' escaped, so no value can add a keyword.
std::string PgValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// ODBC attribute values: plain when they hold nothing special (some drivers, psqlodbc among
// them, take braces around a user name literally); otherwise braced, with } doubled, so no
// value can add an attribute.
std::string OdbcValue(const std::string& value) {
  const bool plain = !value.empty() && value.find_first_of(";{}=") == std::string::npos && value.front() != ' ' &&
                     value.back() != ' ';
  if (plain) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// A connection is only ever used by one thread at a time (each call's own, or a pooled one
// handed to one call), so SQLite's lock around every call on a connection is pure cost: with
// tens of thousands of column reads per result it was a tenth of a call's time. Its memory
// statistics (unused here) take one process-wide lock on every allocation, which concurrent
// calls then queue on. Both settings are process-wide and only take before SQLite's first use;
// later, SQLite keeps its defaults.
void ConfigureSQLite() {
  static const bool configured = [] {
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

void OpenSQLite(soci::session& session, const ConnectionParams& params) {
  ConfigureSQLite();
  const std::string file = Param(params, "Database");
  // ATTACH would create a missing file; a missing database is a failed connection.
  if (file.empty() || !std::filesystem::is_regular_file(file))
    throw EDatabaseError("unable to open database file \"" + file + "\"");
  session.open(soci::sqlite3, "db=:memory:");
  session << "ATTACH DATABASE :file AS corvalis", soci::use(file);
  session << "PRAGMA foreign_keys = ON";
}

void OpenPostgreSQL(soci::session& session, const ConnectionParams& params) {
  std::string conninfo;
  auto add = [&](const char* keyword, const std::string& value) {
    if (!value.empty()) conninfo += std::string(conninfo.empty() ? "" : " ") + keyword + "=" + PgValue(value);
  };
  add("host", Param(params, "Server"));
  add("port", Param(params, "Port"));
  add("dbname", Param(params, "Database"));
  add("user", Param(params, "User_Name"));
  add("password", Param(params, "Password"));
  add("connect_timeout", "10");
  session.open(soci::postgresql, conninfo);
}

void OpenODBC(soci::session& session, const ConnectionParams& params) {
  std::string conn;
  if (const auto dsn = Param(params, "DataSource"); !dsn.empty())
    conn = "DSN=" + OdbcValue(dsn) + ";";
  else
    conn = "DRIVER=" + OdbcValue(Param(params, "ODBCDriver")) + ";";
  if (const auto user = Param(params, "User_Name"); !user.empty()) conn += "UID=" + OdbcValue(user) + ";";
  if (const auto pwd = Param(params, "Password"); !pwd.empty()) conn += "PWD=" + OdbcValue(pwd) + ";";
  if (const auto db = Param(params, "Database"); !db.empty()) conn += "DATABASE=" + OdbcValue(db) + ";";
  conn += Param(params, "ODBCAdvanced");  // operator-written attributes, taken as they stand
  session.open(soci::odbc, conn);
}

#ifdef CORVALIS_ORACLE
void OpenOracle(soci::session& session, const ConnectionParams& params) {
  // "Database" is a TNS alias or host:port/service, as Oracle's client takes it.
  std::string conn = "service=" + PgValue(Param(params, "Database"));
  conn += " user=" + PgValue(Param(params, "User_Name"));
  conn += " password=" + PgValue(Param(params, "Password"));
  session.open(soci::oracle, conn);
}
#endif

std::unique_ptr<soci::session> OpenSession(const std::string& driver, const ConnectionParams& params) {
  auto session = std::make_unique<soci::session>();
  try {
    if (driver == "SQLite")
      OpenSQLite(*session, params);
    else if (driver == "PG")
      OpenPostgreSQL(*session, params);
    else if (driver == "ODBC")
      OpenODBC(*session, params);
#ifdef CORVALIS_ORACLE
    else if (driver == "Ora")
      OpenOracle(*session, params);
#endif
    else
      throw EDatabaseError("Unknown driver \"" + driver + "\"");
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
  return session;
}

// Whether an idle pooled session still works. SQLite: its database file is still there (an
// attached file that was removed or renamed would go on serving the old contents). Servers:
// a trivial statement succeeds (a restarted server leaves the old socket dead).
bool SessionAlive(const std::string& driver, const ConnectionParams& params, soci::session& session) {
  if (driver == "SQLite") return std::filesystem::is_regular_file(Param(params, "Database"));
  try {
    int one = 0;
    if (driver == "Ora") {
      session << "select 1 from dual", soci::into(one);
    } else {
      try {
        session << "select 1", soci::into(one);
      } catch (const soci::soci_error&) {
        session << "select 1 from dual", soci::into(one);  // an Oracle server behind ODBC
      }
    }
    return one == 1;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsTrue(const std::string& value) { return SameName(value, "true") || value == "1"; }

}  // namespace

bool IsKnownDriver(const std::string& driverId) {
#ifdef CORVALIS_ORACLE
  if (driverId == "Ora") return true;
#endif
  return driverId == "SQLite" || driverId == "PG" || driverId == "ODBC";
}

DatabaseConnection::DatabaseConnection(ConnectionParams params)
    : FParams(std::move(params)), FDriverID(Param(FParams, "DriverID")), FPooled(IsTrue(Param(FParams, "Pooled"))) {
  const std::string maximum = Param(FParams, "POOL_MaximumItems");
  int value = 0;
  const auto [ptr, ec] = std::from_chars(maximum.data(), maximum.data() + maximum.size(), value);
  if (!maximum.empty() && ec == std::errc() && ptr == maximum.data() + maximum.size() && value > 0)
    FPoolMaximum = value;
}

DatabaseConnection::~DatabaseConnection() {
  try {
    Close();
  } catch (...) {
    // A failed rollback on release: the session is dropped all the same.
  }
}

void DatabaseConnection::Open() {
  if (Connected()) return;
  // Connecting to a server, or waiting for a pooled session, leaves our core to others.
  threads::TPeerWait wait(FPooled || WaitsOnServer());
  if (FPooled) {
    FSession = TConnectionPool::Instance().Acquire(
        FParams, FPoolMaximum, [&] { return OpenSession(FDriverID, FParams); },
        [&](soci::session& s) { return SessionAlive(FDriverID, FParams, s); });
  } else {
    FSession = OpenSession(FDriverID, FParams);
  }
}

void DatabaseConnection::Close() {
  if (!FSession) return;
  auto session = std::move(FSession);
  if (FInTransaction) {
    FInTransaction = false;
    try {
      threads::TPeerWait wait(WaitsOnServer());
      session->rollback();
    } catch (const std::exception&) {
      session.reset();  // a session whose rollback failed is not handed out again
    }
  }
  if (FPooled) TConnectionPool::Instance().Release(FParams, std::move(session));
}

void DatabaseConnection::StartTransaction() {
  if (FInTransaction) throw EDatabaseError("A transaction is already active");
  try {
    soci::session& session = Session();
    threads::TPeerWait wait(WaitsOnServer());
    session.begin();
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
  FInTransaction = true;
}

void DatabaseConnection::Commit() {
  if (!FInTransaction) throw EDatabaseError("No transaction is active");
  FInTransaction = false;
  try {
    threads::TPeerWait wait(WaitsOnServer());
    FSession->commit();
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
}

void DatabaseConnection::Rollback() {
  if (!FInTransaction) throw EDatabaseError("No transaction is active");
  FInTransaction = false;
  try {
    threads::TPeerWait wait(WaitsOnServer());
    FSession->rollback();
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
}

bool DatabaseConnection::Connected() const { return FSession != nullptr; }

soci::session& DatabaseConnection::Session() {
  Open();
  return *FSession;
}

}  // namespace corvalis::db
