#include "platform/rpc/SessionManager.h"

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<TDSSession> Open(TDSSessionManager& sessions, const std::string& user) {
  auto session = sessions.CreateSession(user);
  sessions.Add(session);
  return session;
}

TEST(SessionCeiling, TheLeastRecentlyUsedSessionEndsFirst) {
  TDSSessionManager sessions(kSessionTimeout, 30s, {3, 100});
  const auto a = Open(sessions, "u1");
  const auto b = Open(sessions, "u2");
  const auto c = Open(sessions, "u3");
  ASSERT_EQ(sessions.Touch(a->Id()), a);  // "a" used again: "b" is now the least recent
  const auto d = Open(sessions, "u4");
  EXPECT_EQ(sessions.Count(), 3u);
  EXPECT_EQ(sessions.Touch(b->Id()), nullptr);
  for (const auto& kept : {a, c, d}) EXPECT_EQ(sessions.Touch(kept->Id()), kept);
}

TEST(SessionCeiling, OneAccountEndsOnlyItsOwnSessions) {
  TDSSessionManager sessions(kSessionTimeout, 30s, {100, 2});
  const auto other = Open(sessions, "desenv");
  const auto first = Open(sessions, "app");
  const auto second = Open(sessions, "app");
  for (int i = 0; i < 50; ++i) Open(sessions, "app");
  EXPECT_EQ(sessions.Count(), 3u);
  EXPECT_EQ(sessions.Touch(other->Id()), other);
  EXPECT_EQ(sessions.Touch(first->Id()), nullptr);
  EXPECT_EQ(sessions.Touch(second->Id()), nullptr);
}

TEST(SessionCeiling, SessionsNeverNamedAgainEndBeforeSessionsInUse) {
  // A client sending credentials with every call opens a session per call; the one working in
  // its session keeps it, however many such calls come after its last one.
  TDSSessionManager sessions(kSessionTimeout, 30s, {1000, 3});
  const auto working = Open(sessions, "app");
  ASSERT_EQ(sessions.Touch(working->Id()), working);
  std::vector<std::shared_ptr<TDSSession>> perCall;
  for (int i = 0; i < 20; ++i) perCall.push_back(Open(sessions, "app"));
  EXPECT_EQ(sessions.Count(), 3u);
  EXPECT_EQ(sessions.Touch(working->Id()), working);
  EXPECT_EQ(sessions.Touch(perCall[18]->Id()), perCall[18]);  // the newest fresh ones stay
  EXPECT_EQ(sessions.Touch(perCall[17]->Id()), nullptr);
  // Only sessions in use left: the least recently used of them ends.
  const auto next = Open(sessions, "app");  // ends perCall[19], the only fresh one
  EXPECT_EQ(sessions.Touch(perCall[19]->Id()), nullptr);
  ASSERT_EQ(sessions.Touch(next->Id()), next);
  Open(sessions, "app");  // ends "working", used longest ago
  EXPECT_EQ(sessions.Touch(working->Id()), nullptr);
}

TEST(SessionCeiling, ClosedAndEndedSessionsFreeTheirPlaces) {
  TDSSessionManager sessions(kSessionTimeout, 30s, {2, 2});
  const auto a = Open(sessions, "u");
  const auto b = Open(sessions, "u");
  sessions.CloseSession(a->Id());
  const auto c = Open(sessions, "u");
  EXPECT_EQ(sessions.Touch(b->Id()), b);  // the closed one made room: nothing else ended
  EXPECT_EQ(sessions.Touch(c->Id()), c);
  sessions.TerminateAllSessions();
  const auto d = Open(sessions, "u");
  const auto e = Open(sessions, "u");
  EXPECT_EQ(sessions.Touch(d->Id()), d);
  EXPECT_EQ(sessions.Touch(e->Id()), e);
}

}  // namespace
}  // namespace corvalis::rpc
