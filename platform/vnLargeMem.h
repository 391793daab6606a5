// Platform: large anonymous mappings that the kernel may back with 2 MiB pages.
//
// The engine's big, randomly read structures (record buffers, the record list, view chunks) are
// placed in such mappings: a lookup in a large table touches a few random addresses, and with
// 4 KiB pages each of them also costs a page walk (under virtualisation a nested one), which
// a 2 MiB page saves for everything in it. Mappings are aligned to and sized in multiples of
// kLargePage and advised for transparent huge pages; the kernel decides whether it grants them,
// so nothing depends on it but speed. Costs: one mmap/munmap per call; pages are faulted in on
// first touch.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

namespace vantle {

constexpr size_t kLargePage = size_t{2} << 20;  // the huge page size the mappings are laid out for

// The bytes a mapping of at least bytes takes: bytes rounded up to kLargePage.
constexpr size_t LargeSize(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

// A zero-filled mapping of LargeSize(bytes) bytes aligned to kLargePage, of which the caller uses
// the first bytes; nullptr when the system refuses. REQUIRES: bytes > 0. Under the address
// sanitizer the rest is poisoned, so a read past the caller's bytes is reported.
void* MapLarge(size_t bytes) noexcept;

// Returns a mapping of MapLarge(bytes) (the same bytes). nullptr is ignored.
void UnmapLarge(void* p, size_t bytes) noexcept;

// An allocator that places arrays of at least kLargePage bytes in mappings of their own (MapLarge)
// and smaller ones on the heap, for vectors that grow large and are read at random.
template <class T>
struct TLargeAllocator {
  using value_type = T;
  TLargeAllocator() = default;
  template <class U>
  TLargeAllocator(const TLargeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargePage) return static_cast<T*>(::operator new(bytes));
    void* p = MapLarge(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargePage)
      ::operator delete(p);
    else
      UnmapLarge(p, bytes);
  }
  template <class U>
  bool operator==(const TLargeAllocator<U>&) const noexcept { return true; }
};

// Blocks of one fixed size carved from slabs of one kLargePage mapping each, for any thread.
// A slab's header sits at its start, so the slab of a block is its address rounded down to
// kLargePage. Slabs with a free block form a list; Take uses its first slab (a block given
// back is taken first, a slab's blocks never touched are carved in order). A slab whose
// blocks have all come back is kept while it is the only empty one, else unmapped, so a
// workload that frees and allocates around the same size does not map and fault pages over
// again. Take and Give cost O(1) under one mutex; blocks are not cleared.
class TLargeSlabs {
 public:
  // blockSize: bytes of a block, a multiple of 64 and at most a slab minus its header.
  explicit TLargeSlabs(size_t blockSize);
  ~TLargeSlabs();  // unmaps every slab: REQUIRES no block is still in use
  TLargeSlabs(const TLargeSlabs&) = delete;
  TLargeSlabs& operator=(const TLargeSlabs&) = delete;

  // A block of blockSize bytes aligned to 64. Raises std::bad_alloc when no slab can be mapped.
  void* Take();

  // Gives back a block of Take. nullptr is ignored.
  void Give(void* block) noexcept;

  // Unmaps the empty slab kept for reuse, if any (at unload: nothing of a slab in use is touched).
  void Trim() noexcept;

  // Slabs mapped now (for tests).
  size_t SlabCount() const;

 private:
  struct TSlab;                     // header at the start of each slab
  void Unmap(TSlab* s) noexcept;    // takes the listed slab s off open_ and unmaps it
  size_t blockSize_;                // bytes of a block
  uint32_t perSlab_;                // blocks of a slab
  mutable std::mutex lock_;         // guards the fields below and every slab header
  TSlab* open_ = nullptr;           // slabs with at least one free block
  TSlab* spare_ = nullptr;          // the one empty slab kept (also on open_), or null
  size_t slabs_ = 0;                // slabs mapped
};

}  // namespace vantle
