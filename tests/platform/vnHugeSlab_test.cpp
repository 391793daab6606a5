// The huge-page slab: slots are aligned, distinct and writable across many regions; released
// slots are reused; emptied regions go back to the system but for one spare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/vnHugeSlab.h"

namespace vantle {
namespace {

TEST(HugeSlab, SlotsAreAlignedDistinctAndReused) {
  constexpr size_t kSize = 10000, kAlign = 64;
  THugeSlab slab(kSize, kAlign);
  const uint32_t per = slab.SlotsPerRegion();
  ASSERT_GE(per, 2u);
  EXPECT_LE(per * kSize, THugeSlab::kRegionBytes);
  // Three regions and a bit: every slot aligned, filled with its own byte, none overlapping.
  std::vector<uint8_t*> slots;
  for (uint32_t i = 0; i < 3 * per + 5; ++i) {
    auto* s = static_cast<uint8_t*>(slab.Alloc());
    ASSERT_EQ(reinterpret_cast<uintptr_t>(s) % kAlign, 0u);
    std::memset(s, static_cast<int>(i & 0xFF), kSize);
    slots.push_back(s);
  }
  EXPECT_EQ(slab.RegionCount(), 4u);
  for (size_t i = 0; i < slots.size(); ++i) {
    ASSERT_EQ(slots[i][0], static_cast<uint8_t>(i & 0xFF)) << i;
    ASSERT_EQ(slots[i][kSize - 1], static_cast<uint8_t>(i & 0xFF)) << i;
  }
  std::vector<uint8_t*> sorted = slots;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 1; i < sorted.size(); ++i) ASSERT_GE(sorted[i] - sorted[i - 1], static_cast<ptrdiff_t>(kSize));

  // Released slots in random order; the same number of allocations maps no new region.
  std::mt19937 rng(5);
  std::shuffle(slots.begin(), slots.end(), rng);
  const size_t half = slots.size() / 2;
  for (size_t i = 0; i < half; ++i) slab.Free(slots[i]);
  const uint32_t before = slab.RegionCount();
  for (size_t i = 0; i < half; ++i) slots[i] = static_cast<uint8_t*>(slab.Alloc());
  EXPECT_EQ(slab.RegionCount(), before);

  // All released: one empty region stays, the rest are unmapped; the spare serves the next slot.
  for (uint8_t* s : slots) slab.Free(s);
  EXPECT_EQ(slab.RegionCount(), 1u);
  void* again = slab.Alloc();
  EXPECT_EQ(slab.RegionCount(), 1u);
  slab.Free(again);
  slab.Free(nullptr);
  EXPECT_EQ(slab.RegionCount(), 1u);
}

}  // namespace
}  // namespace vantle
