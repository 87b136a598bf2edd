#include "platform/json/NodePool.h"

#include <mutex>
#include <new>
#include <vector>

namespace corvalis::json {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = kMaxPooledNode / kGranule;
constexpr std::size_t kSlabSize = 64 * 1024;

struct TFreeBlock {
  TFreeBlock* Next;
};

inline std::size_t ClassOf(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }

// Free chains that ended threads left behind, and every slab (kept reachable).
struct TDepot {
  std::mutex Lock;
  TFreeBlock* Heads[kClasses] = {};
  std::vector<void*> Slabs;
};

TDepot& Depot() {
  static TDepot* depot = new TDepot();  // never destroyed: blocks may be freed during exit
  return *depot;
}

// Set when this thread's cache is gone (thread exit): later requests use the depot directly.
thread_local bool tCacheGone = false;

struct TCache {
  TFreeBlock* Heads[kClasses] = {};

  ~TCache() {
    tCacheGone = true;
    TDepot& depot = Depot();
    std::lock_guard<std::mutex> lock(depot.Lock);
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (TFreeBlock* block = Heads[c]) {
        Heads[c] = block->Next;
        block->Next = depot.Heads[c];
        depot.Heads[c] = block;
      }
    }
  }

  TFreeBlock* Refill(std::size_t c) {
    TDepot& depot = Depot();
    std::lock_guard<std::mutex> lock(depot.Lock);
    if (depot.Heads[c] != nullptr) {
      TFreeBlock* chain = depot.Heads[c];
      depot.Heads[c] = nullptr;
      return chain;
    }
    const std::size_t blockSize = (c + 1) * kGranule;
    char* slab = static_cast<char*>(::operator new(kSlabSize));
    depot.Slabs.push_back(slab);
    TFreeBlock* chain = nullptr;
    for (std::size_t offset = kSlabSize - kSlabSize % blockSize; offset >= blockSize;) {
      offset -= blockSize;
      auto* block = reinterpret_cast<TFreeBlock*>(slab + offset);
      block->Next = chain;
      chain = block;
    }
    return chain;
  }
};

thread_local TCache tCache;

}  // namespace

void* AllocateNode(std::size_t size) {
  if (!kPooled || size > kMaxPooledNode) return ::operator new(size);
  const std::size_t c = ClassOf(size);
  if (tCacheGone) {
    TCache orphan;  // a one-off cache: takes a chain, hands the rest back when it goes
    TFreeBlock* block = orphan.Refill(c);
    orphan.Heads[c] = block->Next;
    tCacheGone = true;
    return block;
  }
  TFreeBlock* block = tCache.Heads[c];
  if (block == nullptr) block = tCache.Refill(c);
  tCache.Heads[c] = block->Next;
  return block;
}

void FreeNode(void* pointer, std::size_t size) noexcept {
  if (!kPooled || size > kMaxPooledNode) {
    ::operator delete(pointer);
    return;
  }
  const std::size_t c = ClassOf(size);
  auto* block = static_cast<TFreeBlock*>(pointer);
  if (tCacheGone) {
    TDepot& depot = Depot();
    std::lock_guard<std::mutex> lock(depot.Lock);
    block->Next = depot.Heads[c];
    depot.Heads[c] = block;
    return;
  }
  block->Next = tCache.Heads[c];
  tCache.Heads[c] = block;
}

}  // namespace corvalis::json
