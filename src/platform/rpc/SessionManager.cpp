#include "platform/rpc/SessionManager.h"

#include "platform/rpc/PasswordHash.h"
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

TDSSessionManager::TDSSessionManager(std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval)
    : FTimeout(timeout), FSweepInterval(sweepInterval), FSweeper([this] { SweepLoop(); }) {}

TDSSessionManager::~TDSSessionManager() {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
  }
  FStopSweeping.notify_all();
  FSweeper.join();
}

std::shared_ptr<TDSSession> TDSSessionManager::CreateSession(std::string userName) const {
  return std::make_shared<TDSSession>(NewSessionId(), std::move(userName));
}

void TDSSessionManager::Add(const std::shared_ptr<TDSSession>& session) {
  std::lock_guard lock(FLock);
  session->FLastActivity = Clock::now();
  FSessions[session->Id()] = session;
}

std::shared_ptr<TDSSession> TDSSessionManager::Touch(std::string_view id) {
  std::lock_guard lock(FLock);
  const auto it = FSessions.find(id);
  if (it == FSessions.end()) return nullptr;
  const auto now = Clock::now();
  if (now - it->second->FLastActivity >= FTimeout) {
    FSessions.erase(it);
    return nullptr;
  }
  it->second->FLastActivity = now;
  return it->second;
}

std::int64_t TDSSessionManager::MillisecondsLeft(const TDSSession& session) const {
  std::lock_guard lock(FLock);
  const auto left = FTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - session.FLastActivity);
  return std::max<std::int64_t>(0, left.count());
}

void TDSSessionManager::CloseSession(std::string_view id) {
  std::lock_guard lock(FLock);
  FSessions.erase(id);
}

void TDSSessionManager::TerminateAllSessions() {
  std::lock_guard lock(FLock);
  FSessions.clear();
}

std::size_t TDSSessionManager::Count() const {
  std::lock_guard lock(FLock);
  return FSessions.size();
}

void TDSSessionManager::RemoveExpired() {
  const auto now = Clock::now();
  std::erase_if(FSessions, [&](const auto& entry) { return now - entry.second->FLastActivity >= FTimeout; });
}

void TDSSessionManager::SweepLoop() {
  std::unique_lock lock(FLock);
  while (!FStopping) {
    FStopSweeping.wait_for(lock, FSweepInterval, [this] { return FStopping; });
    RemoveExpired();
  }
}

}  // namespace corvalis::rpc
