// Tests of the record memory manager: chunk sizing and return to the heap, the sorted registry and
// its lookup cache, resizing a pool with its records, out-of-memory paths, and allocation and
// release from several threads on several pools and on one pool.
#include "store/vnRecMM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "frame/vnErrors.h"
#include "platform/vnLargeMem.h"

#if defined(__SANITIZE_ADDRESS__)
#define VN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VN_TEST_ASAN 1
#endif
#endif
#ifdef VN_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vantle {
namespace {

// Keys far above the dataset counter, so that pools of datasets made by other tests in the same
// binary never collide with these.
constexpr uint32_t kKeyBase = 0xF0000000u;

class RecMMTest : public ::testing::Test {
 protected:
  // A key no other test uses; its pool (if any) is destroyed after the test.
  uint32_t NewKey() {
    static uint32_t next = kKeyBase;
    next += 16;
    used_.push_back(next);
    return next;
  }
  void TearDown() override {
    SetPoolHeapFailure(-1);
    for (uint32_t base : used_) {
      for (uint32_t k = base; k < base + 16; ++k) DestroyPool(k);
    }
  }
  static TPoolStats Stats(uint32_t key) {
    TPoolStats s;
    EXPECT_TRUE(GetPoolStats(key, s)) << "no pool " << key;
    return s;
  }

 private:
  std::vector<uint32_t> used_;  // key bases handed out by NewKey
};

// Fills a record with a byte pattern derived from tag.
void Stamp(void* record, uint32_t size, uint32_t tag) {
  auto* b = static_cast<uint8_t*>(record);
  for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(tag * 31 + i);
}
bool HasStamp(const void* record, uint32_t size, uint32_t tag) {
  const auto* b = static_cast<const uint8_t*>(record);
  for (uint32_t i = 0; i < size; ++i) {
    if (b[i] != static_cast<uint8_t>(tag * 31 + i)) return false;
  }
  return true;
}

// True when no two of the buffers (each size bytes) share a byte.
bool Disjoint(std::vector<void*> records, uint32_t size) {
  std::sort(records.begin(), records.end());
  for (size_t i = 1; i < records.size(); ++i) {
    if (static_cast<uint8_t*>(records[i - 1]) + std::max<uint32_t>(size, 1) >
        static_cast<uint8_t*>(records[i])) {
      return false;
    }
  }
  return true;
}

TEST_F(RecMMTest, UnknownKeyDoesNothing) {
  uint32_t key = NewKey();
  std::vector<uint32_t> before = PoolKeys();
  EXPECT_EQ(PoolAlloc(key), nullptr);
  ClearPool(key);
  DestroyPool(key);
  void* records[1] = {nullptr};
  ResizePool(key, 100, records, 1);
  PoolFree(nullptr);
  TPoolStats s;
  EXPECT_FALSE(GetPoolStats(key, s));
  EXPECT_EQ(FindPool(key), nullptr);
  EXPECT_EQ(PoolKeys(), before);
}

// First chunk 16 blocks; after 100 allocations and releases a new chunk holds 50; an emptied
// chunk that is not current goes back to the heap, the emptied current one stays.
TEST_F(RecMMTest, ChunksGrowWithActivityAndEmptyOnesReturn) {
  uint32_t key = NewKey();
  CreatePool(key, 40);
  EXPECT_EQ(Stats(key).chunks, 0u);

  std::vector<void*> first;
  first.push_back(PoolAlloc(key));
  EXPECT_EQ(Stats(key).currentCapacity, 16u);
  while (first.size() < 16) first.push_back(PoolAlloc(key));
  TPoolStats s = Stats(key);
  EXPECT_EQ(s.chunks, 1u);
  EXPECT_EQ(s.currentCapacity, 0u) << "a chunk with no fresh block is no longer current";
  EXPECT_EQ(s.activity, 16u);

  // 42 release/allocate pairs on the full chunk: activity reaches 100 without a new chunk.
  for (int i = 0; i < 42; ++i) {
    PoolFree(first[5]);
    first[5] = PoolAlloc(key);
  }
  s = Stats(key);
  EXPECT_EQ(s.activity, 100u);
  EXPECT_EQ(s.chunks, 1u);

  void* inSecond = PoolAlloc(key);
  s = Stats(key);
  EXPECT_EQ(s.chunks, 2u);
  EXPECT_EQ(s.currentCapacity, 50u);
  EXPECT_EQ(s.liveBlocks, 17u);

  for (void* r : first) PoolFree(r);
  s = Stats(key);
  EXPECT_EQ(s.chunks, 1u) << "the emptied first chunk is returned to the heap";
  EXPECT_EQ(s.liveBlocks, 1u);

  PoolFree(inSecond);
  s = Stats(key);
  EXPECT_EQ(s.chunks, 1u) << "the emptied current chunk is kept";
  EXPECT_EQ(s.currentCapacity, 50u);
  EXPECT_EQ(s.liveBlocks, 0u);
  EXPECT_EQ(PoolAlloc(key), inSecond) << "a released block of the current chunk is reused first";
}

TEST_F(RecMMTest, ClearPoolKeepsSizeAndActivity) {
  uint32_t key = NewKey();
  CreatePool(key, 24);
  std::vector<void*> live;
  for (int i = 0; i < 50; ++i) live.push_back(PoolAlloc(key));
  for (void* r : live) PoolFree(r);
  ASSERT_EQ(Stats(key).activity, 100u);

  ClearPool(key);
  TPoolStats s = Stats(key);
  EXPECT_EQ(s.chunks, 0u);
  EXPECT_EQ(s.liveBlocks, 0u);
  EXPECT_EQ(s.recordSize, 24u);
  EXPECT_EQ(s.activity, 100u);

  void* r = PoolAlloc(key);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Stats(key).currentCapacity, 50u);
  Stamp(r, 24, 7);  // the buffer is really 24 bytes (ASan checks the writes)
  EXPECT_TRUE(HasStamp(r, 24, 7));
}

TEST_F(RecMMTest, CreatePoolOnExistingKeyKeepsItsSize) {
  uint32_t key = NewKey();
  CreatePool(key, 40);
  void* r = PoolAlloc(key);
  CreatePool(key, 400);
  TPoolStats s = Stats(key);
  EXPECT_EQ(s.recordSize, 40u);
  EXPECT_EQ(s.blockSize, 48u);
  EXPECT_EQ(s.liveBlocks, 1u) << "the existing pool is untouched";
  PoolFree(r);
}

// Registration keeps the pools sorted; lookups stay right through inserts and removals that
// shift the positions the lookup cache remembers.
TEST_F(RecMMTest, RegistryStaysSortedAndLookupsFollowShifts) {
  uint32_t base = NewKey();
  auto positionOf = [](uint32_t key) {
    int32_t position = -1;
    EXPECT_NE(FindPool(key, &position), nullptr) << key;
    return position;
  };
  for (uint32_t k : {5u, 1u, 3u}) CreatePool(base + k, k);
  std::vector<uint32_t> keys = PoolKeys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_LT(positionOf(base + 1), positionOf(base + 3));
  EXPECT_LT(positionOf(base + 3), positionOf(base + 5));

  int32_t insertAt = -1;
  EXPECT_EQ(FindPool(base + 4, &insertAt), nullptr);
  EXPECT_EQ(insertAt, positionOf(base + 5)) << "absent key reports its insertion position";

  // Fill the cache with all three, then insert below and remove between them.
  for (uint32_t k : {1u, 3u, 5u}) positionOf(base + k);
  CreatePool(base + 0, 100);
  DestroyPool(base + 3);
  CreatePool(base + 4, 4);
  keys = PoolKeys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), base + 3), 0);
  for (uint32_t k : {0u, 1u, 4u, 5u}) {
    int32_t position = positionOf(base + k);
    ASSERT_GE(position, 0);
    ASSERT_LT(static_cast<size_t>(position), keys.size());
    EXPECT_EQ(keys[position], base + k);
    EXPECT_EQ(Stats(base + k).recordSize, k == 0 ? 100u : k) << "found the pool of " << k;
  }
  EXPECT_EQ(PoolAlloc(base + 3), nullptr);
}

// Buffers of many chunks stay disjoint and keep their contents while others are released and
// reused, for record sizes that leave the header words unaligned.
TEST_F(RecMMTest, BuffersAreDisjointAndKeepTheirContents) {
  for (uint32_t size : {1u, 13u, 40u, 200u}) {
    SCOPED_TRACE(size);
    uint32_t key = NewKey();
    CreatePool(key, size);
    std::vector<void*> live;
    for (uint32_t i = 0; i < 300; ++i) {
      live.push_back(PoolAlloc(key));
      Stamp(live.back(), size, i);
    }
    for (uint32_t i = 0; i < 300; i += 2) PoolFree(live[i]);
    for (uint32_t i = 0; i < 300; i += 2) {
      live[i] = PoolAlloc(key);
      Stamp(live[i], size, i + 1000);
    }
    EXPECT_TRUE(Disjoint(live, size));
    for (uint32_t i = 0; i < 300; ++i) {
      ASSERT_TRUE(HasStamp(live[i], size, i % 2 == 0 ? i + 1000 : i)) << i;
    }
    EXPECT_EQ(Stats(key).liveBlocks, 300u);
    for (void* r : live) PoolFree(r);
    TPoolStats s = Stats(key);
    EXPECT_EQ(s.liveBlocks, 0u);
    EXPECT_LE(s.chunks, 1u) << "only the current chunk may remain";
  }
}

TEST_F(RecMMTest, ResizePoolCarriesRecordsOver) {
  uint32_t key = NewKey();
  CreatePool(key, 10);
  std::vector<void*> records;
  for (uint32_t i = 0; i < 40; ++i) {
    records.push_back(PoolAlloc(key));
    Stamp(records.back(), 10, i);
  }
  PoolAlloc(key);  // not listed: released with the old pool
  records.insert(records.begin() + 3, nullptr);
  std::vector<void*> old = records;

  ResizePool(key, 10, records);  // not larger: nothing happens
  EXPECT_EQ(records, old);
  EXPECT_EQ(Stats(key).recordSize, 10u);

  ResizePool(key, 30, records);
  TPoolStats s = Stats(key);
  EXPECT_EQ(s.recordSize, 30u);
  EXPECT_EQ(s.liveBlocks, 40u) << "one block per listed record, the unlisted one is gone";
  EXPECT_EQ(records[3], nullptr);
  for (size_t i = 0; i < records.size(); ++i) {
    if (i == 3) continue;
    uint32_t tag = static_cast<uint32_t>(i < 3 ? i : i - 1);
    EXPECT_NE(records[i], old[i]);
    ASSERT_TRUE(HasStamp(records[i], 10, tag)) << i;
    std::memset(static_cast<uint8_t*>(records[i]) + 10, 0xAB, 20);  // the grown part is usable
  }
  records.erase(records.begin() + 3);
  EXPECT_TRUE(Disjoint(records, 30));
  for (void* r : records) PoolFree(r);
  EXPECT_EQ(Stats(key).liveBlocks, 0u);
}

TEST_F(RecMMTest, ResizePoolRefusesForeignAddresses) {
  uint32_t key = NewKey();
  uint32_t other = key + 1;
  CreatePool(key, 16);
  CreatePool(other, 16);
  void* mine = PoolAlloc(key);
  void* released = PoolAlloc(key);
  PoolFree(released);
  void* theirs = PoolAlloc(other);
  Stamp(mine, 16, 1);

  void* interior = static_cast<uint8_t*>(mine) + 1;
  void* neverHandedOut = static_cast<uint8_t*>(released) + Stats(key).blockSize;
  uint8_t outside[64] = {};
  for (void* bad : {theirs, released, interior, neverHandedOut, static_cast<void*>(outside + 8)}) {
    std::vector<void*> records = {mine, bad};
    EXPECT_THROW(ResizePool(key, 64, records), EInvalidPointer);
    EXPECT_EQ(records[0], mine);
    EXPECT_EQ(Stats(key).recordSize, 16u);
    EXPECT_TRUE(HasStamp(mine, 16, 1));
  }
}

TEST_F(RecMMTest, HeapFailureLeavesPoolsAsTheyWere) {
  uint32_t key = NewKey();
  SetPoolHeapFailure(0);
  EXPECT_THROW(CreatePool(key, 8), std::bad_alloc);
  SetPoolHeapFailure(-1);
  EXPECT_EQ(FindPool(key), nullptr);

  CreatePool(key, 8);
  std::vector<void*> records;
  for (int i = 0; i < 16; ++i) records.push_back(PoolAlloc(key));
  TPoolStats before = Stats(key);
  SetPoolHeapFailure(0);
  EXPECT_THROW(PoolAlloc(key), std::bad_alloc);
  TPoolStats after = Stats(key);
  EXPECT_EQ(after.activity, before.activity);
  EXPECT_EQ(after.chunks, before.chunks);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  PoolFree(records.back());  // releasing, and reusing a released block, need no heap
  records.back() = PoolAlloc(key);
  ASSERT_NE(records.back(), nullptr);
  SetPoolHeapFailure(-1);

  // Resize needs the new pool record, then chunks of 16, 16, 16 blocks for 40 records.
  while (records.size() < 40) records.push_back(PoolAlloc(key));
  for (uint32_t i = 0; i < 40; ++i) Stamp(records[i], 8, i);
  before = Stats(key);
  for (int64_t allowed : {0, 1, 2, 3}) {
    SCOPED_TRACE(allowed);
    std::vector<void*> copy = records;
    SetPoolHeapFailure(allowed);
    EXPECT_THROW(ResizePool(key, 80, copy), std::bad_alloc);
    SetPoolHeapFailure(-1);
    EXPECT_EQ(copy, records);
    after = Stats(key);
    EXPECT_EQ(after.recordSize, 8u);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.chunks, before.chunks);
    for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(HasStamp(records[i], 8, i)) << i;
  }
  SetPoolHeapFailure(4);
  ResizePool(key, 80, records);
  SetPoolHeapFailure(-1);
  EXPECT_EQ(Stats(key).recordSize, 80u);
  for (uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(HasStamp(records[i], 8, i)) << i;
  for (void* r : records) PoolFree(r);
}

// A batch takes released blocks and fresh ones as single allocations do, up to the end of the
// chunks the pool holds; a new chunk only for its first buffer, whose heap failure is raised
// with the pool unchanged.
TEST_F(RecMMTest, BatchAllocationActsAsSingleAllocations) {
  uint32_t key = NewKey();
  CreatePool(key, 12);
  RecordPool* pool = FindPool(key);
  ASSERT_NE(pool, nullptr);
  std::vector<void*> records(20);
  ASSERT_EQ(PoolAllocManyFrom(pool, records.data(), 20), 16u);  // the first chunk's 16 blocks
  ASSERT_EQ(PoolAllocManyFrom(pool, records.data() + 16, 4), 4u);  // from a second chunk
  EXPECT_EQ(Stats(key).chunks, 2u);
  PoolFree(records[3]);
  void* again = nullptr;
  ASSERT_EQ(PoolAllocManyFrom(pool, &again, 1), 1u);
  records[3] = again;
  for (uint32_t i = 0; i < 20; ++i) Stamp(records[i], 12, i);
  EXPECT_TRUE(Disjoint(records, 12));
  for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(HasStamp(records[i], 12, i)) << i;
  EXPECT_EQ(Stats(key).liveBlocks, 20u);
  EXPECT_EQ(Stats(key).activity, 22u);  // 21 allocations and one release, counted one by one

  // What the current chunk holds comes without the heap; then the next chunk is refused.
  std::vector<void*> more(1000);
  SetPoolHeapFailure(0);
  const size_t got = PoolAllocManyFrom(pool, more.data(), more.size());
  EXPECT_LT(got, more.size());
  const TPoolStats before = Stats(key);
  EXPECT_EQ(before.liveBlocks, 20u + got);
  EXPECT_THROW(PoolAllocManyFrom(pool, more.data() + got, more.size() - got), std::bad_alloc);
  SetPoolHeapFailure(-1);
  const TPoolStats after = Stats(key);
  EXPECT_EQ(after.liveBlocks, before.liveBlocks);
  EXPECT_EQ(after.chunks, before.chunks);
  EXPECT_EQ(after.activity, before.activity);
  more.resize(got);
  for (void* r : more) PoolFree(r);
  for (void* r : records) PoolFree(r);
  EXPECT_EQ(Stats(key).liveBlocks, 0u);
}

// In a pool set to large chunks, chunks of 2 MiB and more are mappings of their own (their first
// block lies just past a huge-page boundary), also after a resize: their blocks hold records
// like any other, a refused request for one leaves the pool as it was, and emptied ones are
// given back.
TEST_F(RecMMTest, LargeChunksHoldRecordsAndReturn) {
  uint32_t size = 4000;
  uint32_t key = NewKey();
  CreatePool(key, size);
  SetPoolLargeChunks(key, true);
  std::vector<void*> records;
  bool refused = false;
  size_t mappedChunks = 0;
  while (records.size() < 3000) {
    if (records.size() == 100) {  // a resize keeps the setting
      for (size_t i = 0; i < records.size(); ++i) Stamp(records[i], size, static_cast<uint32_t>(i + 1));
      ResizePool(key, size + 8, records.data(), records.size());
      size += 8;
      for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(HasStamp(records[i], size - 8, static_cast<uint32_t>(i + 1))) << i;
        Stamp(records[i], size, static_cast<uint32_t>(i + 1));
      }
    }
    TPoolStats s = Stats(key);
    const bool needsChunk = s.currentCapacity == 0;
    if (needsChunk && !refused && ChunkCapacityFor(s.activity, size + 8) * size_t{size + 8} >= kLargePage) {
      SetPoolHeapFailure(0);
      EXPECT_THROW(PoolAlloc(key), std::bad_alloc);
      SetPoolHeapFailure(-1);
      TPoolStats after = Stats(key);
      EXPECT_EQ(after.chunks, s.chunks);
      EXPECT_EQ(after.liveBlocks, s.liveBlocks);
      EXPECT_EQ(after.activity, s.activity);
      refused = true;
    }
    records.push_back(PoolAlloc(key));
    if (needsChunk && ChunkCapacityFor(s.activity, size + 8) * size_t{size + 8} >= kLargePage)
      mappedChunks += reinterpret_cast<uintptr_t>(records.back()) % kLargePage < 256;
    Stamp(records.back(), size, static_cast<uint32_t>(records.size()));
  }
  ASSERT_TRUE(refused) << "no chunk of a huge page was asked for";
  EXPECT_GT(mappedChunks, 0u);
  for (size_t i = 0; i < records.size(); ++i)
    ASSERT_TRUE(HasStamp(records[i], size, static_cast<uint32_t>(i + 1))) << i;
  for (void* r : records) PoolFree(r);
  EXPECT_LE(Stats(key).chunks, 1u);
  EXPECT_EQ(Stats(key).liveBlocks, 0u);
}

// Half the activity, at least 16 blocks, and no chunk beyond 64 MiB however busy the pool was.
// Under AddressSanitizer a released buffer is poisoned until the pool hands it out again, and so
// are the blocks of a chunk not yet handed out; a live buffer is never poisoned, whatever its
// neighbours (odd record sizes put blocks across the sanitizer's 8-byte granules).
TEST_F(RecMMTest, ReleasedAndUnusedBlocksArePoisonedUnderTheSanitizer) {
#ifndef VN_TEST_ASAN
  GTEST_SKIP() << "poisoning exists only in the AddressSanitizer build";
#else
  for (uint32_t size : {1u, 13u, 64u, 301u}) {
    const uint32_t key = NewKey();
    CreatePool(key, size);
    std::vector<void*> live;
    for (int i = 0; i < 40; ++i) live.push_back(PoolAlloc(key));
    auto* next = static_cast<uint8_t*>(live.back()) + size + sizeof(void*);
    EXPECT_TRUE(__asan_address_is_poisoned(next - sizeof(void*))) << "a block not handed out yet, size " << size;
    std::vector<void*> released;
    for (size_t i = 0; i < live.size(); i += 2) released.push_back(live[i]);
    for (void* r : released) PoolFree(r);
    std::erase_if(live, [&](void* r) { return std::find(released.begin(), released.end(), r) != released.end(); });
    // A record shorter than a granule shares it with the next block's header, which stays live.
    if (size >= 8)
      for (void* r : released) EXPECT_TRUE(__asan_address_is_poisoned(r)) << "size " << size;
    for (void* r : live) EXPECT_EQ(__asan_region_is_poisoned(r, size), nullptr) << "size " << size;
    for (size_t i = 0; i < released.size(); ++i) live.push_back(PoolAlloc(key));
    for (void* r : live) EXPECT_EQ(__asan_region_is_poisoned(r, size), nullptr) << "size " << size;
    for (void* r : live) Stamp(r, size, 3);
    for (void* r : live) PoolFree(r);
  }
#endif
}

TEST(RecMMChunkCapacity, FollowsActivityWithinBounds) {
  struct Case {
    uint32_t activity;  // pool activity
    size_t blockSize;   // block size
    uint32_t expected;  // capacity of the next chunk
  };
  const Case cases[] = {
      {0, 48, 16},
      {33, 48, 16},
      {100, 48, 50},
      {1000001, 48, 500000},
      {4000000000u, 48, (64u << 20) / 48},
      {4000000000u, 208, (64u << 20) / 208},
      {4000000000u, size_t{1} << 30, 16},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkCapacityFor(c.activity, c.blockSize), c.expected)
        << c.activity << " " << c.blockSize;
  }
}

// One worker's random allocations and releases on key, stamping each buffer and checking the
// stamp on release. Returns the buffers still live with their tags.
struct TWorker {
  TWorker(uint32_t k, uint32_t s, uint32_t sd) : key(k), size(s), seed(sd) {}
  uint32_t key;                     // pool worked on
  uint32_t size;                    // its record size
  uint32_t seed;                    // random seed and stamp base
  std::vector<void*> live;          // buffers held at the end
  std::vector<uint32_t> tags;       // stamp of each held buffer
  int badStamps = 0;                // released buffers whose stamp had been overwritten
  int nils = 0;                     // PoolAlloc answers of nullptr

  void Run(int ops) {
    std::mt19937 rng(seed);
    uint32_t nextTag = seed * 1000003u;
    for (int i = 0; i < ops; ++i) {
      if (live.empty() || (rng() % 100) < 55) {
        void* r = PoolAlloc(key);
        if (r == nullptr) {
          ++nils;
          continue;
        }
        Stamp(r, size, nextTag);
        live.push_back(r);
        tags.push_back(nextTag++);
      } else {
        size_t j = rng() % live.size();
        if (!HasStamp(live[j], size, tags[j])) ++badStamps;
        PoolFree(live[j]);
        live[j] = live.back();
        live.pop_back();
        tags[j] = tags.back();
        tags.pop_back();
      }
    }
  }
};

constexpr int kThreads = 4;      // workers in the threaded tests
constexpr int kOps = 20000;      // operations per worker

TEST_F(RecMMTest, ThreadsOnSeparatePools) {
  uint32_t base = NewKey();
  std::vector<TWorker> workers;
  for (int t = 0; t < kThreads; ++t) {
    uint32_t size = 16 + 24 * t;
    CreatePool(base + t, size);
    workers.emplace_back(base + t, size, static_cast<uint32_t>(t + 1));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Registry churn beside the allocations: a short-lived pool of the worker's own.
      for (int round = 0; round < 10; ++round) {
        uint32_t scratch = base + 8 + t;
        CreatePool(scratch, 8);
        PoolFree(PoolAlloc(scratch));
        workers[t].Run(kOps / 10);
        DestroyPool(scratch);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (TWorker& w : workers) {
    EXPECT_EQ(w.badStamps, 0);
    EXPECT_EQ(w.nils, 0);
    EXPECT_EQ(Stats(w.key).liveBlocks, w.live.size());
    for (size_t i = 0; i < w.live.size(); ++i) ASSERT_TRUE(HasStamp(w.live[i], w.size, w.tags[i]));
    EXPECT_TRUE(Disjoint(w.live, w.size));
  }
}

TEST_F(RecMMTest, ThreadsOnOnePool) {
  uint32_t key = NewKey();
  const uint32_t size = 40;
  CreatePool(key, size);
  std::vector<TWorker> workers;
  for (int t = 0; t < kThreads; ++t) workers.emplace_back(key, size, static_cast<uint32_t>(t + 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { workers[t].Run(kOps); });
  for (std::thread& th : threads) th.join();

  std::vector<void*> all;
  for (TWorker& w : workers) {
    EXPECT_EQ(w.badStamps, 0) << "a buffer was handed to two threads";
    EXPECT_EQ(w.nils, 0);
    for (size_t i = 0; i < w.live.size(); ++i) ASSERT_TRUE(HasStamp(w.live[i], size, w.tags[i]));
    all.insert(all.end(), w.live.begin(), w.live.end());
  }
  EXPECT_TRUE(Disjoint(all, size));
  TPoolStats s = Stats(key);
  EXPECT_EQ(s.liveBlocks, all.size());
  EXPECT_EQ(s.activity, static_cast<uint32_t>(kThreads * kOps));

  // Buffers are released on a thread other than the one that got them.
  for (void* r : all) PoolFree(r);
  s = Stats(key);
  EXPECT_EQ(s.liveBlocks, 0u);
  EXPECT_LE(s.chunks, 1u);
}

}  // namespace
}  // namespace vantle
