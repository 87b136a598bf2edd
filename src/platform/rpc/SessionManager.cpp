/*
 * Turns the id text that requests carry into a TSessionId before the store is asked, and makes new
 * sessions that stay outside the store until Add.
 */
#include "platform/rpc/SessionManager.h"

#include "platform/rpc/MemorySessionStore.h"

namespace corvalis::rpc {

TDSSessionManager::TDSSessionManager(std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval,
                                     TSessionLimits limits)
    : TDSSessionManager(std::make_unique<TMemorySessionStore>(timeout, sweepInterval, limits)) {}

TDSSessionManager::TDSSessionManager(std::unique_ptr<ISessionStore> store) : FStore(std::move(store)) {}

std::shared_ptr<TDSSession> TDSSessionManager::CreateSession(std::string userName) const {
  return std::make_shared<TDSSession>(TSessionId::Random(), std::move(userName));
}

std::shared_ptr<TDSSession> TDSSessionManager::Touch(std::string_view id, Clock::time_point now) {
  // Text that is no id gets the same nullptr as an unknown or ended session, without costing the
  // store a lookup.
  const auto parsed = TSessionId::Parse(id);
  return parsed ? FStore->Touch(*parsed, now) : nullptr;
}

void TDSSessionManager::CloseSession(std::string_view id) {
  if (const auto parsed = TSessionId::Parse(id)) FStore->Close(*parsed);
}

}  // namespace corvalis::rpc
