#pragma once
// The session manager (TDSSessionManager): process-wide, thread-safe.
//
// A session is opened for a request without a session id and kept only once its
// authentication succeeded (Add). Every request naming it marks activity; it ends when closed,
// when TerminateAllSessions runs, or by the rules of its store (timeout, lifetime). The
// sessions live in a store (SessionStore.h), which owns those rules and its sweeper: by
// default this process's memory (TMemorySessionStore), which holds at most MaxSessions, and at
// most MaxSessionsPerUser for one user name, ending the least recently used first — a client
// that sends its credentials with every request opens one per call, and those must not push
// out the sessions other clients work in. A store shared by several processes
// (TPgSessionStore) keeps the same rules for all of them.
//
// Every call that counts from the time takes it (`now`), the clock by default.
#include <memory>
#include <string_view>

#include "platform/rpc/SessionStore.h"

namespace corvalis::rpc {

class TDSSessionManager {
public:
  using Clock = ISessionStore::Clock;

  // The in-memory store with these settings.
  explicit TDSSessionManager(std::chrono::milliseconds timeout = kSessionTimeout,
                             std::chrono::milliseconds sweepInterval = kSessionSweepInterval,
                             TSessionLimits limits = {});
  explicit TDSSessionManager(std::unique_ptr<ISessionStore> store);
  TDSSessionManager(const TDSSessionManager&) = delete;
  TDSSessionManager& operator=(const TDSSessionManager&) = delete;

  // A new session with a fresh random id, not yet in the store.
  std::shared_ptr<TDSSession> CreateSession(std::string userName) const;
  // Puts an authenticated session into the store; its activity starts now. Ends the least
  // recently used session (of its user, then of the store) when it would pass a ceiling.
  void Add(const std::shared_ptr<TDSSession>& session, Clock::time_point now = Clock::now()) {
    FStore->Add(session, now);
  }
  // The open, unexpired session named `id`, its activity marked now; nullptr otherwise (also
  // for a text that is no session id).
  std::shared_ptr<TDSSession> Touch(std::string_view id, Clock::time_point now = Clock::now());
  // Milliseconds left before the session ends (the timeout right after Touch).
  std::int64_t MillisecondsLeft(const TDSSession& session, Clock::time_point now = Clock::now()) const {
    return FStore->MillisecondsLeft(session, now);
  }

  void CloseSession(std::string_view id);
  // Ends every session of the in-memory store; the sessions of a shared store belong to every
  // instance and outlive this one's stop.
  void TerminateAllSessions() { FStore->EndAll(); }
  std::size_t Count() const { return FStore->Count(); }
  std::size_t RecentCount() const { return FStore->RecentCount(); }  // see ISessionStore

private:
  std::unique_ptr<ISessionStore> FStore;
};

}  // namespace corvalis::rpc
