/*
 * Checks both ends of a periodic task's life: it keeps stepping until destroyed, and destruction
 * neither lets a later step through nor waits out a long interval.
 */
#include "platform/threads/Periodic.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace corvalis::threads {
namespace {

using namespace std::chrono_literals;

TEST(Periodic, StepsUntilDestroyedAndStopsWithoutWaitingForTheInterval) {
  std::atomic<int> steps = 0;
  {
    TPeriodic often(5ms, [&] { ++steps; });
    while (steps < 3) std::this_thread::sleep_for(1ms);
  }
  const int seen = steps;
  // Four intervals of 5 ms, enough for a surviving thread to show itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(steps, seen) << "no step after the destructor";

  const auto start = std::chrono::steady_clock::now();
  {
    TPeriodic rarely(1h, [&] { ++steps; });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Unchanged also because the hourly task takes no step at its start.
  EXPECT_EQ(steps, seen);
}

}  // namespace
}  // namespace corvalis::threads
