// Platform: the large mappings that big packets are built in and handed out in, shared by the
// engine and libvnplatform.so, which frees the safe arrays that carry them (so these functions
// live there, with the arrays, and every copy of the engine loaded in a process uses the same
// ones).
//
// A mapping here is an anonymous read-write mapping whose size is a multiple of 2 MiB and which
// the process may unmap whole or in parts. The process keeps up to eight such mappings that were
// given back, of at most 128 MiB each and 256 MiB together, their pages free for the kernel to
// reclaim (a page taken back reads as zero, one not taken keeps its old bytes; whoever takes a
// mapping writes before it reads). The next large buffer takes one over (packets, and the large
// mappings of vnLargeMem.h: record chunks and record lists), so structures built and freed one
// after another write into pages that are already there, not into fresh ones the kernel must
// clear first.
// Thread safety: every function may be called from any thread at once. Costs: O(1) and one
// madvise or munmap call.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vantle/vnSafeArray.h"

namespace vantle {

// The smallest kept mapping of at least size bytes, given to the caller with its size in size;
// null (size unchanged) when none is that large.
__attribute__((visibility("default"))) void* TakeKeptMapping(size_t& size) noexcept;
// As TakeKeptMapping, the largest kept mapping of at least size bytes: for a buffer that grows
// to a size not known yet, which then needs to grow the least.
__attribute__((visibility("default"))) void* TakeLargestKeptMapping(size_t& size) noexcept;

// Unmaps every kept mapping, so that the process holds none of their pages (after large datasets
// are released, or before a measurement of what a load adds); the next large buffer maps fresh
// pages. O(kept mappings).
__attribute__((visibility("default"))) void ReleaseKeptMappings() noexcept;

// Gives a mapping of size bytes at data back: kept for the next large buffer when it is small
// enough and a place is free, else unmapped. Null is ignored.
__attribute__((visibility("default"))) void GiveBackMapping(void* data, size_t size) noexcept;

// A safe array of cElements bytes laid over the mapping of mappingBytes at data (its first
// cElements bytes are the array's data), which the array then owns: SafeArrayDestroy gives the
// mapping back with GiveBackMapping. Null when out of memory; the mapping stays the caller's.
// REQUIRES: cElements <= mappingBytes.
__attribute__((visibility("default"))) SAFEARRAY* SafeArrayAdoptMapping(void* data, size_t mappingBytes,
                                                                        uint32_t cElements) noexcept;

}  // namespace vantle
