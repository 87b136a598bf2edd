#pragma once
// THttpListener::Runtime: what one activation of the listener holds, from Activate to
// Deactivate. The settings and TLS context that new connections take; the registry of open
// connections and the counts a drain waits on; the ceilings' counts (all connections,
// AddressCounts.h, BodyBudget.h, replies in parts); the I/O context and its threads; the worker
// pool that dispatches, the check threads, the password lane and the refusals' thread; the lane apart
// (LaneApart.h) with the addresses it is for; the memory trim (MemoryTrim.h); the acceptors
// (Acceptors.h). Its life cycle is ListenerLifeCycle.h.
//
// Threading: everything here is safe from any thread (locks and atomics) but Acceptors,
// IoThreads, Gate and Pool, which are set before the I/O threads start and only read after.
// The members are in the order their destruction needs: the I/O contexts go before what the
// connections they release still use (the registry, the counts, the trim's counters).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/Acceptors.h"
#include "platform/http/AddressCounts.h"
#include "platform/http/BodyBudget.h"
#include "platform/http/HttpListener.h"
#include "platform/http/LaneApart.h"
#include "platform/http/MemoryTrim.h"
#include "platform/http/RefusedAddresses.h"
#include "platform/threads/FairLane.h"
#include "platform/threads/WorkerPool.h"

namespace corvalis::http {

// What Drain and Deactivate do with a connection of either kind (Connection.h). Both are safe
// from any thread: they post to the connection's strand (Close cuts a reply in parts at once).
class TConnectionBase : public std::enable_shared_from_this<TConnectionBase> {
public:
  virtual ~TConnectionBase() = default;
  virtual void Close() = 0;
  virtual void CloseIfIdle() = 0;
};

struct THttpListener::Runtime {
  Runtime(std::shared_ptr<const TListenerSettings> settings, std::shared_ptr<TTlsContext> tls);

  // What a new connection takes; Reconfigure replaces them, a connection keeps what it took.
  std::shared_ptr<const TListenerSettings> Current() const {
    std::lock_guard lock(LiveLock);
    return Live;
  }
  std::shared_ptr<TTlsContext> CurrentTls() const {
    std::lock_guard lock(LiveLock);
    return LiveTls;
  }

  mutable std::mutex LiveLock;
  std::shared_ptr<const TListenerSettings> Live;
  std::shared_ptr<TTlsContext> LiveTls;  // none: no HTTPS
  // Declared before Io, destroyed after it: destroying Io releases the connections its
  // pending handlers still hold, and each one leaves these on the way out.
  std::mutex ConnectionsLock;
  std::set<std::weak_ptr<TConnectionBase>, std::owner_less<std::weak_ptr<TConnectionBase>>> Connections;
  // Requests read in full whose reply is not yet written; Drain waits for none to be left.
  std::atomic<bool> Draining{false};
  std::mutex BusyLock;
  std::condition_variable BusyChanged;
  int Busy = 0;
  // Accepted, first request not yet read: a stop gives these a moment for it (Drain).
  int Fresh = 0;
  std::atomic<std::size_t> OpenConnections{0};
  std::atomic<std::size_t> Refusing{0};  // connections past the ceiling, being told so
  TBodyBudget Bodies;
  std::atomic<std::size_t> RepliesInParts{0};  // opened and not yet ended (ReplyStream.h)
  TAddressCounts Addresses;
  std::atomic<std::size_t> DispatchingHere{0};  // I/O threads inside a dispatch (DispatchHere.h)
  TMemoryTrim Trim{Io};
  boost::asio::io_context Io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> Work{Io.get_executor()};
  threads::TWorkerPool Workers{TWebModulePool::kMaxConnections};  // one dispatch per core runs at a time
  // Admission checks that hash no password (kept replies, readiness): never behind a hash.
  threads::TWorkerPool Checks;
  // Password hashes (PasswordCheckThreads at once), one per waiting client address in turn,
  // kPasswordCheckRoom waiting at most and shared fairly between addresses (FairLane.h).
  threads::TFairLane Passwords;
  // Gate replies sent in the background (refusals past a failure budget): one thread at the
  // lowest priority, so that a flood of them takes only the processor nothing else wants.
  threads::TWorkerPool Refusals{1, 1};
  // The addresses lately refused there; their connections are served on the lane apart.
  TRefusedAddresses Refused;
  TLaneApart Apart;
  std::shared_ptr<const TRequestGate> Gate;
  std::vector<std::unique_ptr<TAcceptor>> Acceptors;
  const std::size_t IoThreadCount;
  std::vector<std::thread> IoThreads;
  TWebModulePool* Pool = nullptr;
};

}  // namespace corvalis::http
