#include "platform/rpc/MemorySessionStore.h"

#include <algorithm>
#include <vector>

namespace corvalis::rpc {

TMemorySessionStore::TMemorySessionStore(std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval,
                                         TSessionLimits limits)
    : FTimeout(timeout),
      FLimits{std::max<std::size_t>(limits.MaxSessions, 1), std::max<std::size_t>(limits.MaxSessionsPerUser, 1),
              std::max(limits.MaxLifetime, std::chrono::milliseconds(0))},
      FSweeper(sweepInterval, [this] {
        std::lock_guard lock(FLock);
        RemoveExpired();
      }) {}

TMemorySessionStore::~TMemorySessionStore() = default;

void TMemorySessionStore::Add(const std::shared_ptr<TDSSession>& session) {
  std::lock_guard lock(FLock);
  if (FSessions.contains(session->Id())) return;  // already in: nothing to add
  if (const auto mine = FByUser.find(session->UserName());
      mine != FByUser.end() && mine->second.Size() >= FLimits.MaxSessionsPerUser)
    Remove(mine->second.FirstToEnd());
  if (FSessions.size() >= FLimits.MaxSessions) Remove(FOrder.FirstToEnd());
  session->FLastActivity = Clock::now();
  session->FOpened = session->FLastActivity;
  session->FUsed = false;
  FOrder.Fresh.PushBack(session.get());
  FByUser[session->UserName()].Fresh.PushBack(session.get());
  FSessions[session->Id()] = session;
}

void TMemorySessionStore::Remove(TDSSession* session) {
  const std::shared_ptr<TDSSession> keep = FSessions.find(session->Id())->second;  // the key views its id
  const auto user = FByUser.find(session->UserName());
  user->second.Of(*session).Erase(session);
  if (user->second.Size() == 0) FByUser.erase(user);
  FOrder.Of(*session).Erase(session);
  FSessions.erase(session->Id());
}

void TMemorySessionStore::MarkUsed(TDSSession& session) {
  session.FLastActivity = Clock::now();
  auto& mine = FByUser.find(session.UserName())->second;
  FOrder.Of(session).Erase(&session);
  mine.Of(session).Erase(&session);
  session.FUsed = true;
  FOrder.Used.PushBack(&session);
  mine.Used.PushBack(&session);
}

std::shared_ptr<TDSSession> TMemorySessionStore::Touch(std::string_view id) {
  std::lock_guard lock(FLock);
  const auto it = FSessions.find(id);
  if (it == FSessions.end()) return nullptr;
  auto session = it->second;
  if (Ended(*session, Clock::now())) {
    Remove(session.get());
    return nullptr;
  }
  MarkUsed(*session);
  return session;
}

std::int64_t TMemorySessionStore::MillisecondsLeft(const TDSSession& session) const {
  std::lock_guard lock(FLock);
  const auto now = Clock::now();
  auto left = FTimeout - std::chrono::duration_cast<std::chrono::milliseconds>(now - session.FLastActivity);
  if (FLimits.MaxLifetime.count() > 0)
    left = std::min(left, FLimits.MaxLifetime - std::chrono::duration_cast<std::chrono::milliseconds>(now - session.FOpened));
  return std::max<std::int64_t>(0, left.count());
}

void TMemorySessionStore::Close(std::string_view id) {
  std::lock_guard lock(FLock);
  const auto it = FSessions.find(id);
  if (it == FSessions.end()) return;
  Remove(it->second.get());
}

void TMemorySessionStore::EndAll() {
  std::lock_guard lock(FLock);
  FSessions.clear();
  FOrder = {};
  FByUser.clear();
}

std::size_t TMemorySessionStore::Count() const {
  std::lock_guard lock(FLock);
  return FSessions.size();
}

void TMemorySessionStore::RemoveExpired() {
  const auto now = Clock::now();
  for (auto* list : {&FOrder.Fresh, &FOrder.Used})
    while (!list->Empty() && now - list->Front()->FLastActivity >= FTimeout) Remove(list->Front());
  if (FLimits.MaxLifetime.count() == 0) return;
  // The lists are in activity order, not in order of opening: past a lifetime, look at all.
  std::vector<TDSSession*> ended;
  for (const auto& [id, session] : FSessions)
    if (Ended(*session, now)) ended.push_back(session.get());
  for (auto* session : ended) Remove(session);
}

bool TMemorySessionStore::Ended(const TDSSession& session, Clock::time_point now) const {
  return now - session.FLastActivity >= FTimeout ||
         (FLimits.MaxLifetime.count() > 0 && now - session.FOpened >= FLimits.MaxLifetime);
}


}  // namespace corvalis::rpc
