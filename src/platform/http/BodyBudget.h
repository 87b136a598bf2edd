#pragma once
// TBodyBudget: the bytes of request bodies all connections hold together, against the
// budget in force (TListenerSettings::BodyMemoryBudget). Thread-safe (one atomic); nothing
// throws. A connection releases what it charged once its request is answered.
#include <atomic>
#include <cstddef>

namespace corvalis::http {

class TBodyBudget {
public:
  // Charges `bytes` more of request bodies; false (nothing charged) past `budget`.
  bool Charge(std::size_t bytes, std::size_t budget) {
    if (FBytes.fetch_add(bytes) + bytes > budget) {
      FBytes.fetch_sub(bytes);
      return false;
    }
    return true;
  }
  void Release(std::size_t bytes) { FBytes.fetch_sub(bytes); }

private:
  std::atomic<std::size_t> FBytes{0};
};

}  // namespace corvalis::http
