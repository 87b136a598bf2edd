#include "platform/http/ListenerLifeCycle.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/Acceptors.h"
#include "platform/http/ListenerRuntime.h"

namespace corvalis::http {

namespace {

// How long a stop waits for the first request of a connection accepted just before it: the
// request is usually on its way, and closing the connection would fail a call that a
// restart under socket activation is meant to keep.
constexpr std::chrono::seconds kFirstRequestGrace{1};

// Calls `action` on every open connection, outside the registry's lock: ours may be the last
// reference, and ~TConnection takes the lock.
template <class Action>
void ForEachConnection(THttpListener::Runtime& runtime, Action action) {
  std::vector<std::shared_ptr<TConnectionBase>> open;
  {
    std::lock_guard lock(runtime.ConnectionsLock);
    for (const auto& weak : runtime.Connections)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (const auto& connection : open) action(*connection);
}

}  // namespace

void RunThreads(THttpListener::Runtime& runtime) {
  for (std::size_t i = 0; i < runtime.IoThreadCount; ++i)
    runtime.IoThreads.emplace_back([io = &runtime.Io] { io->run(); });
  runtime.Apart.Start();
}

bool DrainRuntime(THttpListener::Runtime& runtime, std::chrono::milliseconds limit) {
  runtime.Draining = true;
  StopAccepting(runtime, true);
  ForEachConnection(runtime, [](TConnectionBase& connection) { connection.CloseIfIdle(); });
  const auto now = std::chrono::steady_clock::now();
  const auto end = now + limit;
  bool drained = false;
  {
    std::unique_lock lock(runtime.BusyLock);
    runtime.BusyChanged.wait_until(lock, std::min(end, now + kFirstRequestGrace),
                                   [&] { return runtime.Busy == 0 && runtime.Fresh == 0; });
    drained = runtime.BusyChanged.wait_until(lock, end, [&] { return runtime.Busy == 0; });
  }
  return drained;
}

void StopRuntime(THttpListener::Runtime& runtime) {
  StopAccepting(runtime);
  ForEachConnection(runtime, [](TConnectionBase& connection) { connection.Close(); });
  runtime.Refusals.Join();
  runtime.Passwords.Join();
  runtime.Checks.Join();   // a check's request goes on to dispatch, so checks end first
  runtime.Workers.Join();  // running dispatches end first; their replies go nowhere
  runtime.Work.reset();
  runtime.Io.stop();
  for (auto& thread : runtime.IoThreads) thread.join();
  runtime.Apart.Stop();
  runtime.Trim.Stop();
}

}  // namespace corvalis::http
