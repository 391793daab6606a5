// Store: the record memory manager. Every record buffer of every dataset comes from here.
//
// Each dataset owns one pool of fixed-size blocks, named by the dataset's poolKey. A block is an
// 8-byte header word followed by one record buffer; the caller receives the address just past the
// header. Blocks are carved out of chunks taken from the heap; a chunk's capacity grows with the
// pool's activity (allocations plus releases so far, halved, at least 16 blocks, at most what fits
// in 64 MiB), so a busy pool makes few, large heap requests. Released blocks go onto the free
// list of their chunk; a chunk all of whose blocks are released goes back to the heap unless it is
// the chunk fresh blocks are being carved from. In a pool set to large chunks (SetPoolLargeChunks)
// a chunk of 2 MiB or more is an anonymous mapping of its own advised for huge pages instead of a
// heap block (see vnLargeMem.h); it counts as one heap request all the same.
//
// Block header: this is a 64-bit build, so the header word is 8 bytes and holds a plain pointer.
// While a block is handed out the word points to its chunk, so PoolFree needs only the address
// and never searches; while the block is released the same word links it to the next released
// block of the chunk. Record buffers have no alignment (block size = record size + 8, packed).
//
// Threads: one process-wide critical section guards the registry (the pools sorted by key and a
// four-entry cache of recently found positions); each pool has its own spin lock over its chunk
// lists and counters. A pool lock is never held while the registry lock is requested. PoolFree
// takes only the pool lock, so datasets on different threads allocate and release in parallel
// apart from the short registry lookup.
//
// Costs: PoolAlloc and PoolFree are O(1) apart from the lookup (O(1) on a cache hit, O(log P) over
// P pools otherwise) and an occasional chunk request; CreatePool and DestroyPool are O(P) for the
// registry insert/remove; ClearPool and DestroyPool are O(chunks); ResizePool is
// O(records x log chunks) (each listed address is checked against the chunks, then copied).
//
// Sanitizer builds: under AddressSanitizer every byte of a chunk that is not a handed-out record
// buffer is poisoned (the blocks not carved yet, and the record part of every released block),
// so that a use of a released record buffer is reported where it happens.
//
// Out of memory: a failed heap request raises std::bad_alloc (returned to the host as DBERR_NOMEMORY) and
// leaves the pool and the registry exactly as they were. Every lock is released on every path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/vnLargeMem.h"

namespace vantle {

// A dataset's record list: record number -> buffer from its pool. In an indexed dataset it is
// built on a large allocator (a list of 2 MiB or more is then a mapping of its own advised for
// huge pages), as its pool's large chunks are, since lookups in index order read it at random.
using TRecordList = std::vector<uint8_t*, TLargeAllocator<uint8_t*>>;

struct RecordPool;  // one pool; opaque outside this module

// Registers an empty pool for key whose blocks hold recordSize bytes. Does nothing when a pool
// with this key exists, whatever its record size (only ResizePool grows a pool).
// Raises std::bad_alloc, with nothing registered, when the heap fails.
void CreatePool(uint32_t key, uint32_t recordSize);

// Returns the pool registered under key, or nullptr. When position is given it receives the
// pool's index in the sorted registry, or the index where key would be inserted when absent.
// The pointer stays valid until DestroyPool or ResizePool of that key.
RecordPool* FindPool(uint32_t key, int32_t* position = nullptr);

// Returns a record buffer of the pool's record size (contents undefined), or nullptr when no pool
// has this key. Raises std::bad_alloc when a new chunk is needed and the heap fails; the pool is
// then unchanged. REQUIRES: no DestroyPool/ResizePool of the same key runs concurrently.
void* PoolAlloc(uint32_t key);

// As PoolAlloc, for a pool found before with FindPool: no registry lookup, only the pool's lock.
// REQUIRES: no DestroyPool/ResizePool of the pool's key since it was found, nor concurrently.
void* PoolAllocFrom(RecordPool* pool);
// Buffers of the pool into out, under one hold of its lock, as PoolAllocFrom calls would give
// them: at least one and at most n, as many as the pool's chunks hold, asking the heap for a
// new chunk only when they hold none. Returns how many. Raises std::bad_alloc as PoolAllocFrom
// does (nothing taken, the pool unchanged). REQUIRES: as PoolAllocFrom, n > 0.
size_t PoolAllocManyFrom(RecordPool* pool, void** out, size_t n);
// Returns a buffer obtained from PoolAlloc (or ResizePool) to its pool; nullptr is ignored.
// REQUIRES: address is live (not released, its pool not cleared or destroyed since).
void PoolFree(void* address) noexcept;

// Returns every chunk of the pool to the heap; the pool stays registered with its record size and
// its activity (so the next chunk is sized by the earlier activity). Every buffer of the pool
// becomes invalid. Unknown key: nothing happens.
void ClearPool(uint32_t key) noexcept;

// Unregisters the pool and returns it and all its chunks to the heap. Unknown key: nothing.
void DestroyPool(uint32_t key) noexcept;

// When the pool's record size is less than newRecordSize, moves the records into a new pool of
// that size registered under the same key: each non-null entry of records (in order) gets a new
// buffer holding the old record's bytes (the bytes past the old record size are undefined, for
// the caller to fill) and the entry is replaced by the new address. Every block of the old pool,
// listed or not, is then released. Otherwise, or for an unknown key, nothing happens.
// Raises std::bad_alloc when the heap fails, with the old pool, its buffers and records unchanged.
// Raises EInvalidPointer, with nothing changed, when an entry is not a live buffer of this pool
// (as far as its header word shows).
void ResizePool(uint32_t key, uint32_t newRecordSize, void** records, size_t count);
inline void ResizePool(uint32_t key, uint32_t newRecordSize, std::span<void*> records) {
  ResizePool(key, newRecordSize, records.data(), records.size());
}

// Capacity in blocks of the next chunk of a pool with this activity and block size.
uint32_t ChunkCapacityFor(uint32_t activity, size_t blockSize);

// A snapshot of one pool, for tests and diagnostics.
struct TPoolStats {
  uint32_t recordSize = 0;       // bytes of each record buffer
  size_t blockSize = 0;          // record size + the 8-byte header
  uint32_t activity = 0;         // allocations plus releases since the pool was created
  uint32_t chunks = 0;           // chunks held (current, partial and full)
  uint32_t currentCapacity = 0;  // blocks of the current chunk; 0 when there is none
  uint32_t liveBlocks = 0;       // blocks handed out and not released
};

// Whether the chunks of 2 MiB and more that the pool of key takes from now on are mappings of
// their own advised for huge pages (a new pool: no; a resized pool keeps the setting). Worth it
// where records are read at random, i.e. in the order of an index; a fresh huge page costs more
// to fault in than its small pages where the host backs memory lazily. Unknown key: nothing.
void SetPoolLargeChunks(uint32_t key, bool on);

// Fills stats for the pool of key; false (stats untouched) when there is none. O(chunks).
bool GetPoolStats(uint32_t key, TPoolStats& stats);

// The keys of all registered pools in registry order (ascending).
std::vector<uint32_t> PoolKeys();

// Fault injection for tests of the out-of-memory paths: after `allowed` more successful heap
// requests by this module (pool records and chunks), every further request raises std::bad_alloc
// until this is called again; a negative value turns the injection off. (The record-pool source
// of platform/vnAllocFaults.h, armed without once.)
void SetPoolHeapFailure(int64_t allowed);

}  // namespace vantle
