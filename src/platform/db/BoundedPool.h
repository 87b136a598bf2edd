#pragma once
// TBoundedPool<T>: at most `maximum` items of one kind (connections to one server) at once,
// idle or in use; the idle ones kept for the next caller, the last handed back first. An item
// is a movable owning handle (a unique_ptr) that is empty when there is none.
//
// Acquire hands out an idle item that still works, or opens a new one while there is room;
// otherwise it waits for one to come back, until a deadline. That wait is on the peer the
// items talk to: the caller's core is left to other tasks meanwhile (threads::TPeerWait).
// An item that failed is not handed back: Release with an empty item gives its place back.
//
// Thread-safe; `open` and `alive` run outside the lock.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/threads/WorkerPool.h"

namespace corvalis::db {

template <class T>
class TBoundedPool {
public:
  using Clock = std::chrono::steady_clock;

  struct TAcquired {
    T Item;
    bool Reused = false;  // was idle in the pool (it may have died since it was handed back)
  };

  explicit TBoundedPool(int maximum) : FMaximum(std::max(maximum, 1)) {}
  TBoundedPool(const TBoundedPool&) = delete;
  TBoundedPool& operator=(const TBoundedPool&) = delete;

  // An idle item for which `alive(*item)` holds (one for which it does not is dropped and its
  // place reused), or a new one from `open()`, whose failure gives the place back and
  // propagates. Nothing when no place came free by `deadline`.
  template <class FOpen, class FAlive>
  std::optional<TAcquired> Acquire(Clock::time_point deadline, const FOpen& open, const FAlive& alive) {
    std::unique_lock lock(FLock);
    while (true) {
      while (!FIdle.empty()) {
        T item = std::move(FIdle.back());
        FIdle.pop_back();
        lock.unlock();
        if (alive(*item)) return TAcquired{std::move(item), true};
        item = T();  // broken: closed outside the lock, its place reused below
        lock.lock();
        --FTotal;
      }
      if (FTotal < FMaximum) break;
      lock.unlock();
      bool returned = false;
      {
        // The lock is let go before the wait ends: getting the core back may take a while.
        threads::TPeerWait wait;
        std::unique_lock waiting(FLock);
        ++FWaiting;
        returned = FReturned.wait_until(waiting, deadline, [this] { return !FIdle.empty() || FTotal < FMaximum; });
        --FWaiting;
      }
      if (!returned) return std::nullopt;
      lock.lock();
    }
    ++FTotal;
    lock.unlock();
    try {
      return TAcquired{open(), false};
    } catch (...) {
      Release(T());
      throw;
    }
  }

  // Hands an item back; an empty one gives back the place of an item that was dropped.
  void Release(T item) {
    {
      std::lock_guard lock(FLock);
      if (item) FIdle.push_back(std::move(item));
      else --FTotal;
    }
    FReturned.notify_one();
  }

  // Closes every idle item (outside the lock).
  void Clear() {
    std::vector<T> idle;
    {
      std::lock_guard lock(FLock);
      FTotal -= static_cast<int>(FIdle.size());
      idle.swap(FIdle);
    }
    FReturned.notify_all();
  }

  int Maximum() const { return FMaximum; }
  int Idle() const {
    std::lock_guard lock(FLock);
    return static_cast<int>(FIdle.size());
  }
  int InUse() const {
    std::lock_guard lock(FLock);
    return FTotal - static_cast<int>(FIdle.size());
  }
  // Items that exist, idle or in use.
  int Total() const {
    std::lock_guard lock(FLock);
    return FTotal;
  }
  // Callers waiting for a place.
  int Waiting() const {
    std::lock_guard lock(FLock);
    return FWaiting;
  }

private:
  const int FMaximum;
  mutable std::mutex FLock;
  std::condition_variable FReturned;  // an item came back or its place was freed
  std::vector<T> FIdle;
  int FTotal = 0;
  int FWaiting = 0;
};

}  // namespace corvalis::db
