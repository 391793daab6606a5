// Platform: allocation failure injection. The one point through which tests make an allocation
// of the engine fail, whatever it allocates from: every allocation source asks AllocationFails
// (or CheckAllocation) before it allocates. The record pools and the large-page mappings ask
// inside the engine; the heap asks from the global operator new of a test executable that
// replaces it (the engine's own containers allocate through it).
//
// Armed with an allowance n, the allocations of the chosen sources are counted: the first n
// succeed, the next one fails; with once, the failure fires one time and the injection disarms
// itself (the code that handles the failure may allocate), otherwise every later allocation
// fails until it is disarmed. Disarmed, a check is one relaxed load and a branch.
// Not thread-safe against concurrent arming; the counting itself is atomic.
#pragma once
#include <atomic>
#include <cstdint>
#include <new>

namespace vantle {

// Allocation sources (bits of a source set).
enum TAllocSource : uint32_t {
  asHeap = 1u << 0,         // operator new (containers, blob buffers, change-log entries, ...)
  asRecordPool = 1u << 1,   // chunks of the record pools
  asLargeMemory = 1u << 2,  // mappings for huge pages (large record lists, large pool chunks)
  asGmp = 1u << 3,          // GMP's integers (decimal arithmetic)
  asIcu = 1u << 4,          // ICU's allocations (collators, converters, long collation texts)
  asAllSources = asHeap | asRecordPool | asLargeMemory | asGmp | asIcu,
};

// Arms the injection: after allowed more allocations from sources, one fails (once) or all do.
// allowed < 0 disarms it.
void SetAllocationFailure(int64_t allowed, uint32_t sources = asAllSources, bool once = true);
// Allocations from the armed sources counted since the last SetAllocationFailure.
uint64_t CountedAllocations();
// True when the armed failure has fired since the last SetAllocationFailure.
bool AllocationFailureFired();

namespace detail {
extern std::atomic<bool> gAllocFaultsArmed;  // some source is armed
bool CountAllocation(TAllocSource source);   // counts one allocation; true when it must fail
}  // namespace detail

// True when this allocation from source must fail (the caller then fails it as it would fail
// for want of memory).
inline bool AllocationFails(TAllocSource source) {
  return detail::gAllocFaultsArmed.load(std::memory_order_relaxed) && detail::CountAllocation(source);
}

// Raises std::bad_alloc when this allocation from source must fail.
inline void CheckAllocation(TAllocSource source) {
  if (AllocationFails(source)) throw std::bad_alloc();
}

}  // namespace vantle
