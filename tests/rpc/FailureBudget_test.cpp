#include "platform/rpc/FailureBudget.h"

#include <gtest/gtest.h>

namespace corvalis::rpc {
namespace {

using namespace std::chrono_literals;
using Clock = TFailureBudget::Clock;

TEST(FailureBudget, TokensRunOutAndComeBackOverTime) {
  TFailureBudget budget(3, 10s, 100);
  const auto start = Clock::now();
  // Each step: seconds after start, then spend (true) or give back (false), and the outcome.
  const struct {
    int Second;
    bool SpendOne;
    bool Expected;  // TrySpend's result, or HasBudget's after a refund
  } steps[] = {
      {0, true, true},
      {0, true, true},
      {0, true, true},
      {0, true, false},  // three failures at once, then
                         // nothing more
      {9, true, false},  // not a whole token back yet
      {10, true, true},  // one token after one refill interval
      {10, true, false},
      {15, false, true},  // a success gives its token back
      {15, true, true},
      {15, true, false},
      {100, true, true},
      {100, true, true},
      {100, true, true},
      {100, true, false},  // full again, never more
  };
  for (const auto& step : steps) {
    const auto now = start + std::chrono::seconds(step.Second);
    if (step.SpendOne) {
      EXPECT_EQ(budget.TrySpend("10.0.0.1", now), step.Expected) << "second " << step.Second;
    } else {
      budget.Refund("10.0.0.1", now);
      EXPECT_EQ(budget.HasBudget("10.0.0.1", now), step.Expected) << "second " << step.Second;
    }
  }
  EXPECT_TRUE(budget.HasBudget("10.0.0.2", start));  // keys are apart
}

// A spent budget is told once per episode: a token refilled and spent again is the same
// episode; one that filled up again starts a new one.
TEST(FailureBudget, ASpentBudgetIsToldOncePerEpisode) {
  TFailureBudget budget(2, 10s, 100);
  const auto start = Clock::now();
  const struct {
    int Second;
    int Spend;  // failures at that second
    bool Told;  // TellSpent afterwards
  } steps[] = {
      {0, 1, false},  {0, 1, true}, {0, 1, false},  // spent, told, spent still
      {10, 1, false},                               // refilled one and spent again: the same episode
      {100, 2, true},                               // filled up again, then spent: a new episode
  };
  for (const auto& step : steps) {
    const auto now = start + std::chrono::seconds(step.Second);
    for (int i = 0; i < step.Spend; ++i) budget.TrySpend("10.0.0.1", now);
    EXPECT_EQ(budget.TellSpent("10.0.0.1", now), step.Told) << "second " << step.Second;
  }
  EXPECT_FALSE(budget.TellSpent("10.0.0.2", start));  // never failed
}

TEST(FailureBudget, TheTableIsBoundedAndForgetsTheLongestUntouched) {
  TFailureBudget budget(1, 1h, 3);
  const auto now = Clock::now();
  for (const char* key : {"a", "b", "c"}) EXPECT_TRUE(budget.TrySpend(key, now));
  EXPECT_FALSE(budget.TrySpend("a", now));  // touches "a": "b" is now the oldest
  EXPECT_TRUE(budget.TrySpend("d", now));   // "b" forgotten
  EXPECT_EQ(budget.Keys(), 3u);
  EXPECT_TRUE(budget.HasBudget("b", now));
  EXPECT_FALSE(budget.HasBudget("a", now));
  EXPECT_FALSE(budget.HasBudget("c", now));
  for (int i = 0; i < 1000; ++i) budget.TrySpend(std::to_string(i), now);
  EXPECT_EQ(budget.Keys(), 3u);
}

TEST(FailureBudget, AKeyWithoutBudgetTakesTurnsUpToTheLongestWait) {
  TFailureBudget budget(1, 1h, 10);
  const auto now = Clock::now();
  EXPECT_FALSE(budget.Owes("a", now));
  EXPECT_EQ(budget.Turn("a", 1s, 3s, now), now);  // with budget: at once
  EXPECT_TRUE(budget.TrySpend("a", now));
  EXPECT_TRUE(budget.Owes("a", now));
  // Without: one turn per second from now, as long as the turn is at most 3 s away.
  const std::optional<Clock::time_point> expected[] = {now, now + 1s, now + 2s, now + 3s, std::nullopt, std::nullopt};
  for (const auto& turn : expected) EXPECT_EQ(budget.Turn("a", 1s, 3s, now), turn);
  EXPECT_EQ(budget.Turn("a", 1s, 3s, now + 10s), now + 10s);  // the queue has drained meanwhile
}

TEST(FailureBudget, AFailureRecordExpiresAsItsBudgetRefills) {
  TFailureBudget budget(2, 10s, 10);
  const auto now = Clock::now();
  EXPECT_TRUE(budget.TrySpend("a", now));
  EXPECT_TRUE(budget.Owes("a", now + 9s));
  EXPECT_FALSE(budget.Owes("a", now + 10s));  // given back: no record is left
  EXPECT_EQ(budget.Keys(), 0u);
}

}  // namespace
}  // namespace corvalis::rpc
