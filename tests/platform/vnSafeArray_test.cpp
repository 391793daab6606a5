// Tests of the packet byte array: shape and zero fill, bounds, lock counting, destruction of a
// locked array, the argument errors, and arrays over mappings with the mappings the process keeps.
#include <gtest/gtest.h>

#include <cstring>

#include <sys/mman.h>

#include <vector>

#include "platform/vnMappings.h"
#include "platform/vnPlatform.h"  // the whole contract must compile on its own

namespace vantle {

// Follows a byte array from creation through access to destruction. Each successful
// SafeArrayAccessData adds a lock and each SafeArrayUnaccessData takes one away, and
// SafeArrayDestroy succeeds only at zero locks, so a test must balance its accesses before the
// final destroy. The bounds come from the lower bound and count given at creation. Failures are
// told by HRESULT, with kBadIndex for a dimension the array does not have, except that creation
// returns null.
constexpr HRESULT kBadIndex = static_cast<HRESULT>(0x8002000Bu);

// Expects the one dimension of sa to run from lb to ub.
static void ExpectBounds(SAFEARRAY* sa, int32_t lb, int32_t ub) {
  int32_t low = lb - 7, high = ub - 7;  // values the calls must overwrite
  EXPECT_EQ(SafeArrayGetLBound(sa, 1, &low), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &high), S_OK);
  EXPECT_EQ(low, lb);
  EXPECT_EQ(high, ub);
}

TEST(SafeArray, CreateGivesZeroFilledByteVector) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 64);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(sa->cDims, 1);
  EXPECT_EQ(sa->cbElements, 1u);
  EXPECT_EQ(sa->cLocks, 0u);
  ExpectBounds(sa, 0, 63);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  auto* bytes = static_cast<unsigned char*>(data);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bytes[i], 0) << i;
  std::memset(bytes, 0xAB, 64);  // the whole extent is writable (ASan checks the bounds)
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
}

TEST(SafeArray, BoundsOfEmptyAndOffsetArrays) {
  struct TCase {
    int32_t lbound;
    uint32_t count;
    int32_t ub;
  } cases[] = {{0, 0, -1}, {0, 1, 0}, {5, 10, 14}, {-3, 3, -1}};
  for (const TCase& c : cases) {
    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, c.lbound, c.count);
    ASSERT_NE(sa, nullptr);
    ExpectBounds(sa, c.lbound, c.ub);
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

constexpr size_t kMiB = size_t{1} << 20;

void* NewMapping(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// An array over a mapping shows its bytes, obeys the lock count, and gives the mapping back on
// destruction, to be taken by the next buffer that needs no more than its size.
TEST(SafeArray, AdoptedMappingComesBackForTheNextBuffer) {
  ReleaseKeptMappings();  // a test starts from none
  auto* m = static_cast<unsigned char*>(NewMapping(4 * kMiB));
  ASSERT_NE(m, nullptr);
  m[0] = 7;
  m[99] = 9;
  SAFEARRAY* sa = SafeArrayAdoptMapping(m, 4 * kMiB, 100);
  ASSERT_NE(sa, nullptr);
  ExpectBounds(sa, 0, 99);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  EXPECT_EQ(data, m);
  EXPECT_EQ(static_cast<unsigned char*>(data)[99], 9);
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(m[0], 7);  // still the array's
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);
  size_t size = 8 * kMiB;
  EXPECT_EQ(TakeKeptMapping(size), nullptr);  // too small for that
  EXPECT_EQ(size, 8 * kMiB);
  size = 2 * kMiB;
  EXPECT_EQ(TakeKeptMapping(size), m);
  EXPECT_EQ(size, 4 * kMiB);
  m[4 * kMiB - 1] = 1;  // the whole mapping is the taker's
  munmap(m, 4 * kMiB);
}

// The smallest kept mapping that is large enough goes first (or the largest, when asked); one
// given back over the size limit of one (128 MiB), past the eight places, or past what all may
// hold together (256 MiB) is unmapped.
TEST(SafeArray, KeptMappingsAreBoundedAndTakenSmallestFirst) {
  ReleaseKeptMappings();  // a test starts from none
  const size_t sizes[] = {8 * kMiB, 4 * kMiB, 130 * kMiB, 6 * kMiB};
  std::vector<void*> maps;
  for (size_t bytes : sizes) {
    maps.push_back(NewMapping(bytes));
    ASSERT_NE(maps.back(), nullptr);
  }
  for (size_t i = 0; i < maps.size(); ++i) GiveBackMapping(maps[i], sizes[i]);
  GiveBackMapping(nullptr, 4 * kMiB);  // ignored
  size_t size = 2 * kMiB;
  EXPECT_EQ(TakeLargestKeptMapping(size), maps[0]);  // the largest on request
  EXPECT_EQ(size, 8 * kMiB);
  for (size_t i : {1, 3}) {
    size = 2 * kMiB;
    EXPECT_EQ(TakeKeptMapping(size), maps[i]);
    EXPECT_EQ(size, sizes[i]);
  }
  size = 0;
  EXPECT_EQ(TakeKeptMapping(size), nullptr);  // the 130 MiB one was unmapped
  for (size_t i : {0, 1, 3}) munmap(maps[i], sizes[i]);

  // Nine of 2 MiB: eight are kept.
  maps.clear();
  for (int i = 0; i < 9; ++i) {
    maps.push_back(NewMapping(2 * kMiB));
    ASSERT_NE(maps.back(), nullptr);
    GiveBackMapping(maps.back(), 2 * kMiB);
  }
  std::vector<void*> taken;
  for (size = 0; void* p = TakeKeptMapping(size); size = 0) taken.push_back(p);
  EXPECT_EQ(taken.size(), 8u);
  for (void* p : taken) munmap(p, 2 * kMiB);

  // Three of 100 MiB: two are kept, the third would pass 256 MiB.
  taken.clear();
  for (int i = 0; i < 3; ++i) {
    void* p = NewMapping(100 * kMiB);
    ASSERT_NE(p, nullptr);
    GiveBackMapping(p, 100 * kMiB);
  }
  for (size = 0; void* p = TakeKeptMapping(size); size = 0) taken.push_back(p);
  EXPECT_EQ(taken.size(), 2u);
  for (void* p : taken) munmap(p, 100 * kMiB);
}

}  // namespace vantle
