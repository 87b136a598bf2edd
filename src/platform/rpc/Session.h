#pragma once
// TDSSession: a session as a store hands it out: its id, the account it was opened for, and the
// times its end is counted from. A plain record; how a store keeps its sessions (lists, rows,
// caches) is that store's own.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/rpc/SessionId.h"

namespace corvalis::rpc {

// When a session was opened and last named by a request, on the clock of the process.
struct TSessionTimes {
  std::chrono::steady_clock::time_point Opened;
  std::chrono::steady_clock::time_point LastActivity;
};

class TDSSession {
public:
  TDSSession(TSessionId id, std::string userName) : FId(id), FUserName(std::move(userName)) {}

  const TSessionId& Id() const { return FId; }
  const std::string& UserName() const { return FUserName; }
  // Filled by authentication before the session is handed out; read-only afterwards.
  std::vector<std::string> UserRoles;
  // Written by the store that keeps the session, under that store's lock where the record is
  // shared between requests; read through the store (ISessionStore::MillisecondsLeft).
  TSessionTimes Times;

private:
  TSessionId FId;
  std::string FUserName;
};

}  // namespace corvalis::rpc
