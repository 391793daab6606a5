// Ordering a large view with its text images computed on worker threads: the view must come out
// exactly as on the calling thread alone, for texts read off the direct table and texts the
// collator keys (accents, punctuation, short texts), ascending and descending, with and without
// case; and an allocation that fails anywhere, in a worker too, must make the call answer
// DBERR_NOMEMORY on the calling thread and leave the cursor as it was (a retry then sorts). The threaded case runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cursor/vnCompare.h"
#include "frame/vnErrConsts.h"
#include "platform/vnAllocFaults.h"
#include "platform/vnWorkers.h"
#include "tests/support/vnAllocHook.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"

namespace vantle::test {
namespace {

constexpr int32_t kRecords = 3 * static_cast<int32_t>(kImagesPerWorker);  // three parts at the least

// A dataset of K int32 and S string(24) with kRecords records whose texts mix the kinds above.
struct TLargeTable {
  IDSBase* ds = nullptr;
  uint32_t size = 0;
  TLargeTable() {
    ds = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 24)});
    size = RecordSizeOf(ds);
    IDSCursor* c = NewCursor(ds);
    uint32_t seed = 7;
    const char* forms[] = {"%s",  "\xC4%s", "%.3s", "co-op %s", "%.6s", "%s\xE9", "R\xE9sum\xE9 %.2s", "%.7s"};
    for (int32_t k = 0; k < kRecords; ++k) {
      char word[16];
      for (int i = 0; i < 12; ++i) {
        seed = seed * 1103515245u + 12345u;
        word[i] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[(seed >> 16) % 62];
      }
      word[12] = 0;
      char text[32];
      std::snprintf(text, sizeof text, forms[k % 8], word);
      std::vector<uint8_t> r(size);
      EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
      EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
      EXPECT_EQ(c->WriteField(r.data(), 2, text), 0u);
      EXPECT_EQ(c->AddRecord(r.data()), 0u);
    }
    c->Release();
  }
  ~TLargeTable() { ds->Release(); }
  TLargeTable(const TLargeTable&) = delete;
  TLargeTable& operator=(const TLargeTable&) = delete;

  // The keys in the order OrderOnFields(S, K) gives with the flags of S, under the worker limit.
  std::vector<int32_t> Ordered(unsigned limit, int32_t descending, int32_t noCase) {
    TWorkerLimit workers(limit);
    IDSCursor* c = NewCursor(ds);
    const uint32_t fields[] = {2, 1};
    const int32_t desc[] = {descending, 0};
    const int32_t ci[] = {noCase, 0};
    EXPECT_EQ(c->OrderOnFields(2, fields, desc, ci), 0u);
    std::vector<int32_t> keys = ShownKeys(c, size);
    c->Release();
    return keys;
  }
};

TEST(Threads, OrderOnWorkersMatchesOneThread) {
  ASSERT_GT(PartsFor(kRecords, kImagesPerWorker), 1u);
  TLargeTable t;
  for (int32_t descending : {0, 1})
    for (int32_t noCase : {0, 1}) {
      const std::vector<int32_t> alone = t.Ordered(1, descending, noCase);
      ASSERT_EQ(alone.size(), static_cast<size_t>(kRecords));
      EXPECT_EQ(t.Ordered(4, descending, noCase), alone) << "descending " << descending << " no case " << noCase;
    }
}

TEST(AllocationSweep, OrderOnWorkers) {
#ifndef VN_ALLOC_HOOK
  GTEST_SKIP() << "the heap's failures are injected only where the test owns operator new";
#else
  TLargeTable t;
  const std::vector<int32_t> expected = t.Ordered(1, 0, 1);
  // A fresh cursor shows the records in the order they were added (K = 0, 1, ...).
  std::vector<int32_t> added(static_cast<size_t>(kRecords));
  for (int32_t k = 0; k < kRecords; ++k) added[static_cast<size_t>(k)] = k;
  constexpr uint32_t kPosition = 1000;
  TWorkerLimit workers(3);
  int64_t swept = 0;
  for (int64_t allowed = 0; allowed < 5000; ++allowed) {
    SCOPED_TRACE(testing::Message() << "allocation " << allowed);
    IDSCursor* c = NewCursor(t.ds);
    ASSERT_EQ(c->MoveToPosition(kPosition), 0u);
    const uint32_t fields[] = {2, 1};
    const int32_t ci[] = {1, 0};
    SetAllocationFailure(allowed, asAllSources, true);
    const uint32_t code = c->OrderOnFields(2, fields, nullptr, ci);
    const bool fired = AllocationFailureFired();
    SetAllocationFailure(-1);
    if (!fired) {
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(ShownKeys(c, t.size), expected);
      c->Release();
      break;
    }
    ++swept;
    EXPECT_EQ(code, DBERR_NOMEMORY);
    // The cursor is as it was: default order, same position, the records as they were added.
    DSIDXDesc order{};
    EXPECT_EQ(c->DescribeIndexes(1, &order), 0u);
    EXPECT_STREQ(order.name, "DEFAULT_ORDER");
    EXPECT_EQ(order.fieldCount, 0u);
    uint32_t seqNo = 0;
    EXPECT_EQ(c->GetSeqNo(&seqNo), 0u);
    EXPECT_EQ(seqNo, kPosition);
    EXPECT_EQ(ShownKeys(c, t.size), added);
    // The same call again, without a failure, sorts.
    EXPECT_EQ(c->OrderOnFields(2, fields, nullptr, ci), 0u);
    EXPECT_EQ(ShownKeys(c, t.size), expected);
    c->Release();
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_EQ(t.Ordered(3, 0, 1), expected);  // the dataset still orders, on workers too
  std::printf("OrderOnWorkers: %lld allocation points swept\n", static_cast<long long>(swept));
  EXPECT_GT(swept, 0);
#endif
}

}  // namespace
}  // namespace vantle::test
