#pragma once
// How long a session lives and how many there may be: the rules every session store
// (SessionStore.h) applies the same way, whatever it keeps its sessions in.
//
// A session ends once `timeout` has passed since its last activity, or, with a lifetime, that
// long after it was opened.
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/rpc/Session.h"

namespace corvalis::rpc {

inline constexpr std::chrono::milliseconds kSessionTimeout{1200000};      // 20 minutes
inline constexpr std::chrono::milliseconds kSessionSweepInterval{30000};  // a store's removal of ended sessions

struct TSessionLimits {
  std::size_t MaxSessions = 50000;
  std::size_t MaxSessionsPerUser = 10000;
  // A session ends this long after it was opened, however active; zero: never.
  std::chrono::milliseconds MaxLifetime{0};
};

class TSessionRules {
public:
  using Clock = std::chrono::steady_clock;

  // The limits as a store applies them: at least one session in all and per user, no negative
  // lifetime.
  TSessionRules(std::chrono::milliseconds timeout, TSessionLimits limits);

  std::chrono::milliseconds Timeout() const { return FTimeout; }
  const TSessionLimits& Limits() const { return FLimits; }

  // No activity for the timeout since `lastActivity`.
  bool Inactive(Clock::time_point lastActivity, Clock::time_point now) const { return now - lastActivity >= FTimeout; }
  // Past the lifetime since `opened` (never without a lifetime).
  bool PastLifetime(Clock::time_point opened, Clock::time_point now) const {
    return FLimits.MaxLifetime.count() > 0 && now - opened >= FLimits.MaxLifetime;
  }
  bool Ended(const TSessionTimes& times, Clock::time_point now) const {
    return Inactive(times.LastActivity, now) || PastLifetime(times.Opened, now);
  }
  // Milliseconds before a session of these times ends; zero once it has.
  std::int64_t MillisecondsLeft(const TSessionTimes& times, Clock::time_point now) const;

private:
  const std::chrono::milliseconds FTimeout;
  const TSessionLimits FLimits;
};

}  // namespace corvalis::rpc
