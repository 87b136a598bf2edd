#pragma once
// Runs one command on a libpq connection and waits for its result no longer than a timeout.
// libpq's own calls wait as long as the server does, and a frozen server never answers; here
// the wait is a poll on the connection's socket with a deadline. A command that runs out of
// time leaves the connection mid-exchange: EDatabaseTimeout tells the caller to drop it.
#include <libpq-fe.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/db/DatabaseConnection.h"

namespace corvalis::db {

struct TPgResultClear {
  void operator()(PGresult* result) const { PQclear(result); }
};
using TPgResult = std::unique_ptr<PGresult, TPgResultClear>;

// `send` queues the command (PQsendQuery, PQsendQueryParams, ...) and returns its status.
// Returns the command's result: the first failing one when there are several, else the last.
// EDatabaseError with the driver's message when nothing could be sent or the connection broke;
// EDatabaseTimeout when no result came in time. Marks the wait as a peer wait.
TPgResult PgRun(PGconn* conn, const std::function<int(PGconn*)>& send, std::chrono::milliseconds timeout);

// A plain command (BEGIN, COMMIT, ...): EDatabaseError with the server's message unless it
// succeeded.
void PgCommand(PGconn* conn, const char* sql, std::chrono::milliseconds timeout);

struct TConnectionOptions;

// A libpq keyword value: quoted, with \ and ' escaped, so no value can add a keyword.
std::string PgValue(const std::string& value);

// The libpq connection string of a PostgreSQL connection's parameters ("Server", "Port",
// "Database", "User_Name", "Password", "SSLMode", "SSLRootCert"), with the login timeout and a server-side statement
// timeout a little past CmdExecTimeout. Values are quoted, so no value can add a keyword.
std::string PgConnectionInfo(const ConnectionParams& params, const TConnectionOptions& options);

// The driver's message, without libpq's trailing newline.
std::string PgMessage(const char* text);

}  // namespace corvalis::db
