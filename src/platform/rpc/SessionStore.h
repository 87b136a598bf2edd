#pragma once
// Where sessions live: the contract every session store keeps (ISessionStore).
//
// A store keeps authenticated sessions (Session.h) by id. Every lookup that finds a session
// marks its activity; a session ends when closed, when the store ends all of them, or by the
// rules of SessionRules.h (inactivity timeout, lifetime). A store enforces the ceilings of
// TSessionLimits the same way wherever it keeps its sessions: a session that would pass one
// ends the least recently used one first (of that user, then of all), and among them first the
// sessions never named again after the request that opened them.
//
// The time is the caller's: every call that counts from it takes `now` (the process's steady
// clock), so a store's behaviour over time can be shown without waiting. A store's own sweeper
// uses the clock.
//
// A store is thread-safe. A store that keeps its sessions outside the process
// (TPgSessionStore) throws ESessionStoreUnavailable when it cannot reach them; it never takes
// an unreachable session for a valid one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "platform/rpc/Session.h"
#include "platform/rpc/SessionRules.h"

namespace corvalis::rpc {

// The store could not be reached or did not answer in time; the call that needed a session
// cannot be let through.
class ESessionStoreUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ISessionStore {
public:
  using Clock = std::chrono::steady_clock;

  virtual ~ISessionStore() = default;

  // Keeps an authenticated session; its activity starts `now`. Ends sessions first where a
  // ceiling would be passed. Adding a session the store holds already changes nothing.
  virtual void Add(const std::shared_ptr<TDSSession>& session, Clock::time_point now) = 0;
  // The open, unexpired session with this id, its activity marked `now`; nullptr otherwise.
  virtual std::shared_ptr<TDSSession> Touch(const TSessionId& id, Clock::time_point now) = 0;
  // Milliseconds left at `now` before a session just returned by Touch or given to Add ends.
  virtual std::int64_t MillisecondsLeft(const TDSSession& session, Clock::time_point now) const = 0;
  virtual void Close(const TSessionId& id) = 0;
  // Ends every session this process alone holds; a store shared with other processes ends
  // none (they go on serving them).
  virtual void EndAll() = 0;
  // Open sessions (those ended but not yet swept may be among them).
  virtual std::size_t Count() const = 0;
  // The same as last counted, without waiting on anything slow (for the metrics, which are
  // answered on an I/O thread): a store that counts in a database says what its sweeper
  // counted last.
  virtual std::size_t RecentCount() const { return Count(); }
};

}  // namespace corvalis::rpc
