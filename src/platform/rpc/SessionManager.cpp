#include "platform/rpc/SessionManager.h"

#include "platform/rpc/MemorySessionStore.h"
#include "platform/rpc/RandomBytes.h"

namespace corvalis::rpc {
namespace {

std::string NewSessionId() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto bytes = RandomBytes(kSessionIdBytes);
  std::string id;
  id.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

}  // namespace

TDSSessionManager::TDSSessionManager(std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval,
                                     TSessionLimits limits)
    : TDSSessionManager(std::make_unique<TMemorySessionStore>(timeout, sweepInterval, limits), timeout) {}

TDSSessionManager::TDSSessionManager(std::unique_ptr<ISessionStore> store, std::chrono::milliseconds timeout)
    : FStore(std::move(store)), FTimeout(timeout) {}

std::shared_ptr<TDSSession> TDSSessionManager::CreateSession(std::string userName) const {
  return std::make_shared<TDSSession>(NewSessionId(), std::move(userName));
}

}  // namespace corvalis::rpc
