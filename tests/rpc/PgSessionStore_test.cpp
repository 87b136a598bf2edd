// The shared session store against the test PostgreSQL server: two stores on one database
// stand for two instances of the service.
#include "platform/rpc/PgSessionStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/rpc/SessionManager.h"
#include "support/TestDatabases.h"

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using testing::PgTestDatabase;
using Clock = ISessionStore::Clock;

// A TCP forwarder on loopback to the database server that can be switched off (its port
// closed, every connection through it ended) and on again, as a database that goes away.
class TForwarder {
public:
  // Port 0 lets the system choose a free port. Listening comes before the thread starts, so Port()
  // is valid as soon as the constructor returns.
  explicit TForwarder(std::uint16_t target) : FTarget(target) {
    Listen(0);
    FThread = std::thread([this] { Loop(); });
  }
  // The thread is joined first because it uses the same descriptors and list without a lock;
  // closing them earlier would pull them from under it.
  ~TForwarder() {
    FStop = true;
    FThread.join();
    CloseAll();
  }
  std::uint16_t Port() const { return FPort; }
  // Down and Up return only after the loop has carried out the change, so a test can rely on the
  // new state at once.
  void Down() { Switch(false); }
  void Up() { Switch(true); }

private:
  void Listen(std::uint16_t port) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    // Connections closed a moment ago can linger in TIME_WAIT, and without this option binding to
    // the same port again could fail.
    const int yes = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FListen, 64) != 0)
      throw std::runtime_error("forwarder: cannot listen");
    if (port != 0) return;  // listening again on the port it had
    socklen_t length = sizeof address;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
  }
  // Setting FListen to -1 makes a repeated call harmless, which matters because Loop calls this on
  // every round while down, and it also tells Loop to listen again later.
  void CloseAll() {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    for (const auto& [client, server] : FPairs) {
      ::close(client);
      ::close(server);
    }
    FPairs.clear();
  }
  // Only the wish is set here; the loop thread does the work and reports it through FIsUp. That
  // keeps the sockets in the hands of one thread.
  void Switch(bool up) {
    FWantUp = up;
    while (FIsUp != up) std::this_thread::sleep_for(5ms);
  }
  // Pairs an incoming client with a new connection to the database server.
  void Accept() {
    const int client = ::accept(FListen, nullptr, nullptr);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FTarget);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With no server to reach, the client is closed too, so it sees a lost connection instead of
    // waiting.
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    FPairs.emplace_back(client, server);
  }
  // One thread does all the forwarding. Each round first follows the wanted state, then waits
  // briefly for data, moves it, drops ended pairs and last accepts a new client.
  void Loop() {
    while (!FStop) {
      if (!FWantUp) {
        // Closing comes before FIsUp is cleared, so when Down() returns no connection through the
        // forwarder is left.
        CloseAll();
        FIsUp = false;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // The port must be open before FIsUp is set, or a client connecting right after Up() could
      // be refused.
      if (FListen < 0) Listen(FPort);
      FIsUp = true;
      // Entry 0 is the listener; pair i has its client at 1 + 2i and its server at 2 + 2i, so pair
      // 2 uses entries 5 and 6. The checks after poll depend on this layout.
      std::vector<pollfd> fds{{FListen, POLLIN, 0}};
      for (const auto& [client, server] : FPairs) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      }
      // The 20 ms limit lets the loop notice a switch or a stop even when no data flows.
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      std::vector<std::size_t> ended;
      for (std::size_t i = 0; i < FPairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const int from = side == 0 ? FPairs[i].first : FPairs[i].second;
          const int to = side == 0 ? FPairs[i].second : FPairs[i].first;
          char buffer[16384];
          const ssize_t n = ::read(from, buffer, sizeof buffer);
          // A read of 0 means that side closed. A failed or partial send ends the pair as well,
          // and MSG_NOSIGNAL turns a write to a closed socket into an error instead of a signal
          // that would kill the test process.
          if (n <= 0 || ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
            ended.push_back(i);
            // Leaving after the first failure keeps a pair from being listed twice, which would
            // close its descriptors twice and erase a neighbour.
            break;
          }
        }
      }
      // Goes from the highest index down, so erasing one pair does not shift those still to be
      // erased.
      for (auto i = ended.rbegin(); i != ended.rend(); ++i) {
        ::close(FPairs[*i].first);
        ::close(FPairs[*i].second);
        FPairs.erase(FPairs.begin() + static_cast<std::ptrdiff_t>(*i));
      }
      // Accepting comes last because a new pair has no entries in fds; added earlier, it would
      // make the loop over the pairs read past the end.
      if (fds[0].revents & POLLIN) Accept();
    }
  }

  const std::uint16_t FTarget;
  std::uint16_t FPort = 0;
  int FListen = -1;
  std::vector<std::pair<int, int>> FPairs;  // client, server
  // The test thread writes FStop and FWantUp, the loop thread writes FIsUp, and each reads what
  // the other wrote.
  std::atomic<bool> FStop{false}, FWantUp{true}, FIsUp{false};
  std::thread FThread;
};

// Whether `condition` holds within `limit`, asked every few milliseconds.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is asked before the clock is looked at, so it is tried at least once, and once
  // more after the sleep that crosses the deadline.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class PgSessionStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so FDatabase may be empty only where no test uses
    // it.
    if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_*)";
    FDatabase.emplace();
    FDatabase->Run(corvalis::testing::SchemaScript("postgresql.sql"));
  }

  // An instance's session manager on the test database.
  std::unique_ptr<TDSSessionManager> Instance(std::chrono::milliseconds timeout = kSessionTimeout,
                                              TSessionLimits limits = {},
                                              std::chrono::milliseconds activity = kSessionActivityInterval,
                                              std::chrono::milliseconds sweep = 1h) {
    // The one-hour sweep default keeps background cleaning out of the tests, which can then tell
    // an expired row that is refused from one that was deleted.
    return std::make_unique<TDSSessionManager>(
        std::make_unique<TPgSessionStore>(FDatabase->Params(), Accounts(), timeout, sweep, limits, activity));
  }

  static std::shared_ptr<TDSSession> Open(TDSSessionManager& sessions, const std::string& user,
                                          std::vector<std::string> roles = {"application"},
                                          Clock::time_point now = Clock::now()) {
    auto session = sessions.CreateSession(user);
    // The roles are set before Add, because Add is what puts the session in the store for other
    // instances to read.
    session->UserRoles = std::move(roles);
    sessions.Add(session, now);
    return session;
  }

  // Time passes, `by`, for the database (every row's times move back, sealed again as the
  // instances would have sealed them) and for the instances (FNow, the time the tests pass them).
  void Pass(std::chrono::milliseconds by) {
    const std::string interval = "interval '" + std::to_string(by.count()) + " milliseconds'";
    PGconn* conn = PQconnectdb(FDatabase->ConnInfo().c_str());
    // One transaction covers the shift and the new seals, so no instance can read a row whose
    // opening time has moved but whose seal has not.
    PQclear(PQexec(conn, "BEGIN"));
    PGresult* rows = PQexec(conn, ("UPDATE corvalis_sessions.ds_sessions SET last_activity = last_activity - " +
                                   interval + ", opened = opened - " + interval +
                                   " RETURNING id, user_name, roles, (extract(epoch FROM opened) * 1000000)::bigint")
                                      .c_str());
    for (int i = 0; i < PQntuples(rows); ++i) {
      // RETURNING gives the values after the update, so the seal is computed over the shifted
      // opening time, in whole microseconds. With the old seal the row would be refused as
      // altered.
      const std::string seal = TPgSessionStore::Seal(FSecret, PQgetvalue(rows, i, 0), PQgetvalue(rows, i, 1),
                                                     PQgetvalue(rows, i, 2), PQgetvalue(rows, i, 3));
      PQclear(PQexec(conn, ("UPDATE corvalis_sessions.ds_sessions SET seal = '" + seal + "' WHERE id = '" +
                            PQgetvalue(rows, i, 0) + "'")
                               .c_str()));
    }
    PQclear(rows);
    PQclear(PQexec(conn, "COMMIT"));
    PQfinish(conn);
    // The instances' clock moves by the same amount as the rows; callers must pass FNow to the
    // stores to see that time pass.
    FNow += by;
  }
  Clock::time_point FNow = Clock::now();

  // The first value of a statement's result; its error message when it fails.
  std::string Scalar(const std::string& sql, const std::string& connInfo = {}) {
    PGconn* conn = PQconnectdb((connInfo.empty() ? FDatabase->ConnInfo() : connInfo).c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    const auto status = PQresultStatus(result);
    // The text is copied into a string before PQclear frees the result. A statement that succeeds
    // without rows gives "", which is how tests check that an UPDATE or CREATE went through.
    std::string value = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK
                            ? (PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "")
                            : PQerrorMessage(conn);
    PQclear(result);
    PQfinish(conn);
    return value;
  }

  // The SQL expression of what the table holds for a session id.
  static std::string Digest(std::string_view id) { return "encode(sha256('" + std::string(id) + "'::bytea), 'hex')"; }

  // The accounts the configuration holds: every user name, with the roles the tests give, under
  // FSecret; none for the names in FRemoved.
  TSessionAccounts Accounts() {
    // The stores call this during the tests, so it reads FRemoved and FSecret afresh under the
    // lock, and a test can change accounts without building new stores. It captures the fixture,
    // which must outlive them.
    return [this](const std::string& user) {
      std::lock_guard lock(FAccountLock);
      std::vector<TSessionAccount> accounts;
      if (FRemoved.contains(user)) return accounts;
      // The role sets the tests open sessions with; a test that needs another set must add it
      // here.
      for (const auto& roles : {std::vector<std::string>{"application"}, std::vector<std::string>{"admin", "desenv"},
                                std::vector<std::string>{"admin"}, std::vector<std::string>{}})
        accounts.push_back({roles, FSecret});
      return accounts;
    };
  }
  void RemoveAccount(const std::string& user) {
    std::lock_guard lock(FAccountLock);
    FRemoved.insert(user);
  }
  // A new secret stands for a changed password: seals made under the old one no longer match.
  void ChangePasswords(const std::string& secret) {
    std::lock_guard lock(FAccountLock);
    FSecret = secret;
  }

  std::mutex FAccountLock;
  std::set<std::string> FRemoved;
  std::string FSecret = "first secret";

  // Optional because a skipped test never creates it, and because one test has to release it
  // before its own cleanup ends.
  std::optional<PgTestDatabase> FDatabase;
};

TEST_F(PgSessionStoreTest, ASessionOpenedOnOneInstanceIsKnownToAllAndClosingEndsItEverywhere) {
  const auto first = Instance();
  const auto second = Instance();
  const auto session = Open(*first, "admin", {"admin", "desenv"});
  // The second instance has not seen this session before, so the user name and roles must come
  // from the shared table.
  const auto there = second->Touch(session->Id());
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(there->UserName(), "admin");
  EXPECT_EQ(there->UserRoles, (std::vector<std::string>{"admin", "desenv"}));
  // The full timeout is 20 minutes, 1,200,000 ms; the 2 seconds of tolerance cover the time the
  // calls take.
  EXPECT_NEAR(static_cast<double>(second->MillisecondsLeft(*there)), 1200000.0, 2000.0);
  // Empty, short, very long and invalid UTF-8 ids must all come back as unknown, not as a database
  // error.
  for (const std::string& unknown : {std::string(), std::string("x"), std::string(32, 'Z'), std::string(100000, 'A'),
                                     std::string("\xff\xfe"
                                                 "000000000000000000000000000000")})
    EXPECT_EQ(second->Touch(unknown), nullptr);
  // The session is closed by the instance that did not open it.
  second->CloseSession(session->Id());
  EXPECT_EQ(first->Touch(session->Id()), nullptr);
  EXPECT_EQ(second->Touch(session->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, AnInstanceAnswersFromWhatItHoldsUntilTheDatabaseTellsOfTheEnd) {
  TPgSessionStore first(FDatabase->Params(), Accounts(), kSessionTimeout, 1h, {});
  TPgSessionStore second(FDatabase->Params(), Accounts(), kSessionTimeout, 1h, {});
  // Until its listener is running, a store does not answer from memory, and the checks below would
  // prove nothing about it.
  ASSERT_TRUE(Eventually([&] { return first.AnswersFromMemory() && second.AnswersFromMemory(); }));
  // Used only to make sessions with ids; they are stored through the two stores directly.
  TDSSessionManager ids;
  const auto closed = ids.CreateSession("app");
  const auto deleted = ids.CreateSession("app");
  first.Add(closed, FNow);
  second.Add(deleted, FNow);
  // After this the first store holds both sessions, including the one that the second store added.
  for (const auto& session : {closed, deleted}) ASSERT_NE(first.Touch(session->Id(), FNow), nullptr);

  second.Close(closed->Id());
  // The notice arrives on its own time, so the result is awaited instead of checked once.
  EXPECT_TRUE(Eventually([&] { return first.Touch(closed->Id(), FNow) == nullptr; }));

  // A row gone without a notice is still served by the instance that holds it: the lookup
  // did not ask the database. Emptying the table tells every instance to forget all.
  Scalar("ALTER TABLE corvalis_sessions.ds_sessions DISABLE TRIGGER ds_sessions_notify");
  Scalar("DELETE FROM corvalis_sessions.ds_sessions WHERE id = " + Digest(deleted->Id()));
  EXPECT_NE(first.Touch(deleted->Id(), FNow), nullptr);
  EXPECT_EQ(second.Touch(deleted->Id(), FNow), nullptr) << "never held there";
  Scalar("TRUNCATE corvalis_sessions.ds_sessions");
  // Only the per-row trigger was switched off above; the notice for emptying the table still
  // arrives.
  EXPECT_TRUE(Eventually([&] { return first.Touch(deleted->Id(), FNow) == nullptr; }));
}

TEST_F(PgSessionStoreTest, WithoutTheTriggerEveryLookupAsksTheDatabase) {
  Scalar("DROP TRIGGER ds_sessions_notify ON corvalis_sessions.ds_sessions");
  TPgSessionStore first(FDatabase->Params(), Accounts(), kSessionTimeout, 1h, {});
  TPgSessionStore second(FDatabase->Params(), Accounts(), kSessionTimeout, 1h, {});
  TDSSessionManager ids;
  const auto session = ids.CreateSession("app");
  first.Add(session, FNow);
  std::this_thread::sleep_for(300ms);  // time for a listener to have started, were there one
  EXPECT_FALSE(first.AnswersFromMemory());
  ASSERT_NE(first.Touch(session->Id(), FNow), nullptr);
  second.Close(session->Id());
  // No waiting is needed here: the lookup reads the table, where the row is already gone.
  EXPECT_EQ(first.Touch(session->Id(), FNow), nullptr);
}

TEST_F(PgSessionStoreTest, ActivityAnywhereKeepsASessionAndExpiryEndsItEverywhere) {
  // An activity interval of 0 ms makes every use reach the table, so the other instance can see
  // it.
  const auto first = Instance(60s, {}, 0ms);
  const auto second = Instance(60s, {}, 0ms);
  const auto busy = Open(*first, "busy", {"application"}, FNow);
  const auto idle = Open(*first, "idle", {"application"}, FNow);
  Pass(40s);
  ASSERT_NE(second->Touch(busy->Id(), FNow), nullptr);
  Pass(40s);
  // With a 60 s timeout, idle was last active 80 s ago and has ended, while busy was touched
  // halfway, 40 s ago, and lives on.
  EXPECT_EQ(first->Touch(idle->Id(), FNow), nullptr);
  EXPECT_EQ(second->Touch(idle->Id(), FNow), nullptr);
  EXPECT_NE(first->Touch(busy->Id(), FNow), nullptr);
  // The count leaves out the expired session although no sweep has run.
  EXPECT_EQ(first->Count(), 1u);
}

// The metrics' count never waits on the database: this instance's own sessions move it at once
// (opened, ended by a ceiling, closed); the others' come with the sweeper's count.
TEST_F(PgSessionStoreTest, TheRecentCountFollowsThisInstanceAtOnceAndTheOthersAtTheSweep) {
  // The first limit is for the whole store and the second for one user: three sessions in all, two
  // for each user. This instance sweeps hourly, so its recent count can follow only its own work.
  const auto unswept = Instance(kSessionTimeout, {3, 2}, kSessionActivityInterval, 1h);
  const auto swept = Instance(kSessionTimeout, {3, 2}, kSessionActivityInterval, 100ms);
  Open(*unswept, "app");
  const auto second = Open(*unswept, "app");
  EXPECT_EQ(unswept->Count(), 2u);
  EXPECT_EQ(unswept->RecentCount(), 2u);
  Open(*unswept, "app");  // the user's ceiling ends one
  EXPECT_EQ(unswept->Count(), 2u);
  EXPECT_EQ(unswept->RecentCount(), 2u);
  // The ceiling ended the older session, so this one is still open and closing it takes the count
  // from 2 to 1.
  unswept->CloseSession(second->Id());
  EXPECT_EQ(unswept->RecentCount(), 1u);
  // Waits up to 200 * 50 ms = 10 s for a sweep to bring in the other instance's count.
  for (int i = 0; i < 200 && swept->RecentCount() != 1; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(swept->RecentCount(), 1u);
}

TEST_F(PgSessionStoreTest, ActivityIsWrittenAtMostOncePerIntervalAndTheTimeLeftComesFromIt) {
  const auto first = Instance(kSessionTimeout, {}, 1h);
  const auto second = Instance(kSessionTimeout, {}, 1h);
  const auto session = Open(*first, "app", {"application"}, FNow);
  ASSERT_NE(first->Touch(session->Id(), FNow), nullptr);  // the first use is written
  Pass(300ms);
  const std::string written = Scalar("SELECT last_activity FROM corvalis_sessions.ds_sessions");
  // This use falls within the one-hour interval, so it must succeed and yet leave last_activity as
  // it was.
  const auto later = second->Touch(session->Id(), FNow);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(Scalar("SELECT last_activity FROM corvalis_sessions.ds_sessions"), written);
  const auto left = second->MillisecondsLeft(*later, FNow);
  // The row's activity is 300 ms old, so at most 1,199,700 ms remain. Starting from the moment of
  // this use would give the full 1,200,000.
  EXPECT_LE(left, 1200000 - 300);
  EXPECT_GE(left, 1200000 - 2000);
}

TEST_F(PgSessionStoreTest, CeilingsEndTheFreshThenTheLeastRecentlyUsedSessionsOfAllInstances) {
  const auto first = Instance(kSessionTimeout, {4, 3}, 0ms);
  const auto second = Instance(kSessionTimeout, {4, 3}, 0ms);
  const auto working = Open(*first, "app");
  // Using the session takes it out of the fresh ones, which the ceilings end first.
  ASSERT_NE(second->Touch(working->Id()), nullptr);
  std::vector<std::shared_ptr<TDSSession>> perCall;
  // The limit of 3 per user leaves working, perCall[4] and perCall[5]: each later session pushes
  // out the oldest that was opened but not used.
  for (int i = 0; i < 6; ++i) perCall.push_back(Open(i % 2 ? *first : *second, "app"));
  EXPECT_EQ(first->Count(), 3u);
  EXPECT_NE(first->Touch(working->Id()), nullptr);
  EXPECT_NE(second->Touch(perCall[5]->Id()), nullptr);
  EXPECT_EQ(second->Touch(perCall[0]->Id()), nullptr);

  const auto other = Open(*second, "desenv");
  // The first three and desenv's session fill the store's limit of 4, so this fifth one ends
  // perCall[4]; perCall[5] was used by the Touch above.
  const auto another = Open(*second, "admin");  // the store's ceiling: the oldest fresh one ends
  EXPECT_EQ(first->Count(), 4u);
  EXPECT_NE(first->Touch(other->Id()), nullptr);
  EXPECT_NE(first->Touch(another->Id()), nullptr);
  EXPECT_NE(first->Touch(working->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, InstancesSweepingAtOnceDeleteEachExpiredRowOnce) {
  TPgSessionStore first(FDatabase->Params(), Accounts(), 2s, 1h, {}, 0ms);
  TPgSessionStore second(FDatabase->Params(), Accounts(), 2s, 1h, {}, 0ms);
  TDSSessionManager ids;
  constexpr int kExpired = 200;
  for (int i = 0; i < kExpired; ++i) first.Add(ids.CreateSession(std::to_string(i % 7)), FNow);
  // 2100 ms is just past the 2 s timeout, so all 200 rows expire together; the session added next
  // starts from the new FNow and must stay.
  Pass(2100ms);
  const auto kept = ids.CreateSession("kept");
  first.Add(kept, FNow);
  std::size_t deletedFirst = 0, deletedSecond = 0;
  std::thread other([&] { deletedSecond = second.Sweep(); });
  deletedFirst = first.Sweep();
  other.join();
  // A sweep may leave rows that the other one is busy with, so one more collects any remainder.
  deletedFirst += first.Sweep();
  // The exact sum proves both sides: a row counted twice would raise it, a missed one lower it.
  EXPECT_EQ(deletedFirst + deletedSecond, static_cast<std::size_t>(kExpired));
  EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions"), "1");
  EXPECT_NE(second.Touch(kept->Id(), FNow), nullptr);
}

TEST_F(PgSessionStoreTest, AStoreThatGoesAwayFailsEveryCallAndRecoversWhenItIsBack) {
  TForwarder forwarder(static_cast<std::uint16_t>(std::stoi(FDatabase->Params().at("Port"))));
  auto params = FDatabase->Params();
  // The store reaches the database through the forwarder, while the fixture's own connection
  // settings still lead straight to it.
  params["Server"] = "127.0.0.1";
  params["Port"] = std::to_string(forwarder.Port());
  TDSSessionManager sessions(
      std::make_unique<TPgSessionStore>(params, Accounts(), kSessionTimeout, 1h, TSessionLimits{}));
  const auto opened = Open(sessions, "app");
  ASSERT_NE(sessions.Touch(opened->Id()), nullptr);

  forwarder.Down();  // the connections end and new ones are refused
  // Creating a session needs no database, so this works while it is away; storing the session does
  // not.
  const auto another = sessions.CreateSession("app");
  // What the instance held is forgotten as soon as its listener is lost.
  EXPECT_TRUE(Eventually([&] {
    // Touch may still answer from memory for a moment, so an answer means "not yet" and the
    // exception ends the wait.
    try {
      sessions.Touch(opened->Id());
      return false;
    } catch (const ESessionStoreUnavailable&) {
      return true;
    }
  }));
  EXPECT_THROW(sessions.Add(another), ESessionStoreUnavailable);
  EXPECT_THROW(sessions.CloseSession(opened->Id()), ESessionStoreUnavailable);

  forwarder.Up();
  // The first call after the return must already work, without a retry by the caller, and the
  // session opened before the outage is still valid.
  EXPECT_NE(sessions.Touch(opened->Id()), nullptr);
  sessions.Add(another);
  EXPECT_NE(sessions.Touch(another->Id()), nullptr);

  // A restart between two calls: the idle connection is dead, and the call gets a new one.
  forwarder.Down();
  forwarder.Up();
  EXPECT_NE(sessions.Touch(another->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, TheTableHoldsNoIdAndARowWrittenByHandOpensNothing) {
  const auto first = Instance();
  const auto second = Instance();
  const auto session = Open(*first, "app");
  // The plain id matches no row while its SHA-256 digest matches one, so reading the table does
  // not yield an id that a client could use.
  EXPECT_EQ(
      Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions WHERE id = '" + std::string(session->Id()) + "'"),
      "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions WHERE id = " + Digest(session->Id())), "1");
  ASSERT_NE(second->Touch(session->Id()), nullptr);

  const std::string minted(32, '0');
  // Each forgery is a statement and the id a client would then present. The seal covers the id,
  // user name, roles and opening time, so a missing, borrowed or outdated seal gives the row away.
  const struct {
    const char* Name;
    std::string Sql;
    std::string Id;  // then named by the client
  } forgeries[] = {
      {"an admin row without a seal",
       "INSERT INTO corvalis_sessions.ds_sessions VALUES (" + Digest(minted) +
           ", 'admin', 'admin', '', now(), now(), false)",
       minted},
      {"a real row's seal on another id",
       "INSERT INTO corvalis_sessions.ds_sessions SELECT " + Digest(std::string(32, '1')) +
           ", user_name, roles, seal, opened, last_activity, used FROM corvalis_sessions.ds_sessions WHERE id = " +
           Digest(session->Id()),
       std::string(32, '1')},
      {"a real row raised to admin",
       "UPDATE corvalis_sessions.ds_sessions SET roles = 'admin' WHERE id = " + Digest(session->Id()),
       std::string(session->Id())},
  };
  for (const auto& forgery : forgeries) {
    EXPECT_EQ(Scalar(forgery.Sql), "") << forgery.Name;
    // The row must really be there; otherwise the refusal below would only show that an unknown id
    // is unknown.
    EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions WHERE id = " + Digest(forgery.Id)), "1")
        << forgery.Name;
    // Also the instance that held the raised row: the trigger's notice sends it to the table.
    EXPECT_TRUE(Eventually([&] { return first->Touch(forgery.Id) == nullptr; })) << forgery.Name;
    EXPECT_EQ(second->Touch(forgery.Id), nullptr) << forgery.Name;
  }
}

// The seal covers the opening time, and no time ahead of the server's clock is believed.
TEST_F(PgSessionStoreTest, ARowWhoseTimesWereMovedOpensNothing) {
  const auto first = Instance();
  const auto second = Instance();
  // The seal does not cover last_activity, so the third case rests on the comparison with the
  // server's clock alone; the first two keep their activity time at or after the opening and rest
  // on the seal.
  const struct {
    const char* Name;
    const char* Set;
  } moves[] = {
      {"opened earlier", "opened = opened - interval '1 second'"},
      {"opened later", "opened = opened + interval '1 second', last_activity = last_activity + interval '2 seconds'"},
      {"activity ten years ahead", "last_activity = now() + interval '10 years', used = true"},
      {"both ten years ahead", "opened = now() + interval '10 years', last_activity = now() + interval '10 years'"},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.Name);
    const auto session = Open(*first, "app");
    EXPECT_EQ(Scalar(std::string("UPDATE corvalis_sessions.ds_sessions SET ") + move.Set +
                     " WHERE id = " + Digest(session->Id())),
              "");
    // Asked of the second instance, which has not held this session and must judge the row itself.
    EXPECT_EQ(second->Touch(session->Id()), nullptr);
  }
  // An unaltered row opened the same way is accepted, so the refusals come from the changed times.
  const auto untouched = Open(*first, "app");
  EXPECT_NE(second->Touch(untouched->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, ASessionOfARemovedOrChangedAccountIsRefusedEverywhere) {
  const auto first = Instance();
  const auto second = Instance();
  const auto removed = Open(*first, "gone", {"admin"});
  const auto changed = Open(*first, "kept", {"admin"});
  // Both instances load both sessions first, so the refusals below cannot come from a first
  // reading of the table.
  for (auto* instance : {first.get(), second.get()}) {
    ASSERT_NE(instance->Touch(removed->Id()), nullptr);
    ASSERT_NE(instance->Touch(changed->Id()), nullptr);
  }
  RemoveAccount("gone");
  for (auto* instance : {first.get(), second.get()}) {
    EXPECT_EQ(instance->Touch(removed->Id()), nullptr);  // held in memory by both, refused by both
    EXPECT_NE(instance->Touch(changed->Id()), nullptr);
  }
  ChangePasswords("second secret");
  // The roles are the same, but the account's secret has changed, so the seal of the old session
  // no longer fits.
  for (auto* instance : {first.get(), second.get()}) EXPECT_EQ(instance->Touch(changed->Id()), nullptr);
  // A session opened after the change is sealed with the new secret and works everywhere.
  const auto fresh = Open(*second, "kept", {"admin"});
  EXPECT_NE(first->Touch(fresh->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, ALifetimeEndsASessionHoweverActive) {
  TSessionLimits limits;
  limits.MaxLifetime = 1500ms;
  const auto first = Instance(kSessionTimeout, limits, 0ms);
  const auto second = Instance(kSessionTimeout, limits, 0ms);
  const auto session = Open(*first, "app", {"application"}, FNow);
  const auto touched = second->Touch(session->Id(), FNow);
  ASSERT_NE(touched, nullptr);
  // The time left is capped by the 1.5 s lifetime, not by the 20-minute idle timeout.
  EXPECT_LE(second->MillisecondsLeft(*touched, FNow), 1500);
  EXPECT_GT(second->MillisecondsLeft(*touched, FNow), 0);
  Pass(1000ms);
  EXPECT_NE(first->Touch(session->Id(), FNow), nullptr);  // in use
  // 1000 + 600 = 1600 ms since opening exceeds 1500, although the last use was only 600 ms ago.
  Pass(600ms);
  EXPECT_EQ(first->Touch(session->Id(), FNow), nullptr);
  EXPECT_EQ(second->Touch(session->Id(), FNow), nullptr);
  EXPECT_EQ(first->Count(), 0u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions"), "1");  // until the sweep
  // Both instances sweep hourly, so a store with the same limits is made to sweep on demand; with
  // other limits it would not regard the row as expired.
  TPgSessionStore sweeper(FDatabase->Params(), Accounts(), kSessionTimeout, 1h, limits);
  EXPECT_EQ(sweeper.Sweep(), 1u);
  EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions"), "0");
}

TEST_F(PgSessionStoreTest, AReportingRoleDoesNotSeeTheSessionTable) {
  const auto instance = Instance();
  Open(*instance, "app");
  // PostgreSQL roles belong to the whole server, not to one database, so the name is derived from
  // the test database and a leftover is dropped first.
  const std::string role = FDatabase->Name() + "_reporter";
  const std::string admin = PgTestDatabase::AdminConnInfo();
  Scalar("DROP ROLE IF EXISTS " + role, admin);
  ASSERT_EQ(Scalar("CREATE ROLE " + role + " LOGIN PASSWORD 'report-pw'", admin), "");
  // What a reporting role is given: everything in the data schema.
  FDatabase->Run("GRANT USAGE ON SCHEMA corvalis TO " + role + "; GRANT SELECT ON ALL TABLES IN SCHEMA corvalis TO " +
                 role);
  auto params = FDatabase->Params();
  const std::string reporter = "host=" + params["Server"] + " port=" + params["Port"] +
                               " dbname=" + params["Database"] + " user=" + role + " password=report-pw";
  // This read must succeed, showing that the role can log in and its grants work, before a refusal
  // elsewhere means anything.
  EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis.ncm", reporter), "0");
  const std::string refused = Scalar("SELECT count(*) FROM corvalis_sessions.ds_sessions", reporter);
  EXPECT_NE(refused.find("permission denied for schema corvalis_sessions"), std::string::npos) << refused;
  // information_schema lists only tables the asking role has rights on, so even the table's
  // existence stays hidden; the owner's query after it shows that it is there.
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'ds_sessions'", reporter), "0");
  EXPECT_EQ(Scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'ds_sessions'"), "1");
  // PostgreSQL will not drop a role that still holds privileges, so they are removed inside the
  // test database first. The database is then released, and the role goes last, over the
  // administrator's connection.
  Scalar("DROP OWNED BY " + role + " CASCADE", FDatabase->ConnInfo());
  FDatabase.reset();
  Scalar("DROP ROLE IF EXISTS " + role, admin);
}

TEST_F(PgSessionStoreTest, TheConnectionTakesItsTlsMode) {
  // The test server speaks no TLS: a store that requires it cannot reach it; one that turns
  // it off can.
  auto params = FDatabase->Params();
  params["SSLMode"] = "require";
  TDSSessionManager secured(
      std::make_unique<TPgSessionStore>(params, Accounts(), kSessionTimeout, 1h, TSessionLimits{}));
  // The missing TLS shows up as an unavailable store when the session is stored, not as a silent
  // fall back to plain text.
  EXPECT_THROW(Open(secured, "app"), ESessionStoreUnavailable);
  params["SSLMode"] = "disable";
  TDSSessionManager plain(std::make_unique<TPgSessionStore>(params, Accounts(), kSessionTimeout, 1h, TSessionLimits{}));
  EXPECT_NE(plain.Touch(Open(plain, "app")->Id()), nullptr);
}

}  // namespace
}  // namespace corvalis::rpc
