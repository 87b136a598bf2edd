/*
 * Holds the process-wide pointer to the hook behind DatabaseEnv(), swapped by TScopedDatabaseEnv
 * and put back when that object dies.
 */
#include "platform/db/DatabaseEnv.h"

#include <atomic>

namespace corvalis::db {
namespace {
TDatabaseEnv gDefaultEnv;
std::atomic<TDatabaseEnv*> gEnv{&gDefaultEnv};
}  // namespace

const char* DatabaseStepName(TDatabaseStep step) {
  switch (step) {
    case TDatabaseStep::Open: return "open";
    case TDatabaseStep::Begin: return "begin";
    case TDatabaseStep::Execute: return "execute";
    case TDatabaseStep::Commit: return "commit";
    case TDatabaseStep::Rollback: return "rollback";
  }
  return "?";
}

TDatabaseEnv& DatabaseEnv() { return *gEnv.load(std::memory_order_acquire); }

// The exchange hands back the hook it replaces, so nested scopes must end in reverse order.
TScopedDatabaseEnv::TScopedDatabaseEnv(TDatabaseEnv& env) : FPrevious(gEnv.exchange(&env)) {}

TScopedDatabaseEnv::~TScopedDatabaseEnv() { gEnv.store(FPrevious); }

}  // namespace corvalis::db
