#include "platform/threads/WorkerPool.h"

#include <algorithm>
#include <system_error>

#include "platform/threads/CoreCount.h"

namespace corvalis::threads {
namespace {

// The pool whose task the current thread runs, while that task counts against its limit.
thread_local TWorkerPool* tCounted = nullptr;

}  // namespace

TWorkerPool::TWorkerPool(std::size_t maxThreads, std::size_t runLimit, std::chrono::milliseconds maxWait)
    : FMaxThreads(std::max<std::size_t>(1, maxThreads)),
      FRunLimit(runLimit == 0 ? CoreCount() : runLimit),
      FMaxWait(maxWait) {}

TWorkerPool::~TWorkerPool() { Join(); }

bool TWorkerPool::CanStart(Clock::time_point now) const {
  if (FQueue.empty()) return false;
  // Tasks back from a peer go first: they are halfway through.
  return FRunning + FReturning < FRunLimit || FQueue.front().Due <= now;
}

void TWorkerPool::WakeOne() {
  if (!FIdle.empty()) {
    TWorker* worker = FIdle.back();
    FIdle.pop_back();
    worker->Woken = true;
    worker->Wake.notify_one();
  } else if (FThreads.size() < FMaxThreads) {
    TWorker& worker = *FWorkers.emplace_back(std::make_unique<TWorker>());
    try {
      FThreads.emplace_back([this, &worker] { Work(worker); });
    } catch (const std::system_error&) {
      FWorkers.pop_back();  // none to be had now: the task waits for a thread to come free or the next try
    }
  }
}

void TWorkerPool::Push(std::unique_ptr<TTask> task) {
  std::lock_guard lock(FLock);
  if (FStopping) return;
  FQueue.push_back({std::move(task), Clock::now() + FMaxWait});
  if (CanStart(Clock::now())) WakeOne();
  if (!FWatch.joinable()) {
    try {
      FWatch = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
      // Tried again on the next post; meanwhile tasks start as places come free.
    }
  }
  if (FWatchAsleep) FWatchWake.notify_one();
}

bool TWorkerPool::EnterHere() {
  std::lock_guard lock(FLock);
  if (FStopping || !FQueue.empty() || FRunning + FReturning >= FRunLimit) return false;
  ++FRunning;
  tCounted = this;
  return true;
}

void TWorkerPool::LeaveHere() {
  tCounted = nullptr;
  std::lock_guard lock(FLock);
  --FRunning;
  if (FReturning > 0) FFreed.notify_one();
  else if (CanStart(Clock::now())) WakeOne();
}

void TWorkerPool::Work(TWorker& self) {
  std::unique_lock lock(FLock);
  while (true) {
    if (CanStart(Clock::now())) {
      std::unique_ptr<TTask> task = std::move(FQueue.front().Task);
      FQueue.pop_front();
      ++FRunning;
      lock.unlock();
      tCounted = this;
      task->Run();
      task.reset();  // whatever the task holds goes before the thread takes more
      tCounted = nullptr;
      lock.lock();
      --FRunning;
      if (FReturning > 0) FFreed.notify_one();
      continue;
    }
    if (FStopping && FQueue.empty()) {
      while (!FIdle.empty()) WakeOne();  // threads that went idle while the queue drained end too
      return;
    }
    FIdle.push_back(&self);
    self.Wake.wait(lock, [&] { return self.Woken; });
    self.Woken = false;
  }
}

void TWorkerPool::Watch() {
  const auto period = std::max<std::chrono::milliseconds>(FMaxWait / 2, std::chrono::milliseconds(1));
  std::unique_lock lock(FLock);
  while (!FWatchStop) {
    if (FQueue.empty() && FRunning == 0 && FReturning == 0) {
      FWatchAsleep = true;
      FWatchWake.wait(lock);
      FWatchAsleep = false;
      continue;
    }
    // A thread for every task that fell due (the queue is in order of due time); a thread
    // woken for a task that another one took goes back to idle.
    const auto now = Clock::now();
    for (const TQueued& queued : FQueue) {
      if (queued.Due > now) break;
      WakeOne();
    }
    FWatchWake.wait_for(lock, period);
  }
}

void TWorkerPool::PeerWaitBegins() {
  std::lock_guard lock(FLock);
  --FRunning;
  if (FReturning > 0) FFreed.notify_one();
  else if (CanStart(Clock::now())) WakeOne();
}

void TWorkerPool::PeerWaitEnds() {
  std::unique_lock lock(FLock);
  ++FReturning;
  FFreed.wait_for(lock, FMaxWait, [&] { return FRunning < FRunLimit; });
  --FReturning;
  ++FRunning;
}

void TWorkerPool::Join() {
  while (true) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(FLock);
      FStopping = true;
      while (!FIdle.empty()) WakeOne();
      // Every queued task needs a thread; the pool may have none yet.
      if (!FQueue.empty() && FThreads.empty()) WakeOne();
      threads = std::move(FThreads);
      FThreads.clear();
    }
    // A task that waits on a peer meanwhile may start a thread for the queue: join that too.
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
  }
  std::thread watch;
  {
    std::lock_guard lock(FLock);
    FWatchStop = true;
    FWatchWake.notify_one();
    watch = std::move(FWatch);
    FWorkers.clear();
  }
  if (watch.joinable()) watch.join();
}

std::size_t TWorkerPool::Threads() const {
  std::lock_guard lock(FLock);
  return FThreads.size();
}

std::size_t TWorkerPool::IdleThreads() const {
  std::lock_guard lock(FLock);
  return FIdle.size();
}

std::size_t TWorkerPool::Queued() const {
  std::lock_guard lock(FLock);
  return FQueue.size();
}

TPeerWait::TPeerWait(bool waits) : FPool(waits ? tCounted : nullptr) {
  if (!FPool) return;
  tCounted = nullptr;
  FPool->PeerWaitBegins();
}

TPeerWait::~TPeerWait() {
  if (!FPool) return;
  FPool->PeerWaitEnds();
  tCounted = FPool;
}

}  // namespace corvalis::threads
