// Large mappings and the slab store of fixed-size blocks: alignment, reuse, the one empty slab
// kept, and threads sharing one store.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/vnLargeMem.h"

namespace vantle {
namespace {

TEST(LargeMem, MappingsAreAlignedZeroedAndWritable) {
  for (size_t bytes : {size_t{1}, kLargePage, kLargePage + 1, 5 * kLargePage}) {
    auto* p = static_cast<uint8_t*>(MapLarge(bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kLargePage, 0u);
    const size_t size = LargeSize(bytes);
    EXPECT_EQ(size % kLargePage, 0u);
    EXPECT_GE(size, bytes);
    EXPECT_EQ(p[0] | p[bytes / 2] | p[bytes - 1], 0);
    p[0] = p[bytes - 1] = 7;
    UnmapLarge(p, bytes);
  }
  UnmapLarge(nullptr, 10);
}

// Blocks of 10 KiB: about two hundred a slab. Every block is distinct, aligned and inside one
// slab; blocks given back are taken again before new slabs are mapped; of the slabs emptied
// only one stays mapped, and Trim unmaps it.
TEST(LargeMem, SlabsHandOutReuseAndReturnBlocks) {
  const size_t blockSize = 10304;
  const size_t perSlab = (kLargePage - 64) / blockSize;
  TLargeSlabs store(blockSize);
  std::vector<uint8_t*> blocks;
  for (size_t i = 0; i < 3 * perSlab + 5; ++i) {
    auto* b = static_cast<uint8_t*>(store.Take());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
    // The block lies in the slab its address rounds down to, behind the header.
    const uintptr_t slab = reinterpret_cast<uintptr_t>(b) & ~(uintptr_t{kLargePage} - 1);
    EXPECT_GE(reinterpret_cast<uintptr_t>(b), slab + 64);
    EXPECT_LE(reinterpret_cast<uintptr_t>(b) + blockSize, slab + kLargePage);
    std::memset(b, static_cast<int>(i & 0xFF), blockSize);
    blocks.push_back(b);
  }
  EXPECT_EQ(store.SlabCount(), 4u);
  EXPECT_EQ(std::set<uint8_t*>(blocks.begin(), blocks.end()).size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i][blockSize - 1], static_cast<uint8_t>(i & 0xFF));

  // Ten blocks back and ten taken: the same ten, no new slab.
  std::set<uint8_t*> given;
  for (size_t i = 0; i < 10; ++i) {
    given.insert(blocks[i * 7]);
    store.Give(blocks[i * 7]);
  }
  std::set<uint8_t*> taken;
  for (size_t i = 0; i < 10; ++i) taken.insert(static_cast<uint8_t*>(store.Take()));
  EXPECT_EQ(taken, given);
  EXPECT_EQ(store.SlabCount(), 4u);

  // Everything back: one empty slab is kept, the others are unmapped.
  for (uint8_t* b : blocks) store.Give(b);
  EXPECT_EQ(store.SlabCount(), 1u);
  void* again = store.Take();
  EXPECT_EQ(store.SlabCount(), 1u);
  store.Give(again);
  store.Trim();
  EXPECT_EQ(store.SlabCount(), 0u);
  store.Give(nullptr);
}

// Threads taking and giving back on one store never get a block another thread holds: each
// writes its mark over the whole block and finds it intact before giving it back.
TEST(LargeMem, ThreadsShareOneStore) {
  const size_t blockSize = 4096;
  TLargeSlabs store(blockSize);
  std::vector<std::thread> threads;
  std::vector<int> faults(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t*> held;
      for (int round = 0; round < 3000; ++round) {
        auto* b = static_cast<uint8_t*>(store.Take());
        std::memset(b, t + 1, blockSize);
        held.push_back(b);
        if (held.size() > 50 || round % 3 == 0) {
          uint8_t* back = held[static_cast<size_t>(round) % held.size()];
          for (size_t i = 0; i < blockSize; i += 512) faults[static_cast<size_t>(t)] += back[i] != t + 1;
          held.erase(held.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(round) % held.size()));
          store.Give(back);
        }
      }
      for (uint8_t* b : held) store.Give(b);
    });
  }
  for (auto& th : threads) th.join();
  for (int f : faults) EXPECT_EQ(f, 0);
  EXPECT_EQ(store.SlabCount(), 1u);
}

}  // namespace
}  // namespace vantle
