// Platform: allocation failure injection (vnAllocFaults.h).
#include "platform/vnAllocFaults.h"

namespace vantle {

namespace detail {
std::atomic<bool> gAllocFaultsArmed{false};
}  // namespace detail

namespace {

// 0 makes the next counted allocation fail; a negative value lets all pass.
std::atomic<int64_t> gAllowed{-1};     // successful allocations left before the failure
std::atomic<uint32_t> gSources{0};     // the armed sources
std::atomic<bool> gOnce{true};         // disarm after the first failure
std::atomic<uint64_t> gCounted{0};     // allocations counted since arming
std::atomic<bool> gFired{false};       // the failure has fired

}  // namespace

// Disarms first and arms last, so checks skip the counters while they are being reset. A negative
// allowance or an empty source set leaves it disarmed.
void SetAllocationFailure(int64_t allowed, uint32_t sources, bool once) {
  detail::gAllocFaultsArmed.store(false, std::memory_order_relaxed);
  gAllowed.store(allowed, std::memory_order_relaxed);
  gSources.store(sources, std::memory_order_relaxed);
  gOnce.store(once, std::memory_order_relaxed);
  gCounted.store(0, std::memory_order_relaxed);
  gFired.store(false, std::memory_order_relaxed);
  detail::gAllocFaultsArmed.store(allowed >= 0 && sources != 0, std::memory_order_relaxed);
}

// The failing allocation is included: with 2 allowed and once set, the third fails and the count
// stops at 3.
uint64_t CountedAllocations() { return gCounted.load(std::memory_order_relaxed); }

bool AllocationFailureFired() { return gFired.load(std::memory_order_relaxed); }

bool detail::CountAllocation(TAllocSource source) {
  if ((gSources.load(std::memory_order_relaxed) & source) == 0) return false;
  gCounted.fetch_add(1, std::memory_order_relaxed);
  int64_t left = gAllowed.load(std::memory_order_relaxed);
  while (left > 0) {
    // A failed exchange reloads left, so two threads can't use up the same allowance.
    if (gAllowed.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
  }
  if (left < 0) return false;
  // gAllowed stays at 0, so without once the later allocations from these sources fail too.
  gFired.store(true, std::memory_order_relaxed);
  if (gOnce.load(std::memory_order_relaxed)) detail::gAllocFaultsArmed.store(false, std::memory_order_relaxed);
  return true;
}

}  // namespace vantle
