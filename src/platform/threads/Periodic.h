#pragma once
// TPeriodic: runs `step` every `interval` on a thread of its own, from construction until
// destruction. The destructor wakes the thread, waits for a step in progress and joins it; no
// step starts after it has begun. `step` must not throw.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvalis::threads {

class TPeriodic {
public:
  TPeriodic(std::chrono::milliseconds interval, std::function<void()> step);
  ~TPeriodic();
  TPeriodic(const TPeriodic&) = delete;
  TPeriodic& operator=(const TPeriodic&) = delete;

private:
  void Loop();

  const std::chrono::milliseconds FInterval;
  const std::function<void()> FStep;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  std::thread FThread;  // last: started once the rest is in place
};

}  // namespace corvalis::threads
