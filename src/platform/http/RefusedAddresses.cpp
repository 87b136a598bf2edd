#include "platform/http/RefusedAddresses.h"

#include <algorithm>

namespace corvalis::http {

TRefusedAddresses::TRefusedAddresses(std::chrono::milliseconds memory, std::size_t capacity)
    : FMemory(memory), FCapacity(std::max<std::size_t>(capacity, 1)) {}

void TRefusedAddresses::Mark(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(FLock);
  if (const auto found = FUntil.find(key); found != FUntil.end()) {
    found->second = now + FMemory;
    return;
  }
  if (FUntil.size() >= FCapacity) {
    std::erase_if(FUntil, [&](const auto& item) { return item.second <= now; });
    if (FUntil.size() >= FCapacity)
      FUntil.erase(std::min_element(FUntil.begin(), FUntil.end(),
                                    [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  FUntil.emplace(key, now + FMemory);
  FEmpty = false;
}

bool TRefusedAddresses::Contains(std::string_view key) const {
  if (FEmpty) return false;
  return Contains(key, Clock::now());
}

bool TRefusedAddresses::Contains(std::string_view key, Clock::time_point now) const {
  if (FEmpty) return false;
  std::lock_guard lock(FLock);
  const auto found = FUntil.find(key);
  return found != FUntil.end() && found->second > now;
}

}  // namespace corvalis::http
