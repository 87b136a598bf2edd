#include "platform/threads/WorkerPool.h"

#include <algorithm>

namespace corvalis::threads {
namespace {

// The pool whose task the current thread runs, while that task counts against its limit.
thread_local TWorkerPool* tCounted = nullptr;

std::size_t Hardware() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

}  // namespace

TWorkerPool::TWorkerPool(std::size_t maxThreads, std::size_t runLimit, std::chrono::milliseconds maxWait)
    : FMaxThreads(std::max<std::size_t>(1, maxThreads)),
      FRunLimit(runLimit == 0 ? Hardware() : runLimit),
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
    FThreads.emplace_back([this, &worker] { Work(worker); });
  }
}

void TWorkerPool::Push(std::unique_ptr<TTask> task) {
  std::lock_guard lock(FLock);
  if (FStopping) return;
  FQueue.push_back({std::move(task), Clock::now() + FMaxWait});
  // A thread to start it, or one to watch the queue until its first task falls due.
  if (CanStart(Clock::now()) || FTimers == 0) WakeOne();
}

void TWorkerPool::Work(TWorker& self) {
  std::unique_lock lock(FLock);
  while (true) {
    if (CanStart(Clock::now())) {
      std::unique_ptr<TTask> task = std::move(FQueue.front().Task);
      FQueue.pop_front();
      ++FRunning;
      // The rest waits for a place: someone has to watch it fall due (or start it, when it is
      // due already). A task that has a place got its thread when it was posted.
      if (!FQueue.empty() && FTimers == 0 && FRunning + FReturning >= FRunLimit) WakeOne();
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
      while (!FIdle.empty()) WakeOne();  // threads still watching the queue end too
      return;
    }
    FIdle.push_back(&self);
    if (FQueue.empty()) {
      self.Wake.wait(lock, [&] { return self.Woken; });
    } else {
      ++FTimers;
      self.Wake.wait_until(lock, FQueue.front().Due, [&] { return self.Woken; });
      --FTimers;
      if (!self.Woken) std::erase(FIdle, &self);
    }
    self.Woken = false;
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
  std::lock_guard lock(FLock);
  FWorkers.clear();
}

std::size_t TWorkerPool::Threads() const {
  std::lock_guard lock(FLock);
  return FThreads.size();
}

std::size_t TWorkerPool::IdleThreads() const {
  std::lock_guard lock(FLock);
  return FIdle.size();
}

TPeerWait::TPeerWait() : FPool(tCounted) {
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
