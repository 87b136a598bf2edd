/*
 * Builds libpq connection strings and runs commands with a bounded wait. PgRun sends through the
 * caller's function, then alternates between polling the socket and feeding libpq until every
 * result has been read. PgCommand puts a plain SQL text through PgRun and turns any unsuccessful
 * status into EDatabaseError. After EDatabaseTimeout the command is still under way, so the
 * connection must not be given another one.
 */
#include "platform/db/PgExec.h"

#include <poll.h>

#include <cerrno>

#include "platform/db/ConnectionOptions.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::db {
namespace {

bool Failed(const PGresult* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_BAD_RESPONSE || status == PGRES_FATAL_ERROR || status == PGRES_NONFATAL_ERROR;
}

// Waits until the socket has something to read; false when the deadline passed first.
bool WaitReadable(int socket, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // The cast truncates, so less than one millisecond left already counts as expired.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{socket, POLLIN, 0};
    // The cap keeps the value within poll's int. A poll that ends early just goes round again with
    // the remaining time recomputed.
    const int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // let libpq meet and report the error
  }
}

std::string Param(const ConnectionParams& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

// Backslash and quote each get a backslash in front: a'b becomes 'a\'b', and an empty value
// becomes ''.
std::string PgValue(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string PgConnectionInfo(const ConnectionParams& params, const TConnectionOptions& options) {
  std::string conninfo;
  // Empty values are left out altogether, so libpq applies its own default for that keyword.
  auto add = [&](const char* keyword, const std::string& value) {
    if (!value.empty()) conninfo += std::string(conninfo.empty() ? "" : " ") + keyword + "=" + PgValue(value);
  };
  add("host", Param(params, "Server"));
  add("port", Param(params, "Port"));
  add("dbname", Param(params, "Database"));
  add("user", Param(params, "User_Name"));
  add("password", Param(params, "Password"));
  add("sslmode", Param(params, "SSLMode"));  // none: libpq's default ("prefer", unverified)
  add("sslrootcert", Param(params, "SSLRootCert"));
  add("connect_timeout", std::to_string(options.LoginTimeout.count()));
  // The server gives up on a statement soon after we do (our own wait, bounded in PgRun, is
  // what the caller sees; it also holds when the server is frozen).
  add("options", "-c statement_timeout=" + std::to_string(options.CmdExecTimeout.count() + 1000));
  return conninfo;
}

std::string PgMessage(const char* text) {
  std::string message = text ? text : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

TPgResult PgRun(PGconn* conn, const std::function<int(PGconn*)>& send, std::chrono::milliseconds timeout) {
  threads::TPeerWait wait;  // the server works; our core is free meanwhile
  if (!send(conn)) throw EDatabaseError(PgMessage(PQerrorMessage(conn)));
  // One deadline covers all results of the command, so several slow ones cannot each claim the
  // full timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  TPgResult kept;
  while (true) {
    while (PQisBusy(conn)) {
      if (!WaitReadable(PQsocket(conn), deadline))
        throw EDatabaseTimeout("The database did not answer within " + std::to_string(timeout.count()) + " ms");
      if (!PQconsumeInput(conn)) throw EDatabaseError(PgMessage(PQerrorMessage(conn)));
    }
    // libpq takes no new command until PQgetResult has returned null, hence the loop reads on even
    // after a failure.
    TPgResult next(PQgetResult(conn));
    if (!next) break;
    // A failed result is never replaced: success, failure, success keeps the failure.
    if (!kept || !Failed(kept.get())) kept = std::move(next);
  }
  if (!kept) throw EDatabaseError(PgMessage(PQerrorMessage(conn)));
  return kept;
}

void PgCommand(PGconn* conn, const char* sql, std::chrono::milliseconds timeout) {
  const TPgResult result = PgRun(
      conn, [sql](PGconn* c) { return PQsendQuery(c, sql); }, timeout);
  // Rows count as success too, since the pool's alive check sends "select 1" through here.
  if (PQresultStatus(result.get()) != PGRES_COMMAND_OK && PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    std::string message = PgMessage(PQresultErrorMessage(result.get()));
    throw EDatabaseError(message.empty() ? PgMessage(PQerrorMessage(conn)) : message);
  }
}

}  // namespace corvalis::db
