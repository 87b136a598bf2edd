#pragma once
// TMemorySessionStore: the sessions in this process's memory, behind one lock, with a sweeper
// thread that removes timed-out sessions even when no request arrives. Ending the least
// recently used session on a ceiling costs constant time: the store keeps its sessions, and
// each user's, in use order (two lists each: sessions never used again, and the others).
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/rpc/SessionStore.h"

namespace corvalis::rpc {

class TMemorySessionStore : public ISessionStore {
public:
  using Clock = std::chrono::steady_clock;

  TMemorySessionStore(std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval,
                      TSessionLimits limits);
  ~TMemorySessionStore() override;
  TMemorySessionStore(const TMemorySessionStore&) = delete;
  TMemorySessionStore& operator=(const TMemorySessionStore&) = delete;

  void Add(const std::shared_ptr<TDSSession>& session) override;
  std::shared_ptr<TDSSession> Touch(std::string_view id) override;
  std::int64_t MillisecondsLeft(const TDSSession& session) const override;
  void Close(std::string_view id) override;
  void EndAll() override;
  std::size_t Count() const override;

private:
  void SweepLoop();
  void RemoveExpired();
  // Sessions never used again, and the others, each list least recently used first (so
  // also the first to time out).
  struct TUseOrder {
    std::list<TDSSession*> Fresh;
    std::list<TDSSession*> Used;
    std::size_t Size() const { return Fresh.size() + Used.size(); }
    TDSSession* FirstToEnd() const { return Fresh.empty() ? Used.front() : Fresh.front(); }
  };
  void Remove(TDSSession* session);    // FLock held
  void MarkUsed(TDSSession& session);  // FLock held

  const std::chrono::milliseconds FTimeout;
  const std::chrono::milliseconds FSweepInterval;
  const TSessionLimits FLimits;
  mutable std::mutex FLock;
  std::condition_variable FStopSweeping;
  bool FStopping = false;
  std::unordered_map<std::string_view, std::shared_ptr<TDSSession>> FSessions;  // keys view the ids
  TUseOrder FOrder;
  std::unordered_map<std::string, TUseOrder> FByUser;  // each user's, the same way
  std::thread FSweeper;
};

}  // namespace corvalis::rpc
