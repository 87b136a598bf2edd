#pragma once
// TFairLane: a few threads that serve the tasks of many keys (client addresses) in turn, one
// task of each waiting key per round, so a key with a long backlog never holds a newcomer back
// by more than one task per other waiting key.
//
// At most `room` tasks wait at once. The room is shared fairly: when it is full, the key with
// the most tasks waiting gives up its latest one (its refusal runs instead), unless the
// newcomer's own key already holds as many: then the newcomer is refused. So one key holds at
// most its share of the room while others want it, and all of it while nobody does.
//
// Threading: Post from any thread. The threads start with the lane and keep the priority of
// the thread that made it. Join ends them after every task posted so far has run; tasks posted
// afterwards are dropped unrun (neither the task nor its refusal runs).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvalis::threads {

class TFairLane {
public:
  using TTask = std::function<void()>;

  TFairLane(std::size_t threads, std::size_t room);
  ~TFairLane();  // Join()
  TFairLane(const TFairLane&) = delete;
  TFairLane& operator=(const TFairLane&) = delete;

  // Queues `task` under `key`; a refusal (this one's or the evicted task's) runs `refuse`
  // instead, on the calling thread and outside the lane's lock. False when this one was refused.
  bool Post(const std::string& key, TTask task, TTask refuse);
  void Join();

  std::size_t Waiting() const;

private:
  struct TEntry {
    TTask Task;
    TTask Refuse;
  };
  void Work();

  const std::size_t FRoom;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::unordered_map<std::string, std::deque<TEntry>> FQueues;  // only keys with tasks waiting
  std::deque<std::string> FTurns;                               // each waiting key once, next first
  std::size_t FWaiting = 0;
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

}  // namespace corvalis::threads
