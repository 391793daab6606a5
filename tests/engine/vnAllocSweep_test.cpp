// Out of memory at every allocation of whole scenarios: each scenario runs once per allocation it
// makes, with exactly that allocation failing (heap, record pools, large mappings, GMP; the heap
// only where this executable's operator new asks the injection point, tests/support/vnAllocHook.h).
// At every failure the call answers DBERR_NOMEMORY, the dataset saves the bytes it saved before, and it
// stays usable (a record goes in); LeakSanitizer checks for leaks under the sanitizers. The number
// of allocation points swept is printed per scenario.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/vnAllocFaults.h"
#include "store/vnCore.h"
#include "tests/support/vnAllocHook.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"
#include "tests/support/vnPacketArray.h"

namespace vantle::test {
namespace {

// A dataset of K int32, S string, B blob with six records, a modify and a delete logged, and a cursor.
struct TTable {
  IDSBase* ds = nullptr;
  IDSCursor* c = nullptr;
  uint32_t size = 0;
  TTable() {
    ds = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 16), MakeFieldDesc("B", dsfBlob)});
    size = RecordSizeOf(ds);
    c = NewCursor(ds);
    for (int32_t k : {50, 10, 40, 20, 30, 60}) {
      std::vector<uint8_t> r(size);
      EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
      EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
      EXPECT_EQ(c->WriteField(r.data(), 2, "text"), 0u);
      EXPECT_EQ(c->WriteBlob(r.data(), 3, 0, "blob bytes", 10), 0u);
      EXPECT_EQ(c->AddRecord(r.data()), 0u);
    }
    EXPECT_EQ(c->MoveToStart(), 0u);
    EXPECT_EQ(c->MoveBy(2), 0u);
    EXPECT_EQ(UpdateK(c, size, 45), 0u);
    EXPECT_EQ(c->MoveBy(1), 0u);
    EXPECT_EQ(c->RemoveCurrent(), 0u);
  }
  ~TTable() {
    c->Release();
    ds->Release();
  }
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;
  std::vector<uint8_t> Saved() {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(ds->SaveToPacket(&sa), 0u);
    return sa ? TakeArrayBytes(sa) : std::vector<uint8_t>{};
  }
};

// Runs call on a fresh table with allocation 0, 1, 2, ... failing; returns the points swept.
int64_t Sweep(const char* name, const std::function<uint32_t(TTable&)>& call) {
  int64_t swept = 0;
  for (int64_t allowed = 0;; ++allowed) {
    SCOPED_TRACE(testing::Message() << name << ", allocation " << allowed);
    TTable t;
    const std::vector<uint8_t> before = t.Saved();
    SetAllocationFailure(allowed, asAllSources, true);
    const uint32_t code = call(t);
    const bool fired = AllocationFailureFired();
    SetAllocationFailure(-1);
    if (!fired) {
      EXPECT_EQ(code, 0u);
      break;
    }
    ++swept;
    EXPECT_EQ(code, DBERR_NOMEMORY);
    EXPECT_EQ(t.Saved(), before);
    EXPECT_EQ(AddK(t.c, t.size, 99), 0u);  // still usable
    if (::testing::Test::HasFailure() || allowed > 5000) break;
  }
  std::printf("%s: %lld allocation points swept\n", name, static_cast<long long>(swept));
  return swept;
}

TEST(AllocationSweep, IndexesOrdersAndDeltas) {
  const struct {
    const char* name;
    std::function<uint32_t(TTable&)> call;
  } scenarios[] = {
      {"AddIndex",
       [](TTable& t) {
         DSIDXDesc idx{};
         std::strcpy(idx.name, "U");
         idx.fieldCount = 2;
         idx.fields[0] = 1;
         idx.fields[1] = 2;
         idx.unique = 1;
         return t.ds->AddIndex(&idx);
       }},
      {"OrderOnFields",
       [](TTable& t) {
         const uint32_t fields[] = {2, 1};
         const int32_t descending[] = {0, 1};
         const int32_t noCase[] = {1, 0};
         return t.c->OrderOnFields(2, fields, descending, noCase);
       }},
      {"ExtractDelta",
       [](TTable& t) {
         IDSBase* delta = nullptr;
         const uint32_t code = t.ds->ExtractDelta(&delta);
         if (code == 0) {
           EXPECT_NE(delta, nullptr);
           delta->Release();
         } else {
           EXPECT_EQ(delta, nullptr);
         }
         return code;
       }},
  };
  for (const auto& s : scenarios) {
    const int64_t swept = Sweep(s.name, s.call);
#ifdef VN_ALLOC_HOOK
    EXPECT_GT(swept, 0) << s.name << " allocates nothing: the sweep tested nothing";
#else
    (void)swept;
#endif
  }
}

}  // namespace
}  // namespace vantle::test
