// The shared session store against the test PostgreSQL server: two stores on one database
// stand for two instances of the service.
#include "platform/rpc/PgSessionStore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/rpc/SessionManager.h"
#include "support/TestDatabases.h"

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using testing::PgTestDatabase;

// A TCP forwarder on loopback to the database server that can be switched off (its port
// closed, every connection through it ended) and on again, as a database that goes away.
class TForwarder {
public:
  explicit TForwarder(std::uint16_t target) : FTarget(target) {
    Listen(0);
    FThread = std::thread([this] { Loop(); });
  }
  ~TForwarder() {
    FStop = true;
    FThread.join();
    CloseAll();
  }
  std::uint16_t Port() const { return FPort; }
  void Down() { Switch(false); }
  void Up() { Switch(true); }

private:
  void Listen(std::uint16_t port) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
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
  void CloseAll() {
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    for (const auto& [client, server] : FPairs) {
      ::close(client);
      ::close(server);
    }
    FPairs.clear();
  }
  void Switch(bool up) {
    FWantUp = up;
    while (FIsUp != up) std::this_thread::sleep_for(5ms);
  }
  void Accept() {
    const int client = ::accept(FListen, nullptr, nullptr);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FTarget);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      ::close(server);
      return;
    }
    FPairs.emplace_back(client, server);
  }
  void Loop() {
    while (!FStop) {
      if (!FWantUp) {
        CloseAll();
        FIsUp = false;
        std::this_thread::sleep_for(5ms);
        continue;
      }
      if (FListen < 0) Listen(FPort);
      FIsUp = true;
      std::vector<pollfd> fds{{FListen, POLLIN, 0}};
      for (const auto& [client, server] : FPairs) {
        fds.push_back({client, POLLIN, 0});
        fds.push_back({server, POLLIN, 0});
      }
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      std::vector<std::size_t> ended;
      for (std::size_t i = 0; i < FPairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
          if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const int from = side == 0 ? FPairs[i].first : FPairs[i].second;
          const int to = side == 0 ? FPairs[i].second : FPairs[i].first;
          char buffer[16384];
          const ssize_t n = ::read(from, buffer, sizeof buffer);
          if (n <= 0 || ::send(to, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
            ended.push_back(i);
            break;
          }
        }
      }
      for (auto i = ended.rbegin(); i != ended.rend(); ++i) {
        ::close(FPairs[*i].first);
        ::close(FPairs[*i].second);
        FPairs.erase(FPairs.begin() + static_cast<std::ptrdiff_t>(*i));
      }
      if (fds[0].revents & POLLIN) Accept();
    }
  }

  const std::uint16_t FTarget;
  std::uint16_t FPort = 0;
  int FListen = -1;
  std::vector<std::pair<int, int>> FPairs;  // client, server
  std::atomic<bool> FStop{false}, FWantUp{true}, FIsUp{false};
  std::thread FThread;
};

// Whether `condition` holds within `limit`, asked every few milliseconds.
template <class F>
bool Eventually(F condition, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class PgSessionStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!corvalis::testing::PgAvailable()) GTEST_SKIP() << "no PostgreSQL server (CORVALIS_PG_*)";
    FDatabase.emplace();
    FDatabase->Run(corvalis::testing::SchemaScript("postgresql.sql"));
  }

  // An instance's session manager on the test database.
  std::unique_ptr<TDSSessionManager> Instance(std::chrono::milliseconds timeout = kSessionTimeout,
                                              TSessionLimits limits = {},
                                              std::chrono::milliseconds activity = kSessionActivityInterval,
                                              std::chrono::milliseconds sweep = 1h) {
    return std::make_unique<TDSSessionManager>(
        std::make_unique<TPgSessionStore>(FDatabase->Params(), timeout, sweep, limits, activity), timeout);
  }

  static std::shared_ptr<TDSSession> Open(TDSSessionManager& sessions, const std::string& user,
                                          std::vector<std::string> roles = {"application"}) {
    auto session = sessions.CreateSession(user);
    session->UserRoles = std::move(roles);
    sessions.Add(session);
    return session;
  }

  std::string Scalar(const std::string& sql) {
    PGconn* conn = PQconnectdb(FDatabase->ConnInfo().c_str());
    PGresult* result = PQexec(conn, sql.c_str());
    std::string value = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    PQfinish(conn);
    return value;
  }

  std::optional<PgTestDatabase> FDatabase;
};

TEST_F(PgSessionStoreTest, ASessionOpenedOnOneInstanceIsKnownToAllAndClosingEndsItEverywhere) {
  const auto first = Instance();
  const auto second = Instance();
  const auto session = Open(*first, "admin", {"admin", "desenv"});
  const auto there = second->Touch(session->Id());
  ASSERT_NE(there, nullptr);
  EXPECT_EQ(there->UserName(), "admin");
  EXPECT_EQ(there->UserRoles, (std::vector<std::string>{"admin", "desenv"}));
  EXPECT_NEAR(static_cast<double>(second->MillisecondsLeft(*there)), 1200000.0, 2000.0);
  for (const std::string& unknown : {std::string(), std::string("x"), std::string(32, 'Z'), std::string(100000, 'A'),
                                     std::string("\xff\xfe"
                                                 "000000000000000000000000000000")})
    EXPECT_EQ(second->Touch(unknown), nullptr);
  second->CloseSession(session->Id());
  EXPECT_EQ(first->Touch(session->Id()), nullptr);
  EXPECT_EQ(second->Touch(session->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, AnInstanceAnswersFromWhatItHoldsUntilTheDatabaseTellsOfTheEnd) {
  TPgSessionStore first(FDatabase->Params(), kSessionTimeout, 1h, {});
  TPgSessionStore second(FDatabase->Params(), kSessionTimeout, 1h, {});
  ASSERT_TRUE(Eventually([&] { return first.AnswersFromMemory() && second.AnswersFromMemory(); }));
  TDSSessionManager ids;
  const auto closed = ids.CreateSession("app");
  const auto deleted = ids.CreateSession("app");
  first.Add(closed);
  second.Add(deleted);
  for (const auto& session : {closed, deleted}) ASSERT_NE(first.Touch(session->Id()), nullptr);

  second.Close(closed->Id());
  EXPECT_TRUE(Eventually([&] { return first.Touch(closed->Id()) == nullptr; }));

  // A row gone without a notice is still served by the instance that holds it: the lookup
  // did not ask the database. Emptying the table tells every instance to forget all.
  Scalar("ALTER TABLE corvalis.ds_sessions DISABLE TRIGGER ds_sessions_notify");
  Scalar("DELETE FROM corvalis.ds_sessions WHERE id = '" + std::string(deleted->Id()) + "'");
  EXPECT_NE(first.Touch(deleted->Id()), nullptr);
  EXPECT_EQ(second.Touch(deleted->Id()), nullptr) << "never held there";
  Scalar("TRUNCATE corvalis.ds_sessions");
  EXPECT_TRUE(Eventually([&] { return first.Touch(deleted->Id()) == nullptr; }));
}

TEST_F(PgSessionStoreTest, WithoutTheTriggerEveryLookupAsksTheDatabase) {
  Scalar("DROP TRIGGER ds_sessions_notify ON corvalis.ds_sessions");
  TPgSessionStore first(FDatabase->Params(), kSessionTimeout, 1h, {});
  TPgSessionStore second(FDatabase->Params(), kSessionTimeout, 1h, {});
  TDSSessionManager ids;
  const auto session = ids.CreateSession("app");
  first.Add(session);
  std::this_thread::sleep_for(300ms);  // time for a listener to have started, were there one
  EXPECT_FALSE(first.AnswersFromMemory());
  ASSERT_NE(first.Touch(session->Id()), nullptr);
  second.Close(session->Id());
  EXPECT_EQ(first.Touch(session->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, ActivityAnywhereKeepsASessionAndExpiryEndsItEverywhere) {
  const auto first = Instance(600ms, {}, 100ms);
  const auto second = Instance(600ms, {}, 100ms);
  const auto busy = Open(*first, "busy");
  const auto idle = Open(*first, "idle");
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 1200ms) {
    ASSERT_NE((std::chrono::steady_clock::now() - start < 600ms ? *first : *second).Touch(busy->Id()), nullptr);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(first->Touch(idle->Id()), nullptr);
  EXPECT_EQ(second->Touch(idle->Id()), nullptr);
  EXPECT_NE(first->Touch(busy->Id()), nullptr);
  EXPECT_EQ(first->Count(), 1u);
}

// The metrics' count comes from the sweeper, so that rendering them never waits on the database.
TEST_F(PgSessionStoreTest, TheRecentCountIsWhatTheSweeperCountedLast) {
  const auto unswept = Instance(kSessionTimeout, {}, kSessionActivityInterval, 1h);
  const auto swept = Instance(kSessionTimeout, {}, kSessionActivityInterval, 100ms);
  Open(*unswept, "app");
  Open(*unswept, "app");
  EXPECT_EQ(unswept->Count(), 2u);
  EXPECT_EQ(unswept->RecentCount(), 0u);  // no sweep yet
  for (int i = 0; i < 200 && swept->RecentCount() != 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(swept->RecentCount(), 2u);
}

TEST_F(PgSessionStoreTest, ActivityIsWrittenAtMostOncePerIntervalAndTheTimeLeftComesFromIt) {
  const auto first = Instance(kSessionTimeout, {}, 1h);
  const auto second = Instance(kSessionTimeout, {}, 1h);
  const auto session = Open(*first, "app");
  ASSERT_NE(first->Touch(session->Id()), nullptr);  // the first use is written
  const std::string written = Scalar("SELECT last_activity FROM corvalis.ds_sessions");
  std::this_thread::sleep_for(300ms);
  const auto later = second->Touch(session->Id());
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(Scalar("SELECT last_activity FROM corvalis.ds_sessions"), written);
  const auto left = second->MillisecondsLeft(*later);
  EXPECT_LE(left, 1200000 - 300);
  EXPECT_GE(left, 1200000 - 2000);
}

TEST_F(PgSessionStoreTest, CeilingsEndTheFreshThenTheLeastRecentlyUsedSessionsOfAllInstances) {
  const auto first = Instance(kSessionTimeout, {4, 3}, 0ms);
  const auto second = Instance(kSessionTimeout, {4, 3}, 0ms);
  const auto working = Open(*first, "app");
  ASSERT_NE(second->Touch(working->Id()), nullptr);
  std::vector<std::shared_ptr<TDSSession>> perCall;
  for (int i = 0; i < 6; ++i) perCall.push_back(Open(i % 2 ? *first : *second, "app"));
  EXPECT_EQ(first->Count(), 3u);
  EXPECT_NE(first->Touch(working->Id()), nullptr);
  EXPECT_NE(second->Touch(perCall[5]->Id()), nullptr);
  EXPECT_EQ(second->Touch(perCall[0]->Id()), nullptr);

  const auto other = Open(*second, "desenv");
  const auto another = Open(*second, "admin");  // the store's ceiling: the oldest fresh one ends
  EXPECT_EQ(first->Count(), 4u);
  EXPECT_NE(first->Touch(other->Id()), nullptr);
  EXPECT_NE(first->Touch(another->Id()), nullptr);
  EXPECT_NE(first->Touch(working->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, InstancesSweepingAtOnceDeleteEachExpiredRowOnce) {
  TPgSessionStore first(FDatabase->Params(), 2s, 1h, {}, 0ms);
  TPgSessionStore second(FDatabase->Params(), 2s, 1h, {}, 0ms);
  TDSSessionManager ids;
  constexpr int kExpired = 200;
  for (int i = 0; i < kExpired; ++i) first.Add(ids.CreateSession(std::to_string(i % 7)));
  std::this_thread::sleep_for(2100ms);
  const auto kept = ids.CreateSession("kept");
  first.Add(kept);
  std::size_t deletedFirst = 0, deletedSecond = 0;
  std::thread other([&] { deletedSecond = second.Sweep(); });
  deletedFirst = first.Sweep();
  other.join();
  deletedFirst += first.Sweep();
  EXPECT_EQ(deletedFirst + deletedSecond, static_cast<std::size_t>(kExpired));
  EXPECT_EQ(Scalar("SELECT count(*) FROM corvalis.ds_sessions"), "1");
  EXPECT_NE(second.Touch(kept->Id()), nullptr);
}

TEST_F(PgSessionStoreTest, AStoreThatGoesAwayFailsEveryCallAndRecoversWhenItIsBack) {
  TForwarder forwarder(static_cast<std::uint16_t>(std::stoi(FDatabase->Params().at("Port"))));
  auto params = FDatabase->Params();
  params["Server"] = "127.0.0.1";
  params["Port"] = std::to_string(forwarder.Port());
  TDSSessionManager sessions(std::make_unique<TPgSessionStore>(params, kSessionTimeout, 1h, TSessionLimits{}),
                             kSessionTimeout);
  const auto opened = Open(sessions, "app");
  ASSERT_NE(sessions.Touch(opened->Id()), nullptr);

  forwarder.Down();  // the connections end and new ones are refused
  const auto another = sessions.CreateSession("app");
  // What the instance held is forgotten as soon as its listener is lost.
  EXPECT_TRUE(Eventually([&] {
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
  EXPECT_NE(sessions.Touch(opened->Id()), nullptr);
  sessions.Add(another);
  EXPECT_NE(sessions.Touch(another->Id()), nullptr);

  // A restart between two calls: the idle connection is dead, and the call gets a new one.
  forwarder.Down();
  forwarder.Up();
  EXPECT_NE(sessions.Touch(another->Id()), nullptr);
}

}  // namespace
}  // namespace corvalis::rpc
