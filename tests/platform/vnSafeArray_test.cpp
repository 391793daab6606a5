// Tests of the packet byte array: shape and zero fill, bounds, lock counting, destruction of a
// locked array, and the argument errors.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/vnPlatform.h"  // the whole contract must compile on its own

namespace vantle {

// Follows a byte array from creation through access to destruction. Each successful
// SafeArrayAccessData adds a lock and each SafeArrayUnaccessData takes one away, and
// SafeArrayDestroy succeeds only at zero locks, so a test must balance its accesses before the
// final destroy. The bounds come from the lower bound and count given at creation. Failures are
// told by HRESULT, with kBadIndex for a dimension the array does not have, except that creation
// returns null.
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x8002000Bu);

TEST(SafeArray, CreateGivesZeroFilledByteVector) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 64);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->cDims, 1);
  EXPECT_EQ(sa->cbElements, 1u);
  EXPECT_EQ(sa->cLocks, 0u);
  // -7 is neither bound, so a call that returns S_OK without writing is caught.
  int32_t lb = -7, ub = -7;
  EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
  EXPECT_EQ(lb, 0);
  EXPECT_EQ(ub, 63);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  auto* bytes = static_cast<unsigned char*>(data);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
  std::memset(bytes, 0xAB, 64);  // the whole extent is writable (ASan checks the bounds)
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

// The upper bound is inclusive: lbound + count - 1, so 5 + 10 - 1 = 14. An empty array is still a
// real array, with its upper bound one below the lower (0 and -1), and must be destroyed like the
// others.
TEST(SafeArray, BoundsOfEmptyAndOffsetArrays) {
  struct TCase {
    int32_t lbound;
    uint32_t count;
    int32_t ub;
  } cases[] = {{0, 0, -1}, {0, 1, 0}, {5, 10, 14}, {-3, 3, -1}};
  for (const TCase& c : cases) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, c.lbound, c.count);
    ASSERT_NE(sa, nullptr);
    int32_t lb = 0, ub = 0;
    EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
    EXPECT_EQ(lb, c.lbound);
    EXPECT_EQ(ub, c.ub);
    EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  }
}

TEST(SafeArray, OnlyUnsignedBytesAreSupported) {
  // 16 and 18 are the neighbours of VT_UI1, which is 17.
  for (uint16_t vt : {0, 2, 3, 8, 12, 16, 18}) EXPECT_EQ(SafeArrayCreateVector(vt, 0, 4), nullptr) << vt;
}

TEST(SafeArray, LockCountGuardsDestruction) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 8);
  ASSERT_NE(sa, nullptr);
  void* d1 = nullptr;
  void* d2 = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &d1), S_OK);
  ASSERT_EQ(SafeArrayAccessData(sa, &d2), S_OK);
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(sa->cLocks, 2u);
  // A refused destroy must leave the array and its data untouched; the write to the last byte
  // below depends on it.
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  static_cast<unsigned char*>(d1)[7] = 1;  // still alive
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  // The extra release must fail without moving the count. If it wrapped below zero, the destroy at
  // the end would find the array locked.
  EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);  // not locked any more
  EXPECT_EQ(sa->cLocks, 0u);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, ArgumentErrors) {
  // Destroying null succeeds, while the access and bound calls below refuse it.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  void* data = nullptr;
  int32_t bound = 0;
  EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
  EXPECT_EQ(SafeArrayUnaccessData(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetUBound(nullptr, 1, &bound), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 2);
  ASSERT_NE(sa, nullptr);
  // The null output must be rejected before a lock is counted, as the caller would have no reason
  // to release it.
  EXPECT_EQ(SafeArrayAccessData(sa, nullptr), E_INVALIDARG);
  EXPECT_EQ(sa->cLocks, 0u);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, nullptr), E_INVALIDARG);
  // Dimensions count from 1, so 0 and 2 lie on either side of the single valid one.
  for (uint32_t dim : {0u, 2u}) {
    EXPECT_EQ(SafeArrayGetUBound(sa, dim, &bound), kBadIndex) << dim;
    EXPECT_EQ(SafeArrayGetLBound(sa, dim, &bound), kBadIndex) << dim;
  }
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

}  // namespace vantle
