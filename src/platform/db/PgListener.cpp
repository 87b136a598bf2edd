/*
 * Keeps a background thread listening on one PostgreSQL channel and reports through callbacks.
 * Loop connects, issues LISTEN, runs the caller's check query and hands the connection to Serve,
 * which delivers notifications and pings the server until something fails; Loop then pauses and
 * connects again. FConfirmedAt carries the time of the last proven contact to threads that call
 * Confirmed. An eventfd included in each wait lets the destructor interrupt it.
 */
#include "platform/db/PgListener.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <iostream>
#include <memory>

#include "platform/db/PgExec.h"

namespace corvalis::db {
namespace {

struct TConnectionClose {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};

struct TNotifyFree {
  void operator()(PGnotify* notify) const { PQfreemem(notify); }
};

std::string QuotedIdentifier(PGconn* conn, const std::string& name) {
  char* quoted = PQescapeIdentifier(conn, name.c_str(), name.size());
  if (!quoted) throw EDatabaseError(PgMessage(PQerrorMessage(conn)));
  std::string text(quoted);
  PQfreemem(quoted);
  return text;
}

}  // namespace

TPgListener::TPgListener(std::string connectionInfo, std::string channel, std::string check, std::string checkFailed,
                         TCallbacks callbacks)
    : FConnectionInfo(std::move(connectionInfo)),
      FChannel(std::move(channel)),
      FCheck(std::move(check)),
      FCheckFailed(std::move(checkFailed)),
      FCallbacks(std::move(callbacks)),
      FWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FWake < 0) throw EDatabaseError("cannot make an eventfd for the listener");
  // Started last, once the members that Loop reads have been initialised.
  FThread = std::thread([this] { Loop(); });
}

TPgListener::~TPgListener() {
  // The flag is set before the wake-up, so the woken thread sees it. The eventfd is never read and
  // stays readable, which makes later waits return at once. Joining before the close keeps the
  // thread from polling a closed descriptor.
  FStopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(FWake, &one, sizeof one);
  FThread.join();
  ::close(FWake);
}

bool TPgListener::Confirmed() const {
  const auto at = FConfirmedAt.load();
  return at != kNever && Clock::now() - Clock::time_point(Clock::duration(at)) <= kListenTrust;
}

bool TPgListener::Wait(int socket, Clock::time_point until) {
  pollfd fds[2] = {{FWake, POLLIN, 0}, {socket, POLLIN, 0}};
  // Rounded up: with 0.4 ms left, truncation would give a zero timeout and the callers would spin
  // until the moment passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
  ::poll(fds, socket >= 0 ? 2 : 1, static_cast<int>(std::max<decltype(left)>(left, 0)));
  return !FStopping;
}

void TPgListener::Pause(std::chrono::milliseconds pause) { Wait(-1, Clock::now() + pause); }

void TPgListener::Loop() {
  while (!FStopping) {
    std::unique_ptr<PGconn, TConnectionClose> conn(PQconnectdb(FConnectionInfo.c_str()));
    bool gaveUp = false;
    if (conn && PQstatus(conn.get()) == CONNECTION_OK) {
      try {
        // Taken before the exchange, because an answer proves only that the server was reached
        // after this point.
        const auto started = Clock::now();
        PgCommand(conn.get(), ("LISTEN " + QuotedIdentifier(conn.get(), FChannel)).c_str(), kListenTrust);
        const TPgResult checked = PgRun(
            conn.get(), [this](PGconn* c) { return PQsendQuery(c, FCheck.c_str()); }, kListenTrust);
        // A check without rows ends the thread for good, whereas connection errors lead to a
        // retry.
        if (PQresultStatus(checked.get()) != PGRES_TUPLES_OK || PQntuples(checked.get()) == 0) {
          std::cerr << "corvalis-ws: " << FCheckFailed << std::endl;
          gaveUp = true;
        } else {
          FConfirmedAt = started.time_since_epoch().count();
          FCallbacks.Connected();
          Serve(conn.get());
          // Cleared before Lost runs, so Confirmed is already false inside that callback.
          FConfirmedAt = kNever;
          FCallbacks.Lost();
        }
      } catch (const EDatabaseError&) {
        // LISTEN or the check failed: the connection is dropped and made again.
      }
    }
    conn.reset();
    if (gaveUp) return;
    Pause(kListenRetry);
  }
}

void TPgListener::Serve(PGconn* conn) {
  const int socket = PQsocket(conn);
  bool pinging = false;
  Clock::time_point pingStarted;
  auto nextPing = Clock::now() + kListenPing;
  while (true) {
    // Notifications that came with an earlier exchange are queued already.
    while (std::unique_ptr<PGnotify, TNotifyFree> notify{PQnotifies(conn)})
      FCallbacks.Notified(notify->extra ? notify->extra : "");
    if (pinging) {
      // An answered ping takes two passes, first the row and then the null that ends the command.
      // Only the null confirms the connection and allows the next ping.
      while (pinging && !PQisBusy(conn)) {
        const TPgResult result(PQgetResult(conn));
        if (!result) {
          pinging = false;
          FConfirmedAt = pingStarted.time_since_epoch().count();
          // Counted from the ping's start, so a slow answer does not stretch the interval.
          nextPing = pingStarted + kListenPing;
        } else if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
          return;
        }
      }
      if (pinging && Clock::now() >= pingStarted + kListenTrust) return;  // silent
    }
    if (!pinging && Clock::now() >= nextPing) {
      if (!PQsendQuery(conn, "SELECT 1")) return;
      pingStarted = Clock::now();
      pinging = true;
    }
    // Sleeps until the socket speaks, the ping's answer is overdue or the next ping is due. False
    // means the listener is stopping; a plain timeout returns true and the loop looks at the clock
    // again.
    if (!Wait(socket, pinging ? pingStarted + kListenTrust : nextPing)) return;
    if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) return;
  }
}

}  // namespace corvalis::db
