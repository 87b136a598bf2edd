#pragma once
// Fixed-size blocks for JSON value nodes.
//
// A document is tens of thousands of small nodes that live and die together; taking them from
// per-thread free lists instead of malloc keeps them out of the general heap's bookkeeping
// (which otherwise spends a large part of a reply coalescing freed nodes). Blocks come from
// 64 KB slabs that are kept for reuse, so a process holds on to its peak node memory, as a
// malloc arena would. A thread keeps a few hundred free blocks per size; beyond that, and when
// the thread ends, free blocks go in batches to a shared depot that other threads draw from,
// so the peak is what threads hold at the same time, not the sum of each thread's own peak.
// Blocks may be freed on any thread. Under AddressSanitizer or ThreadSanitizer (GCC or clang)
// the pool is bypassed so that every node is a heap block the sanitizer watches.
#include <cstddef>

namespace corvalis::memory {

// Largest block the pool serves (nodes, and the member lists of row-sized objects); larger
// requests go to operator new.
inline constexpr std::size_t kMaxPooledNode = 512;

void* AllocateNode(std::size_t size);
void FreeNode(void* block, std::size_t size) noexcept;

// Element storage of containers whose blocks come from the pool (or from operator new beyond
// kMaxPooledNode).
template <class T>
struct TNodeAllocator {
  using value_type = T;
  TNodeAllocator() = default;
  template <class U>
  TNodeAllocator(const TNodeAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(AllocateNode(count * sizeof(T))); }
  void deallocate(T* block, std::size_t count) noexcept { FreeNode(block, count * sizeof(T)); }
  template <class U>
  bool operator==(const TNodeAllocator<U>&) const noexcept {
    return true;
  }
};

// Slabs taken so far (0 when the pool is bypassed): the pool's memory, for tests and diagnostics.
std::size_t NodeSlabCount();

}  // namespace corvalis::memory
