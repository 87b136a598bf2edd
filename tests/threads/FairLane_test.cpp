/*
 * Checks the order in which a single-threaded lane serves tasks of several keys, and which tasks
 * it refuses when its room is full. Each test blocks the thread with Hold, queues named tasks,
 * opens the gate and joins the lane; the names recorded in FServed and FRefused then show what the
 * lane decided.
 */
#include "platform/threads/FairLane.h"

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvalis::threads {
namespace {

// One thread, held by a first task until Release, so that the test queues the rest first.
class FairLaneTest : public ::testing::Test {
protected:
  void Hold(TFairLane& lane) {
    std::promise<void> started;
    lane.Post("holder",
              [&started, gate = FGate] {
                started.set_value();
                gate.wait();
              },
              {});
    // Returning before the holder runs would let the thread take a task while the test is still
    // queueing, and the expected order would depend on timing.
    started.get_future().wait();
  }
  void Post(TFairLane& lane, const std::string& key, const std::string& name) {
    lane.Post(
        key, [this, name] { Record(FServed, name); }, [this, name] { Record(FRefused, name); });
  }
  void Record(std::vector<std::string>& list, const std::string& name) {
    std::lock_guard lock(FLock);
    list.push_back(name);
  }

  std::promise<void> FRelease;
  // Initialised from FRelease, which therefore has to be declared first.
  std::shared_future<void> FGate = FRelease.get_future().share();
  std::mutex FLock;
  std::vector<std::string> FServed;
  std::vector<std::string> FRefused;
};

TEST_F(FairLaneTest, ANewcomerWaitsBehindOneTaskOfEachWaitingKey) {
  TFairLane lane(1, 100);
  Hold(lane);
  for (const char* name : {"a1", "a2", "a3", "a4"}) Post(lane, "a", name);
  Post(lane, "b", "b1");
  Post(lane, "a", "a5");
  Post(lane, "c", "c1");
  // The gate opens before Join, because the holder keeps the only thread until then.
  FRelease.set_value();
  lane.Join();
  // The keys take turns, a1, b1, c1; after that only "a" has tasks left, so a2 to a5 follow in
  // posting order.
  EXPECT_EQ(FServed, (std::vector<std::string>{"a1", "b1", "c1", "a2", "a3", "a4", "a5"}));
  EXPECT_TRUE(FRefused.empty());
}

TEST_F(FairLaneTest, AFullRoomRefusesTheKeyWithTheMostWaiting) {
  TFairLane lane(1, 4);
  Hold(lane);
  for (const char* name : {"a1", "a2", "a3", "a4"}) Post(lane, "a", name);  // alone: the whole room
  Post(lane, "b", "b1");                                                    // a4 gives way
  Post(lane, "b", "b2");                                                    // a3 gives way
  // At this point a1, a2, b1 and b2 wait, which fills the room of 4.
  Post(lane, "b", "b3");                                                    // two each: the newcomer is refused
  // The holder is already running and does not count as waiting.
  EXPECT_EQ(lane.Waiting(), 4u);
  FRelease.set_value();
  lane.Join();
  EXPECT_EQ(FRefused, (std::vector<std::string>{"a4", "a3", "b3"}));
  EXPECT_EQ(FServed, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
}

}  // namespace
}  // namespace corvalis::threads
