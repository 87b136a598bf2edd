#pragma once
// A process-wide pool of open sessions, one bounded pool (BoundedPool.h) per connection
// parameters.
//
// A session goes back to the pool when its connection closes and is checked before it is
// handed out again: one that no longer works is closed and replaced, so a call never gets a
// broken session. At most `maximum` sessions per parameters exist at once (idle or in use);
// past that, Acquire waits for one to come back, and fails after a while.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/db/BoundedPool.h"
#include "platform/db/DatabaseConnection.h"

namespace soci {
class session;
}

namespace corvalis::db {

class TConnectionPool {
public:
  using TOpen = std::function<std::unique_ptr<soci::session>()>;
  using TAlive = std::function<bool(soci::session&)>;

  static TConnectionPool& Instance();

  // An idle session that passes `alive`, or a new one from `open` (whose failure propagates).
  // Waits up to `wait` for a place when `maximum` sessions exist (the first call for these
  // parameters sets their maximum; every call passes the same, read from them).
  std::unique_ptr<soci::session> Acquire(const ConnectionParams& params, int maximum, std::chrono::milliseconds wait,
                                         const TOpen& open, const TAlive& alive);
  // Hands a session back; nullptr returns the slot of a session that was dropped.
  void Release(const ConnectionParams& params, std::unique_ptr<soci::session> session);
  // Closes every idle session.
  void Clear();

  struct TCounts {
    int InUse = 0;    // handed out, of every parameters
    int Waiting = 0;  // calls waiting for a place
  };
  TCounts Counts();

  int IdleCount(const ConnectionParams& params);
  // Sessions of these parameters that exist, idle or in use.
  int TotalCount(const ConnectionParams& params);

private:
  using TPool = TBoundedPool<std::unique_ptr<soci::session>>;
  static std::string Key(const ConnectionParams& params);
  // The pool of these parameters; nullptr when there is none yet and `maximum` is zero.
  TPool* PoolOf(const ConnectionParams& params, int maximum = 0);

  std::mutex FLock;
  std::map<std::string, std::unique_ptr<TPool>> FPools;  // never erased: the pointers stay valid
};

}  // namespace corvalis::db
