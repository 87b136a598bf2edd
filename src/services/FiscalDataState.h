#pragma once
// TFiscalDataState: the state of the fiscal tables as the reply cache keys on it
// (rpc/ReplyCache.h): a text that changes with every change committed to the database, by
// anyone, seen on the next call. One cheap look per call, on a connection kept for it:
//
// - SQLite: `PRAGMA data_version` of the file (it changes when any other connection, in this
//   process or another, commits a change), with the file's identity (device and inode), so that
//   a file put in its place is a new state too.
// - PostgreSQL: the counter `corvalis.fiscal_changes`, which statement triggers on the fiscal
//   tables raise in the writing transaction (schema/postgresql.sql); a database without it
//   gives no state.
// - ODBC, Oracle: no way to tell; no state, unless replies are kept for a time to live, when
//   the state is the same until ApplyChanges runs.
//
// Every state also carries the count of ApplyChanges committed by this process. No state
// (nullopt) whenever the look fails: the calls then run as they would without a cache; a
// failed look is tried again at most once a second. Callers at once share one look
// (threads/SingleFlight.h).
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/db/DatabaseConnection.h"
#include "platform/threads/SingleFlight.h"

namespace corvalis::services {

// Marks a change committed by this process (ApplyChanges).
void NoteLocalChange();

class TFiscalDataState {
public:
  // `keptForTime`: replies are kept for a time to live, so a driver that cannot tell still
  // gives a state.
  TFiscalDataState(db::ConnectionParams database, bool keptForTime);
  ~TFiscalDataState();
  TFiscalDataState(const TFiscalDataState&) = delete;
  TFiscalDataState& operator=(const TFiscalDataState&) = delete;

  std::optional<std::string> operator()();

private:
  struct TLook;
  std::optional<std::string> Shared();  // one look, shared by the callers at once (FFlight)
  std::optional<std::string> Look();    // FLock held

  const db::ConnectionParams FDatabase;
  const bool FKeptForTime;
  std::mutex FLock;
  std::unique_ptr<TLook> FLook;
  std::uint64_t FOpened = 0;  // connections kept so far
  std::chrono::steady_clock::time_point FRetryAt{};
  threads::TSingleFlight<std::optional<std::string>> FFlight;
};

}  // namespace corvalis::services
