/*
 * Keeps a token bucket per key and works out refills from elapsed time when a call asks, with no
 * timer. TrySpend alone creates buckets; the other methods treat an absent key as a full one. Each
 * bucket holds its place in FAges, so map and list must change together under FLock.
 */
#include "platform/rpc/FailureBudget.h"

#include <algorithm>

namespace corvalis::rpc {

// At least 1 ms of refill keeps the division in TokensAt from dividing by zero, and at least one
// key ensures that TrySpend finds an oldest entry to drop when the table is full.
TFailureBudget::TFailureBudget(std::size_t capacity, std::chrono::milliseconds refill, std::size_t maxKeys)
    : FCapacity(static_cast<double>(capacity)),
      FRefill(std::max(refill, std::chrono::milliseconds(1))),
      FMaxKeys(std::max<std::size_t>(maxKeys, 1)) {}

// Call with FLock held. With capacity 5 and a refill of 1000 ms, a bucket left at 2 tokens 1500 ms
// ago now has 3.5. A `now` before the last update counts as no time passed.
double TFailureBudget::TokensAt(const TBucket& bucket, Clock::time_point now) const {
  const auto elapsed = std::chrono::duration<double, std::milli>(now - bucket.Updated).count();
  return std::min(FCapacity, bucket.Tokens + std::max(0.0, elapsed) / static_cast<double>(FRefill.count()));
}

bool TFailureBudget::HasBudget(std::string_view key, Clock::time_point now) const {
  std::lock_guard lock(FLock);
  const auto it = FBuckets.find(std::string(key));
  return it == FBuckets.end() ? FCapacity >= 1.0 : TokensAt(it->second, now) >= 1.0;
}

bool TFailureBudget::TrySpend(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(FLock);
  auto it = FBuckets.find(std::string(key));
  if (it == FBuckets.end()) {
    if (FCapacity < 1.0) return false;
    if (FBuckets.size() >= FMaxKeys) {
      FBuckets.erase(FAges.front());
      FAges.pop_front();
    }
    FAges.emplace_back(key);
    it = FBuckets.emplace(std::string(key), TBucket{FCapacity, now, now, std::prev(FAges.end())}).first;
  }
  TBucket& bucket = it->second;
  // Splicing moves the node without invalidating the iterator kept in the bucket.
  FAges.splice(FAges.end(), FAges, bucket.Age);  // a refused try counts as use too: it keeps its bucket
  const double tokens = TokensAt(bucket, now);
  if (tokens < 1.0) return false;
  if (tokens >= FCapacity) bucket.Told = false;  // it had filled up again: a new episode
  bucket.Tokens = tokens - 1.0;
  bucket.Updated = now;
  return true;
}

bool TFailureBudget::TellSpent(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(FLock);
  const auto it = FBuckets.find(std::string(key));
  if (it == FBuckets.end() || it->second.Told || TokensAt(it->second, now) >= 1.0) return false;
  it->second.Told = true;
  return true;
}

void TFailureBudget::Refund(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(FLock);
  const auto it = FBuckets.find(std::string(key));
  if (it == FBuckets.end()) return;  // forgotten: it is full again anyway
  it->second.Tokens = std::min(FCapacity, TokensAt(it->second, now) + 1.0);
  it->second.Updated = now;
}

bool TFailureBudget::Owes(std::string_view key, Clock::time_point now) {
  std::lock_guard lock(FLock);
  const auto it = FBuckets.find(std::string(key));
  if (it == FBuckets.end()) return false;
  if (TokensAt(it->second, now) < FCapacity) return true;
  // The list node goes first, since its iterator is read from the bucket erased next.
  FAges.erase(it->second.Age);
  FBuckets.erase(it);
  return false;
}

std::optional<TFailureBudget::Clock::time_point> TFailureBudget::Turn(std::string_view key,
                                                                      std::chrono::milliseconds pace,
                                                                      std::chrono::milliseconds maxWait,
                                                                      Clock::time_point now) {
  std::lock_guard lock(FLock);
  const auto it = FBuckets.find(std::string(key));
  if (it == FBuckets.end() || TokensAt(it->second, now) >= 1.0) return now;
  // Unused turns do not pile up. With a pace of 200 ms and a longest wait of 500, four calls at
  // once get 0, 200 and 400 ms, then none.
  const auto due = std::max(now, it->second.NextTurn);
  if (due - now > maxWait) return std::nullopt;
  it->second.NextTurn = due + pace;
  return due;
}

std::size_t TFailureBudget::Keys() const {
  std::lock_guard lock(FLock);
  return FBuckets.size();
}

}  // namespace corvalis::rpc
