#pragma once
// TRefusedAddresses: the source addresses (AddressKey units) whose requests were lately refused
// past a failure budget. The listener serves their next connections apart, at background
// priority, so that a flood of wrong passwords costs the other clients only its accepts.
//
// An address is remembered for `memory` after its last refusal. At most `capacity` addresses
// are kept: when full, the forgotten ones go first, then the one whose memory ends soonest.
// Thread-safe; Contains costs one atomic load until the first Mark. The time is a parameter
// where it matters (the clock's now by default), so that tests pass it instead of sleeping.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvalis::http {

inline constexpr std::chrono::seconds kRefusedAddressMemory{10};
inline constexpr std::size_t kMaxRefusedAddresses = 4096;

class TRefusedAddresses {
public:
  using Clock = std::chrono::steady_clock;

  explicit TRefusedAddresses(std::chrono::milliseconds memory = kRefusedAddressMemory,
                             std::size_t capacity = kMaxRefusedAddresses);

  void Mark(const std::string& key, Clock::time_point now = Clock::now());
  bool Contains(std::string_view key) const;  // at the clock's now, read only after the first Mark
  bool Contains(std::string_view key, Clock::time_point now) const;

private:
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  const std::chrono::milliseconds FMemory;
  const std::size_t FCapacity;
  mutable std::mutex FLock;
  std::unordered_map<std::string, Clock::time_point, THash, std::equal_to<>> FUntil;
  std::atomic<bool> FEmpty{true};
};

}  // namespace corvalis::http
