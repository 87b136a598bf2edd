#pragma once
// TSessionCache: what an instance last learned of the sessions of a shared store, so that a
// lookup can be answered without a round trip to the database.
//
// The cache only ever forgets on its own; what makes its entries true is the store's listener
// (PgListener.h), which reports every row of the shared table that ends or changes (Forget) and
// every moment it may have missed one (Disable, then Enable once nothing can be missed). The rule that keeps a lookup
// from bringing back a session ended meanwhile: an entry read from the database is kept only when nothing was forgotten
// between the moment the read began (Generation, taken before it) and Put. A disabled cache keeps nothing until Enable.
//
// An entry carries the shared last activity as the database holds it (as far as this instance
// knows: another may have written a later one), so an entry found expired here may still be
// alive there and is worth a database read; an entry found unexpired is alive everywhere.
//
// The time is the caller's (`now`, the process's steady clock), as for the store that holds the
// cache.
//
// Thread-safe. At most `capacity` entries: when full, the expired ones go first, and if none
// has expired the new entry is not kept.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvalis::rpc {

class TSessionCache {
public:
  using Clock = std::chrono::steady_clock;

  struct TEntry {
    std::string UserName;
    std::vector<std::string> Roles;
    Clock::time_point LastActivity;  // shared, as last written or read
    bool Used = false;               // named by a request since it was opened
    std::string Seal{};              // the row's (PgSessionStore.h)
    Clock::time_point Opened{};
    std::string OpenedAt{};  // the opening time the seal covers, as the row holds it
  };

  TSessionCache(std::chrono::milliseconds timeout, std::size_t capacity);

  // The entry of a session unexpired at `now`; nothing when unknown, expired or the cache is
  // disabled.
  std::optional<TEntry> Find(std::string_view id, Clock::time_point now) const;
  // Counts every Forget, Disable and Enable: taken before a database read, handed to Put after it.
  std::uint64_t Generation() const;
  // Keeps what a read begun at `generation` found, unless something was forgotten since.
  void Put(std::string_view id, TEntry entry, std::uint64_t generation, Clock::time_point now);
  // The session's activity was written now (it is also used from now on).
  void Marked(std::string_view id, Clock::time_point when);

  void Forget(std::string_view id);
  void ForgetAll();
  // Forgets everything and keeps nothing until Enable.
  void Disable();
  void Enable();

  // Drops the entries expired at `now`; returns how many.
  std::size_t DropExpired(Clock::time_point now);
  std::size_t Size() const;

private:
  bool Expired(const TEntry& entry, Clock::time_point now) const { return now - entry.LastActivity >= FTimeout; }
  std::size_t DropExpiredLocked(Clock::time_point now);

  const std::chrono::milliseconds FTimeout;
  const std::size_t FCapacity;
  mutable std::mutex FLock;
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, TEntry, THash, std::equal_to<>> FEntries;
  std::uint64_t FGeneration = 0;
  bool FEnabled = false;
};

}  // namespace corvalis::rpc
