#pragma once
// TPgSessionStore: sessions in a PostgreSQL table (corvalis.ds_sessions, made by
// schema/postgresql.sql), shared by every instance of the service that names the same
// database. A session opened on one instance is valid on all; closing it or its expiry refuses
// it on all of them at the next lookup, which always asks the database.
//
// Activity is written at most once per session per `activityInterval` (default 5 s): a lookup
// reads the row by its key and, in a second statement, moves its last activity to now only
// when the stored one is older than that or the session was never named again since it was
// opened. A session therefore expires at most `activityInterval` early, never late. The roles
// are those stored when the session was opened.
//
// Every operation is one statement (a lookup that writes activity, two), prepared once per
// connection. When the database cannot be reached or does not answer within CmdExecTimeout,
// the operation throws ESessionStoreUnavailable: no lookup ever lets a session through that the
// database did not confirm. A connection that failed is dropped and the next operation opens a
// new one, so the store recovers by itself once the database is back; an idle connection found
// dead is replaced once before the operation fails. The first failure of an outage, with the
// driver's message, and the first success after it are written to standard error.
//
// A sweeper thread deletes the expired rows every sweep interval. Several instances sweep
// the same table: each deletes only rows no other transaction holds (SKIP LOCKED), so two
// sweepers never wait on each other, and deleting a row already gone changes nothing.
//
// The ceilings of TSessionLimits are applied by Add in the same statement as the insert;
// instances opening sessions at the same moment may each see the other's session too late,
// so the table can pass a ceiling by the number of sessions opened at that same moment.
//
// EndAll ends nothing: the sessions go on living for the other instances.
#include <libpq-fe.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/db/ConnectionOptions.h"
#include "platform/db/DatabaseConnection.h"
#include "platform/rpc/SessionStore.h"

namespace corvalis::rpc {

inline constexpr std::chrono::milliseconds kSessionActivityInterval{5000};
// Connections a store opens at most, unless POOL_MaximumItems says otherwise.
inline constexpr int kSessionStoreConnections = 8;

struct TPgStatement;

class TPgSessionStore : public ISessionStore {
public:
  using Clock = std::chrono::steady_clock;

  // `params`: a PostgreSQL connection's keys ("DriverID" = "PG"); LoginTimeout and
  // CmdExecTimeout bound every wait, POOL_MaximumItems the connections. No connection is opened
  // before the first operation.
  TPgSessionStore(db::ConnectionParams params, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds sweepInterval, TSessionLimits limits,
                  std::chrono::milliseconds activityInterval = kSessionActivityInterval);
  ~TPgSessionStore() override;
  TPgSessionStore(const TPgSessionStore&) = delete;
  TPgSessionStore& operator=(const TPgSessionStore&) = delete;

  void Add(const std::shared_ptr<TDSSession>& session) override;
  std::shared_ptr<TDSSession> Touch(std::string_view id) override;
  std::int64_t MillisecondsLeft(const TDSSession& session) const override;
  void Close(std::string_view id) override;
  void EndAll() override {}
  std::size_t Count() const override;

  // Deletes the expired rows now (the sweeper's step); returns how many this call deleted.
  std::size_t Sweep();

private:
  struct TConnectionClose {
    void operator()(PGconn* conn) const { PQfinish(conn); }
  };
  using TConnection = std::unique_ptr<PGconn, TConnectionClose>;

  struct TRows;
  // Execute, telling standard error when the store starts or stops failing.
  TRows Run(const TPgStatement& statement, const std::vector<std::string>& parameters) const;
  // Runs one prepared statement with text parameters; returns its rows. Retries once on a new
  // connection when an idle one turned out dead, and once when the database ended the
  // statement for a deadlock or serialization failure; ESessionStoreUnavailable otherwise.
  TRows Execute(const TPgStatement& statement, const std::vector<std::string>& parameters) const;
  TConnection Acquire(bool& reused) const;
  void Release(TConnection connection) const;
  void SweepLoop();

  const db::ConnectionParams FParams;
  const db::TConnectionOptions FOptions;
  const std::string FConnectionInfo;
  const std::chrono::milliseconds FTimeout;
  const std::chrono::milliseconds FSweepInterval;
  const TSessionLimits FLimits;
  const std::chrono::milliseconds FActivityInterval;
  const int FMaxConnections;

  mutable std::mutex FLock;
  mutable std::condition_variable FReturned;  // a connection came back or its place was freed
  mutable std::vector<TConnection> FIdle;
  mutable int FOpen = 0;                      // idle and in use
  mutable std::atomic<bool> FFailing{false};  // the last operation failed: said once on stderr
  std::condition_variable FStopSweeping;
  bool FStopping = false;
  std::thread FSweeper;
};

}  // namespace corvalis::rpc
