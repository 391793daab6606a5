// Store: the record memory manager (pool registry, chunks, block free lists). The contract, the
// block layout and the costs are stated in vnRecMM.h.
//
// Invariants of a pool (under its lock):
// - currentChunk, when set, still has at least one never-used block: nextFresh is that block and
//   lastFresh the chunk's last block. The chunk leaves the current position the moment its last
//   fresh block is carved, and its free list is empty then (released blocks are taken first).
// - A chunk that is not current is on exactly one list: partialChunks when its free list is not
//   empty, fullChunks otherwise; and its used count is above 0 (an emptied chunk is freed).
// - A handed-out block's header word is its chunk; a released block's header word is the next
//   released block of the same chunk (nullptr at the end).
// Invariants of the registry (under registryLock): pools is sorted by ascending key without
// duplicates; a lookupCache entry is -1 or an index into pools (entries are checked against the
// key before use, so a stale entry only costs a miss).
#include "store/vnRecMM.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "frame/vnErrors.h"
#include "platform/vnAllocFaults.h"
#include "platform/vnLargeMem.h"
#include "platform/vnSync.h"

#if defined(__SANITIZE_ADDRESS__)
#define VN_POOL_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VN_POOL_POISONING 1
#endif
#endif
#ifdef VN_POOL_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace vantle {

namespace {

// Under AddressSanitizer the pool poisons every byte it does not hand out: the blocks of a new
// chunk, and the record part of a block it takes back (the header word stays readable, it links
// the free list). A read or write of a released record buffer is then reported where it happens,
// although the memory stays allocated to the pool. ASan tracks 8-byte granules: a poisoned range
// that shares its last granule with a live block keeps that granule readable, so a few bytes at
// the end of a released record may go unreported, never a live byte reported. Without the
// sanitizer these cost nothing.
inline void PoisonRange(const void* p, size_t n) noexcept {
#ifdef VN_POOL_POISONING
  ASAN_POISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}
inline void UnpoisonRange(const void* p, size_t n) noexcept {
#ifdef VN_POOL_POISONING
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace

struct PoolChunk {
  RecordPool* pool;   // the pool the chunk belongs to
  PoolChunk* next;    // next chunk on the pool's partial or full list
  PoolChunk* prev;    // previous chunk on that list
  uint8_t* freeList;  // first released block, nullptr when none
  uint32_t used;      // blocks handed out and not released
  uint32_t capacity;  // blocks in the chunk
  bool mapped;        // a mapping of its own (MapLarge), not a heap block
};

struct RecordPool {
  TSpinLock lock;            // guards every field below except key and blockSize
  uint32_t key;              // the owning dataset's poolKey
  uint32_t recordSize;       // bytes of each record buffer
  size_t blockSize;          // recordSize + the header word
  PoolChunk* partialChunks;  // non-current chunks with at least one released block
  PoolChunk* fullChunks;     // non-current chunks without a released block
  PoolChunk* currentChunk;   // chunk fresh blocks are carved from; nullptr when none
  uint8_t* nextFresh;        // next never-used block of the current chunk
  uint8_t* lastFresh;        // last block of the current chunk
  uintptr_t populatedEnd;    // end of the current chunk's pages faulted in ahead (PopulateAhead)
  uint32_t activity;         // allocations plus releases since the pool was created
  bool largeChunks;          // chunks of a huge page or more become mappings of their own
};

namespace {

constexpr size_t kHeaderSize = sizeof(void*);             // the block header word
constexpr uint32_t kMinChunkBlocks = 16;                  // smallest chunk capacity
constexpr size_t kMaxChunkBytes = size_t{64} << 20;       // largest chunk (beyond the minimum)
constexpr size_t kChunkHeaderSize = sizeof(PoolChunk);    // blocks start right after the header
static_assert(kChunkHeaderSize % alignof(PoolChunk) == 0);

// The heap behind the module, with the test fault injection (platform/vnAllocFaults.h).

// Counts one request of the pools; raises std::bad_alloc when the injection fails it.
void CountRequest() { CheckAllocation(asRecordPool); }

void* HeapAlloc(size_t size) {
  CountRequest();
  return ::operator new(size);
}

void HeapFree(void* p) noexcept { ::operator delete(p); }

// In a pool with largeChunks, chunks of at least a huge page are mappings of their own, advised
// for huge pages: a large table's record buffers then lie in few of them, and a lookup that reads
// a random buffer does not also walk the page tables for it. Other chunks come from the heap. A
// chunk's capacity is the same either way; the mapping's rounded-up tail is never touched.
size_t ChunkBytes(uint32_t capacity, size_t blockSize) { return kChunkHeaderSize + size_t{capacity} * blockSize; }

// A chunk of capacity blocks for p, its header set. Raises std::bad_alloc. REQUIRES: p locked.
PoolChunk* AllocChunk(RecordPool* p, uint32_t capacity) {
  const size_t bytes = ChunkBytes(capacity, p->blockSize);
  const bool mapped = p->largeChunks && bytes >= kLargePage;
  void* memory;
  if (mapped) {
    CountRequest();
    memory = MapLarge(bytes);
    if (memory == nullptr) throw std::bad_alloc();
  } else {
    memory = HeapAlloc(bytes);
  }
  auto* c = static_cast<PoolChunk*>(memory);
  *c = PoolChunk{p, nullptr, nullptr, nullptr, 0, capacity, mapped};
  PoisonRange(reinterpret_cast<uint8_t*>(c) + kChunkHeaderSize, size_t{capacity} * p->blockSize);
  return c;
}

void FreeChunk(PoolChunk* c) noexcept {
  // The memory goes back as it came: the heap and the next mapping at this address know nothing
  // of the pool's poisoning.
  UnpoisonRange(c, ChunkBytes(c->capacity, c->pool->blockSize));
  if (c->mapped)
    UnmapLarge(c, ChunkBytes(c->capacity, c->pool->blockSize));
  else
    HeapFree(c);
}

// The header word of a block, read and written bytewise because blocks are unaligned.
inline void* HeaderOf(const uint8_t* block) noexcept {
  void* word;
  std::memcpy(&word, block, sizeof word);
  return word;
}
inline void SetHeader(uint8_t* block, const void* word) noexcept {
  std::memcpy(block, &word, sizeof word);
}

inline uint8_t* FirstBlock(PoolChunk* c) noexcept {
  return reinterpret_cast<uint8_t*>(c) + kChunkHeaderSize;
}

// Doubly linked chunk lists whose head lives in the pool.
void PushFront(PoolChunk*& head, PoolChunk* c) noexcept {
  c->prev = nullptr;
  c->next = head;
  if (head != nullptr) head->prev = c;
  head = c;
}

void Unlink(PoolChunk*& head, PoolChunk* c) noexcept {
  if (c->prev != nullptr) {
    c->prev->next = c->next;
  } else {
    head = c->next;
  }
  if (c->next != nullptr) c->next->prev = c->prev;
  c->next = c->prev = nullptr;
}

void FreeChunkList(PoolChunk* c) noexcept {
  while (c != nullptr) {
    PoolChunk* next = c->next;
    FreeChunk(c);
    c = next;
  }
}

// Returns every chunk of p to the heap and empties its lists; activity is kept.
// REQUIRES: p locked (or not reachable by any other thread).
void ReleaseChunks(RecordPool* p) noexcept {
  FreeChunkList(p->partialChunks);
  FreeChunkList(p->fullChunks);
  if (p->currentChunk != nullptr) FreeChunk(p->currentChunk);
  p->partialChunks = p->fullChunks = p->currentChunk = nullptr;
  p->nextFresh = p->lastFresh = nullptr;
}

// Takes the first released block of c and returns its record address. REQUIRES: p locked,
// c->freeList not empty.
uint8_t* TakeReleased(RecordPool* p, PoolChunk* c) noexcept {
  uint8_t* block = c->freeList;
  c->freeList = static_cast<uint8_t*>(HeaderOf(block));
  SetHeader(block, c);
  ++c->used;
  ++p->activity;
  if (c->freeList == nullptr && c != p->currentChunk) {
    Unlink(p->partialChunks, c);
    PushFront(p->fullChunks, c);
  }
  UnpoisonRange(block + kHeaderSize, p->recordSize);
  return block + kHeaderSize;
}

// Fresh blocks are carved in address order: the pages ahead of the block about to be carved are
// faulted in kPopulateAhead bytes at a time, one system call instead of a fault per page. At most
// that much of a chunk is resident before it is used; a chunk smaller than that is left to fault
// as it is touched.
constexpr size_t kPopulateAhead = size_t{256} << 10;

void PopulateAhead(RecordPool* p, const uint8_t* block) noexcept {
  const uintptr_t end = reinterpret_cast<uintptr_t>(p->lastFresh) + p->blockSize;
  const uintptr_t from = reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kSmallPage} - 1);
  const uintptr_t to = std::min(from + kPopulateAhead, end & ~(uintptr_t{kSmallPage} - 1));
  p->populatedEnd = end;  // nothing more to do for this chunk unless a window is left
  if (to <= from || end - reinterpret_cast<uintptr_t>(FirstBlock(p->currentChunk)) < kPopulateAhead) return;
  PopulateForWrite(reinterpret_cast<void*>(from), to - from);
  p->populatedEnd = to;
}

// Carves the next fresh block of the current chunk. REQUIRES: p locked, currentChunk set.
uint8_t* TakeFresh(RecordPool* p) noexcept {
  PoolChunk* c = p->currentChunk;
  uint8_t* block = p->nextFresh;
  if (reinterpret_cast<uintptr_t>(block) + p->blockSize > p->populatedEnd) PopulateAhead(p, block);
  UnpoisonRange(block, p->blockSize);
  SetHeader(block, c);
  ++c->used;
  ++p->activity;
  if (p->lastFresh <= block) {
    p->currentChunk = nullptr;
    p->nextFresh = p->lastFresh = nullptr;
    c->freeList = nullptr;
    PushFront(p->fullChunks, c);
  } else {
    p->nextFresh = block + p->blockSize;
  }
  return block + kHeaderSize;
}

// Allocates one block of p and returns its record address. Raises std::bad_alloc, with p
// unchanged, when a new chunk is needed and the heap fails. REQUIRES: p locked.
uint8_t* AllocateBlock(RecordPool* p) {
  if (PoolChunk* c = p->currentChunk; c != nullptr) {
    return c->freeList != nullptr ? TakeReleased(p, c) : TakeFresh(p);
  }
  if (p->partialChunks != nullptr) return TakeReleased(p, p->partialChunks);
  uint32_t n = ChunkCapacityFor(p->activity, p->blockSize);
  PoolChunk* c = AllocChunk(p, n);
  p->currentChunk = c;
  p->nextFresh = FirstBlock(c);
  p->lastFresh = FirstBlock(c) + size_t{n - 1} * p->blockSize;
  p->populatedEnd = 0;
  return TakeFresh(p);
}

// Holds a pool's spin lock for a scope.
using TPoolLock = std::lock_guard<TSpinLock>;

// The pools sorted by key, the lookup cache and the lock over both. Lives for the whole process;
// its destructor (module finalisation) releases the pools still registered.
class TPoolRegistry {
 public:
  TPoolRegistry() = default;
  TPoolRegistry(const TPoolRegistry&) = delete;
  TPoolRegistry& operator=(const TPoolRegistry&) = delete;
  ~TPoolRegistry() {
    for (RecordPool* p : pools_) DeletePool(p);
  }

  TCriticalSection& Lock() { return lock_; }

  // Returns the pool of key or nullptr, and the position (insertion position when absent).
  // REQUIRES: Lock() held.
  RecordPool* Find(uint32_t key, int32_t& position) {
    const int32_t size = static_cast<int32_t>(pools_.size());
    for (int32_t entry : cache_) {
      if (entry >= 0 && entry < size && pools_[entry]->key == key) {
        position = entry;
        return pools_[entry];
      }
    }
    int32_t lo = 0;
    int32_t hi = size - 1;
    RecordPool* found = nullptr;
    while (hi >= lo) {
      int32_t mid = lo + (hi - lo) / 2;
      if (pools_[mid]->key < key) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (pools_[mid]->key == key) {
          lo = mid;
          found = pools_[mid];
        }
      }
    }
    position = lo;
    if (found != nullptr) PushCache(lo);
    return found;
  }

  // Inserts p at position (from a Find that missed). Raises std::bad_alloc with nothing changed.
  // REQUIRES: Lock() held.
  void Insert(RecordPool* p, int32_t position) {
    pools_.insert(pools_.begin() + position, p);
    PushCache(position);
    for (int i = 1; i < kCacheSize; ++i) {
      if (cache_[i] >= position) ++cache_[i];
    }
  }

  // Removes the entry at position. REQUIRES: Lock() held.
  void Remove(int32_t position) noexcept {
    pools_.erase(pools_.begin() + position);
    for (int32_t& entry : cache_) {
      if (entry == position) {
        entry = -1;
      } else if (entry > position) {
        --entry;
      }
    }
  }

  // Puts p in place of the pool at position (same key, so order and cache stay right).
  // REQUIRES: Lock() held.
  void Replace(int32_t position, RecordPool* p) noexcept { pools_[position] = p; }

  // REQUIRES: Lock() held.
  std::vector<uint32_t> Keys() const {
    std::vector<uint32_t> keys;
    keys.reserve(pools_.size());
    for (const RecordPool* p : pools_) keys.push_back(p->key);
    return keys;
  }

  // Releases p and its chunks. REQUIRES: p unregistered and used by no other thread.
  static void DeletePool(RecordPool* p) noexcept {
    {
      TPoolLock guard(p->lock);
      ReleaseChunks(p);
    }
    p->~RecordPool();
    HeapFree(p);
  }

 private:
  static constexpr int kCacheSize = 4;  // entries of the lookup cache

  // Makes position the most recent cache entry, dropping the oldest.
  void PushCache(int32_t position) noexcept {
    for (int i = kCacheSize - 1; i > 0; --i) cache_[i] = cache_[i - 1];
    cache_[0] = position;
  }

  TCriticalSection lock_;                     // the registry lock
  std::vector<RecordPool*> pools_;            // registered pools, ascending key
  int32_t cache_[kCacheSize] = {-1, -1, -1, -1};  // recently found positions, newest first
};

TPoolRegistry& Registry() {
  static TPoolRegistry registry;
  return registry;
}

// A new empty pool record, not yet registered. Raises std::bad_alloc.
RecordPool* NewPool(uint32_t key, uint32_t recordSize) {
  void* memory = HeapAlloc(sizeof(RecordPool));
  auto* p = new (memory) RecordPool;
  p->key = key;
  p->recordSize = recordSize;
  p->blockSize = size_t{recordSize} + kHeaderSize;
  p->partialChunks = p->fullChunks = p->currentChunk = nullptr;
  p->nextFresh = p->lastFresh = nullptr;
  p->populatedEnd = 0;
  p->activity = 0;
  p->largeChunks = false;
  return p;
}

// Owns a pool record that is not registered, releasing it unless Release() is called.
struct TPoolOwner {
  RecordPool* pool;  // the owned pool or nullptr
  ~TPoolOwner() {
    if (pool != nullptr) TPoolRegistry::DeletePool(pool);
  }
  RecordPool* Release() noexcept { return std::exchange(pool, nullptr); }
};

RecordPool* LockedFind(uint32_t key, int32_t& position) {
  TPoolRegistry& r = Registry();
  std::lock_guard<TCriticalSection> guard(r.Lock());
  return r.Find(key, position);
}

// Sorted address ranges of a pool's chunks, to recognise the pool's live buffers.
class TChunkMap {
 public:
  // REQUIRES: p locked.
  explicit TChunkMap(RecordPool* p)
      : blockSize_(p->blockSize), current_(p->currentChunk), nextFresh_(p->nextFresh) {
    for (PoolChunk* c : {p->partialChunks, p->fullChunks}) {
      for (; c != nullptr; c = c->next) chunks_.push_back(c);
    }
    if (p->currentChunk != nullptr) chunks_.push_back(p->currentChunk);
    std::sort(chunks_.begin(), chunks_.end());
  }

  // True when address is the record address of a handed-out block of one of the chunks.
  bool IsLive(const void* address) const {
    auto a = reinterpret_cast<uintptr_t>(address);
    auto it = std::upper_bound(chunks_.begin(), chunks_.end(), a, [](uintptr_t v, PoolChunk* c) {
      return v < reinterpret_cast<uintptr_t>(c);
    });
    if (it == chunks_.begin()) return false;
    PoolChunk* c = *(it - 1);
    auto first = reinterpret_cast<uintptr_t>(FirstBlock(c)) + kHeaderSize;
    if (a < first) return false;
    uintptr_t offset = a - first;
    if (offset % blockSize_ != 0 || offset / blockSize_ >= c->capacity) return false;
    const uint8_t* block = static_cast<const uint8_t*>(address) - kHeaderSize;
    if (c == current_ && block >= nextFresh_) return false;  // never handed out
    return HeaderOf(block) == c;
  }

 private:
  size_t blockSize_;                // block size of the pool
  PoolChunk* current_;              // the pool's current chunk or nullptr
  const uint8_t* nextFresh_;        // its first never-used block
  std::vector<PoolChunk*> chunks_;  // every chunk of the pool, ascending address
};

}  // namespace

uint32_t ChunkCapacityFor(uint32_t activity, size_t blockSize) {
  size_t n = activity / 2;
  size_t limit = kMaxChunkBytes / std::max<size_t>(blockSize, 1);
  n = std::min(n, limit);
  return static_cast<uint32_t>(std::max<size_t>(n, kMinChunkBlocks));
}

void CreatePool(uint32_t key, uint32_t recordSize) {
  TPoolRegistry& r = Registry();
  std::lock_guard<TCriticalSection> guard(r.Lock());
  int32_t position;
  if (r.Find(key, position) != nullptr) return;
  TPoolOwner owner{NewPool(key, recordSize)};
  r.Insert(owner.pool, position);
  owner.Release();
}

RecordPool* FindPool(uint32_t key, int32_t* position) {
  int32_t where;
  RecordPool* p = LockedFind(key, where);
  if (position != nullptr) *position = where;
  return p;
}

void* PoolAlloc(uint32_t key) {
  int32_t position;
  RecordPool* p = LockedFind(key, position);
  if (p == nullptr) return nullptr;
  return PoolAllocFrom(p);
}

void* PoolAllocFrom(RecordPool* p) {
  TPoolLock guard(p->lock);
  return AllocateBlock(p);
}

size_t PoolAllocManyFrom(RecordPool* p, void** out, size_t n) {
  TPoolLock guard(p->lock);
  size_t k = 0;
  // A new chunk only for the first buffer: a heap failure then reaches the caller with nothing
  // taken, as it would from PoolAllocFrom.
  while (k < n && (k == 0 || p->currentChunk != nullptr || p->partialChunks != nullptr)) {
    PoolChunk* c = p->currentChunk;
    if (c == nullptr || c->freeList != nullptr || k == 0) {
      out[k++] = AllocateBlock(p);
      continue;
    }
    // A run of fresh blocks of the current chunk, carved in one step as TakeFresh would one by
    // one; its last block stays for TakeFresh, which retires the chunk.
    const size_t bs = p->blockSize;
    const size_t left = static_cast<size_t>(p->lastFresh - p->nextFresh) / bs;
    size_t run = std::min(n - k, left);
    if (run == 0) {
      out[k++] = TakeFresh(p);
      continue;
    }
    uint8_t* block = p->nextFresh;
    const uintptr_t runEnd = reinterpret_cast<uintptr_t>(block) + run * bs;
    while (runEnd > p->populatedEnd) {
      const uintptr_t before = p->populatedEnd;
      PopulateAhead(p, reinterpret_cast<uint8_t*>(std::max(before, reinterpret_cast<uintptr_t>(block))));
      if (p->populatedEnd <= before) break;  // nothing more to fault in ahead for this chunk
    }
    UnpoisonRange(block, run * bs);
    for (size_t i = 0; i < run; ++i, block += bs) {
      SetHeader(block, c);
      out[k++] = block + kHeaderSize;
    }
    p->nextFresh = block;
    c->used += static_cast<uint32_t>(run);
    p->activity += static_cast<uint32_t>(run);
  }
  return k;
}

void PoolFree(void* address) noexcept {
  if (address == nullptr) return;
  uint8_t* block = static_cast<uint8_t*>(address) - kHeaderSize;
  auto* c = static_cast<PoolChunk*>(HeaderOf(block));
  RecordPool* p = c->pool;
  TPoolLock guard(p->lock);
  PoisonRange(address, p->recordSize);
  const bool wasFull = c->freeList == nullptr;
  SetHeader(block, c->freeList);
  c->freeList = block;
  --c->used;
  ++p->activity;
  if (c == p->currentChunk) return;
  if (c->used == 0) {
    Unlink(wasFull ? p->fullChunks : p->partialChunks, c);
    FreeChunk(c);
  } else if (wasFull) {
    Unlink(p->fullChunks, c);
    PushFront(p->partialChunks, c);
  }
}

void ClearPool(uint32_t key) noexcept {
  int32_t position;
  RecordPool* p = LockedFind(key, position);
  if (p == nullptr) return;
  TPoolLock guard(p->lock);
  ReleaseChunks(p);
}

void DestroyPool(uint32_t key) noexcept {
  TPoolRegistry& r = Registry();
  RecordPool* p;
  {
    std::lock_guard<TCriticalSection> guard(r.Lock());
    int32_t position;
    p = r.Find(key, position);
    if (p == nullptr) return;
    r.Remove(position);
  }
  TPoolRegistry::DeletePool(p);
}

void ResizePool(uint32_t key, uint32_t newRecordSize, void** records, size_t count) {
  int32_t position;
  RecordPool* old = LockedFind(key, position);
  if (old == nullptr || old->recordSize >= newRecordSize) return;

  {
    TPoolLock guard(old->lock);
    TChunkMap chunks(old);
    for (size_t i = 0; i < count; ++i) {
      if (records[i] != nullptr && !chunks.IsLive(records[i])) throw EInvalidPointer();
    }
  }

  // The new pool is built aside, so that a heap failure leaves the old one registered and intact.
  TPoolOwner fresh{NewPool(key, newRecordSize)};
  {
    TPoolLock guard(old->lock);
    fresh.pool->largeChunks = old->largeChunks;
  }
  std::vector<void*> moved(count, nullptr);
  {
    TPoolLock guard(fresh.pool->lock);
    for (size_t i = 0; i < count; ++i) {
      if (records[i] == nullptr) continue;
      moved[i] = AllocateBlock(fresh.pool);
      std::memcpy(moved[i], records[i], old->recordSize);
    }
  }

  {
    TPoolRegistry& r = Registry();
    std::lock_guard<TCriticalSection> guard(r.Lock());
    // Found again: the position may have moved while the registry lock was free.
    RecordPool* current = r.Find(key, position);
    if (current != old) throw EInvalidPointer();  // the pool was replaced meanwhile
    r.Replace(position, fresh.Release());
  }
  std::copy(moved.begin(), moved.end(), records);
  TPoolRegistry::DeletePool(old);
}

void SetPoolLargeChunks(uint32_t key, bool on) {
  int32_t position;
  RecordPool* p = LockedFind(key, position);
  if (p == nullptr) return;
  TPoolLock guard(p->lock);
  p->largeChunks = on;
}

bool GetPoolStats(uint32_t key, TPoolStats& stats) {
  int32_t position;
  RecordPool* p = LockedFind(key, position);
  if (p == nullptr) return false;
  TPoolLock guard(p->lock);
  TPoolStats s;
  s.recordSize = p->recordSize;
  s.blockSize = p->blockSize;
  s.activity = p->activity;
  for (PoolChunk* c : {p->partialChunks, p->fullChunks, p->currentChunk}) {
    for (; c != nullptr; c = c->next) {  // the current chunk is on no list: its next is nullptr
      ++s.chunks;
      s.liveBlocks += c->used;
    }
  }
  if (p->currentChunk != nullptr) s.currentCapacity = p->currentChunk->capacity;
  stats = s;
  return true;
}

std::vector<uint32_t> PoolKeys() {
  TPoolRegistry& r = Registry();
  std::lock_guard<TCriticalSection> guard(r.Lock());
  return r.Keys();
}

void SetPoolHeapFailure(int64_t allowed) { SetAllocationFailure(allowed, asRecordPool, false); }

}  // namespace vantle
