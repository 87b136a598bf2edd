#pragma once
// A database environment that makes chosen steps fail, as a driver would, and counts the
// steps it saw. Installed for a scope with db::TScopedDatabaseEnv.
#include <array>
#include <atomic>
#include <string>

#include "platform/db/DatabaseConnection.h"
#include "platform/db/DatabaseEnv.h"

namespace corvalis::testing {

class TFaultEnv : public db::TDatabaseEnv {
public:
  // Fails every `step` from its `nth` occurrence on (1: the first); as a wait that ran out of
  // time (EDatabaseTimeout) when `timeout` is set.
  void FailFrom(db::TDatabaseStep step, int nth = 1, bool timeout = false) {
    FFailFrom[Index(step)] = nth;
    FTimeout[Index(step)] = timeout;
  }
  void Heal() { FFailFrom.fill(0); }
  int Count(db::TDatabaseStep step) const { return FCount[Index(step)]; }

  void BeforeStep(db::TDatabaseStep step) override {
    const int seen = ++FCount[Index(step)];
    const int from = FFailFrom[Index(step)];
    if (from <= 0 || seen < from) return;
    const std::string message = std::string("injected ") + db::DatabaseStepName(step) + " failure";
    if (FTimeout[Index(step)]) throw db::EDatabaseTimeout(message);
    throw db::EDatabaseError(message);
  }

private:
  static std::size_t Index(db::TDatabaseStep step) { return static_cast<std::size_t>(step); }
  std::array<std::atomic<int>, 5> FCount{};
  std::array<int, 5> FFailFrom{};
  std::array<bool, 5> FTimeout{};
};

}  // namespace corvalis::testing
