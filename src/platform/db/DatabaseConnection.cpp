#include "platform/db/DatabaseConnection.h"

#include <filesystem>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/odbc/soci-odbc.h>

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

// ODBC attribute values: braced, with } doubled, so no value can add an attribute.
std::string OdbcValue(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

void OpenSQLite(soci::session& session, const ConnectionParams& params) {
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

}  // namespace

bool IsKnownDriver(const std::string& driverId) {
  return driverId == "SQLite" || driverId == "PG" || driverId == "ODBC";
}

DatabaseConnection::DatabaseConnection(ConnectionParams params) : FParams(std::move(params)) {}
DatabaseConnection::~DatabaseConnection() = default;

void DatabaseConnection::Open() {
  if (Connected()) return;
  auto session = std::make_unique<soci::session>();
  const std::string driver = Param(FParams, "DriverID");
  try {
    if (driver == "SQLite")
      OpenSQLite(*session, FParams);
    else if (driver == "PG")
      OpenPostgreSQL(*session, FParams);
    else if (driver == "ODBC")
      OpenODBC(*session, FParams);
    else
      throw EDatabaseError("Unknown driver \"" + driver + "\"");
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
  FSession = std::move(session);
}

void DatabaseConnection::Close() { FSession.reset(); }

bool DatabaseConnection::Connected() const { return FSession != nullptr; }

soci::session& DatabaseConnection::Session() {
  Open();
  return *FSession;
}

}  // namespace corvalis::db
