// The rules both session stores apply.
#include "platform/rpc/SessionRules.h"

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using Clock = TSessionRules::Clock;

// The end is the earlier of last activity plus timeout and opening plus lifetime. With activity at
// 1000 ms and a lifetime of 1500 ms, the timeout would end at 2000 ms but the lifetime at 1500 ms,
// so 300 ms are left at 1200 ms. A lifetime of zero or less sets no bound.
TEST(SessionRules, TheTimeLeftIsTheNearerOfTimeoutAndLifetime) {
  const Clock::time_point opened = Clock::now();
  const struct {
    const char* Name;
    std::chrono::milliseconds Lifetime;
    std::chrono::milliseconds Active;  // last activity, after opening
    std::chrono::milliseconds Now;     // after opening
    // Stops at 0 once the end has passed, however long ago.
    std::int64_t Left;
    bool Ended;
  } cases[] = {
      {"just opened", 0ms, 0ms, 0ms, 1000, false},
      {"activity restarts the timeout", 0ms, 700ms, 900ms, 800, false},
      {"timed out", 0ms, 100ms, 1100ms, 0, true},
      {"long past", 0ms, 0ms, 1h, 0, true},
      {"the lifetime is nearer", 1500ms, 1000ms, 1200ms, 300, false},
      {"the timeout is nearer", 5000ms, 1000ms, 1200ms, 800, false},
      {"past the lifetime however active", 1500ms, 1500ms, 1500ms, 0, true},
      {"a negative lifetime is none", -5ms, 0ms, 900ms, 100, false},
  };
  for (const auto& c : cases) {
    const TSessionRules rules(1000ms, {1, 1, c.Lifetime});
    const TSessionTimes times{opened, opened + c.Active};
    EXPECT_EQ(rules.MillisecondsLeft(times, opened + c.Now), c.Left) << c.Name;
    EXPECT_EQ(rules.Ended(times, opened + c.Now), c.Ended) << c.Name;
  }
}

TEST(SessionRules, EveryStoreHoldsAtLeastOneSession) {
  // Limits of 0 are raised to 1, as a store with no room could not take even its first session.
  const TSessionRules rules(1000ms, {0, 0, 0ms});
  EXPECT_EQ(rules.Limits().MaxSessions, 1u);
  EXPECT_EQ(rules.Limits().MaxSessionsPerUser, 1u);
}

}  // namespace
}  // namespace corvalis::rpc
