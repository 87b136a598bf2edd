#pragma once
// Whether the configured database answers: a connection of its own runs a trivial statement,
// and the answer counts only when it comes within the limit (one second by default).
//
// The statement runs on a thread of its own, so a database that hangs never holds the caller
// beyond the limit; while one check is still running, callers wait for that one (and get "not
// ready" at the limit) instead of starting another, so a hanging database costs one thread
// and one connection, however often readiness is asked. A result is reused for kFresh after
// its check ended, so a flood of callers opens at most one connection per kFresh. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/db/DatabaseConnection.h"

namespace corvalis::host {

class TReadinessProbe {
public:
  static constexpr std::chrono::seconds kLimit{1};
  static constexpr std::chrono::seconds kFresh{1};

  explicit TReadinessProbe(db::ConnectionParams params, std::chrono::milliseconds limit = kLimit,
                           std::chrono::milliseconds fresh = kFresh);

  bool Ready() const;

private:
  struct TState {
    std::mutex Lock;
    std::condition_variable Done;
    bool Running = false;
    std::uint64_t Finished = 0;  // checks ended so far
    bool LastReady = false;
    std::chrono::steady_clock::time_point LastEnded;  // of the last check, when Finished > 0
  };

  const db::ConnectionParams FParams;
  const std::chrono::milliseconds FLimit;
  const std::chrono::milliseconds FFresh;
  std::shared_ptr<TState> FState = std::make_shared<TState>();
};

// The trivial statement on a connection of these parameters; throws what failed.
void PingDatabase(const db::ConnectionParams& params);

}  // namespace corvalis::host
