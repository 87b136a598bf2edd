#pragma once
// TSingleFlight: callers who ask for the same look at once share one. A caller gets the result
// of a look that started after it asked (so it never sees a state older than its own request):
// its own, or one that a caller beside it started meanwhile. A crowd arriving while a look is
// in flight waits for it to end and then shares the next one, so N callers at once cost at
// most two looks, not N. What a look throws reaches every caller who shares it.
//
// Threading: Run from any thread; one look runs at a time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

namespace corvalis::threads {

template <class T>
class TSingleFlight {
public:
  template <class F>
  T Run(F&& look) {
    std::unique_lock lock(FLock);
    ++FCallers;
    struct TLeave {
      std::size_t& Callers;
      ~TLeave() { --Callers; }  // under FLock: the lock is held again whenever Run leaves
    } leave{FCallers};
    const std::uint64_t wanted = FStarted + 1;  // the first look to start from now on
    while (FEnded < wanted) {
      if (FRunning) {
        FDone.wait(lock);
        continue;
      }
      FRunning = true;
      const std::uint64_t number = ++FStarted;
      lock.unlock();
      std::optional<T> result;
      std::exception_ptr failure;
      try {
        result.emplace(look());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      FRunning = false;
      FEnded = number;
      FLast = std::move(result);
      FFailure = failure;
      FDone.notify_all();
    }
    if (FFailure) std::rethrow_exception(FFailure);
    return *FLast;
  }

  // Callers inside Run now, looking or waiting.
  std::size_t Callers() const {
    std::lock_guard lock(FLock);
    return FCallers;
  }
  // Looks made so far.
  std::uint64_t Looks() const {
    std::lock_guard lock(FLock);
    return FEnded;
  }

private:
  mutable std::mutex FLock;
  std::condition_variable FDone;
  bool FRunning = false;
  std::size_t FCallers = 0;
  std::uint64_t FStarted = 0;
  std::uint64_t FEnded = 0;
  std::optional<T> FLast;
  std::exception_ptr FFailure;
};

}  // namespace corvalis::threads
