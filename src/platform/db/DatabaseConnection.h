#pragma once
// A database connection opened from key/value parameters, through SOCI.
//
// Parameters use the configuration's keys: "DriverID" ("SQLite", "PG", "ODBC", "Ora"),
// "Database", "User_Name", "Password", and per driver "Server", "Port", "DataSource",
// "ODBCDriver", "ODBCAdvanced". Open never prompts; a refused or unreachable database
// throws EDatabaseError with the driver's own message (never the password).
//
// With "Pooled" = "true" the session comes from the process-wide pool (at most
// "POOL_MaximumItems" sessions per parameters, default 50) and goes back to it on Close; a
// pooled session is checked before it is handed out. Without it every Open opens a session of
// its own and Close closes it.
//
// A connection is used by one thread at a time; SQLite runs in its multi-thread mode on that
// understanding (no lock per call on a connection).
//
// Waits on a database server (connecting, statements, transaction ends) and on the pool are
// marked as threads::TPeerWait, so a dispatch worker pool lets another call run meanwhile.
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
  void Close();  // rolls back an open transaction first
  bool Connected() const;

  const std::string& DriverID() const { return FDriverID; }
  bool Pooled() const { return FPooled; }
  const ConnectionParams& Params() const { return FParams; }

  soci::session& Session();  // opens first when needed

  // Explicit transactions; StartTransaction opens the connection when needed. Commit and
  // Rollback without a transaction raise EDatabaseError.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }

private:
  // Every driver but the embedded one talks to a server.
  bool WaitsOnServer() const { return FDriverID != "SQLite"; }

  ConnectionParams FParams;
  std::string FDriverID;
  bool FPooled = false;
  int FPoolMaximum = 50;
  bool FInTransaction = false;
  std::unique_ptr<soci::session> FSession;
};

}  // namespace corvalis::db
