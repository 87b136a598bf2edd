#pragma once
// TMemorySessionStore: the sessions in this process's memory, behind one lock, with a sweeper
// thread that removes ended sessions even when no request arrives. Ending the least recently
// used session on a ceiling costs constant time: the store keeps its sessions, and each
// user's, in use order (two lists each: sessions never used again, and the others), linked
// through entries of its own.
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/rpc/SessionStore.h"
#include "platform/threads/Periodic.h"

namespace corvalis::rpc {

class TMemorySessionStore : public ISessionStore {
public:
  explicit TMemorySessionStore(std::chrono::milliseconds timeout = kSessionTimeout,
                               std::chrono::milliseconds sweepInterval = kSessionSweepInterval,
                               TSessionLimits limits = {});
  ~TMemorySessionStore() override;
  TMemorySessionStore(const TMemorySessionStore&) = delete;
  TMemorySessionStore& operator=(const TMemorySessionStore&) = delete;

  void Add(const std::shared_ptr<TDSSession>& session, Clock::time_point now) override;
  std::shared_ptr<TDSSession> Touch(const TSessionId& id, Clock::time_point now) override;
  std::int64_t MillisecondsLeft(const TDSSession& session, Clock::time_point now) const override;
  void Close(const TSessionId& id) override;
  void EndAll() override;
  std::size_t Count() const override;

  // Removes the sessions ended by `now` (the sweeper's step, on the clock).
  void RemoveExpired(Clock::time_point now);

private:
  // A kept session and its places in the store's and its user's use order.
  struct TEntry {
    std::shared_ptr<TDSSession> Session;
    bool Used = false;  // named by a request since it was opened
    TEntry* OrderPrev = nullptr;
    TEntry* OrderNext = nullptr;
    TEntry* UserPrev = nullptr;
    TEntry* UserNext = nullptr;
  };
  // Entries in use order, least recently used first, linked through their `Prev` and `Next`
  // members (an entry is in one store list and one of its user's lists).
  template <TEntry* TEntry::*Prev, TEntry* TEntry::*Next>
  class TUseList {
  public:
    bool Empty() const { return !FFirst; }
    std::size_t Size() const { return FSize; }
    TEntry* Front() const { return FFirst; }
    void PushBack(TEntry* entry) {
      entry->*Prev = FLast;
      entry->*Next = nullptr;
      (FLast ? FLast->*Next : FFirst) = entry;
      FLast = entry;
      ++FSize;
    }
    void Erase(TEntry* entry) {
      (entry->*Prev ? entry->*Prev->*Next : FFirst) = entry->*Next;
      (entry->*Next ? entry->*Next->*Prev : FLast) = entry->*Prev;
      --FSize;
    }

  private:
    TEntry* FFirst = nullptr;
    TEntry* FLast = nullptr;
    std::size_t FSize = 0;
  };
  // Sessions never used again, and the others, each list least recently used first (so
  // also the first to time out).
  template <TEntry* TEntry::*Prev, TEntry* TEntry::*Next>
  struct TUseOrder {
    TUseList<Prev, Next> Fresh;
    TUseList<Prev, Next> Used;
    std::size_t Size() const { return Fresh.Size() + Used.Size(); }
    TEntry* FirstToEnd() const { return Fresh.Empty() ? Used.Front() : Fresh.Front(); }
    // Where the entry is now.
    TUseList<Prev, Next>& Of(const TEntry& entry) { return entry.Used ? Used : Fresh; }
  };
  using TStoreOrder = TUseOrder<&TEntry::OrderPrev, &TEntry::OrderNext>;
  using TUserOrder = TUseOrder<&TEntry::UserPrev, &TEntry::UserNext>;
  void Remove(TEntry* entry);                           // FLock held
  void MarkUsed(TEntry& entry, Clock::time_point now);  // FLock held

  const TSessionRules FRules;
  mutable std::mutex FLock;
  std::unordered_map<std::string_view, TEntry> FSessions;  // keys view the sessions' ids
  TStoreOrder FOrder;
  std::unordered_map<std::string, TUserOrder> FByUser;  // each user's, the same way
  threads::TPeriodic FSweeper;                          // last: stopped before the rest goes
};

}  // namespace corvalis::rpc
