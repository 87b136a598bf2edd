#include "platform/db/ConnectionPool.h"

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
  for (const auto& [name, value] : params) {
    key += name;
    key += '\x1f';
    key += value;
    key += '\x1e';
  }
  return key;
}

std::unique_ptr<soci::session> TConnectionPool::Acquire(const ConnectionParams& params, int maximum,
                                                        std::chrono::milliseconds wait, const TOpen& open,
                                                        const TAlive& alive) {
  const std::string key = Key(params);
  if (maximum < 1) maximum = 1;
  std::unique_lock lock(FLock);
  TEntry& entry = FEntries[key];
  while (true) {
    while (!entry.Idle.empty()) {
      auto session = std::move(entry.Idle.back());
      entry.Idle.pop_back();
      lock.unlock();
      const bool ok = alive(*session);
      if (ok) return session;
      session.reset();  // broken: closed outside the lock, its slot reused below
      lock.lock();
      --entry.Total;
    }
    if (entry.Total < maximum) break;
    ++FWaiting;
    const bool returned = FReturned.wait_for(lock, wait, [&] { return !entry.Idle.empty() || entry.Total < maximum; });
    --FWaiting;
    if (!returned)
      throw EDatabaseError("Connection pool exhausted: all " + std::to_string(maximum) + " connections are in use");
  }
  ++entry.Total;
  lock.unlock();
  try {
    return open();
  } catch (...) {
    Release(params, nullptr);
    throw;
  }
}

void TConnectionPool::Release(const ConnectionParams& params, std::unique_ptr<soci::session> session) {
  {
    std::lock_guard lock(FLock);
    TEntry& entry = FEntries[Key(params)];
    if (session) entry.Idle.push_back(std::move(session));
    else --entry.Total;
  }
  FReturned.notify_one();
}

TConnectionPool::TCounts TConnectionPool::Counts() {
  std::lock_guard lock(FLock);
  TCounts counts{0, FWaiting};
  for (const auto& [key, entry] : FEntries) counts.InUse += entry.Total - static_cast<int>(entry.Idle.size());
  return counts;
}

void TConnectionPool::Clear() {
  std::map<std::string, TEntry> idle;
  {
    std::lock_guard lock(FLock);
    for (auto& [key, entry] : FEntries) {
      entry.Total -= static_cast<int>(entry.Idle.size());
      idle[key].Idle = std::move(entry.Idle);
      entry.Idle.clear();
    }
  }
  FReturned.notify_all();
}

int TConnectionPool::TotalCount(const ConnectionParams& params) {
  std::lock_guard lock(FLock);
  auto it = FEntries.find(Key(params));
  return it == FEntries.end() ? 0 : it->second.Total;
}

int TConnectionPool::IdleCount(const ConnectionParams& params) {
  std::lock_guard lock(FLock);
  auto it = FEntries.find(Key(params));
  return it == FEntries.end() ? 0 : static_cast<int>(it->second.Idle.size());
}

}  // namespace corvalis::db
