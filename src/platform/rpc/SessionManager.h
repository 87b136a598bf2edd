#pragma once
// The session store (TDSSessionManager): process-wide, thread-safe.
//
// A session is opened for a request without a session id and kept only once its
// authentication succeeded (Add). Every request naming it marks activity; it ends when closed,
// when TerminateAllSessions runs, or after the inactivity timeout — a sweeper thread removes
// timed-out sessions even when no request arrives.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace corvalis::rpc {

inline constexpr std::chrono::milliseconds kSessionTimeout{1200000};  // 20 minutes
inline constexpr std::size_t kSessionIdBytes = 16;                     // 128 random bits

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
};

class TDSSessionManager {
public:
  using Clock = std::chrono::steady_clock;

  explicit TDSSessionManager(std::chrono::milliseconds timeout = kSessionTimeout,
                             std::chrono::milliseconds sweepInterval = std::chrono::seconds(30));
  ~TDSSessionManager();
  TDSSessionManager(const TDSSessionManager&) = delete;
  TDSSessionManager& operator=(const TDSSessionManager&) = delete;

  // A new session with a fresh random id, not yet in the store.
  std::shared_ptr<TDSSession> CreateSession(std::string userName) const;
  // Puts an authenticated session into the store; its activity starts now.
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

  const std::chrono::milliseconds FTimeout;
  const std::chrono::milliseconds FSweepInterval;
  mutable std::mutex FLock;
  std::condition_variable FStopSweeping;
  bool FStopping = false;
  std::unordered_map<std::string_view, std::shared_ptr<TDSSession>> FSessions;  // keys view the ids
  std::thread FSweeper;
};

}  // namespace corvalis::rpc
