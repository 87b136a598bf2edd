#pragma once
// The session store (TDSSessionManager): process-wide, thread-safe.
//
// A session is opened for a request without a session id and kept only once its
// authentication succeeded (Add). Every request naming it marks activity; it ends when closed,
// when TerminateAllSessions runs, or after the inactivity timeout — a sweeper thread removes
// timed-out sessions even when no request arrives. The store holds at most MaxSessions, and
// at most MaxSessionsPerUser for one user name: a session that would pass either ceiling
// ends the least recently used one (of the store, or of that user) first, and among them
// first the sessions never named again after the request that opened them — a client that
// sends its credentials with every request opens one per call, and those must not push out
// the sessions other clients work in.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvalis::rpc {

inline constexpr std::chrono::milliseconds kSessionTimeout{1200000};  // 20 minutes
inline constexpr std::size_t kSessionIdBytes = 16;                    // 128 random bits

struct TSessionLimits {
  std::size_t MaxSessions = 50000;
  std::size_t MaxSessionsPerUser = 10000;
};

class TDSSession {
public:
  TDSSession(std::string id, std::string userName) : FId(std::move(id)), FUserName(std::move(userName)) {}

  const std::string& Id() const { return FId; }
  const std::string& UserName() const { return FUserName; }
  // Filled by authentication before the session is handed out; read-only afterwards.
  std::vector<std::string> UserRoles;

private:
  friend class TDSSessionManager;
  std::string FId;
  std::string FUserName;
  std::chrono::steady_clock::time_point FLastActivity;
  bool FUsed = false;                            // named by a request since it was opened
  std::list<TDSSession*>::iterator FOrderPlace;  // in the store's use order
  std::list<TDSSession*>::iterator FUserPlace;   // in its user's use order
};

class TDSSessionManager {
public:
  using Clock = std::chrono::steady_clock;

  explicit TDSSessionManager(std::chrono::milliseconds timeout = kSessionTimeout,
                             std::chrono::milliseconds sweepInterval = std::chrono::seconds(30),
                             TSessionLimits limits = {});
  ~TDSSessionManager();
  TDSSessionManager(const TDSSessionManager&) = delete;
  TDSSessionManager& operator=(const TDSSessionManager&) = delete;

  // A new session with a fresh random id, not yet in the store.
  std::shared_ptr<TDSSession> CreateSession(std::string userName) const;
  // Puts an authenticated session into the store; its activity starts now. Ends the least
  // recently used session (of its user, then of the store) when it would pass a ceiling.
  void Add(const std::shared_ptr<TDSSession>& session);
  // The open, unexpired session with this id, its activity marked now; nullptr otherwise.
  std::shared_ptr<TDSSession> Touch(std::string_view id);
  // Milliseconds left before the session times out (the timeout right after Touch).
  std::int64_t MillisecondsLeft(const TDSSession& session) const;

  void CloseSession(std::string_view id);
  void TerminateAllSessions();
  std::size_t Count() const;

  std::chrono::milliseconds Timeout() const { return FTimeout; }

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
