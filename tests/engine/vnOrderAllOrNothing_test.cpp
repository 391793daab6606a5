// Changing a cursor's order under a failed allocation: OrderOnFields, SelectIndex and AddIndex
// fail at each allocation in turn, from cursors in several states (a plain order, a key range,
// the change view, an index that keeps the new order). After every failure the call answers
// DBERR_NOMEMORY and the cursor is exactly as before the call: its order (the descriptor with
// its name), its position, the records of its view in order, and its range (what ClearRange then
// adds back); and the same call made again without a failure gives the order a call that never
// failed gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/vnErrConsts.h"
#include "platform/vnAllocFaults.h"
#include "tests/support/vnAllocHook.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"

namespace vantle::test {
namespace {

constexpr int32_t kRecords = 40;

// K int32 and S string(24) with kRecords records in a scattered K order, texts that tie, differ
// in case only and run past the images' prefix; one modify and one delete logged.
struct TOrderTable {
  IDSBase* ds = nullptr;
  IDSCursor* c = nullptr;
  uint32_t size = 0;
  TOrderTable() {
    ds = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 24)});
    size = RecordSizeOf(ds);
    c = NewCursor(ds);
    const char* texts[] = {"pear", "Pear", "apple", "prefix shared long a", "prefix shared long b", "fig", "", "FIG"};
    for (int32_t i = 0; i < kRecords; ++i) {
      const int32_t k = (i * 17) % kRecords + 1;
      std::vector<uint8_t> r(size);
      EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
      EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
      if (i % 9 != 4) {  // some nulls
        EXPECT_EQ(c->WriteField(r.data(), 2, texts[i % 8]), 0u);
      }
      EXPECT_EQ(c->AddRecord(r.data()), 0u);
    }
    EXPECT_EQ(c->MoveToPosition(3), 0u);
    EXPECT_EQ(UpdateK(c, size, 100), 0u);
    EXPECT_EQ(c->MoveToPosition(7), 0u);
    EXPECT_EQ(c->RemoveCurrent(), 0u);
  }
  ~TOrderTable() {
    c->Release();
    ds->Release();
  }
  TOrderTable(const TOrderTable&) = delete;
  TOrderTable& operator=(const TOrderTable&) = delete;

  uint32_t AddIndexOnS(const char* name, bool noCase) {
    DSIDXDesc idx = MakeIndexDesc(name, {2, 1});
    idx.caseInsensitive[0] = noCase ? 1 : 0;
    return ds->AddIndex(&idx);
  }
  uint32_t RangeOnK(int32_t low, int32_t high) {
    std::vector<uint8_t> lo(size), hi(size);
    EXPECT_EQ(c->PrepareRecord(lo.data()), 0u);
    EXPECT_EQ(c->PrepareRecord(hi.data()), 0u);
    EXPECT_EQ(c->WriteField(lo.data(), 1, &low), 0u);
    EXPECT_EQ(c->WriteField(hi.data(), 1, &high), 0u);
    return c->RestrictToRange(1, lo.data(), 1, hi.data(), 1);
  }
};

// What a cursor shows of its order.
struct TOrderSeen {
  DSIDXDesc order{};
  uint32_t seqNo = 0;
  uint32_t seqCode = 0;
  int64_t currentK = 0;
  std::vector<TShown> records;
  bool operator==(const TOrderSeen& o) const {
    return std::memcmp(&order, &o.order, sizeof order) == 0 && seqNo == o.seqNo && seqCode == o.seqCode &&
           currentK == o.currentK && records == o.records;
  }
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const TOrderSeen& s) {
  os << "order '" << s.order.name << "' (" << s.order.fieldCount << " fields), position " << s.seqNo << " (code "
     << s.seqCode << ", K " << s.currentK << "), K in view order:";
  for (const TShown& r : s.records) os << ' ' << r.k;
  return os;
}

// The order, position and records of t's cursor (which ends after its last record).
[[maybe_unused]] TOrderSeen Seen(TOrderTable& t) {
  TOrderSeen s;
  EXPECT_EQ(t.c->DescribeIndexes(1, &s.order), 0u);
  s.seqCode = t.c->GetSeqNo(&s.seqNo);
  s.currentK = CurrentK(t.c, t.size);
  s.records = Shown(t.c, t.size);
  return s;
}

// The records the cursor shows once its range (if any) is cleared.
[[maybe_unused]] int32_t CountWithoutRange(TOrderTable& t) {
  EXPECT_EQ(t.c->ClearRange(), 0u);
  return Count(t.c);
}

struct TScenario {
  const char* name;
  std::function<void(TOrderTable&)> setup;  // the cursor's state before the call
  std::function<uint32_t(TOrderTable&)> call;
};

uint32_t OrderOnSDescending(TOrderTable& t) {
  const uint32_t fields[] = {2, 1};
  const int32_t descending[] = {1, 0};
  const int32_t noCase[] = {1, 0};
  return t.c->OrderOnFields(2, fields, descending, noCase);
}

uint32_t OrderOnSLikeIndex(TOrderTable& t) {
  const uint32_t fields[] = {2, 1};
  return t.c->OrderOnFields(2, fields, nullptr, nullptr);
}

const TScenario kScenarios[] = {
    {"OrderOnFields from an order on K",
     [](TOrderTable& t) {
       EXPECT_EQ(OrderOnK(t.c), 0u);
       EXPECT_EQ(t.c->MoveToPosition(12), 0u);
     },
     OrderOnSDescending},
    {"OrderOnFields from a key range",
     [](TOrderTable& t) {
       EXPECT_EQ(OrderOnK(t.c), 0u);
       EXPECT_EQ(t.RangeOnK(10, 30), 0u);
       EXPECT_EQ(t.c->MoveToPosition(5), 0u);
     },
     OrderOnSDescending},
    {"OrderOnFields from the change view",
     [](TOrderTable& t) {
       EXPECT_EQ(t.c->SelectIndex("CHANGEINDEX"), 0u);
       EXPECT_EQ(t.c->MoveToPosition(2), 0u);
     },
     OrderOnSDescending},
    {"OrderOnFields kept by an index",
     [](TOrderTable& t) {
       EXPECT_EQ(t.AddIndexOnS("BYS", false), 0u);
       EXPECT_EQ(OrderOnK(t.c), 0u);
       EXPECT_EQ(t.c->MoveToPosition(20), 0u);
     },
     OrderOnSLikeIndex},
    {"SelectIndex from a key range",
     [](TOrderTable& t) {
       EXPECT_EQ(t.AddIndexOnS("BYS", true), 0u);
       EXPECT_EQ(OrderOnK(t.c), 0u);
       EXPECT_EQ(t.RangeOnK(5, 25), 0u);
       EXPECT_EQ(t.c->MoveToPosition(9), 0u);
     },
     [](TOrderTable& t) { return t.c->SelectIndex("BYS"); }},
    {"SelectIndex of the change view",
     [](TOrderTable& t) {
       EXPECT_EQ(OrderOnK(t.c), 0u);
       EXPECT_EQ(t.c->MoveToPosition(4), 0u);
     },
     [](TOrderTable& t) { return t.c->SelectIndex("CHANGEINDEX"); }},
    {"AddIndex beside an ordered cursor",
     [](TOrderTable& t) {
       EXPECT_EQ(OrderOnSDescending(t), 0u);
       EXPECT_EQ(t.c->MoveToPosition(15), 0u);
     },
     [](TOrderTable& t) {
       // The index orders a cursor once it is there (a retry finds it there when only the
       // selection failed).
       const uint32_t code = t.AddIndexOnS("BYS", true);
       return code == 0 || code == DBERR_NAMENOTUNIQUE ? t.c->SelectIndex("BYS") : code;
     }},
};

TEST(AllocationSweep, OrderChangesAllOrNothing) {
#ifndef VN_ALLOC_HOOK
  GTEST_SKIP() << "the heap's failures are injected only where the test owns operator new";
#else
  for (const TScenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    TOrderSeen before, after;
    int32_t beforeWithoutRange = 0;
    {
      TOrderTable t;
      s.setup(t);
      before = Seen(t);
      beforeWithoutRange = CountWithoutRange(t);
    }
    {
      TOrderTable t;
      s.setup(t);
      ASSERT_EQ(s.call(t), 0u);
      after = Seen(t);
    }
    ASSERT_NE(before.records, after.records) << "the call must change the order for the sweep to show anything";
    int64_t swept = 0;
    for (int64_t allowed = 0; allowed < 5000; ++allowed) {
      SCOPED_TRACE(testing::Message() << "allocation " << allowed);
      TOrderTable t;
      s.setup(t);
      SetAllocationFailure(allowed, asAllSources, true);
      const uint32_t code = s.call(t);
      const bool fired = AllocationFailureFired();
      SetAllocationFailure(-1);
      if (!fired) {
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(Seen(t), after);
        break;
      }
      ++swept;
      EXPECT_EQ(code, DBERR_NOMEMORY);
      EXPECT_EQ(Seen(t), before);
      // Made again without a failure, the call orders: nothing of the failed one stands in for it.
      TOrderTable again;
      s.setup(again);
      SetAllocationFailure(allowed, asAllSources, true);
      EXPECT_EQ(s.call(again), DBERR_NOMEMORY);
      SetAllocationFailure(-1);
      EXPECT_EQ(s.call(again), 0u);
      TOrderSeen retried = Seen(again);
      EXPECT_EQ(std::memcmp(&retried.order, &after.order, sizeof after.order), 0) << retried;
      EXPECT_EQ(retried.records, after.records) << retried;
      EXPECT_EQ(CountWithoutRange(t), beforeWithoutRange);
      if (::testing::Test::HasFailure()) break;
    }
    std::printf("%s: %lld allocation points swept\n", s.name, static_cast<long long>(swept));
    EXPECT_GT(swept, 0);
  }
#endif
}

}  // namespace
}  // namespace vantle::test
