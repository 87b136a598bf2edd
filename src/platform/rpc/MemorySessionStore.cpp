/*
 * Keeps each session as an entry in a hash map and threads that entry onto a store-wide use order
 * and its user's own, all guarded by FLock. Add, Touch, Close and the sweep all end a session
 * through Remove, which keeps the map and both orders in step, while EndAll drops everything at
 * once. The lists hold plain pointers into the map, which works because an unordered_map never
 * moves its elements, even when it rehashes.
 */
#include "platform/rpc/MemorySessionStore.h"

#include <vector>

namespace corvalis::rpc {

// The sweeper is the last member, so the lock and the lists its callback uses are built before it
// can run.
TMemorySessionStore::TMemorySessionStore(std::chrono::milliseconds timeout, std::chrono::milliseconds sweepInterval,
                                         TSessionLimits limits)
    : FRules(timeout, limits), FSweeper(sweepInterval, [this] { RemoveExpired(Clock::now()); }) {}

TMemorySessionStore::~TMemorySessionStore() = default;

void TMemorySessionStore::Add(const std::shared_ptr<TDSSession>& session, Clock::time_point now) {
  std::lock_guard lock(FLock);
  if (FSessions.contains(session->Id())) return;  // already in: nothing to add
  // The user's ceiling comes first: ending one of the user's own sessions may also bring the store
  // below its total, so that no other user loses one.
  if (const auto mine = FByUser.find(session->UserName());
      mine != FByUser.end() && mine->second.Size() >= FRules.Limits().MaxSessionsPerUser)
    Remove(mine->second.FirstToEnd());
  if (FSessions.size() >= FRules.Limits().MaxSessions) Remove(FOrder.FirstToEnd());
  session->Times = {now, now};
  // The key is a view into the session's id, so the entry has to own the session for as long as
  // the key is in the map.
  TEntry& entry = FSessions[session->Id()];
  entry.Session = session;
  FOrder.Fresh.PushBack(&entry);
  FByUser[session->UserName()].Fresh.PushBack(&entry);
}

void TMemorySessionStore::Remove(TEntry* entry) {
  const std::shared_ptr<TDSSession> keep = entry->Session;  // the key views its id
  const auto user = FByUser.find(keep->UserName());
  user->second.Of(*entry).Erase(entry);
  // A user without sessions has no entry here; a user with one always does, which MarkUsed and
  // Remove rely on when they use the find result unchecked.
  if (user->second.Size() == 0) FByUser.erase(user);
  // The entry lives inside the map, so it must leave the lists before the map erases it.
  FOrder.Of(*entry).Erase(entry);
  FSessions.erase(keep->Id());
}

void TMemorySessionStore::MarkUsed(TEntry& entry, Clock::time_point now) {
  entry.Session->Times.LastActivity = now;
  auto& mine = FByUser.find(entry.Session->UserName())->second;
  // Both erasures come before Used is set, because Of picks the list by that flag and would
  // otherwise look in the wrong one.
  FOrder.Of(entry).Erase(&entry);
  mine.Of(entry).Erase(&entry);
  entry.Used = true;
  FOrder.Used.PushBack(&entry);
  mine.Used.PushBack(&entry);
}

std::shared_ptr<TDSSession> TMemorySessionStore::Touch(const TSessionId& id, Clock::time_point now) {
  std::lock_guard lock(FLock);
  const auto it = FSessions.find(id);
  if (it == FSessions.end()) return nullptr;
  TEntry& entry = it->second;
  // An ended session is refused here even if the sweeper has not reached it yet.
  if (FRules.Ended(entry.Session->Times, now)) {
    Remove(&entry);
    return nullptr;
  }
  MarkUsed(entry, now);
  return entry.Session;
}

std::int64_t TMemorySessionStore::MillisecondsLeft(const TDSSession& session, Clock::time_point now) const {
  std::lock_guard lock(FLock);
  // The lock is needed because MarkUsed changes the session's times under it.
  return FRules.MillisecondsLeft(session.Times, now);
}

void TMemorySessionStore::Close(const TSessionId& id) {
  std::lock_guard lock(FLock);
  const auto it = FSessions.find(id);
  if (it == FSessions.end()) return;
  Remove(&it->second);
}

void TMemorySessionStore::EndAll() {
  std::lock_guard lock(FLock);
  FOrder = {};
  FByUser.clear();
  FSessions.clear();
}

std::size_t TMemorySessionStore::Count() const {
  std::lock_guard lock(FLock);
  return FSessions.size();
}

void TMemorySessionStore::RemoveExpired(Clock::time_point now) {
  std::lock_guard lock(FLock);
  // The front of each list has the oldest activity, so the loop can stop at the first session
  // still active.
  for (auto* list : {&FOrder.Fresh, &FOrder.Used})
    while (!list->Empty() && FRules.Inactive(list->Front()->Session->Times.LastActivity, now)) Remove(list->Front());
  // A lifetime of zero means no limit, and the full scan is skipped.
  if (FRules.Limits().MaxLifetime.count() == 0) return;
  // The lists are in activity order, not in order of opening: past a lifetime, look at all.
  std::vector<TEntry*> ended;
  // Ended entries are collected first, since Remove erases from the map and would invalidate the
  // running iterator.
  for (auto& [id, entry] : FSessions)
    if (FRules.Ended(entry.Session->Times, now)) ended.push_back(&entry);
  for (auto* entry : ended) Remove(entry);
}

}  // namespace corvalis::rpc
