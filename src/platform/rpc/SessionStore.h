#pragma once
// Where sessions live: the contract every session store keeps (ISessionStore), and the session
// itself as the store hands it out.
//
// A store keeps authenticated sessions by id. Every lookup that finds a session marks its
// activity; a session ends when closed, when the store ends all of them, or once the
// inactivity timeout has passed since its last activity. A store enforces the ceilings of
// TSessionLimits the same way wherever it keeps its sessions: a session that would pass one
// ends the least recently used one first (of that user, then of all), and among them first the
// sessions never named again after the request that opened them.
//
// A store is thread-safe. A store that keeps its sessions outside the process
// (TPgSessionStore) throws ESessionStoreUnavailable when it cannot reach them; it never takes
// an unreachable session for a valid one.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvalis::rpc {

inline constexpr std::chrono::milliseconds kSessionTimeout{1200000};  // 20 minutes
inline constexpr std::size_t kSessionIdBytes = 16;                    // 128 random bits

struct TSessionLimits {
  std::size_t MaxSessions = 50000;
  std::size_t MaxSessionsPerUser = 10000;
  // A session ends this long after it was opened, however active; zero: never.
  std::chrono::milliseconds MaxLifetime{0};
};

class TDSSession {
public:
  // `id` is at most kSessionIdBytes * 2 characters (std::invalid_argument otherwise): it is kept
  // inside the session, without an allocation of its own.
  TDSSession(std::string_view id, std::string userName);

  // Views the session's own copy: valid as long as the session.
  std::string_view Id() const { return {FId, FIdLength}; }
  const std::string& UserName() const { return FUserName; }
  // Filled by authentication before the session is handed out; read-only afterwards.
  std::vector<std::string> UserRoles;

private:
  friend class TMemorySessionStore;
  friend class TPgSessionStore;
  char FId[kSessionIdBytes * 2];
  std::uint8_t FIdLength;
  // Bookkeeping of the in-memory store: whether it was named by a request since it was opened,
  // and its places in the store's and its user's use order (lists linked through the sessions).
  bool FUsed = false;
  std::string FUserName;
  std::chrono::steady_clock::time_point FLastActivity;
  std::chrono::steady_clock::time_point FOpened;
  TDSSession* FOrderPrev = nullptr;
  TDSSession* FOrderNext = nullptr;
  TDSSession* FUserPrev = nullptr;
  TDSSession* FUserNext = nullptr;
};

inline TDSSession::TDSSession(std::string_view id, std::string userName)
    : FIdLength(static_cast<std::uint8_t>(id.size())), FUserName(std::move(userName)) {
  if (id.size() > sizeof FId) throw std::invalid_argument("A session id has at most 32 characters");
  id.copy(FId, id.size());
}

// The store could not be reached or did not answer in time; the call that needed a session
// cannot be let through.
class ESessionStoreUnavailable : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class ISessionStore {
public:
  virtual ~ISessionStore() = default;

  // Keeps an authenticated session; its activity starts now. Ends sessions first where a
  // ceiling would be passed. Adding a session the store holds already changes nothing.
  virtual void Add(const std::shared_ptr<TDSSession>& session) = 0;
  // The open, unexpired session with this id, its activity marked now; nullptr otherwise.
  virtual std::shared_ptr<TDSSession> Touch(std::string_view id) = 0;
  // Milliseconds left before a session just returned by Touch or given to Add times out.
  virtual std::int64_t MillisecondsLeft(const TDSSession& session) const = 0;
  virtual void Close(std::string_view id) = 0;
  // Ends every session this process alone holds; a store shared with other processes ends
  // none (they go on serving them).
  virtual void EndAll() = 0;
  // Open, unexpired sessions.
  virtual std::size_t Count() const = 0;
  // The same as last counted, without waiting on anything slow (for the metrics, which are
  // answered on an I/O thread): a store that counts in a database says what its sweeper
  // counted last.
  virtual std::size_t RecentCount() const { return Count(); }
};

}  // namespace corvalis::rpc
