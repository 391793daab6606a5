// Platform: the huge-page slab (regions, their free lists and the list of regions with room).
// The contract and the costs are stated in vnHugeSlab.h.
//
// Invariants (under the lock):
// - A region is on the open_ list exactly when it has a released or a never-used slot and is
//   not the spare; its used count is then above 0.
// - A region on no list and not the spare has every slot in use (it is full).
// - The spare, when set, has no slot in use; its free list is empty and nothing of it is carved.
#include "platform/vnHugeSlab.h"

#include <sys/mman.h>

#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VN_SLAB_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VN_SLAB_ASAN 1
#endif
#ifdef VN_SLAB_ASAN
#include <sanitizer/asan_interface.h>
#define VN_SLAB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VN_SLAB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VN_SLAB_POISON(p, n) ((void)(p), (void)(n))
#define VN_SLAB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace vantle {

struct THugeSlab::TRegion {
  TRegion* next;     // next region with room
  TRegion* prev;     // previous region with room
  void* freeList;    // first released slot; each released slot holds the next one
  uint32_t carved;   // slots handed out at least once (the next fresh slot is slot `carved`)
  uint32_t used;     // slots handed out and not released
};

namespace {

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

THugeSlab::THugeSlab(size_t slotSize, size_t slotAlign)
    : slotSize_(RoundUp(slotSize, slotAlign)),
      firstSlot_(RoundUp(sizeof(TRegion), slotAlign)),
      slotsPerRegion_(static_cast<uint32_t>((kRegionBytes - RoundUp(sizeof(TRegion), slotAlign)) /
                                            RoundUp(slotSize, slotAlign))) {}

THugeSlab::~THugeSlab() {
  while (open_ != nullptr) {
    TRegion* r = open_;
    open_ = r->next;
    UnmapRegion(r);
  }
  if (spare_ != nullptr) UnmapRegion(spare_);
}

THugeSlab::TRegion* THugeSlab::MapRegion() {
  // Twice the size, then the unaligned ends are given back: what stays is aligned to 2 MiB.
  void* raw = mmap(nullptr, 2 * kRegionBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kRegionBytes - 1) & ~(kRegionBytes - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + kRegionBytes, end = start + 2 * kRegionBytes;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  void* region = reinterpret_cast<void*>(aligned);
  madvise(region, kRegionBytes, MADV_HUGEPAGE);  // a hint: without huge pages it still works
  auto* r = static_cast<TRegion*>(region);
  *r = TRegion{nullptr, nullptr, nullptr, 0, 0};
  VN_SLAB_POISON(static_cast<uint8_t*>(region) + firstSlot_, kRegionBytes - firstSlot_);
  ++regions_;
  return r;
}

void THugeSlab::UnmapRegion(TRegion* r) noexcept {
  VN_SLAB_UNPOISON(r, kRegionBytes);
  munmap(r, kRegionBytes);
}

void THugeSlab::Unlink(TRegion* r) noexcept {
  if (r->prev != nullptr)
    r->prev->next = r->next;
  else
    open_ = r->next;
  if (r->next != nullptr) r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

void THugeSlab::PushFront(TRegion* r) noexcept {
  r->prev = nullptr;
  r->next = open_;
  if (open_ != nullptr) open_->prev = r;
  open_ = r;
}

void* THugeSlab::Alloc() {
  std::lock_guard<TSpinLock> guard(lock_);
  if (open_ == nullptr) {
    TRegion* r = spare_ != nullptr ? spare_ : MapRegion();
    spare_ = nullptr;
    PushFront(r);
  }
  TRegion* r = open_;
  void* slot;
  if (r->freeList != nullptr) {
    slot = r->freeList;
    VN_SLAB_UNPOISON(slot, slotSize_);
    r->freeList = *static_cast<void**>(slot);
  } else {
    slot = reinterpret_cast<uint8_t*>(r) + firstSlot_ + size_t{r->carved} * slotSize_;
    ++r->carved;
    VN_SLAB_UNPOISON(slot, slotSize_);
  }
  ++r->used;
  if (r->freeList == nullptr && r->carved == slotsPerRegion_) Unlink(r);  // full
  return slot;
}

void THugeSlab::Free(void* slot) noexcept {
  if (slot == nullptr) return;
  auto* r = reinterpret_cast<TRegion*>(reinterpret_cast<uintptr_t>(slot) & ~(kRegionBytes - 1));
  std::lock_guard<TSpinLock> guard(lock_);
  const bool wasFull = r->freeList == nullptr && r->carved == slotsPerRegion_;
  *static_cast<void**>(slot) = r->freeList;
  r->freeList = slot;
  VN_SLAB_POISON(slot, slotSize_);
  --r->used;
  if (r->used == 0) {
    if (!wasFull) Unlink(r);
    if (spare_ == nullptr) {
      r->freeList = nullptr;  // the spare starts over: every slot fresh
      r->carved = 0;
      spare_ = r;
    } else {
      --regions_;
      UnmapRegion(r);
    }
  } else if (wasFull) {
    PushFront(r);
  }
}

uint32_t THugeSlab::RegionCount() const {
  std::lock_guard<TSpinLock> guard(lock_);
  return regions_;
}

}  // namespace vantle
