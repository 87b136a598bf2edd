#include "platform/db/DatabaseConnection.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/odbc/soci-odbc.h>
#ifdef CORVALIS_ORACLE
#include <soci/oracle/soci-oracle.h>
#endif

#include "platform/db/ConnectionOptions.h"
#include "platform/db/ConnectionPool.h"
#include "platform/db/DatabaseEnv.h"
#include "platform/db/PgExec.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::db {
namespace {

std::string Param(const ConnectionParams& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// ODBC attribute values: plain when they hold nothing special (some drivers, psqlodbc among
// them, take braces around a user name literally); otherwise braced, with } doubled, so no
// value can add an attribute.
std::string OdbcValue(const std::string& value) {
  const bool plain =
      !value.empty() && value.find_first_of(";{}=") == std::string::npos && value.front() != ' ' && value.back() != ' ';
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
sqlite_api::sqlite3* SqliteHandle(soci::session& session) {
  return static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
}

PGconn* PgHandle(soci::session& session) {
  return static_cast<soci::postgresql_session_backend*>(session.get_backend())->conn_;
}

void ConfigureSQLite() {
  static const bool configured = [] {
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite_api::sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

void OpenSQLite(soci::session& session, const ConnectionParams& params, const TConnectionOptions& options) {
  ConfigureSQLite();
  const std::string file = Param(params, "Database");
  // ATTACH would create a missing file; a missing database is a failed connection.
  if (file.empty() || !std::filesystem::is_regular_file(file))
    throw EDatabaseError("unable to open database file \"" + file + "\"");
  session.open(soci::sqlite3, "db=:memory:");
  // Another connection's write lock is waited for, not failed on (the attached file included).
  sqlite_api::sqlite3_busy_timeout(SqliteHandle(session), static_cast<int>(options.BusyTimeout.count()));
  session << "ATTACH DATABASE :file AS corvalis", soci::use(file);
  session << "PRAGMA foreign_keys = ON";
  session << "PRAGMA corvalis.cache_size = -512";
}

void OpenPostgreSQL(soci::session& session, const ConnectionParams& params, const TConnectionOptions& options) {
  session.open(soci::postgresql, PgConnectionInfo(params, options));
}

void OpenODBC(soci::session& session, const ConnectionParams& params) {
  std::string conn;
  if (const auto dsn = Param(params, "DataSource"); !dsn.empty()) conn = "DSN=" + OdbcValue(dsn) + ";";
  else conn = "DRIVER=" + OdbcValue(Param(params, "ODBCDriver")) + ";";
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

std::unique_ptr<soci::session> OpenSession(const std::string& driver, const ConnectionParams& params,
                                           const TConnectionOptions& options) {
  auto session = std::make_unique<soci::session>();
  try {
    if (driver == "SQLite") OpenSQLite(*session, params, options);
    else if (driver == "PG") OpenPostgreSQL(*session, params, options);
    else if (driver == "ODBC") OpenODBC(*session, params);
#ifdef CORVALIS_ORACLE
    else if (driver == "Ora") OpenOracle(*session, params);
#endif
    else throw EDatabaseError("Unknown driver \"" + driver + "\"");
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
  return session;
}

// A pooled session is checked this long at most before it is handed out.
constexpr std::chrono::milliseconds kAliveCheckLimit{5000};

// Whether an idle pooled session still works and is clean. SQLite: its database file is still
// there (an attached file that was removed or renamed would go on serving the old contents).
// Servers: a trivial statement succeeds (a restarted server leaves the old socket dead).
bool SessionAlive(const std::string& driver, const ConnectionParams& params, const TConnectionOptions& options,
                  soci::session& session) {
  if (driver == "SQLite")
    return std::filesystem::is_regular_file(Param(params, "Database")) &&
           sqlite_api::sqlite3_get_autocommit(SqliteHandle(session)) != 0;
  try {
    if (driver == "PG") {
      PGconn* conn = PgHandle(session);
      if (PQtransactionStatus(conn) != PQTRANS_IDLE) return false;
      PgCommand(conn, "select 1", std::min(options.CmdExecTimeout, kAliveCheckLimit));
      return true;
    }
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

// Connections in use in the process (see MaxConnectionsInUse).
std::atomic<int> gInUse{0};

}  // namespace

bool IsKnownDriver(const std::string& driverId) {
#ifdef CORVALIS_ORACLE
  if (driverId == "Ora") return true;
#endif
  return driverId == "SQLite" || driverId == "PG" || driverId == "ODBC";
}

TDatabaseConnection::TDatabaseConnection(ConnectionParams params)
    : FParams(std::move(params)),
      FDriverID(Param(FParams, "DriverID")),
      FOptions(std::make_unique<TConnectionOptions>(ParseConnectionOptions(FParams))) {}

TDatabaseConnection::~TDatabaseConnection() { Close(); }

bool TDatabaseConnection::Pooled() const { return FOptions->Pooled; }

int TDatabaseConnection::InUseCount() { return gInUse.load(); }

void TDatabaseConnection::Open() {
  if (Connected() && !FBroken) return;
  // A fresh session would run the rest of the transaction's statements outside it.
  if (FInTransaction) throw EDatabaseError("The database connection broke inside a transaction");
  if (FSession) DropSession();
  DatabaseEnv().BeforeStep(TDatabaseStep::Open);
  if (!FCounted) {
    if (gInUse.fetch_add(1) >= FOptions->MaxConnectionsInUse) {
      gInUse.fetch_sub(1);
      throw EDatabaseError("All " + std::to_string(FOptions->MaxConnectionsInUse) +
                           " database connections are in use. Please try again later");
    }
    FCounted = true;
  }
  try {
    // Connecting to a server, or waiting for a pooled session, leaves our core to others.
    threads::TPeerWait wait(FOptions->Pooled || FDriverID != "SQLite");
    const auto open = [&] { return OpenSession(FDriverID, FParams, *FOptions); };
    if (FOptions->Pooled) {
      FSession = TConnectionPool::Instance().Acquire(
          FParams, FOptions->PoolMaximum, FOptions->PoolWaitTimeout, open,
          [&](soci::session& s) { return SessionAlive(FDriverID, FParams, *FOptions, s); });
    } else {
      FSession = open();
    }
  } catch (...) {
    gInUse.fetch_sub(1);
    FCounted = false;
    throw;
  }
  FBroken = false;
  FInTransaction = false;
}

void TDatabaseConnection::DropSession() {
  auto session = std::move(FSession);
  FInTransaction = false;
  FBroken = false;
  session.reset();  // closed before its place in the pool is given back
  if (FOptions->Pooled) TConnectionPool::Instance().Release(FParams, nullptr);
}

void TDatabaseConnection::Close() {
  if (FSession) {
    if (FOptions->Pooled && MakeClean()) {
      FInTransaction = false;
      TConnectionPool::Instance().Release(FParams, std::move(FSession));
    } else {
      DropSession();
    }
  }
  if (FCounted) {
    gInUse.fetch_sub(1);
    FCounted = false;
  }
}

bool TDatabaseConnection::MakeClean() {
  if (FBroken) return false;
  try {
    if (FInTransaction || DriverInTransaction(false)) {
      RunTransactionCommand("ROLLBACK");
      FInTransaction = false;
      if (DriverInTransaction(false) || FBroken) return false;
    }
    if (FDriverID == "SQLite") return sqlite_api::sqlite3_next_stmt(SqliteHandle(*FSession), nullptr) == nullptr;
    if (FDriverID == "PG") return PQtransactionStatus(PgHandle(*FSession)) == PQTRANS_IDLE;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDatabaseConnection::DriverInTransaction(bool assumed) {
  if (!FSession || FBroken) return false;
  if (FDriverID == "SQLite") return sqlite_api::sqlite3_get_autocommit(SqliteHandle(*FSession)) == 0;
  if (FDriverID == "PG") {
    switch (PQtransactionStatus(PgHandle(*FSession))) {
      case PQTRANS_IDLE: return false;
      case PQTRANS_INTRANS:
      case PQTRANS_INERROR: return true;
      default: FBroken = true; return false;  // mid-command or lost: its state cannot be known
    }
  }
  return assumed;
}

// BEGIN, COMMIT or ROLLBACK by the driver's own means, bounded in time on a server.
void TDatabaseConnection::RunTransactionCommand(const char* sql) {
  const std::string command = sql;
  DatabaseEnv().BeforeStep(command == "COMMIT"     ? TDatabaseStep::Commit
                           : command == "ROLLBACK" ? TDatabaseStep::Rollback
                                                   : TDatabaseStep::Begin);
  soci::session& session = *FSession;
  if (FDriverID == "SQLite") {
    // BEGIN IMMEDIATE: the write lock is taken (or waited for) now, so a transaction never
    // fails half-way because a reader's snapshot went stale.
    const char* text = command == "BEGIN" ? "BEGIN IMMEDIATE" : sql;
    sqlite_api::sqlite3* db = SqliteHandle(session);
    threads::TPeerWait wait;  // may wait for another connection's lock
    if (sqlite_api::sqlite3_exec(db, text, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw EDatabaseError(sqlite_api::sqlite3_errmsg(db));
    return;
  }
  if (FDriverID == "PG") {
    try {
      PgCommand(PgHandle(session), sql, FOptions->CmdExecTimeout);
    } catch (const EDatabaseTimeout&) {
      FBroken = true;
      throw;
    }
    return;
  }
  try {
    threads::TPeerWait wait;
    if (command == "BEGIN") session.begin();
    else if (command == "COMMIT") session.commit();
    else session.rollback();
  } catch (const soci::soci_error& e) {
    throw EDatabaseError(e.get_error_message());
  }
}

void TDatabaseConnection::StartTransaction() {
  if (FInTransaction) throw EDatabaseError("A transaction is already active");
  Open();
  try {
    RunTransactionCommand("BEGIN");
  } catch (const EDatabaseError&) {
    FInTransaction = DriverInTransaction(false);
    throw;
  }
  FInTransaction = true;
}

void TDatabaseConnection::Commit() {
  if (!FInTransaction) throw EDatabaseError("No transaction is active");
  try {
    RunTransactionCommand("COMMIT");
  } catch (const EDatabaseError&) {
    // SQLite keeps the transaction after a busy commit, PostgreSQL ends it; others: assume open.
    FInTransaction = DriverInTransaction(true);
    throw;
  }
  FInTransaction = false;
}

void TDatabaseConnection::Rollback() {
  if (!FInTransaction) throw EDatabaseError("No transaction is active");
  if (FBroken) {
    DropSession();  // the server ends the transaction with the connection
    return;
  }
  try {
    RunTransactionCommand("ROLLBACK");
  } catch (const EDatabaseError&) {
    FInTransaction = false;
    FBroken = true;  // dropped on Close: that ends the transaction for certain
    throw;
  }
  FInTransaction = false;
}

bool TDatabaseConnection::Connected() const { return FSession != nullptr; }

soci::session& TDatabaseConnection::Session() {
  Open();
  return *FSession;
}

}  // namespace corvalis::db
