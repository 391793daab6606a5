// Platform: large anonymous mappings that the kernel may back with 2 MiB pages.
//
// The engine's big, randomly read structures (the record buffers of large pools and the record
// list) are placed in such mappings: a lookup in a large table touches a few random addresses,
// and with 4 KiB pages each of them also costs a page walk (under virtualisation a nested one),
// which a 2 MiB page saves for everything in it. The price is paid when the pages are first
// touched: where the host backs guest memory lazily, a fresh huge page costs several times the
// faults of its small pages, so structures that are rebuilt often (views) stay on the heap.
// Mappings are aligned to and sized in multiples of kLargePage and advised for transparent huge
// pages; the kernel decides whether it grants them, so nothing depends on it but speed. Costs:
// one mmap/munmap per call; pages are faulted in on first touch.
#pragma once
#include <cstddef>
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

}  // namespace vantle
