#pragma once
// TPgSessionStore: sessions in a PostgreSQL table (corvalis.ds_sessions, made by
// schema/postgresql.sql), shared by every instance of the service that names the same
// database. A session opened on one instance is valid on all; closing it or its expiry refuses
// it on all of them.
//
// Lookups are answered from a cache of the sessions this instance has seen (SessionCache.h)
// while a listener (PgListener.h) on a connection of its own hears, from the table's trigger,
// of every row that ends or changes: a session closed on another instance is refused here as
// soon as that notice arrives, one trip from the database after the close commits (Close
// itself returns once this instance's listener heard it, so a caller told "closed" finds it
// refused everywhere, unless the listener is lost). A session
// the cache does not hold, or holds as expired (another instance may have kept it alive), is
// read from the database, as is every lookup while the listener is not confirmed (its
// connection failed, or its last ping is older than kListenTrust): the cache is then emptied
// and filled again only once the listener is back. Without the trigger (a schema older than
// this program) every lookup asks the database; standard error says so once.
//
// Activity is written at most once per session per `activityInterval` (default 5 s): a lookup
// moves its last activity to now only when the stored one is older than that or the session
// was never named again since it was opened. A session therefore expires at most
// `activityInterval` early, never late. The table's times are the database server's, so every
// instance measures expiry alike; the `now` a call is given counts only for what this instance
// holds (its cache, the time left it reports). With a lifetime (TSessionLimits::MaxLifetime), a
// session also ends that long after it was opened.
//
// The table is no key store: a row holds a SHA-256 digest of its session's id, never the id
// (a lookup hashes the id the client sends), so whoever reads the table, or a dump of it,
// learns no session. The row's user name and roles are believed only while the running
// configuration holds an account of that name with those roles: each row carries a seal, an
// HMAC of its digest, user name, roles and opening time under a secret of that account that
// only the configuration holds (TSessionAccounts). A row written by hand, or left by an account
// since removed or changed (another role, another password), or whose opening time was moved,
// is refused on every lookup, also when this instance holds it in memory; so is a row whose
// times lie ahead of the database server's clock or whose activity precedes its opening.
//
// Every operation is one statement (a lookup that writes activity, two; an Add, two), prepared once per
// connection. When the database cannot be reached or does not answer within CmdExecTimeout,
// the operation throws ESessionStoreUnavailable: no lookup lets a session through that the
// database did not confirm, or that the cache holds without a confirmed listener. A connection
// that failed is dropped and the next operation opens a new one, so the store recovers by
// itself once the database is back; an idle connection found dead is replaced once before the
// operation fails. The first failure of an outage, with the driver's message, and the first
// success after it are written to standard error.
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
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/db/BoundedPool.h"
#include "platform/db/ConnectionOptions.h"
#include "platform/db/DatabaseConnection.h"
#include "platform/db/PgListener.h"
#include "platform/rpc/SessionCache.h"
#include "platform/rpc/SessionStore.h"
#include "platform/threads/Periodic.h"

namespace corvalis::rpc {

inline constexpr std::chrono::milliseconds kSessionActivityInterval{5000};
// Connections a store opens at most, unless POOL_MaximumItems says otherwise.
inline constexpr int kSessionStoreConnections = 8;

// What the running configuration allows a session of one user name to hold: for each account
// of that name, its roles and a secret of it that only the configuration holds (no client
// sends it and the table never holds it).
struct TSessionAccount {
  std::vector<std::string> Roles;
  std::string Secret;
};
using TSessionAccounts = std::function<std::vector<TSessionAccount>(const std::string& user)>;

struct TPgStatement;

class TPgSessionStore : public ISessionStore {
public:
  // `params`: a PostgreSQL connection's keys ("DriverID" = "PG"); LoginTimeout and
  // CmdExecTimeout bound every wait, POOL_MaximumItems the connections. No connection is opened
  // before the first operation. `accounts` is asked on every lookup and must be thread-safe.
  TPgSessionStore(db::ConnectionParams params, TSessionAccounts accounts, std::chrono::milliseconds timeout,
                  std::chrono::milliseconds sweepInterval, TSessionLimits limits,
                  std::chrono::milliseconds activityInterval = kSessionActivityInterval);
  ~TPgSessionStore() override;
  TPgSessionStore(const TPgSessionStore&) = delete;
  TPgSessionStore& operator=(const TPgSessionStore&) = delete;

  void Add(const std::shared_ptr<TDSSession>& session, Clock::time_point now) override;
  std::shared_ptr<TDSSession> Touch(const TSessionId& id, Clock::time_point now) override;
  std::int64_t MillisecondsLeft(const TDSSession& session, Clock::time_point now) const override;
  void Close(const TSessionId& id) override;
  void EndAll() override {}
  std::size_t Count() const override;
  // Counted by the sweeper after each sweep, and moved at once by the sessions this instance
  // opens, ends by its ceilings and closes: right here at once, and for other instances' sessions
  // and expiries from the next sweep on.
  std::size_t RecentCount() const override { return FRecentCount; }

  // Whether lookups of the sessions this instance holds are answered from memory now (the
  // listener is confirmed).
  bool AnswersFromMemory() const { return FListener->Confirmed(); }

  // Deletes the expired rows now (the sweeper's step); returns how many this call deleted.
  std::size_t Sweep();

  // The seal of a row under `secret`: `digest` its id column, `openedAt` its opening time in
  // microseconds since 1970, as text.
  static std::string Seal(const std::string& secret, std::string_view digest, std::string_view user,
                          std::string_view roles, std::string_view openedAt);

private:
  void MoveRecentCount(std::size_t added, std::size_t ended);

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
  // A new connection with every statement prepared; ESessionStoreUnavailable when it fails.
  TConnection Open() const;
  // The session of a cache entry, its activity written first when due; nullptr when the
  // cache cannot answer.
  std::shared_ptr<TDSSession> TouchCached(const TSessionId& id, const std::string& digest, Clock::time_point now);
  // Whether a row's seal is one the configuration made.
  bool Sealed(std::string_view digest, const std::string& user, std::string_view roles, std::string_view openedAt,
              std::string_view seal) const;
  // The listener's notice that a session ended (or "*", all of them).
  void Heard(std::string_view id);
  void StopAwaiting(const std::string& id);

  const db::ConnectionParams FParams;
  const TSessionAccounts FAccounts;
  const db::TConnectionOptions FOptions;
  const std::string FConnectionInfo;
  const TSessionRules FRules;
  const std::chrono::milliseconds FActivityInterval;

  mutable db::TBoundedPool<TConnection> FConnections;
  mutable std::atomic<bool> FFailing{false};  // the last operation failed: said once on stderr
  TSessionCache FCache;
  // Closes waiting for the notice of their session's end: how many wait for each id, and the
  // ids heard.
  std::mutex FNoticeLock;
  std::condition_variable FNoticed;
  std::map<std::string, int, std::less<>> FAwaited;
  std::set<std::string, std::less<>> FHeard;
  std::unique_ptr<db::TPgListener> FListener;  // after what it calls: stopped before they go
  std::atomic<std::size_t> FRecentCount{0};
  threads::TPeriodic FSweeper;  // last: stopped before the rest goes
};

}  // namespace corvalis::rpc
