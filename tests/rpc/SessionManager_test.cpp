#include "platform/rpc/SessionManager.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;

TEST(SessionManager, IdsAreLongRandomAndUnique) {
  TDSSessionManager sessions;
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const auto session = sessions.CreateSession("u");
    EXPECT_EQ(session->Id().size(), kSessionIdBytes * 2);
    EXPECT_EQ(session->Id().find_first_not_of("0123456789ABCDEF"), std::string::npos);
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

TEST(SessionManager, InactiveSessionsExpireEvenWithoutRequests) {
  TDSSessionManager sessions(200ms, 20ms);
  const auto idle = sessions.CreateSession("idle");
  const auto busy = sessions.CreateSession("busy");
  sessions.Add(idle);
  sessions.Add(busy);
  // Activity keeps one alive past the timeout; the sweeper removes the other although
  // nobody asks for it.
  const auto start = std::chrono::steady_clock::now();
  while (sessions.Count() != 1 && std::chrono::steady_clock::now() - start < 10s) {
    ASSERT_NE(sessions.Touch(busy->Id()), nullptr);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(sessions.Count(), 1u);
  EXPECT_NE(sessions.Touch(busy->Id()), nullptr);
  EXPECT_EQ(sessions.Touch(idle->Id()), nullptr);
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
