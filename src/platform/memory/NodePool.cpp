#include "platform/memory/NodePool.h"

#include <mutex>
#include <new>
#include <vector>

namespace corvalis::memory {

namespace {

// Under a sanitizer every node is a heap block of its own, so that AddressSanitizer sees a
// use-after-free and ThreadSanitizer sees the accesses of each node. GCC defines macros;
// clang answers __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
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
  std::size_t Count = 0;  // the chain's length as far as its holder knows
};

inline std::size_t ClassOf(std::size_t size) { return (size + kGranule - 1) / kGranule - 1; }

// Free chains handed back by threads (linked through their first blocks, so handing back
// never allocates), one list and lock per size, and every slab (kept reachable).
struct TDepot {
  struct TClass {
    std::mutex Lock;
    TFreeBlock* Chains = nullptr;
  };
  TClass Classes[kClasses];
  std::mutex SlabsLock;
  std::vector<void*> Slabs;

  void Put(std::size_t c, TFreeBlock* chain) noexcept {
    std::lock_guard<std::mutex> lock(Classes[c].Lock);
    chain->NextChain = Classes[c].Chains;
    Classes[c].Chains = chain;
  }

  // A free chain (its length taken to be a batch, the usual case, so it is not walked), or a
  // new slab's blocks when there is none.
  TChain Take(std::size_t c) {
    {
      std::lock_guard<std::mutex> lock(Classes[c].Lock);
      if (TFreeBlock* head = Classes[c].Chains) {
        Classes[c].Chains = head->NextChain;
        return TChain{head, kBatch};
      }
    }
    const std::size_t blockSize = (c + 1) * kGranule;
    char* slab = static_cast<char*>(::operator new(kSlabSize));
    try {
      std::lock_guard<std::mutex> lock(SlabsLock);
      Slabs.push_back(slab);
    } catch (...) {
      ::operator delete(slab);
      throw;
    }
    TChain chain;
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
    if (free.Count > 0) --free.Count;
    return block;
  }

  void Release(std::size_t c, TFreeBlock* block) {
    TChain& free = Free[c];
    block->Next = free.Head;
    free.Head = block;
    if (++free.Count < 2 * kBatch) return;
    // Hand a batch to the depot, keep the rest.
    TFreeBlock* last = free.Head;
    std::size_t taken = 1;
    while (taken < kBatch && last->Next != nullptr) {
      last = last->Next;
      ++taken;
    }
    TFreeBlock* handed = free.Head;
    free.Head = last->Next;
    last->Next = nullptr;
    free.Count = free.Head == nullptr ? 0 : free.Count - taken;
    Depot().Put(c, handed);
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
  std::lock_guard<std::mutex> lock(depot.SlabsLock);
  return depot.Slabs.size();
}

}  // namespace corvalis::memory
