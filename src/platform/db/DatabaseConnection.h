#pragma once
// A database connection opened from key/value parameters, through SOCI.
//
// Parameters use the configuration's keys: "DriverID" ("SQLite", "PG", "ODBC", "Ora"),
// "Database", "User_Name", "Password", and per driver "Server", "Port", "DataSource",
// "ODBCDriver", "ODBCAdvanced". Open never prompts; a refused or unreachable database
// throws EDatabaseError with the driver's own message (never the password).
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace soci { class session; }

namespace corvalis::db {

class EDatabaseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

using ConnectionParams = std::map<std::string, std::string>;

// The drivers this build knows; "Ora" only when SOCI's Oracle backend was built in.
bool IsKnownDriver(const std::string& driverId);

class DatabaseConnection {
public:
  explicit DatabaseConnection(ConnectionParams params);
  ~DatabaseConnection();
  DatabaseConnection(const DatabaseConnection&) = delete;
  DatabaseConnection& operator=(const DatabaseConnection&) = delete;

  void Open();   // no-op when already open
  void Close();
  bool Connected() const;

  soci::session& Session();  // opens first when needed

private:
  ConnectionParams FParams;
  std::unique_ptr<soci::session> FSession;
};

}  // namespace corvalis::db
