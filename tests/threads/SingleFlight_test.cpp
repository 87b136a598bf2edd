#include "platform/threads/SingleFlight.h"

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvalis::threads {
namespace {

TEST(SingleFlight, CallersWhileALookRunsShareTheNextOne) {
  TSingleFlight<int> flight;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  int looks = 0;  // only ever touched by the one look running
  auto first = std::async(std::launch::async, [&] {
    return flight.Run([&] {
      entered.set_value();
      gate.wait();
      return ++looks;
    });
  });
  entered.get_future().wait();
  // These ask while the first look runs: none may take its result, all share the next one.
  std::vector<std::future<int>> crowd;
  for (int i = 0; i < 8; ++i)
    crowd.push_back(std::async(std::launch::async, [&] { return flight.Run([&] { return ++looks; }); }));
  while (flight.Callers() < 9) std::this_thread::yield();
  release.set_value();
  EXPECT_EQ(first.get(), 1);
  for (auto& caller : crowd) EXPECT_EQ(caller.get(), 2);
  EXPECT_EQ(flight.Looks(), 2u);
  EXPECT_EQ(flight.Run([&] { return ++looks; }), looks);  // alone: a look of its own
}

TEST(SingleFlight, AFailureReachesTheCallerAndTheNextLookRunsAgain) {
  TSingleFlight<int> flight;
  EXPECT_THROW(flight.Run([]() -> int { throw std::runtime_error("down"); }), std::runtime_error);
  EXPECT_EQ(flight.Run([] { return 7; }), 7);
}

}  // namespace
}  // namespace corvalis::threads
