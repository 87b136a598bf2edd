#pragma once
// The process-wide web request handler's pool of web module instances.
//
// At most kMaxConnections instances are in use at once; Acquire past that throws
// EPoolExhausted at once (the listener answers 500 with its message). Instances that have
// served a request go back to the idle list and are reused; none is released before the
// pool itself is destroyed. Thread-safe: one lock guards both lists and the limit check.
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/http/WebModule.h"

namespace corvalis::http {

class EPoolExhausted : public std::runtime_error {
public:
  EPoolExhausted();
};

class TWebModulePool {
public:
  static constexpr std::size_t kMaxConnections = 32;
  using Factory = std::function<std::unique_ptr<TWebModule>()>;

  explicit TWebModulePool(Factory factory, std::size_t maxConnections = kMaxConnections);
  ~TWebModulePool();

  // Returns the instance to the pool when it goes out of scope.
  class Lease {
  public:
    Lease(TWebModulePool* pool, TWebModule* module) : FPool(pool), FModule(module) {}
    Lease(Lease&& other) noexcept : FPool(other.FPool), FModule(other.FModule) { other.FModule = nullptr; }
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (FModule) FPool->Release(FModule);
    }
    TWebModule& operator*() const { return *FModule; }
    TWebModule* operator->() const { return FModule; }

  private:
    TWebModulePool* FPool;
    TWebModule* FModule;
  };

  // An idle instance, else a new one from the factory (whose creation handler runs now).
  Lease Acquire();

  std::size_t InUse() const;
  std::size_t Created() const;

private:
  void Release(TWebModule* module);

  Factory FFactory;
  const std::size_t FMaxConnections;
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TWebModule>> FAll;
  std::vector<TWebModule*> FIdle;
  std::size_t FInUse = 0;
};

}  // namespace corvalis::http
