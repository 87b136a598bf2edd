/*
 * Exercises the life of a session: it is created, must be added before it can be found by its id,
 * is kept going by Touch, and ends by being closed, terminated with the others or left idle. The
 * timeout test works on the memory store and passes the times in, so it needs no waiting. The last
 * two tests shorten the sweep interval to 1 ms, so that the sweeper runs beside the calls.
 */
#include "platform/rpc/SessionManager.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/rpc/MemorySessionStore.h"

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using Clock = ISessionStore::Clock;

TEST(SessionManager, IdsAreLongRandomAndUnique) {
  TDSSessionManager sessions;
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const auto session = sessions.CreateSession("u");
    EXPECT_EQ(TSessionId::Parse(session->Id()), session->Id()) << "made as checked";
    ids.emplace(session->Id());
  }
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(SessionManager, OnlyAddedSessionsAreFoundAndClosingEndsThem) {
  TDSSessionManager sessions;
  const auto kept = sessions.CreateSession("admin");
  const auto discarded = sessions.CreateSession("nobody");
  sessions.Add(kept);
  EXPECT_EQ(sessions.Touch(kept->Id()), kept);
  EXPECT_EQ(sessions.Touch(discarded->Id()), nullptr);
  for (const std::string& unknown : {std::string(), std::string("x"), std::string(100000, 'A')})
    EXPECT_EQ(sessions.Touch(unknown), nullptr);
  // 1200000 ms is the 20 minutes a manager made without arguments allows; the tolerance of 1000
  // covers the time passed since the Touch above.
  EXPECT_NEAR(static_cast<double>(sessions.MillisecondsLeft(*kept)), 1200000.0, 1000.0);
  sessions.CloseSession(kept->Id());
  EXPECT_EQ(sessions.Touch(kept->Id()), nullptr);
}

TEST(SessionManager, TerminateAllSessionsEndsEveryOne) {
  TDSSessionManager sessions;
  std::vector<std::shared_ptr<TDSSession>> all;
  for (int i = 0; i < 10; ++i) {
    all.push_back(sessions.CreateSession("u"));
    sessions.Add(all.back());
  }
  sessions.TerminateAllSessions();
  EXPECT_EQ(sessions.Count(), 0u);
  for (const auto& session : all) EXPECT_EQ(sessions.Touch(session->Id()), nullptr);
}

TEST(SessionManager, InactiveSessionsEndAtTheTimeoutAndActivityKeepsThem) {
  // With an hour between sweeps the store's own sweeper stays out of the way, and the explicit
  // RemoveExpired is the sweep under test.
  TMemorySessionStore store(200ms, 1h);
  const auto idle = std::make_shared<TDSSession>(TSessionId::Random(), "idle");
  const auto busy = std::make_shared<TDSSession>(TSessionId::Random(), "busy");
  const auto opened = Clock::now();
  store.Add(idle, opened);
  store.Add(busy, opened);
  ASSERT_EQ(store.Touch(busy->Id(), opened + 150ms), busy);
  // The sweep removes the idle one although nobody asks for it.
  store.RemoveExpired(opened + 200ms);
  EXPECT_EQ(store.Count(), 1u);
  // Touched at 150 ms, busy lasts until 350 ms, so 150 ms are left at 200 ms.
  EXPECT_EQ(store.MillisecondsLeft(*busy, opened + 200ms), 150);
  EXPECT_EQ(store.Touch(idle->Id(), opened + 200ms), nullptr);
  // One millisecond before the end at 350 ms. This touch moves the end to 549 ms, and at that very
  // moment the session already counts as ended.
  ASSERT_EQ(store.Touch(busy->Id(), opened + 349ms), busy);
  EXPECT_EQ(store.Touch(busy->Id(), opened + 549ms), nullptr) << "found ended before any sweep";
  EXPECT_EQ(store.Count(), 0u);
}

TEST(SessionManager, TheSweeperRunsWithoutRequests) {
  TMemorySessionStore store(200ms, 1ms);
  // Its last activity lies a whole timeout back, so it is due from the start. The loop below gives
  // up after 10 s rather than hang.
  store.Add(std::make_shared<TDSSession>(TSessionId::Random(), "idle"), Clock::now() - 200ms);
  const auto start = Clock::now();
  while (store.Count() != 0 && Clock::now() - start < 10s) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(store.Count(), 0u);
}

TEST(SessionManager, ThreadsOpenUseAndCloseSessionsWhileTheSweeperRuns) {
  TDSSessionManager sessions(kSessionTimeout, 1ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&sessions] {
      for (int i = 0; i < 200; ++i) {
        const auto session = sessions.CreateSession("u");
        sessions.Add(session);
        EXPECT_EQ(sessions.Touch(session->Id()), session);
        EXPECT_GT(sessions.MillisecondsLeft(*session), 0);
        sessions.CloseSession(session->Id());
        EXPECT_EQ(sessions.Touch(session->Id()), nullptr);
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sessions.Count(), 0u);
}

}  // namespace
}  // namespace corvalis::rpc
