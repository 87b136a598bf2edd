/*
 * Keeps session entries in one map under one lock, along with a counter that ties database reads
 * to the forgetting that happens meanwhile. A caller takes the counter, reads the database, then
 * offers the result with that number. The cache starts disabled, so nothing is kept until it is
 * enabled.
 */
#include "platform/rpc/SessionCache.h"

namespace corvalis::rpc {

TSessionCache::TSessionCache(std::chrono::milliseconds timeout, std::size_t capacity)
    : FTimeout(timeout), FCapacity(capacity) {}

std::optional<TSessionCache::TEntry> TSessionCache::Find(std::string_view id, Clock::time_point now) const {
  std::lock_guard lock(FLock);
  const auto found = FEntries.find(id);
  if (found == FEntries.end() || Expired(found->second, now)) return std::nullopt;
  return found->second;
}

std::uint64_t TSessionCache::Generation() const {
  std::lock_guard lock(FLock);
  return FGeneration;
}

void TSessionCache::Put(std::string_view id, TEntry entry, std::uint64_t generation, Clock::time_point now) {
  std::lock_guard lock(FLock);
  // If a read starts at generation 4 and a Forget makes it 5, the late result is dropped.
  if (!FEnabled || generation != FGeneration) return;
  const auto found = FEntries.find(id);
  if (found != FEntries.end()) {
    found->second = std::move(entry);
    return;
  }
  // Replacing an entry above needs no room; only a new id triggers the sweep.
  if (FEntries.size() >= FCapacity && DropExpiredLocked(now) == 0) return;
  FEntries.emplace(std::string(id), std::move(entry));
}

void TSessionCache::Marked(std::string_view id, Clock::time_point when) {
  std::lock_guard lock(FLock);
  const auto found = FEntries.find(id);
  if (found == FEntries.end()) return;
  // Marks may arrive out of order; the maximum keeps activity from moving backwards.
  found->second.LastActivity = std::max(found->second.LastActivity, when);
  found->second.Used = true;
}

void TSessionCache::Forget(std::string_view id) {
  std::lock_guard lock(FLock);
  // Counted even when the id is not cached, since a read under way may be about to put it.
  ++FGeneration;
  if (const auto found = FEntries.find(id); found != FEntries.end()) FEntries.erase(found);
}

void TSessionCache::ForgetAll() {
  std::lock_guard lock(FLock);
  ++FGeneration;
  FEntries.clear();
}

void TSessionCache::Disable() {
  std::lock_guard lock(FLock);
  ++FGeneration;
  FEnabled = false;
  FEntries.clear();
}

void TSessionCache::Enable() {
  std::lock_guard lock(FLock);
  ++FGeneration;  // a read begun before may have missed an end that no notice will report
  FEnabled = true;
}

std::size_t TSessionCache::DropExpired(Clock::time_point now) {
  std::lock_guard lock(FLock);
  return DropExpiredLocked(now);
}

// The caller must hold FLock: the mutex is not recursive, so Put cannot call DropExpired.
std::size_t TSessionCache::DropExpiredLocked(Clock::time_point now) {
  return std::erase_if(FEntries, [&](const auto& item) { return Expired(item.second, now); });
}

std::size_t TSessionCache::Size() const {
  std::lock_guard lock(FLock);
  return FEntries.size();
}

}  // namespace corvalis::rpc
