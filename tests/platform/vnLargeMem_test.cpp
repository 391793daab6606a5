// Large mappings and the allocator on them: alignment, zero fill, sizes, vectors that grow past
// a huge page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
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

// Vectors on the allocator: small ones on the heap, large ones in mappings of their own; growth
// across the boundary keeps every element.
TEST(LargeMem, AllocatorKeepsVectorsAcrossTheBoundary) {
  std::vector<uint64_t, TLargeAllocator<uint64_t>> v;
  for (uint64_t i = 0; i < 3 * kLargePage / sizeof(uint64_t); ++i) v.push_back(i * 7);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % kLargePage, 0u);
  for (size_t i = 0; i < v.size(); i += 4099) EXPECT_EQ(v[i], i * 7);
  std::vector<uint64_t, TLargeAllocator<uint64_t>> copy = v;
  EXPECT_EQ(copy, v);
  v.resize(10);
  v.shrink_to_fit();
  EXPECT_EQ(v[9], 63u);
}

}  // namespace
}  // namespace vantle
