/*
 * Routes each set of connection parameters to its own bounded pool, created by the first Acquire
 * for that set. The map's lock is held just long enough to find or add a pool. Waiting for a
 * session, testing it and opening it happen after that lock is released, so one slow database does
 * not block callers of another.
 */
#include "platform/db/ConnectionPool.h"

#include <algorithm>
#include <vector>

#include <soci/soci.h>

namespace corvalis::db {

TConnectionPool& TConnectionPool::Instance() {
  static TConnectionPool pool;
  return pool;
}

std::string TConnectionPool::Key(const ConnectionParams& params) {
  // Every parameter takes part: sessions of other credentials or databases never mix. The
  // key stays inside the pool and is never shown.
  std::string key;
  // The separators keep name and value boundaries in the key: without them, "ab" with "c" and "a"
  // with "bc" would give the same text.
  for (const auto& [name, value] : params) {
    key += name;
    key += '\x1f';
    key += value;
    key += '\x1e';
  }
  return key;
}

TConnectionPool::TPool* TConnectionPool::PoolOf(const ConnectionParams& params, int maximum) {
  std::lock_guard lock(FLock);
  const std::string key = Key(params);
  if (const auto found = FPools.find(key); found != FPools.end()) return found->second.get();
  // Lookups that only count or release pass zero and so never create a pool.
  if (maximum == 0) return nullptr;
  return FPools.emplace(key, std::make_unique<TPool>(maximum)).first->second.get();
}

std::unique_ptr<soci::session> TConnectionPool::Acquire(const ConnectionParams& params, int maximum,
                                                        std::chrono::milliseconds wait, const TOpen& open,
                                                        const TAlive& alive) {
  // At least 1 is passed, so PoolOf creates a missing pool and the result can be dereferenced.
  TPool& pool = *PoolOf(params, std::max(maximum, 1));
  auto acquired = pool.Acquire(TPool::Clock::now() + wait, open, alive);
  if (!acquired)
    throw EDatabaseError("Connection pool exhausted: all " + std::to_string(pool.Maximum()) +
                         " connections are in use");
  return std::move(acquired->Item);
}

void TConnectionPool::Release(const ConnectionParams& params, std::unique_ptr<soci::session> session) {
  if (TPool* pool = PoolOf(params)) pool->Release(std::move(session));
}

TConnectionPool::TCounts TConnectionPool::Counts() {
  std::lock_guard lock(FLock);
  TCounts counts;
  // Each pool takes its own lock in turn, so the sums are not a snapshot of one instant.
  for (const auto& [key, pool] : FPools) {
    counts.InUse += pool->InUse();
    counts.Waiting += pool->Waiting();
  }
  return counts;
}

void TConnectionPool::Clear() {
  std::vector<TPool*> pools;
  {
    std::lock_guard lock(FLock);
    for (const auto& [key, pool] : FPools) pools.push_back(pool.get());
  }
  for (TPool* pool : pools) pool->Clear();  // sessions closed outside the pools' lock
}

int TConnectionPool::TotalCount(const ConnectionParams& params) {
  const TPool* pool = PoolOf(params);
  return pool ? pool->Total() : 0;
}

int TConnectionPool::IdleCount(const ConnectionParams& params) {
  const TPool* pool = PoolOf(params);
  return pool ? pool->Idle() : 0;
}

}  // namespace corvalis::db
