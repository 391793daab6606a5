// Platform: large anonymous mappings advised for huge pages (the contract is in vnLargeMem.h).
#include "platform/vnLargeMem.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vantle {

namespace {
// Under the address sanitizer the unused tail of a mapping and every slab block not taken are
// poisoned, so a read past an array or a use after Give is reported as it would be on the heap.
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
}  // namespace

void* MapLarge(size_t bytes) noexcept {
  const size_t size = LargeSize(bytes);
  // Map one page more than asked and cut the unaligned ends off, so the mapping starts on a
  // kLargePage boundary and every page of it can be a huge one.
  void* raw = mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePage - 1) & ~(uintptr_t{kLargePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + size, end = start + size + kLargePage;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  void* p = reinterpret_cast<void*>(aligned);
  madvise(p, size, MADV_HUGEPAGE);  // a refusal only costs speed
  Poison(static_cast<uint8_t*>(p) + bytes, size - bytes);
  return p;
}

void UnmapLarge(void* p, size_t bytes) noexcept {
  if (p == nullptr) return;
  Unpoison(p, LargeSize(bytes));  // the range may be mapped again for something else
  munmap(p, LargeSize(bytes));
}

struct alignas(64) TLargeSlabs::TSlab {
  TSlab* next;         // next slab on open_
  TSlab* prev;         // previous slab on open_
  void* freeList;      // first block given back (its first word links the next), or null
  uint32_t used;       // blocks taken and not given back
  uint32_t fresh;      // blocks never taken: the blocks from perSlab_ - fresh on
  bool listed;         // on open_
};

namespace {
inline uint8_t* BlocksOf(void* slab) { return static_cast<uint8_t*>(slab) + 64; }

}  // namespace

TLargeSlabs::TLargeSlabs(size_t blockSize)
    : blockSize_(blockSize), perSlab_(static_cast<uint32_t>((kLargePage - 64) / blockSize)) {
  static_assert(sizeof(TSlab) == 64);
}

TLargeSlabs::~TLargeSlabs() {
  while (open_ != nullptr) {
    TSlab* s = open_;
    open_ = s->next;
    UnmapLarge(s, kLargePage);
  }
}

void* TLargeSlabs::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  TSlab* s = open_;
  if (s == nullptr) {
    s = static_cast<TSlab*>(MapLarge(kLargePage));
    if (s == nullptr) throw std::bad_alloc();
    *s = TSlab{nullptr, nullptr, nullptr, 0, perSlab_, true};
    Poison(BlocksOf(s), size_t{perSlab_} * blockSize_);
    open_ = s;
    ++slabs_;
  }
  if (s == spare_) spare_ = nullptr;
  void* block;
  if (s->freeList != nullptr) {
    block = s->freeList;
    Unpoison(block, blockSize_);
    s->freeList = *static_cast<void**>(block);
  } else {
    block = BlocksOf(s) + size_t{perSlab_ - s->fresh} * blockSize_;
    Unpoison(block, blockSize_);
    --s->fresh;
  }
  ++s->used;
  if (s->freeList == nullptr && s->fresh == 0) {  // full: off the list
    open_ = s->next;
    if (open_ != nullptr) open_->prev = nullptr;
    s->next = s->prev = nullptr;
    s->listed = false;
  }
  return block;
}

void TLargeSlabs::Give(void* block) noexcept {
  if (block == nullptr) return;
  std::lock_guard<std::mutex> hold(lock_);
  auto* s = reinterpret_cast<TSlab*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kLargePage} - 1));
  *static_cast<void**>(block) = s->freeList;
  Poison(block, blockSize_);
  s->freeList = block;
  --s->used;
  if (!s->listed) {  // had no free block: back on the list, first
    s->prev = nullptr;
    s->next = open_;
    if (open_ != nullptr) open_->prev = s;
    open_ = s;
    s->listed = true;
  }
  if (s->used > 0) return;
  if (spare_ == nullptr) {
    spare_ = s;
    return;
  }
  Unmap(s);
}

void TLargeSlabs::Unmap(TSlab* s) noexcept {
  if (s->prev != nullptr) s->prev->next = s->next; else open_ = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  UnmapLarge(s, kLargePage);
  --slabs_;
}

void TLargeSlabs::Trim() noexcept {
  std::lock_guard<std::mutex> hold(lock_);
  TSlab* s = spare_;
  if (s == nullptr) return;
  spare_ = nullptr;
  Unmap(s);
}

size_t TLargeSlabs::SlabCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return slabs_;
}

}  // namespace vantle
