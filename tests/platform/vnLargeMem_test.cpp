// Large mappings and the allocator on them: alignment, zero fill, sizes, the reuse of mappings
// given back, vectors that grow past a huge page.
#include <gtest/gtest.h>


#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/vnLargeMem.h"
#include "platform/vnMappings.h"

namespace vantle {
namespace {

TEST(LargeMem, MappingsAreAlignedZeroedAndWritable) {
  for (size_t bytes : {size_t{1}, kLargePage, kLargePage + 1, 5 * kLargePage}) {
    ReleaseKeptMappings();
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

// A mapping given back is kept and taken by the next one of no larger size, cut to that size;
// a larger one maps fresh pages.
TEST(LargeMem, MappingGivenBackIsTakenAgainCutToSize) {
  ReleaseKeptMappings();
  auto* p = static_cast<uint8_t*>(MapLarge(3 * kLargePage));
  ASSERT_NE(p, nullptr);
  p[0] = 5;
  UnmapLarge(p, 3 * kLargePage);
  auto* q = static_cast<uint8_t*>(MapLarge(kLargePage + 1));
  EXPECT_EQ(q, p);
  EXPECT_TRUE(q[0] == 5 || q[0] == 0);  // its old byte, or zero where the kernel took the page
  q[kLargePage] = 1;  // the last byte asked for
  UnmapLarge(q, kLargePage + 1);
  size_t size = 0;
  EXPECT_EQ(TakeKeptMapping(size), q);
  EXPECT_EQ(size, 2 * kLargePage);  // the third huge page was unmapped when it was cut
  GiveBackMapping(q, size);
  auto* r = static_cast<uint8_t*>(MapLarge(4 * kLargePage));
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r, q);
  EXPECT_EQ(r[0] | r[4 * kLargePage - 1], 0);
  UnmapLarge(r, 4 * kLargePage);
  ReleaseKeptMappings();
}

// Vectors on the allocator: a large one puts arrays of a huge page or more in mappings of their
// own, a default one keeps everything on the heap; growth, copies and swaps between the two keep
// every element and return every array the way it was taken (the sanitizer checks the frees).
TEST(LargeMem, AllocatorKeepsVectorsAcrossTheBoundary) {
  using TVec = std::vector<uint64_t, TLargeAllocator<uint64_t>>;
  TVec big{TLargeAllocator<uint64_t>(true)};
  TVec small;
  for (uint64_t i = 0; i < 3 * kLargePage / sizeof(uint64_t); ++i) {
    big.push_back(i * 7);
    small.push_back(i * 7);
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big.data()) % kLargePage, 0u);
  EXPECT_TRUE(big.get_allocator().large);
  EXPECT_FALSE(small.get_allocator().large);
  EXPECT_EQ(big, small);
  TVec copy = big;
  EXPECT_EQ(copy, small);
  big.swap(small);  // the arrays trade places with their allocators
  EXPECT_FALSE(big.get_allocator().large);
  EXPECT_TRUE(small.get_allocator().large);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small.data()) % kLargePage, 0u);
  small.resize(10);
  small.shrink_to_fit();
  EXPECT_EQ(small[9], 63u);
  big = std::move(copy);
  EXPECT_EQ(big.size(), 3 * kLargePage / sizeof(uint64_t));
}

}  // namespace
}  // namespace vantle
