#pragma once
// Requests held inside a web module until the test lets them go, for listener tests that need
// requests in progress.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace corvalis::testing {

class TRequestHold {
public:
  // From a module's action: counts the request as waiting and blocks until Release.
  void Wait() {
    std::unique_lock lock(FLock);
    ++FWaiting;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FOpen; });
  }
  // True once exactly `count` requests wait; false when that takes longer than 60 s.
  bool WaitForWaiting(int count) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FWaiting == count; });
  }
  // Every held request goes on, and so does every later one.
  void Release() {
    {
      std::lock_guard lock(FLock);
      FOpen = true;
    }
    FChanged.notify_all();
  }

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FOpen = false;
  int FWaiting = 0;
};

}  // namespace corvalis::testing
