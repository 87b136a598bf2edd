/*
 * A single thread alternates between a timed wait and the step, so the first step runs one
 * interval after construction.
 */
#include "platform/threads/Periodic.h"

namespace corvalis::threads {

TPeriodic::TPeriodic(std::chrono::milliseconds interval, std::function<void()> step)
    : FInterval(interval), FStep(std::move(step)), FThread([this] { Loop(); }) {}

TPeriodic::~TPeriodic() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TPeriodic::Loop() {
  std::unique_lock lock(FLock);
  while (!FWake.wait_for(lock, FInterval, [this] { return FStopping; })) {
    // Unlocked so the destructor can set FStopping during a step.
    lock.unlock();
    FStep();
    lock.lock();
  }
}

}  // namespace corvalis::threads
