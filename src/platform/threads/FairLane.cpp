/*
 * Runs posted tasks on a fixed set of threads, taking the keys in turn so that a key with many
 * tasks does not push back the others. When the room is full, Post drops either the newcomer or
 * the newest task of the fullest key. FLock guards the queues, turns and counts, but tasks and
 * refusals run outside it. Join lets the waiting tasks run before the threads end.
 */
#include "platform/threads/FairLane.h"

#include <algorithm>

namespace corvalis::threads {

TFairLane::TFairLane(std::size_t threads, std::size_t room) : FRoom(std::max<std::size_t>(room, 1)) {
  threads = std::max<std::size_t>(threads, 1);
  FThreads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) FThreads.emplace_back([this] { Work(); });
}

TFairLane::~TFairLane() { Join(); }

bool TFairLane::Post(const std::string& key, TTask task, TTask refuse) {
  TTask evicted;
  bool admitted = true;
  {
    std::lock_guard lock(FLock);
    // Once stopping, neither callback is run; the false result is the only sign.
    if (FStopping) return false;
    if (FWaiting >= FRoom) {
      const auto own = FQueues.find(key);
      const std::size_t ownCount = own == FQueues.end() ? 0 : own->second.size();
      // Finds the fullest key. With A holding 3 and B 1, a new B task displaces A's last, leaving
      // 2 and 2; had A held 2, the new task would be refused.
      auto most = FQueues.begin();
      for (auto it = FQueues.begin(); it != FQueues.end(); ++it)
        if (it->second.size() > most->second.size()) most = it;
      // A swap that would leave the newcomer's key holding as many as the other is no fairer.
      if (most == FQueues.end() || ownCount + 1 >= most->second.size()) {
        evicted = std::move(refuse);
        admitted = false;
      } else {
        evicted = std::move(most->second.back().Refuse);
        most->second.pop_back();  // two or more were there: the key keeps its turn
        --FWaiting;
      }
    }
    if (admitted) {
      auto& queue = FQueues[key];
      // FTurns names each key with waiting tasks exactly once, so only a queue that was empty adds
      // its key.
      if (queue.empty()) FTurns.push_back(key);
      queue.push_back({std::move(task), std::move(refuse)});
      ++FWaiting;
    }
  }
  // Runs on the posting thread, even when the refusal belongs to a task posted earlier by another.
  if (evicted) evicted();
  if (admitted) FWake.notify_one();
  return admitted;
}

void TFairLane::Work() {
  for (;;) {
    TEntry entry;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [&] { return FStopping || FWaiting > 0; });
      if (FWaiting == 0) return;
      std::string key = std::move(FTurns.front());
      FTurns.pop_front();
      const auto queue = FQueues.find(key);
      entry = std::move(queue->second.front());
      queue->second.pop_front();
      --FWaiting;
      if (queue->second.empty()) FQueues.erase(queue);
      else FTurns.push_back(std::move(key));
    }
    entry.Task();
  }
}

void TFairLane::Join() {
  {
    std::lock_guard lock(FLock);
    if (FStopping && FThreads.empty()) return;
    FStopping = true;
  }
  FWake.notify_all();
  for (auto& thread : FThreads)
    if (thread.joinable()) thread.join();
  FThreads.clear();
}

std::size_t TFairLane::Waiting() const {
  std::lock_guard lock(FLock);
  return FWaiting;
}

}  // namespace corvalis::threads
