/*
 * Clamps the limits once, at construction, and takes a session's remaining time from the nearer of
 * its two deadlines.
 */
#include "platform/rpc/SessionRules.h"

#include <algorithm>

namespace corvalis::rpc {

TSessionRules::TSessionRules(std::chrono::milliseconds timeout, TSessionLimits limits)
    : FTimeout(timeout),
      FLimits{std::max<std::size_t>(limits.MaxSessions, 1), std::max<std::size_t>(limits.MaxSessionsPerUser, 1),
              std::max(limits.MaxLifetime, std::chrono::milliseconds(0))} {}

std::int64_t TSessionRules::MillisecondsLeft(const TSessionTimes& times, Clock::time_point now) const {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Elapsed time is cut to whole milliseconds, so the remainder rounds up: 1199999.5 ms into a
  // 1200000 ms timeout leaves 1, not 0.
  auto left = FTimeout - duration_cast<milliseconds>(now - times.LastActivity);
  if (FLimits.MaxLifetime.count() > 0)
    left = std::min(left, FLimits.MaxLifetime - duration_cast<milliseconds>(now - times.Opened));
  return std::max<std::int64_t>(0, left.count());
}

}  // namespace corvalis::rpc
