// Platform: ICU's memory functions (vnIcuMemory.h).
#include "platform/vnIcuMemory.h"

#include <unicode/uclean.h>
#include <unicode/utypes.h>

#include <cstdlib>

#include "platform/vnAllocFaults.h"

namespace vantle {

namespace {

void* U_CALLCONV IcuAllocate(const void*, size_t n) {
  void* p = AllocationFails(asIcu) ? nullptr : std::malloc(n);
  if (p == nullptr) ++detail::IcuFailedAllocations();
  return p;
}

void* U_CALLCONV IcuReallocate(const void*, void* old, size_t n) {
  void* p = AllocationFails(asIcu) ? nullptr : std::realloc(old, n);
  if (p == nullptr) ++detail::IcuFailedAllocations();  // old stays allocated, as ICU expects
  return p;
}

void U_CALLCONV IcuFree(const void*, void* p) { std::free(p); }

// Installed by the library's static initialisation, before any ICU use of the engine (every
// such use is reached through an interface call, none from a static initialiser).
const bool gIcuMemoryInstalled = [] {
  UErrorCode err = U_ZERO_ERROR;
  u_setMemoryFunctions(nullptr, IcuAllocate, IcuReallocate, IcuFree, &err);
  return U_SUCCESS(err);
}();

}  // namespace

bool IcuAllocatesThroughEngine() { return gIcuMemoryInstalled; }

void TIcuCall::Check(int err) const {
  if (err == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  Check();
}

}  // namespace vantle
