#include "platform/threads/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalis::threads {
namespace {

using namespace std::chrono_literals;
constexpr auto kLong = std::chrono::seconds(30);  // a wait the tests never mean to reach

// A flag that tasks wait on.
class TSignal {
public:
  void Set() {
    {
      std::lock_guard lock(FLock);
      FSet = true;
    }
    FChanged.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, limit, [&] { return FSet; });
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSet = false;
};

template <class Predicate>
bool Eventually(Predicate done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(WorkerPool, JoinRunsEveryPostedTaskThenDropsLaterOnes) {
  std::atomic<int> ran = 0;
  TWorkerPool pool(4, 2, kLong);
  for (int i = 0; i < 100; ++i) pool.Post([&] { ++ran; });
  pool.Join();
  EXPECT_EQ(ran, 100);
  pool.Post([&] { ++ran; });
  pool.Join();
  EXPECT_EQ(ran, 100);
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST(WorkerPool, NoMoreThanTheRunLimitRunAtOnce) {
  std::atomic<int> running = 0, most = 0;
  TWorkerPool pool(8, 2, kLong);
  for (int i = 0; i < 8; ++i)
    pool.Post([&] {
      const int now = ++running;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
      std::this_thread::sleep_for(10ms);
      --running;
    });
  pool.Join();
  EXPECT_EQ(most, 2);
}

TEST(WorkerPool, ATaskWaitingOnAPeerLetsAnotherRun) {
  TSignal otherRan;
  std::atomic<bool> seen = false;
  TWorkerPool pool(4, 1, kLong);
  pool.Post([&] {
    TPeerWait wait;
    seen = otherRan.WaitFor(5s);
  });
  pool.Post([&] { otherRan.Set(); });
  pool.Join();
  EXPECT_TRUE(seen);
}

TEST(WorkerPool, RunHereTakesAFreePlaceOnTheCallersThreadAndHoldsItMeanwhile) {
  TWorkerPool pool(4, 1, kLong);
  std::thread::id ranOn;
  std::atomic<bool> postedRan = false;
  bool nested = true;
  auto task = [&] {
    ranOn = std::this_thread::get_id();
    pool.Post([&] { postedRan = true; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(postedRan) << "the place was taken: the posted task waits";
    auto inner = [] {};
    nested = pool.RunHere(inner);
  };
  EXPECT_TRUE(pool.RunHere(task));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_FALSE(nested) << "no place was free for a second one";
  EXPECT_TRUE(Eventually([&] { return postedRan.load(); })) << "the place freed starts the queued task";
  pool.Join();
}

TEST(WorkerPool, RunHereLeavesTheTaskWhenTasksWaitOrThePoolStopped) {
  TWorkerPool pool(4, 1, kLong);
  TSignal release;
  pool.Post([&] { release.WaitFor(5s); });
  pool.Post([] {});
  int ran = 0;
  auto task = [&] { ++ran; };
  EXPECT_FALSE(pool.RunHere(task));  // the place is taken and one task queues for it
  release.Set();
  pool.Join();
  EXPECT_FALSE(pool.RunHere(task));
  EXPECT_EQ(ran, 0);
}

TEST(WorkerPool, ATaskWaitingOnAPeerFromRunHereLetsAnotherRun) {
  TWorkerPool pool(4, 1, kLong);
  TSignal otherRan;
  bool seen = false;
  auto task = [&] {
    pool.Post([&] { otherRan.Set(); });
    TPeerWait wait;
    seen = otherRan.WaitFor(5s);
  };
  EXPECT_TRUE(pool.RunHere(task));
  EXPECT_TRUE(seen);
  pool.Join();
}

TEST(WorkerPool, ATaskBackFromAPeerCountsAgain) {
  std::atomic<int> counted = 0, most = 0;
  auto count = [&] {
    const int now = ++counted;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {}
  };
  TWorkerPool pool(8, 1, kLong);
  for (int i = 0; i < 4; ++i)
    pool.Post([&] {
      {
        TPeerWait wait;
        std::this_thread::sleep_for(5ms);
      }
      count();
      std::this_thread::sleep_for(5ms);
      --counted;
    });
  pool.Join();
  EXPECT_EQ(most, 1);
}

TEST(WorkerPool, TasksThatWaitedLongEnoughStartWhateverRuns) {
  // The first task holds the only place until three others have started: each of them has to
  // start past the limit, one after another. The last two fall due together, while a thread
  // watches the queue already.
  std::atomic<int> started = 0;
  std::atomic<bool> allStarted = false;
  TWorkerPool pool(8, 1, 20ms);
  auto all = [&] { return started == 3; };
  auto blocks = [&] {
    ++started;
    Eventually(all);
  };  // as a call that never comes back soon
  pool.Post([&] { allStarted = Eventually(all); });
  pool.Post(blocks);
  std::this_thread::sleep_for(5ms);
  pool.Post(blocks);
  pool.Post(blocks);
  pool.Join();
  EXPECT_TRUE(allStarted);
}

TEST(WorkerPool, TheThreadThatWentIdleLastTakesTheNextTask) {
  TWorkerPool pool(4, 2, kLong);
  // One task after another: one thread serves them all.
  std::vector<std::thread::id> ids(10);
  for (auto& id : ids) {
    std::atomic<bool> ran = false;  // publishes `id` to this thread
    pool.Post([&id, &ran] {
      id = std::this_thread::get_id();
      ran = true;
    });
    ASSERT_TRUE(Eventually([&] { return ran.load() && pool.IdleThreads() == pool.Threads(); }));
  }
  for (const auto& id : ids) EXPECT_EQ(id, ids.front());
  EXPECT_EQ(pool.Threads(), 1u);

  // Two at once on two threads; the one that ends last is the warm one.
  TSignal firstMayEnd, secondMayEnd;
  std::thread::id first, second, next;
  std::atomic<int> started = 0;
  pool.Post([&] {
    first = std::this_thread::get_id();
    ++started;
    firstMayEnd.WaitFor(kLong);
  });
  pool.Post([&] {
    second = std::this_thread::get_id();
    ++started;
    secondMayEnd.WaitFor(kLong);
  });
  ASSERT_TRUE(Eventually([&] { return started == 2; }));
  firstMayEnd.Set();
  ASSERT_TRUE(Eventually([&] { return pool.IdleThreads() == pool.Threads() - 1; }));
  secondMayEnd.Set();
  ASSERT_TRUE(Eventually([&] { return pool.IdleThreads() == pool.Threads(); }));
  std::atomic<bool> ran = false;
  pool.Post([&] {
    next = std::this_thread::get_id();
    ran = true;
  });
  ASSERT_TRUE(Eventually([&] { return ran.load(); }));  // before Join wakes every thread
  pool.Join();
  EXPECT_NE(first, second);
  EXPECT_EQ(next, second);
}

TEST(WorkerPool, PeerWaitsNestedSwitchedOffOrOutsideAPoolGiveThePlaceUpAtMostOnce) {
  { TPeerWait outside; }  // no pool: nothing to give up
  // Counted twice or given up twice, the single place would be lost: the next tasks would
  // wait for `maxWait` (30 s) instead of starting at once.
  TWorkerPool pool(4, 1, kLong);
  std::atomic<int> ran = 0;
  pool.Post([&] {
    TPeerWait outer;
    TPeerWait inner;
    TPeerWait off(false);
    ++ran;
  });
  pool.Post([&] {
    TPeerWait off(false);
    ++ran;
  });
  for (int i = 0; i < 3; ++i) pool.Post([&] { ++ran; });
  EXPECT_TRUE(Eventually([&] { return ran == 5; }));
  pool.Join();
}

}  // namespace
}  // namespace corvalis::threads
