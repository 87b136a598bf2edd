#pragma once
// TPgListener: a PostgreSQL connection of its own that LISTENs on one channel, on a thread of
// its own, and hands every notification's payload to a callback.
//
// The listener tells its owner when notifications may have been missed: Lost is called when
// the connection fails, does not answer a ping in time or cannot be opened, and Connected once
// LISTEN is in place again (every notification committed after that arrives). A round trip
// (a ping every kListenPing) confirms the connection: Confirmed tells whether one started no
// more than kListenTrust ago came back, which also means every notification committed before
// it started has arrived. A connection that went silent without closing is therefore noticed
// within kListenTrust.
//
// `check` is a query run once per connection after LISTEN: when it returns no row, the
// notifications the owner needs are not sent (say, a trigger is missing), the listener writes
// `checkFailed` to standard error once and stops for good without calling Connected.
//
// Callbacks run on the listener's thread and must not block for long; the destructor stops the
// thread (within a poll step) and calls nothing after it returns.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

struct pg_conn;

namespace corvalis::db {

inline constexpr std::chrono::milliseconds kListenPing{1000};
inline constexpr std::chrono::milliseconds kListenTrust{3000};
inline constexpr std::chrono::milliseconds kListenRetry{1000};  // between connection attempts

class TPgListener {
public:
  struct TCallbacks {
    std::function<void()> Connected;
    std::function<void(std::string_view payload)> Notified;
    std::function<void()> Lost;
  };

  // `connectionInfo`: a libpq connection string; `channel`: an identifier (not quoted here).
  TPgListener(std::string connectionInfo, std::string channel, std::string check, std::string checkFailed,
              TCallbacks callbacks);
  ~TPgListener();
  TPgListener(const TPgListener&) = delete;
  TPgListener& operator=(const TPgListener&) = delete;

  // A ping begun within kListenTrust came back on the current connection.
  bool Confirmed() const;

private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNever = 0;
  void Loop();
  // One connection's life: returns when it failed or the listener stops.
  void Serve(pg_conn* conn);
  bool Wait(int socket, Clock::time_point until);  // false: stopping
  void Pause(std::chrono::milliseconds pause);

  const std::string FConnectionInfo;
  const std::string FChannel;
  const std::string FCheck;
  const std::string FCheckFailed;
  const TCallbacks FCallbacks;
  int FWake = -1;  // eventfd: the destructor wakes the thread
  std::atomic<bool> FStopping{false};
  std::atomic<Clock::rep> FConfirmedAt{kNever};  // when the last confirmed ping began
  std::thread FThread;
};

}  // namespace corvalis::db
