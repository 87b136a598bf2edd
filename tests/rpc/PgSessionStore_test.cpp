// The shared session store against the test PostgreSQL server: two stores on one database
// stand for two instances of the service.
#include "platform/rpc/PgSessionStore.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/rpc/SessionManager.h"
#include "support/TestDatabases.h"

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using testing::PgTestDatabase;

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

TEST_F(PgSessionStoreTest, AnUnreachableStoreFailsEveryCallAndAStoreThatLostItsConnectionsRecovers) {
  auto unreachable = FDatabase->Params();
  unreachable["Port"] = "1";  // nothing listens there
  TDSSessionManager away(std::make_unique<TPgSessionStore>(unreachable, kSessionTimeout, 1h, TSessionLimits{}),
                         kSessionTimeout);
  const auto session = away.CreateSession("app");
  EXPECT_THROW(away.Add(session), ESessionStoreUnavailable);
  EXPECT_THROW(away.Touch(session->Id()), ESessionStoreUnavailable);
  EXPECT_THROW(away.CloseSession(session->Id()), ESessionStoreUnavailable);

  // Every connection the server had to the store ends, as on a restart of the server: the
  // next calls open new ones and none fails.
  const auto store = Instance();
  const auto opened = Open(*store, "app");
  ASSERT_NE(store->Touch(opened->Id()), nullptr);
  corvalis::testing::RunPgScript(PgTestDatabase::AdminConnInfo(),
                                 "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" +
                                     FDatabase->Name() + "' AND pid <> pg_backend_pid()");
  EXPECT_NE(store->Touch(opened->Id()), nullptr);
  EXPECT_NE(store->Touch(opened->Id()), nullptr);
}

}  // namespace
}  // namespace corvalis::rpc
