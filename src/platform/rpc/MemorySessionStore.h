#pragma once
// TMemorySessionStore: the sessions in this process's memory, behind one lock, with a sweeper
// thread that removes timed-out sessions even when no request arrives. Ending the least
// recently used session on a ceiling costs constant time: the store keeps its sessions, and
// each user's, in use order (two lists each: sessions never used again, and the others).
#include <mutex>
#include <unordered_map>

#include "platform/rpc/SessionStore.h"
#include "platform/threads/Periodic.h"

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
  void RemoveExpired();  // FLock held
  // Past its inactivity timeout, or past the lifetime since it was opened.
  bool Ended(const TDSSession& session, Clock::time_point now) const;
  // Sessions in use order, least recently used first, linked through the sessions' own
  // `Prev` and `Next` members (a session is in one store list and one of its user's lists).
  template <TDSSession* TDSSession::*Prev, TDSSession* TDSSession::*Next>
  class TUseList {
  public:
    bool Empty() const { return !FFirst; }
    std::size_t Size() const { return FSize; }
    TDSSession* Front() const { return FFirst; }
    void PushBack(TDSSession* session) {
      session->*Prev = FLast;
      session->*Next = nullptr;
      (FLast ? FLast->*Next : FFirst) = session;
      FLast = session;
      ++FSize;
    }
    void Erase(TDSSession* session) {
      (session->*Prev ? session->*Prev->*Next : FFirst) = session->*Next;
      (session->*Next ? session->*Next->*Prev : FLast) = session->*Prev;
      --FSize;
    }

  private:
    TDSSession* FFirst = nullptr;
    TDSSession* FLast = nullptr;
    std::size_t FSize = 0;
  };
  // Sessions never used again, and the others, each list least recently used first (so
  // also the first to time out).
  template <TDSSession* TDSSession::*Prev, TDSSession* TDSSession::*Next>
  struct TUseOrder {
    TUseList<Prev, Next> Fresh;
    TUseList<Prev, Next> Used;
    std::size_t Size() const { return Fresh.Size() + Used.Size(); }
    TDSSession* FirstToEnd() const { return Fresh.Empty() ? Used.Front() : Fresh.Front(); }
    // Where the session is now.
    TUseList<Prev, Next>& Of(const TDSSession& session) { return session.FUsed ? Used : Fresh; }
  };
  using TStoreOrder = TUseOrder<&TDSSession::FOrderPrev, &TDSSession::FOrderNext>;
  using TUserOrder = TUseOrder<&TDSSession::FUserPrev, &TDSSession::FUserNext>;
  void Remove(TDSSession* session);    // FLock held
  void MarkUsed(TDSSession& session);  // FLock held

  const std::chrono::milliseconds FTimeout;
  const TSessionLimits FLimits;
  mutable std::mutex FLock;
  std::unordered_map<std::string_view, std::shared_ptr<TDSSession>> FSessions;  // keys view the ids
  TStoreOrder FOrder;
  std::unordered_map<std::string, TUserOrder> FByUser;  // each user's, the same way
  threads::TPeriodic FSweeper;  // last: stopped before the rest goes
};

}  // namespace corvalis::rpc
