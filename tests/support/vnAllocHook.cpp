// The counting and failing global operator new of vnAllocHook.h. Kept apart from the tests so
// that the compiler does not see the malloc behind the new it inlines there.
#include "tests/support/vnAllocHook.h"

#ifdef VN_ALLOC_HOOK
#include <cstdlib>
#include <new>

#include "platform/vnAllocFaults.h"

namespace {
thread_local long gAllocations = 0;  // operator new calls on this thread
thread_local long gFailAt = 0;       // > 0: the allocation that many calls from now fails
}  // namespace

void* operator new(std::size_t n) {
  ++gAllocations;
  if (gFailAt > 0 && --gFailAt == 0) throw std::bad_alloc();
  if (vantle::AllocationFails(vantle::asHeap)) throw std::bad_alloc();  // the heap source of the injection point
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// Over-aligned types (the view's chunks, cache-line aligned) come here: counted and failed alike.
void* operator new(std::size_t n, std::align_val_t align) {
  ++gAllocations;
  if (gFailAt > 0 && --gFailAt == 0) throw std::bad_alloc();
  if (vantle::AllocationFails(vantle::asHeap)) throw std::bad_alloc();
  void* p = nullptr;
  if (posix_memalign(&p, static_cast<std::size_t>(align), n ? n : 1) == 0) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t align) { return operator new(n, align); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vantle::test {
long AllocationCount() { return gAllocations; }
bool FailAllocation(long n) {
  const bool reached = gFailAt == 0;
  gFailAt = n;
  return reached;
}
}  // namespace vantle::test
#endif
