// Platform: large anonymous mappings advised for huge pages (the contract is in vnLargeMem.h).
#include "platform/vnLargeMem.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/vnAllocFaults.h"
#include "platform/vnMappings.h"

namespace vantle {

namespace {
// Under the address sanitizer the unused tail of a mapping is poisoned, so a read past the
// caller's bytes is reported as it would be past a heap block.
#if defined(__SANITIZE_ADDRESS__)
#define VN_LARGE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VN_LARGE_ASAN 1
#endif
#endif
#ifdef VN_LARGE_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
inline void Poison(void* p, size_t n) { __asan_poison_memory_region(p, n); }
inline void Unpoison(void* p, size_t n) { __asan_unpoison_memory_region(p, n); }
#else
inline void Poison(void*, size_t) {}
inline void Unpoison(void*, size_t) {}
#endif

// A kept mapping of exactly size bytes (a larger one is cut to size), or null when none is
// large enough. One that does not start on a kLargePage boundary is unmapped instead.
void* TakeKept(size_t size) noexcept {
  size_t kept = size;
  void* p = TakeKeptMapping(kept);
  if (p == nullptr) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) % kLargePage != 0) {
    munmap(p, kept);
    return nullptr;
  }
  if (kept > size) munmap(static_cast<uint8_t*>(p) + size, kept - size);
  return p;
}

}  // namespace

void* MapLarge(size_t bytes) noexcept {
  if (AllocationFails(asLargeMemory)) return nullptr;
  const size_t size = LargeSize(bytes);
  void* p = TakeKept(size);
  if (p == nullptr) {
    // Map one page more than asked and cut the unaligned ends off, so the mapping starts on a
    // kLargePage boundary and every page of it can be a huge one.
    void* raw = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t tail = aligned + size, end = start + size + kLargePage;
    if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
    p = reinterpret_cast<void*>(aligned);
  }
  madvise(p, size, MADV_HUGEPAGE);  // a refusal only costs speed
  Poison(static_cast<uint8_t*>(p) + bytes, size - bytes);
  return p;
}

void PopulateForWrite(void* p, size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (bytes > 0) madvise(p, bytes, MADV_POPULATE_WRITE);  // a refusal leaves the pages to their first touch
#else
  (void)p;
  (void)bytes;
#endif
}

void UnmapLarge(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  Unpoison(p, LargeSize(bytes));  // the range may be taken again for something else
  GiveBackMapping(p, LargeSize(bytes));
}

}  // namespace vantle
