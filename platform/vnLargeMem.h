// Platform: large anonymous mappings that the kernel may back with 2 MiB pages.
//
// The engine's big, randomly read structures (the record buffers of large pools and the record
// list) are placed in such mappings: a lookup in a large table touches a few random addresses,
// and with 4 KiB pages each of them also costs a page walk (under virtualisation a nested one),
// which a 2 MiB page saves for everything in it. The price is paid when the pages are first
// touched: where the host backs guest memory lazily, a fresh huge page costs several times the
// faults of its small pages, so structures that are rebuilt often (views) stay on the heap.
// Mappings are aligned to and sized in multiples of kLargePage and advised for transparent huge
// pages; the kernel decides whether it grants them, so nothing depends on it but speed. A mapping
// given back goes to the process's kept mappings (vnMappings.h) when there is room, and the next
// one of no larger size is taken from there, its pages already in place. Costs: one mmap/munmap
// (or a kept mapping taken or given back) per call; fresh pages are faulted in on first touch.
#pragma once
#include <cstddef>
#include <new>
#include <type_traits>

namespace vantle {

constexpr size_t kLargePage = size_t{2} << 20;  // the huge page size the mappings are laid out for

// The bytes a mapping of at least bytes takes: bytes rounded up to kLargePage.
constexpr size_t LargeSize(size_t bytes) { return (bytes + kLargePage - 1) / kLargePage * kLargePage; }

// A mapping of LargeSize(bytes) bytes aligned to kLargePage, of which the caller uses the first
// bytes; nullptr when the system refuses. Its contents are undefined (zero when fresh, the old
// bytes of a kept mapping otherwise). REQUIRES: bytes > 0. Under the address
// sanitizer the rest is poisoned, so a read past the caller's bytes is reported.
void* MapLarge(size_t bytes) noexcept;

// Returns a mapping of MapLarge(bytes) (the same bytes): kept for the next one, or unmapped.
// nullptr is ignored.
void UnmapLarge(void* p, size_t bytes) noexcept;

// Faults in the small pages of [p, p + bytes) for writing in one call, ahead of their first
// touch: one system call instead of a page fault per page. Only a hint: where the kernel does not
// offer it, the pages are faulted in when first touched, as without the call. The contents do not
// change. REQUIRES: p and bytes are multiples of kSmallPage; the range is the caller's writable
// memory.
constexpr size_t kSmallPage = 4096;
void PopulateForWrite(void* p, size_t bytes) noexcept;

// An allocator for vectors that grow large and may be read at random. A large one (constructed
// with true) places arrays of at least kLargePage bytes in mappings of their own (MapLarge) and
// smaller ones on the heap; a default one uses the heap only. The allocator travels with the
// array on moves and swaps, so an array is always returned the way it was taken.
template <class T>
struct TLargeAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  bool large = false;  // arrays of a huge page or more are mappings of their own
  TLargeAllocator() = default;
  explicit TLargeAllocator(bool largeArrays) noexcept : large(largeArrays) {}
  template <class U>
  TLargeAllocator(const TLargeAllocator<U>& other) noexcept : large(other.large) {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (!Mapped(bytes)) return static_cast<T*>(::operator new(bytes));
    void* p = MapLarge(bytes);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    if (Mapped(bytes))
      UnmapLarge(p, bytes);
    else
      ::operator delete(p);
  }
  bool Mapped(size_t bytes) const noexcept { return large && bytes >= kLargePage; }
  template <class U>
  bool operator==(const TLargeAllocator<U>& other) const noexcept { return large == other.large; }
};

}  // namespace vantle
