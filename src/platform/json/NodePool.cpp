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
// Blocks move between a thread and the depot in batches of this many; a thread keeps at most
// two batches per size class, so memory that one thread freed serves the others.
constexpr std::size_t kBatch = 256;

struct TFreeBlock {
  TFreeBlock* Next;
  TFreeBlock* NextChain;  // in the depot: the head of the next free chain of its class
};
static_assert(sizeof(TFreeBlock) <= kGranule);

struct TChain {
  TFreeBlock* Head = nullptr;
  std::size_t Count = 0;
};

inline std::size_t ClassOf(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }

// Free chains handed back by threads (linked through their first blocks, so handing back
// never allocates), and every slab (kept reachable).
struct TDepot {
  std::mutex Lock;
  TFreeBlock* Chains[kClasses] = {};
  std::vector<void*> Slabs;

  void Put(std::size_t c, TFreeBlock* chain) noexcept {
    std::lock_guard<std::mutex> lock(Lock);
    chain->NextChain = Chains[c];
    Chains[c] = chain;
  }

  // A free chain, or a new slab's blocks when there is none.
  TChain Take(std::size_t c) {
    TChain chain;
    {
      std::lock_guard<std::mutex> lock(Lock);
      chain.Head = Chains[c];
      if (chain.Head != nullptr) Chains[c] = chain.Head->NextChain;
    }
    if (chain.Head != nullptr) {
      for (TFreeBlock* block = chain.Head; block != nullptr; block = block->Next) ++chain.Count;
      return chain;
    }
    const std::size_t blockSize = (c + 1) * kGranule;
    char* slab = static_cast<char*>(::operator new(kSlabSize));
    try {
      std::lock_guard<std::mutex> lock(Lock);
      Slabs.push_back(slab);
    } catch (...) {
      ::operator delete(slab);
      throw;
    }
    for (std::size_t offset = kSlabSize - kSlabSize % blockSize; offset >= blockSize;) {
      offset -= blockSize;
      auto* block = reinterpret_cast<TFreeBlock*>(slab + offset);
      block->Next = chain.Head;
      chain.Head = block;
      ++chain.Count;
    }
    return chain;
  }
};

TDepot& Depot() {
  static TDepot* depot = new TDepot();  // never destroyed: blocks may be freed during exit
  return *depot;
}

// Set when this thread's cache is gone (thread exit): later requests use the depot directly.
thread_local bool tCacheGone = false;

struct TCache {
  TChain Free[kClasses];

  ~TCache() {
    tCacheGone = true;
    for (std::size_t c = 0; c < kClasses; ++c)
      if (Free[c].Head != nullptr) Depot().Put(c, Free[c].Head);
  }

  void* Allocate(std::size_t c) {
    TChain& free = Free[c];
    if (free.Head == nullptr) free = Depot().Take(c);
    TFreeBlock* block = free.Head;
    free.Head = block->Next;
    --free.Count;
    return block;
  }

  void Release(std::size_t c, TFreeBlock* block) {
    TChain& free = Free[c];
    block->Next = free.Head;
    free.Head = block;
    if (++free.Count < 2 * kBatch) return;
    // Keep one batch, hand the other to the depot.
    TFreeBlock* last = free.Head;
    for (std::size_t i = 1; i < kBatch; ++i) last = last->Next;
    TFreeBlock* handed = free.Head;
    free.Head = last->Next;
    last->Next = nullptr;
    Depot().Put(c, handed);
    free.Count -= kBatch;
  }
};

thread_local TCache tCache;

}  // namespace

void* AllocateNode(std::size_t size) {
  if (!kPooled || size > kMaxPooledNode) return ::operator new(size);
  const std::size_t c = ClassOf(size);
  if (tCacheGone) {
    TFreeBlock* block = Depot().Take(c).Head;  // take a chain, hand the rest straight back
    if (block->Next != nullptr) Depot().Put(c, block->Next);
    return block;
  }
  return tCache.Allocate(c);
}

void FreeNode(void* pointer, std::size_t size) noexcept {
  if (!kPooled || size > kMaxPooledNode) {
    ::operator delete(pointer);
    return;
  }
  const std::size_t c = ClassOf(size);
  auto* block = static_cast<TFreeBlock*>(pointer);
  if (tCacheGone) {
    block->Next = nullptr;
    Depot().Put(c, block);
    return;
  }
  tCache.Release(c, block);
}

std::size_t NodeSlabCount() {
  TDepot& depot = Depot();
  std::lock_guard<std::mutex> lock(depot.Lock);
  return depot.Slabs.size();
}

}  // namespace corvalis::json
