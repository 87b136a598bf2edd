/*
 * Tells whether the database responds by running a trivial statement on a detached thread and
 * waiting for it under a time limit. Callers and thread share one state behind a mutex.
 */
#include "host/ReadinessProbe.h"

#include <thread>

#include <soci/soci.h>

namespace corvalis::host {

void PingDatabase(const db::ConnectionParams& params) {
  db::TDatabaseConnection connection(params);
  int one = 0;
  const auto driver = params.find("DriverID");
  // Oracle's select traditionally needs a from clause, hence its one-row table dual.
  const bool oracle = driver != params.end() && driver->second == "Ora";
  connection.Session() << (oracle ? "select 1 from dual" : "select 1"), soci::into(one);
  connection.Close();
}

TReadinessProbe::TReadinessProbe(db::ConnectionParams params, std::chrono::milliseconds limit,
                                 std::chrono::milliseconds fresh)
    : FParams(std::move(params)), FLimit(limit), FFresh(fresh) {}

bool TReadinessProbe::Ready() const {
  std::unique_lock lock(FState->Lock);
  if (FState->Finished > 0 && std::chrono::steady_clock::now() - FState->LastEnded < FFresh) return FState->LastReady;
  if (!FState->Running) {
    FState->Running = true;
    // Detached: it holds the state and a copy of the parameters, never this object.
    std::thread([state = FState, params = FParams] {
      bool ready = false;
      try {
        PingDatabase(params);
        ready = true;
      } catch (const std::exception&) {}
      std::lock_guard guard(state->Lock);
      state->Running = false;
      state->LastReady = ready;
      state->LastEnded = std::chrono::steady_clock::now();
      ++state->Finished;
      state->Done.notify_all();
    }).detach();
  }
  // The lock has been held since Running was tested, so the check under way is number Finished +
  // 1: with 4 ended, this waits for the 5th. LastReady alone could not tell a new result from an
  // old one.
  const auto awaited = FState->Finished + 1;
  if (!FState->Done.wait_for(lock, FLimit, [&] { return FState->Finished >= awaited; })) return false;
  return FState->LastReady;
}

}  // namespace corvalis::host
