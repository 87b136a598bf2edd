#pragma once
// Runs posted tasks on worker threads, at most one per core at a time.
//
// A task here builds a whole reply in memory: a query's rows, their JSON objects, the text.
// With more such tasks running than there are cores, the kernel time-slices them and every
// slice starts on caches and heap pages that the others filled. So at most `runLimit` tasks run
// at once (one per core by default); the rest wait in order of posting. A task that waits on a
// peer, such as a database server across the network, says so with a TPeerWait: while it waits
// it does not count, and another task may start.
//
// Threads are started as they are needed, at most `maxThreads` (and one that watches the queue). The thread that went
// idle last takes the next task (a stack, not a queue, of idle threads): its stack, its caches and the heap it
// allocated from are the warm ones, so a steady load is served by as few threads as it keeps busy.
//
// A task that has waited `maxWait` starts whatever runs already, and a task back from a peer
// waits at most as long to count again: a few long calls never stall the rest, they share the
// cores as if there were no limit.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace corvalis::threads {

class TWorkerPool {
public:
  static constexpr std::chrono::milliseconds kMaxWait{100};

  // `runLimit` 0: one per hardware thread.
  explicit TWorkerPool(std::size_t maxThreads, std::size_t runLimit = 0, std::chrono::milliseconds maxWait = kMaxWait);
  ~TWorkerPool();  // Join()
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  // `task` is a callable taking no arguments; it may be move-only. A task that throws ends the
  // process (as an exception leaving a thread does): tasks catch what they can handle.
  template <class F>
  void Post(F&& task) {
    Push(std::make_unique<TTaskOf<std::decay_t<F>>>(std::forward<F>(task)));
  }

  // Runs `task` on the calling thread, now, when a place is free and no posted task waits for
  // one; it counts against the limit (and may TPeerWait) as a posted task does. False, with
  // `task` untouched, otherwise. Saves the hand-off to a worker thread for a caller that may
  // block for the task's length; not from one of the pool's own tasks.
  template <class F>
  bool RunHere(F& task) {
    if (!EnterHere()) return false;
    TLeaveHere leave{*this};
    task();
    return true;
  }

  // Runs every task posted so far, then ends the threads. Tasks posted afterwards are dropped.
  // Not from one of the pool's own tasks.
  void Join();

  std::size_t RunLimit() const { return FRunLimit; }
  std::size_t Threads() const;
  std::size_t IdleThreads() const;
  // Tasks posted and not yet started.
  std::size_t Queued() const;

private:
  friend class TPeerWait;
  using Clock = std::chrono::steady_clock;
  struct TTask {
    virtual ~TTask() = default;
    virtual void Run() = 0;
  };
  template <class F>
  struct TTaskOf final : TTask {
    explicit TTaskOf(F f) : Fn(std::move(f)) {}
    void Run() override { Fn(); }
    F Fn;
  };
  struct TQueued {
    std::unique_ptr<TTask> Task;
    Clock::time_point Due;  // starts by then whatever runs
  };
  struct TWorker {
    std::condition_variable Wake;
    bool Woken = false;
  };

  struct TLeaveHere {
    TWorkerPool& Pool;
    ~TLeaveHere() { Pool.LeaveHere(); }
  };

  void Push(std::unique_ptr<TTask> task);
  bool EnterHere();
  void LeaveHere();
  void Work(TWorker& self);
  void Watch();
  bool CanStart(Clock::time_point now) const;  // FLock held
  void WakeOne();                              // FLock held: the last idle thread, or a new one
  void PeerWaitBegins();
  void PeerWaitEnds();

  const std::size_t FMaxThreads;
  const std::size_t FRunLimit;
  const std::chrono::milliseconds FMaxWait;
  mutable std::mutex FLock;
  std::deque<TQueued> FQueue;      // posted, not yet started
  std::vector<TWorker*> FIdle;     // the last one idled last
  std::size_t FRunning = 0;        // started tasks, less those waiting on a peer
  std::size_t FReturning = 0;      // tasks back from a peer, waiting to count again
  std::condition_variable FFreed;  // FRunning dropped
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  std::vector<std::thread> FThreads;
  bool FStopping = false;
  // The watch starts queued tasks that fell due. It polls while tasks run or wait and sleeps
  // while the pool is idle (a post wakes it), so an idle server is not woken for it.
  std::thread FWatch;
  std::condition_variable FWatchWake;
  bool FWatchAsleep = false;
  bool FWatchStop = false;
};

// While it lives, the task the current thread runs does not count against its pool's limit.
// On a thread that runs no pool task (or inside another TPeerWait), or when `waits` is false
// (the caller's work is its own, not a peer's), it does nothing.
class TPeerWait {
public:
  explicit TPeerWait(bool waits = true);
  ~TPeerWait();
  TPeerWait(const TPeerWait&) = delete;
  TPeerWait& operator=(const TPeerWait&) = delete;

private:
  TWorkerPool* FPool;
};

}  // namespace corvalis::threads
