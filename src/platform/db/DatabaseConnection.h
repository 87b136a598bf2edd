#pragma once
// A database connection opened from key/value parameters, through SOCI.
//
// Parameters use the configuration's keys: "DriverID" ("SQLite", "PG", "ODBC", "Ora"),
// "Database", "User_Name", "Password", and per driver "Server", "Port", "DataSource",
// "ODBCDriver", "ODBCAdvanced". Open never prompts; a refused or unreachable database
// throws EDatabaseError with the driver's own message (never the password).
//
// With "Pooled" = "true" the session comes from the process-wide pool (at most
// "POOL_MaximumItems" sessions per parameters, default 50) and goes back to it on Close, but
// only clean: outside any transaction and with no statement open. A session that cannot be
// made clean is dropped and its place in the pool freed. Without pooling every Open opens a
// session of its own and Close closes it. Timeouts and limits: ConnectionOptions.h.
//
// The transaction state is known exactly after every outcome: where a begin, commit or
// rollback fails, InTransaction() says what the driver reports (SQLite and PostgreSQL tell;
// other drivers are taken to be still inside the transaction after a failed commit). A
// session whose state cannot be known (a wait ran out of time, a rollback failed) is broken:
// it is never used or pooled again, and dropping it ends its transaction on the server.
//
// A connection is used by one thread at a time; SQLite runs in its multi-thread mode on that
// understanding (no lock per call on a connection).
//
// Waits on a database server (connecting, statements, transaction ends) and on the pool are
// marked as threads::TPeerWait, so a dispatch worker pool lets another call run meanwhile.
#include <chrono>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/dataset/DatabaseError.h"
#include <string>

namespace soci {
class session;
}

namespace corvalis::db {

// A wait on the database that ran out of time. The session it happened on is broken.
class EDatabaseTimeout : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

using ConnectionParams = std::map<std::string, std::string>;

// The drivers this build knows; "Ora" only when SOCI's Oracle backend was built in.
bool IsKnownDriver(const std::string& driverId);

struct TConnectionOptions;

class TDatabaseConnection {
public:
  // EConnectionOptionError (ConnectionOptions.h) when a setting's value is not acceptable.
  explicit TDatabaseConnection(ConnectionParams params);
  ~TDatabaseConnection();
  TDatabaseConnection(const TDatabaseConnection&) = delete;
  TDatabaseConnection& operator=(const TDatabaseConnection&) = delete;

  // No-op when already open. Fails at once when MaxConnectionsInUse connections of the process
  // are in use.
  void Open();
  // Rolls back an open transaction first; never throws.
  void Close();
  bool Connected() const;

  const std::string& DriverID() const { return FDriverID; }
  bool Pooled() const;
  const ConnectionParams& Params() const { return FParams; }
  const TConnectionOptions& Options() const { return *FOptions; }

  soci::session& Session();  // opens first when needed

  // Explicit transactions; StartTransaction opens the connection when needed (SQLite takes
  // the write lock at once, waiting up to BusyTimeout for another writer). Commit and
  // Rollback without a transaction raise EDatabaseError; a failure raises it with the
  // driver's message. Rollback of a broken session only drops the session.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return FInTransaction; }

  // The session can no longer be trusted; see above.
  void MarkBroken() { FBroken = true; }
  bool Broken() const { return FBroken; }

  // Connections in use in the process right now (for tests and the operator).
  static int InUseCount();

private:
  void RunTransactionCommand(const char* sql);
  // Whether the driver reports the session inside a transaction; `assumed` where it cannot say.
  bool DriverInTransaction(bool assumed);
  // Rolls back what is open and checks that nothing is; false when the session is not clean.
  bool MakeClean();
  void DropSession();

  ConnectionParams FParams;
  std::string FDriverID;
  std::unique_ptr<TConnectionOptions> FOptions;
  bool FInTransaction = false;
  bool FBroken = false;
  bool FCounted = false;  // holds one of the process's MaxConnectionsInUse places
  std::unique_ptr<soci::session> FSession;
};

}  // namespace corvalis::db
