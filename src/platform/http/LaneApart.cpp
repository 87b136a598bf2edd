/*
 * Spaces connections out by giving each a due time, and runs their I/O on one background thread.
 */
#include "platform/http/LaneApart.h"

#include <algorithm>

#include "platform/http/ListenerSettings.h"
#include "platform/threads/BackgroundPriority.h"

namespace corvalis::http {

std::optional<TLaneApart::Clock::time_point> TLaneApart::Turn() {
  std::lock_guard lock(FLock);
  const auto now = Clock::now();
  const auto due = std::max(now, FNext);
  // Tested before FNext moves, so a refused connection uses up no turn.
  if (due - now > kApartMaxWait) return std::nullopt;
  FNext = due + kApartTurn;
  return due;
}

void TLaneApart::Start() {
  FThread = std::thread([io = &FIo] {
    threads::EnterBackgroundPriority();
    io->run();
  });
}

void TLaneApart::Stop() {
  FWork.reset();
  // Makes run() return even with handlers still pending, so the join can end.
  FIo.stop();
  FThread.join();
}

}  // namespace corvalis::http
