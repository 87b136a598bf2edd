/*
 * Lends web modules out under a concurrency limit. FAll owns the modules, while FIdle holds plain
 * pointers to those not lent out. Acquire takes a slot, and the Lease's destructor gives it back
 * through Release.
 */
#include "platform/http/WebModulePool.h"

namespace corvalis::http {

EPoolExhausted::EPoolExhausted()
    : std::runtime_error("Maximum number of concurrent connections exceeded.  Please try again later") {}

TWebModulePool::TWebModulePool(Factory factory, std::size_t maxConnections)
    : FFactory(std::move(factory)), FMaxConnections(maxConnections) {}

TWebModulePool::~TWebModulePool() = default;

TWebModulePool::Lease TWebModulePool::Acquire() {
  {
    std::lock_guard lock(FLock);
    if (FInUse >= FMaxConnections) throw EPoolExhausted();
    // Counted under the same lock as the check: with a limit of 32 and 31 in use, two simultaneous
    // callers cannot both pass.
    ++FInUse;
    if (!FIdle.empty()) {
      TWebModule* module = FIdle.back();
      FIdle.pop_back();
      return Lease(this, module);
    }
  }
  // Build outside the lock: a module's creation handler may be slow. The slot is already
  // counted, so the limit holds meanwhile.
  std::unique_ptr<TWebModule> module;
  try {
    module = FFactory();
  } catch (...) {
    // The first lock ended before the factory ran, so it is taken again; without the decrement
    // each failed creation would cost a slot for good.
    std::lock_guard lock(FLock);
    --FInUse;
    throw;
  }
  std::lock_guard lock(FLock);
  FAll.push_back(std::move(module));
  return Lease(this, FAll.back().get());
}

void TWebModulePool::Release(TWebModule* module) {
  std::lock_guard lock(FLock);
  --FInUse;
  FIdle.push_back(module);
}

std::size_t TWebModulePool::InUse() const {
  std::lock_guard lock(FLock);
  return FInUse;
}

std::size_t TWebModulePool::Created() const {
  std::lock_guard lock(FLock);
  return FAll.size();
}

}  // namespace corvalis::http
