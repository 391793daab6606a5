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
#include <string>
#include <vector>

#include "platform/vnAllocFaults.h"
#include "platform/vnIcuMemory.h"
#include "store/vnCore.h"
#include "tests/support/vnAllocHook.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"
#include "tests/support/vnPacketArray.h"

namespace vantle::test {
namespace {

// A dataset driven through the interface with a cursor, and its saved packet.
struct TSweptTable {
  IDSBase* ds = nullptr;
  IDSCursor* c = nullptr;
  uint32_t size = 0;
  explicit TSweptTable(const std::vector<DSFLDDesc>& fields) {
    ds = NewDataSet(fields);
    size = RecordSizeOf(ds);
    c = NewCursor(ds);
  }
  ~TSweptTable() {
    c->Release();
    ds->Release();
  }
  TSweptTable(const TSweptTable&) = delete;
  TSweptTable& operator=(const TSweptTable&) = delete;
  std::vector<uint8_t> Saved() { return SavedOf(ds); }
  static std::vector<uint8_t> SavedOf(IDSBase* ds) {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(ds->SaveToPacket(&sa), 0u);
    return sa ? TakeArrayBytes(sa) : std::vector<uint8_t>{};
  }
  // A record goes in after the failure.
  uint32_t Usable() { return AddK(c, size, 99); }
};

// K int32, S string, B blob with six records, a modify and a delete logged.
struct TTable : TSweptTable {
  TTable()
      : TSweptTable({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 16), MakeFieldDesc("B", dsfBlob)}) {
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
};

// K int32 and S, a string of 200, with texts that run past ICU's stack buffers for collation
// (long, differing in case and accents from their first letter on).
struct TTextTable : TSweptTable {
  TTextTable() : TSweptTable({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 200)}) {
    // Equal but for case and accents up to their last letters, so collation reads every
    // character of both texts before it decides.
    const char* heads[] = {"e", "E", "\xE9", "\xC9", "\xEB", "e", "\xE9", "E"};
    const char* tails[] = {"b", "a", "a", "b", "c", "A", "B", "C"};
    int32_t k = 0;
    for (size_t i = 0; i < std::size(heads); ++i) {
      // The euro sign keeps ICU off its table-driven path for Latin texts, which allocates nothing.
      std::string text = std::string(heads[i]) + "\x80" + std::string(150, k % 3 ? 'a' : 'A') + tails[i];
      std::vector<uint8_t> r(size);
      EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
      ++k;
      EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
      EXPECT_EQ(c->WriteField(r.data(), 2, text.c_str()), 0u);
      EXPECT_EQ(c->AddRecord(r.data()), 0u);
    }
  }
};

// Runs call on a fresh table with allocation 0, 1, 2, ... of sources failing; returns the
// points swept. The call runs once without failures first: ICU keeps the first answer of its
// one-time loads (collation data, converter tables) for the whole process, so those loads are
// not what a sweep can repeat.
template <class Table>
int64_t Sweep(const char* name, const std::function<uint32_t(Table&)>& call, uint32_t sources = asAllSources) {
  {
    Table warm;
    EXPECT_EQ(call(warm), 0u) << name;
  }
  int64_t swept = 0;
  for (int64_t allowed = 0;; ++allowed) {
    SCOPED_TRACE(testing::Message() << name << ", allocation " << allowed);
    Table t;
    const std::vector<uint8_t> before = t.Saved();
    SetAllocationFailure(allowed, sources, true);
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
    EXPECT_EQ(t.Usable(), 0u);
    if (::testing::Test::HasFailure() || allowed > 5000) break;
  }
  std::printf("%s: %lld allocation points swept%s\n", name, static_cast<long long>(swept),
              sources == asIcu ? " (ICU's alone)" : "");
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
    const int64_t swept = Sweep<TTable>(s.name, s.call);
#ifdef VN_ALLOC_HOOK
    EXPECT_GT(swept, 0) << s.name << " allocates nothing: the sweep tested nothing";
#else
    (void)swept;
#endif
  }
}

// Collation under failing ICU allocations: ordering on a string field, with and without case, and
// a case-insensitive unique index, each swept over ICU's allocations alone (the points a heap
// sweep reaches only far in) and over every source.
TEST(AllocationSweep, CollationThroughIcu) {
  ASSERT_TRUE(IcuAllocatesThroughEngine());
  const struct {
    const char* name;
    std::function<uint32_t(TTextTable&)> call;
  } scenarios[] = {
      {"OrderOnFields on text",
       [](TTextTable& t) {
         const uint32_t fields[] = {2};
         const int32_t descending[] = {0};
         const int32_t noCase[] = {0};
         return t.c->OrderOnFields(1, fields, descending, noCase);
       }},
      {"OrderOnFields on text without case",
       [](TTextTable& t) {
         const uint32_t fields[] = {2, 1};
         const int32_t descending[] = {1, 0};
         const int32_t noCase[] = {1, 0};
         return t.c->OrderOnFields(2, fields, descending, noCase);
       }},
      {"AddIndex on text without case",
       [](TTextTable& t) {
         DSIDXDesc idx{};
         std::strcpy(idx.name, "S");
         idx.fieldCount = 1;
         idx.fields[0] = 2;
         idx.caseInsensitive[0] = 1;
         return t.ds->AddIndex(&idx);
       }},
  };
  for (const auto& s : scenarios) {
    const int64_t icu = Sweep<TTextTable>(s.name, s.call, asIcu);
    EXPECT_GT(icu, 0) << s.name << " made no ICU allocation: the sweep tested nothing";
    Sweep<TTextTable>(s.name, s.call);
  }
}

}  // namespace
}  // namespace vantle::test
