#include "platform/rpc/PgSessionStore.h"

#include <algorithm>
#include <iostream>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/db/PgExec.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::rpc {
namespace {

// A session store's waits unless its settings say otherwise: a call that needs a session
// should fail soon rather than hold its worker while the database is away.
constexpr const char* kDefaultLoginTimeout = "5";       // s
constexpr const char* kDefaultCmdExecTimeout = "5000";  // ms

// Where the table's trigger tells of rows that end or change: the id, or "*" for all of them.
constexpr const char* kNoticeChannel = "corvalis_sessions";
constexpr const char* kAllSessions = "*";
// A row when the trigger is in place.
constexpr const char* kTriggerCheck =
    "SELECT 1 FROM pg_trigger WHERE tgname = 'ds_sessions_notify' AND tgrelid = "
    "to_regclass('corvalis_sessions.ds_sessions')";
constexpr const char* kTriggerMissing =
    "the session table has no trigger ds_sessions_notify (schema/postgresql.sql makes it): "
    "every session lookup asks the database";

}  // namespace

// A statement and the name it is prepared under.
struct TPgStatement {
  const char* Name;
  const char* Sql;
};

namespace {

// The statements. Times are the server's own clock, so every instance measures expiry alike.
// Ids are held as digests (IdDigest): every $1 "id" below is one.
// $1 id, $2 timeout (ms), $3 activity interval (ms), $4 lifetime (ms, 0: none). The unexpired
// session: user, roles, the age of its stored activity (ms), whether that activity is due to
// be written (older than the interval, or never named again since it was opened), its seal,
// its age (ms) and its opening time as the seal covers it (kOpenedAt). A read by primary key,
// most calls' only statement. Times ahead of the server's clock, or activity before the
// opening, are no session's: only a hand could have written them.
constexpr TPgStatement kTouch{"corvalis_session_touch", R"(
SELECT user_name, roles, (extract(epoch FROM now() - last_activity) * 1000)::bigint,
       NOT used OR last_activity <= now() - $3::bigint * interval '1 millisecond',
       seal, (extract(epoch FROM now() - opened) * 1000)::bigint, (extract(epoch FROM opened) * 1000000)::bigint
  FROM corvalis_sessions.ds_sessions WHERE id = $1 AND last_activity > now() - $2::bigint * interval '1 millisecond'
   AND ($4::bigint = 0 OR opened > now() - $4::bigint * interval '1 millisecond')
   AND opened <= last_activity AND last_activity <= clock_timestamp())"};

// The server's time in microseconds since 1970: a new session's opening time, which its seal covers.
constexpr TPgStatement kOpenedAt{"corvalis_session_opened_at", "SELECT (extract(epoch FROM now()) * 1000000)::bigint"};

// $1 id. The session's activity is now; no row when it ended meanwhile.
constexpr TPgStatement kMark{
    "corvalis_session_mark",
    "UPDATE corvalis_sessions.ds_sessions SET last_activity = now(), used = true WHERE id = $1"};

// $1 id, $2 user, $3 roles, $4 MaxSessionsPerUser, $5 MaxSessions, $6 seal, $7 opening time
// (kOpenedAt). Inserts the session and ends
// what passes a ceiling among the sessions there were before it: first the user's, then all,
// keeping the sessions in use before the fresh ones and the recent before the old.
constexpr TPgStatement kAdd{"corvalis_session_add", R"(
WITH added AS (
  INSERT INTO corvalis_sessions.ds_sessions (id, user_name, roles, seal, opened, last_activity, used)
  VALUES ($1, $2, $3, $6, timestamptz 'epoch' + $7::bigint * interval '1 microsecond',
          timestamptz 'epoch' + $7::bigint * interval '1 microsecond', false)
  ON CONFLICT (id) DO NOTHING RETURNING id),
mine AS (
  SELECT id FROM corvalis_sessions.ds_sessions WHERE user_name = $2 AND EXISTS (SELECT 1 FROM added)
   ORDER BY used DESC, last_activity DESC OFFSET $4::bigint - 1),
others AS (
  SELECT id FROM corvalis_sessions.ds_sessions
   WHERE EXISTS (SELECT 1 FROM added) AND (SELECT count(*) FROM corvalis_sessions.ds_sessions) >= $5::bigint
     AND id NOT IN (SELECT id FROM mine)
   ORDER BY used DESC, last_activity DESC OFFSET $5::bigint - 1)
DELETE FROM corvalis_sessions.ds_sessions WHERE id IN (SELECT id FROM mine UNION ALL SELECT id FROM others))"};

constexpr TPgStatement kClose{"corvalis_session_close", "DELETE FROM corvalis_sessions.ds_sessions WHERE id = $1"};

// $1 timeout (ms), $2 lifetime (ms, 0: none).
constexpr TPgStatement kCount{"corvalis_session_count", R"(
SELECT count(*) FROM corvalis_sessions.ds_sessions WHERE last_activity > now() - $1::bigint * interval '1 millisecond'
   AND ($2::bigint = 0 OR opened > now() - $2::bigint * interval '1 millisecond'))"};

// $1 timeout (ms), $2 lifetime (ms, 0: none). Rows another transaction holds (a lookup, another
// sweeper) are left to the next sweep.
constexpr TPgStatement kSweep{"corvalis_session_sweep", R"(
DELETE FROM corvalis_sessions.ds_sessions WHERE id IN (
  SELECT id FROM corvalis_sessions.ds_sessions WHERE last_activity <= now() - $1::bigint * interval '1 millisecond'
      OR ($2::bigint > 0 AND opened <= now() - $2::bigint * interval '1 millisecond')
      OR opened > last_activity OR last_activity > clock_timestamp()
     FOR UPDATE SKIP LOCKED))"};

// Prepared on every connection when it is opened: the statements are parsed and planned once.
constexpr const TPgStatement* kStatements[] = {&kTouch, &kOpenedAt, &kMark, &kAdd, &kClose, &kCount, &kSweep};

db::ConnectionParams WithStoreDefaults(db::ConnectionParams params) {
  params.try_emplace("LoginTimeout", kDefaultLoginTimeout);
  params.try_emplace("CmdExecTimeout", kDefaultCmdExecTimeout);
  return params;
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

// What the table holds for an id: its SHA-256, in hex. An id is 128 random bits, so no
// dictionary or key stretching is needed to keep it from being found again.
std::string IdDigest(std::string_view id) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(id.data(), id.size(), digest, &length, EVP_sha256(), nullptr);
  return Hex(digest, length);
}

std::string JoinRoles(const std::vector<std::string>& roles) {
  std::string joined;
  for (const auto& role : roles) joined += (joined.empty() ? "" : "\n") + role;
  return joined;
}

std::vector<std::string> SplitRoles(std::string_view joined) {
  std::vector<std::string> roles;
  while (!joined.empty()) {
    const auto end = joined.find('\n');
    roles.emplace_back(joined.substr(0, end));
    joined = end == std::string_view::npos ? std::string_view() : joined.substr(end + 1);
  }
  return roles;
}

}  // namespace

struct TPgSessionStore::TRows {
  db::TPgResult Result;
  int Count() const { return PQntuples(Result.get()); }
  std::string_view Value(int row, int column) const {
    return {PQgetvalue(Result.get(), row, column), static_cast<std::size_t>(PQgetlength(Result.get(), row, column))};
  }
  std::int64_t Integer(int row, int column) const { return std::stoll(std::string(Value(row, column))); }
  std::size_t Affected() const { return std::strtoull(PQcmdTuples(Result.get()), nullptr, 10); }
};

TPgSessionStore::TPgSessionStore(db::ConnectionParams params, TSessionAccounts accounts,
                                 std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval,
                                 TSessionLimits limits, std::chrono::milliseconds activityInterval)
    : FParams(WithStoreDefaults(std::move(params))),
      FAccounts(std::move(accounts)),
      FOptions(db::ParseConnectionOptions(FParams)),
      FConnectionInfo(db::PgConnectionInfo(FParams, FOptions)),
      FRules(timeout, limits),
      FActivityInterval(activityInterval),
      FConnections(FParams.contains("POOL_MaximumItems") ? FOptions.PoolMaximum : kSessionStoreConnections),
      FCache(timeout, FRules.Limits().MaxSessions),
      FListener(std::make_unique<db::TPgListener>(
          FConnectionInfo, kNoticeChannel, kTriggerCheck, kTriggerMissing,
          db::TPgListener::TCallbacks{[this] { FCache.Enable(); }, [this](std::string_view id) { Heard(id); },
                                      [this] { FCache.Disable(); }})),
      FSweeper(sweepInterval, [this] {
        FCache.DropExpired(Clock::now());
        try {
          Sweep();
          FRecentCount = Count();
        } catch (const ESessionStoreUnavailable&) {
          // The database is away: the rows wait for the next sweep, and no lookup accepts them.
        }
      }) {}

TPgSessionStore::~TPgSessionStore() = default;

TPgSessionStore::TConnection TPgSessionStore::Acquire(bool& reused) const {
  // Waiting for another call's statement to end is waiting on the database: the pool leaves
  // the core free meanwhile, or that call might not get one back to finish. An idle connection
  // is taken as it is: Execute tries once more when it turns out dead.
  auto acquired = FConnections.Acquire(
      Clock::now() + FOptions.CmdExecTimeout, [this] { return Open(); }, [](PGconn&) { return true; });
  if (!acquired) throw ESessionStoreUnavailable("Every connection to the session store is busy");
  reused = acquired->Reused;
  return std::move(acquired->Item);
}

TPgSessionStore::TConnection TPgSessionStore::Open() const {
  TConnection connection;
  {
    threads::TPeerWait wait;
    connection.reset(PQconnectdb(FConnectionInfo.c_str()));
  }
  std::string message = connection ? db::PgMessage(PQerrorMessage(connection.get())) : std::string("out of memory");
  if (connection && PQstatus(connection.get()) == CONNECTION_OK) {
    try {
      for (const TPgStatement* statement : kStatements) {
        const auto result = db::PgRun(
            connection.get(),
            [statement](PGconn* conn) { return PQsendPrepare(conn, statement->Name, statement->Sql, 0, nullptr); },
            FOptions.CmdExecTimeout);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
          throw db::EDatabaseError(db::PgMessage(PQresultErrorMessage(result.get())));
      }
      return connection;
    } catch (const db::EDatabaseError& e) {
      message = e.what();
    }
  }
  throw ESessionStoreUnavailable("The session store cannot be used: " + message);
}

TPgSessionStore::TRows TPgSessionStore::Run(const TPgStatement& statement,
                                            const std::vector<std::string>& parameters) const {
  try {
    TRows rows = Execute(statement, parameters);
    if (FFailing.exchange(false)) std::cerr << "corvalis-ws: the session store answers again" << std::endl;
    return rows;
  } catch (const ESessionStoreUnavailable& e) {
    // Once per outage, for the operator: the reply to the caller does not say why.
    if (!FFailing.exchange(true)) std::cerr << "corvalis-ws: " << e.what() << std::endl;
    throw;
  }
}

TPgSessionStore::TRows TPgSessionStore::Execute(const TPgStatement& statement,
                                                const std::vector<std::string>& parameters) const {
  std::vector<const char*> values;
  for (const auto& parameter : parameters) values.push_back(parameter.c_str());
  const auto send = [&](PGconn* conn) {
    return PQsendQueryPrepared(conn, statement.Name, static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                               0);
  };
  for (bool retried = false;; retried = true) {
    bool reused = false;
    TConnection connection = Acquire(reused);
    std::string message;
    bool timedOut = false;
    bool rolledBack = false;  // a deadlock or serialization failure: worth one more try
    try {
      TRows rows{db::PgRun(connection.get(), send, FOptions.CmdExecTimeout)};
      const auto status = PQresultStatus(rows.Result.get());
      if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        FConnections.Release(std::move(connection));
        return rows;
      }
      message = db::PgMessage(PQresultErrorMessage(rows.Result.get()));
      const char* state = PQresultErrorField(rows.Result.get(), PG_DIAG_SQLSTATE);
      rolledBack = state && std::string_view(state).starts_with("40");
    } catch (const db::EDatabaseTimeout& e) {
      message = e.what();
      timedOut = true;
    } catch (const db::EDatabaseError& e) {
      message = e.what();
    }
    const bool healthy = !timedOut && PQstatus(connection.get()) == CONNECTION_OK &&
                         PQtransactionStatus(connection.get()) == PQTRANS_IDLE;
    if (healthy) {
      FConnections.Release(std::move(connection));  // the statement failed, not the connection
      // Two instances ending the same sessions at once may deadlock; the database ends one.
      if (rolledBack && !retried) continue;
      throw ESessionStoreUnavailable("The session store refused a statement: " + message);
    }
    connection.reset();
    FConnections.Release(nullptr);
    // An idle connection may have died with a restart of the server: one more try on a new one.
    if (reused && !retried && !timedOut) continue;
    throw ESessionStoreUnavailable("The session store failed: " + message);
  }
}

std::string TPgSessionStore::Seal(const std::string& secret, std::string_view digest, std::string_view user,
                                  std::string_view roles, std::string_view openedAt) {
  // Lengths first, so that no two rows' fields run together into the same message.
  std::string message = std::to_string(user.size()) + ":" + std::to_string(roles.size()) + ":";
  message += digest;
  message += user;
  message += roles;
  message += ':';
  message += openedAt;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
  return Hex(mac, length);
}

bool TPgSessionStore::Sealed(std::string_view digest, const std::string& user, std::string_view roles,
                             std::string_view openedAt, std::string_view seal) const {
  for (const auto& account : FAccounts(user)) {
    if (JoinRoles(account.Roles) != roles) continue;
    const std::string expected = Seal(account.Secret, digest, user, roles, openedAt);
    if (expected.size() == seal.size() && CRYPTO_memcmp(expected.data(), seal.data(), seal.size()) == 0) return true;
  }
  return false;
}

void TPgSessionStore::Add(const std::shared_ptr<TDSSession>& session, Clock::time_point now) {
  const std::string digest = IdDigest(session->Id());
  const std::string roles = JoinRoles(session->UserRoles);
  std::string seal;
  std::string openedAt;
  for (const auto& account : FAccounts(session->UserName()))
    if (JoinRoles(account.Roles) == roles) {
      if (openedAt.empty()) openedAt = Run(kOpenedAt, {}).Value(0, 0);
      seal = Seal(account.Secret, digest, session->UserName(), roles, openedAt);
      break;
    }
  // Authenticated against the configuration a moment ago; no account now: it was just removed.
  if (seal.empty()) throw ESessionStoreUnavailable("The session's account is no longer configured");
  const auto generation = FCache.Generation();
  const auto ended = Run(kAdd, {digest, session->UserName(), roles, std::to_string(FRules.Limits().MaxSessionsPerUser),
                                std::to_string(FRules.Limits().MaxSessions), seal, openedAt})
                         .Affected();
  MoveRecentCount(1, ended);
  session->Times = {now, now};
  FCache.Put(digest, {session->UserName(), session->UserRoles, now, false, std::move(seal), now, std::move(openedAt)},
             generation, now);
}

std::shared_ptr<TDSSession> TPgSessionStore::TouchCached(const TSessionId& id, const std::string& digest,
                                                         Clock::time_point now) {
  if (!FListener->Confirmed()) return nullptr;
  auto entry = FCache.Find(digest, now);
  if (!entry) return nullptr;
  // The configuration may have changed since the entry was read.
  if (FRules.PastLifetime(entry->Opened, now) ||
      !Sealed(digest, entry->UserName, JoinRoles(entry->Roles), entry->OpenedAt, entry->Seal)) {
    FCache.Forget(digest);
    return nullptr;
  }
  if (!entry->Used || now - entry->LastActivity >= FActivityInterval) {
    if (Run(kMark, {digest}).Affected() == 0) {
      FCache.Forget(digest);  // ended, and the notice is on its way: the database has the last word
      return nullptr;
    }
    FCache.Marked(digest, now);
    entry->LastActivity = now;
  }
  auto session = std::make_shared<TDSSession>(id, std::move(entry->UserName));
  session->UserRoles = std::move(entry->Roles);
  session->Times = {entry->Opened, entry->LastActivity};
  return session;
}

std::shared_ptr<TDSSession> TPgSessionStore::Touch(const TSessionId& id, Clock::time_point now) {
  const std::string digest = IdDigest(id);
  if (auto session = TouchCached(id, digest, now)) return session;
  const auto generation = FCache.Generation();
  const auto rows =
      Run(kTouch, {digest, std::to_string(FRules.Timeout().count()), std::to_string(FActivityInterval.count()),
                   std::to_string(FRules.Limits().MaxLifetime.count())});
  if (rows.Count() == 0) return nullptr;
  std::string user(rows.Value(0, 0));
  std::string seal(rows.Value(0, 4));
  std::string openedAt(rows.Value(0, 6));
  if (!Sealed(digest, user, rows.Value(0, 1), openedAt, seal)) return nullptr;
  auto session = std::make_shared<TDSSession>(id, std::move(user));
  session->UserRoles = SplitRoles(rows.Value(0, 1));
  auto age = std::chrono::milliseconds(std::max<std::int64_t>(0, rows.Integer(0, 2)));
  if (rows.Value(0, 3) == "t") {
    // Closed between the two statements: this call, in flight at the close, still passes.
    Run(kMark, {digest});
    age = {};
  }
  session->Times = {now - std::chrono::milliseconds(std::max<std::int64_t>(0, rows.Integer(0, 5))), now - age};
  FCache.Put(digest,
             {session->UserName(), session->UserRoles, session->Times.LastActivity, true, std::move(seal),
              session->Times.Opened, std::move(openedAt)},
             generation, now);
  return session;
}

std::int64_t TPgSessionStore::MillisecondsLeft(const TDSSession& session, Clock::time_point now) const {
  return FRules.MillisecondsLeft(session.Times, now);
}

void TPgSessionStore::Close(const TSessionId& id) {
  const std::string key = IdDigest(id);
  {
    std::lock_guard lock(FNoticeLock);
    ++FAwaited[key];
  }
  std::size_t ended = 0;
  try {
    ended = Run(kClose, {key}).Affected();
  } catch (...) {
    StopAwaiting(key);
    throw;
  }
  FCache.Forget(key);
  MoveRecentCount(0, ended);
  // The caller may name the session on another instance as soon as this returns: return once
  // the notice of the end is out, heard here as there (bounded, in case it never comes).
  if (ended > 0 && AnswersFromMemory()) {
    threads::TPeerWait wait;
    std::unique_lock lock(FNoticeLock);
    FNoticed.wait_for(lock, db::kListenTrust, [&] { return FHeard.contains(key); });
  }
  StopAwaiting(key);
}

void TPgSessionStore::Heard(std::string_view id) {
  if (id == kAllSessions) {
    FCache.ForgetAll();
    return;
  }
  FCache.Forget(id);
  {
    std::lock_guard lock(FNoticeLock);
    if (!FAwaited.contains(id)) return;
    FHeard.emplace(id);
  }
  FNoticed.notify_all();
}

void TPgSessionStore::StopAwaiting(const std::string& id) {
  std::lock_guard lock(FNoticeLock);
  const auto awaited = FAwaited.find(id);
  if (--awaited->second > 0) return;
  FAwaited.erase(awaited);
  FHeard.erase(id);
}

void TPgSessionStore::MoveRecentCount(std::size_t added, std::size_t ended) {
  auto count = FRecentCount.load();
  while (!FRecentCount.compare_exchange_weak(count, count + added > ended ? count + added - ended : 0)) {}
}

std::size_t TPgSessionStore::Count() const {
  return static_cast<std::size_t>(
      Run(kCount, {std::to_string(FRules.Timeout().count()), std::to_string(FRules.Limits().MaxLifetime.count())})
          .Integer(0, 0));
}

std::size_t TPgSessionStore::Sweep() {
  return Run(kSweep, {std::to_string(FRules.Timeout().count()), std::to_string(FRules.Limits().MaxLifetime.count())})
      .Affected();
}

}  // namespace corvalis::rpc
