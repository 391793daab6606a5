// Platform: a slab of equal, aligned slots carved from 2 MiB regions that the kernel is asked to
// back with transparent huge pages.
//
// For large arrays read at random (the chunks of a view): with 4 KiB pages every random access
// to a large array also misses the TLB, and under nested paging such a miss costs about as much
// as the memory access itself; one huge page covers a whole region with one TLB entry.
//
// A region is 2 MiB, aligned to 2 MiB, mapped from the system (not the heap) and advised for
// huge pages; it starts with its header, then holds slots of the slab's slot size. A slot's
// region is its address rounded down to 2 MiB, so Free needs no search. Released slots go on
// their region's free list; slots never used are carved in address order, so a region is only
// touched as far as it is used. The regions with a free slot form one list; a region whose last
// slot is released goes back to the system, except that one empty region is kept for the next
// allocation (so a view that grows and shrinks around a region boundary does not map and unmap
// each time). Nothing else is retained.
//
// Costs: Alloc and Free O(1) (a region mapping now and then: one system call, and the kernel's
// clearing of the huge page on first touch). Memory: every region that holds a live slot, plus
// at most one empty one; slots are packed while a region is being filled, but as with any slab,
// scattered releases can leave regions holding few live slots.
//
// Threads: one spin lock per slab over its lists; Alloc and Free may be called from any thread.
// Out of memory: Alloc raises std::bad_alloc and leaves the slab as it was.
//
// Under AddressSanitizer released and never-used slots are poisoned, so a read of a freed slot
// is still reported.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/vnSync.h"

namespace vantle {

class THugeSlab {
 public:
  static constexpr size_t kRegionBytes = size_t{2} << 20;  // one huge page

  // A slab of slots of slotSize bytes each aligned to slotAlign (a power of two, at most 4 KiB).
  // REQUIRES: a region holds at least one slot (slotSize is well below 2 MiB).
  THugeSlab(size_t slotSize, size_t slotAlign);
  THugeSlab(const THugeSlab&) = delete;
  THugeSlab& operator=(const THugeSlab&) = delete;
  // Returns every region to the system. REQUIRES: no slot is live.
  ~THugeSlab();

  // A slot of slotSize bytes (contents undefined). Raises std::bad_alloc when the system refuses
  // a region.
  void* Alloc();

  // Returns a slot from Alloc of this slab; nullptr is ignored.
  void Free(void* slot) noexcept;

  // Slots per region.
  uint32_t SlotsPerRegion() const { return slotsPerRegion_; }

  // Regions mapped (in use or kept empty), for tests and diagnostics.
  uint32_t RegionCount() const;

 private:
  struct TRegion;  // the header at the start of each region

  TRegion* MapRegion();                         // a fresh, empty region; raises std::bad_alloc
  static void UnmapRegion(TRegion* r) noexcept;  // returns r to the system
  void Unlink(TRegion* r) noexcept;             // takes r off the list of regions with room
  void PushFront(TRegion* r) noexcept;          // puts r at the head of that list

  const size_t slotSize_;             // bytes of each slot (rounded up to slotAlign)
  const size_t firstSlot_;            // offset of slot 0 in a region (past the header)
  const uint32_t slotsPerRegion_;     // slots in each region
  mutable TSpinLock lock_;            // guards every field below
  TRegion* open_ = nullptr;           // regions with a free or never-used slot
  TRegion* spare_ = nullptr;          // the one empty region kept, or none
  uint32_t regions_ = 0;              // regions mapped, spare included
};

}  // namespace vantle
