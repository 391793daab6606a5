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

#include "engine/vnEngine.h"
#include "expr/vnCanExpr.h"
#include "platform/vnAllocFaults.h"
#include "platform/vnIcuMemory.h"
#include "store/vnCore.h"
#include "tests/store/vnDeltaFixture.h"
#include "support/vnExprBuilder.h"
#include "tests/support/vnAllocHook.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"
#include "tests/support/vnPacketArray.h"

namespace vantle::test {
namespace {

using test::TExprBuilder;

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
  int64_t changed = 0;  // failures that left the dataset changed (where the table allows it)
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
    if constexpr (requires { Table::kApplyStepChangesOnFailure; }) {
      changed += t.Saved() != before;
    } else {
      EXPECT_EQ(t.Saved(), before);
    }
    EXPECT_EQ(t.Usable(), 0u);
    if (::testing::Test::HasFailure() || allowed > 5000) break;
  }
  std::printf("%s: %lld allocation points swept%s\n", name, static_cast<long long>(swept),
              sources == asIcu ? " (ICU's alone)" : "");
  if (changed) std::printf("%s: %lld of them left the dataset changed\n", name, static_cast<long long>(changed));
  return swept;
}

TEST(AllocationSweep, IndexesOrdersAndDeltas) {
  const struct {
    const char* name;
    std::function<uint32_t(TTable&)> call;
  } scenarios[] = {
      {"AddIndex",
       [](TTable& t) {
         DSIDXDesc idx = MakeIndexDesc("U", {1, 2}, true);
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
// sweep reaches only far in) and over every source; and a filter whose evaluation builds texts.
TEST(AllocationSweep, CollationThroughIcu) {
  ASSERT_TRUE(IcuAllocatesThroughEngine());
  TExprBuilder b;
  const std::vector<uint8_t> upperLike = b.Build(b.Compare(opLike, b.Unary(opUpper, b.Field(2, "S")), b.Text("E%")));
  const struct {
    const char* name;
    std::function<uint32_t(TTextTable&)> call;
    bool icu = true;  // collates through ICU: swept over ICU's allocations alone too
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
         DSIDXDesc idx = MakeIndexDesc("S", {2});
         idx.caseInsensitive[0] = 1;
         return t.ds->AddIndex(&idx);
       }},
      // The filter's evaluation builds texts: one that runs out of memory fails the call
      // instead of counting the record as not passing.
      {"SetFilterExpr on upper-cased text",
       [&](TTextTable& t) {
         uint32_t handle = 0;
         return t.c->SetFilterExpr(upperLike.data(), static_cast<uint32_t>(upperLike.size()), &handle);
       },
       false},
  };
  for (const auto& s : scenarios) {
    if (!s.icu) {
      Sweep<TTextTable>(s.name, s.call);
      continue;
    }
    const int64_t icu = Sweep<TTextTable>(s.name, s.call, asIcu);
    EXPECT_GT(icu, 0) << s.name << " made no ICU allocation: the sweep tested nothing";
    Sweep<TTextTable>(s.name, s.call);
  }
}

// K, D (nested: X), V: masters 1..3 with details 10k+1 and 10k+2, every insert logged.
struct TNestedTable {
  TDSBase* ds = nullptr;
  TNestedTable() {
    ds = new TDSBase(NewEngineHooks());
    ds->AddRef();
    const DSFLDDesc fields[] = {MakeFieldDesc("K", dsfInt32), MakeFieldDesc("D", dsfNested, 1),
                                MakeFieldDesc("X", dsfInt32), MakeFieldDesc("V", dsfInt32)};
    EXPECT_EQ(ds->DefineDataSet(4, fields, "R"), 0u);
    TDSBase& det = *ds->children[0];
    for (int32_t k = 1; k <= 3; ++k) {
      const uint32_t m = AddMaster(k, 10 * k);
      AddRecord(det, {10 * k + 1}, ds->records[m]);
      AddRecord(det, {10 * k + 2}, ds->records[m]);
    }
  }
  ~TNestedTable() { ds->Release(); }
  TNestedTable(const TNestedTable&) = delete;
  TNestedTable& operator=(const TNestedTable&) = delete;
  uint32_t AddMaster(int32_t k, int32_t v) {
    std::vector<uint8_t> r(ds->recordSize);
    ds->BlankRecord(r.data());
    PutI4(*ds, r.data(), 1, k);
    PutI4(*ds, r.data(), 3, v);
    return ds->InsertRecord(r.data());
  }
  std::vector<uint8_t> Saved() { return TSweptTable::SavedOf(ds); }
};

// The nested table's merge. Each level merges on its own, the details first: a failure in the
// master's merge leaves the details merged, so the sweep counts the points that changed the
// dataset; every failure is reported, and a second call finishes the merge.
struct TNestedMergeTable : TNestedTable {
  static constexpr bool kApplyStepChangesOnFailure = true;
  uint32_t Usable() {
    const uint32_t code = ds->MergeChanges();
    TNestedTable merged;
    EXPECT_EQ(merged.ds->MergeChanges(), 0u);
    EXPECT_EQ(Saved(), merged.Saved());
    return code;
  }
};

// K, D (nested: X), V: masters 1..3 with details 10k+1 and 10k+2, merged; then master 1's V
// changed, master 2 deleted, master 4 inserted with detail 41, one detail changed and one
// deleted. The packet of its delta, and a server's answer: an error row for every top delta
// record (server V = 100 + its number, the second one applied by the server, the others
// refused) and below each one for its first changed detail. The handler answers merge, correct, cancel,
// refresh and skip in turn.
struct TReconcileTable : TNestedTable {
  std::vector<uint8_t> delta, answer;
  uint32_t calls = 0;  // callback calls so far
  TReconcileTable() {
    TDSBase& det = *ds->children[0];
    EXPECT_EQ(ds->MergeChanges(), 0u);
    SetField(*ds, 0, 3, 11);
    ds->DeleteRecord(1);
    AddRecord(det, {41}, ds->records[AddMaster(4, 40)]);
    SetField(det, 4, 1, 39);
    det.DeleteRecord(5);
    IDSBase* d = nullptr;
    EXPECT_EQ(ds->ExtractDelta(&d), 0u);
    delta = TSweptTable::SavedOf(d);
    TDSBase* a = nullptr;
    TDSBase* e = nullptr;
    MakeReconcileDataSets(*ds, a, e);
    const TDSBase& dd = *TDSBase::FromInterface(d);
    const TDSBase& ddet = *dd.children[0];
    EXPECT_FALSE(ddet.records.empty());
    for (uint32_t n = 0; n < dd.RecordCount(); ++n) {
      const uint32_t id = RecId(dd.records[n]);
      uint8_t* row = ErrorRow(*e, static_cast<int32_t>(id + 1), 1, n == 1 ? 0 : 7, "refused",
                              {{3, static_cast<int32_t>(100 + n)}});
      for (const uint8_t* detail : ddet.records)  // the first changed detail of this master
        if (ddet.LinkValue(detail) == id) {
          ErrorRow(*e->children[0], static_cast<int32_t>(RecId(detail) + 1), 1, 7, "detail refused", {{1, 77}}, row);
          break;
        }
    }
    answer = TSweptTable::SavedOf(e);
    a->Release();
    e->Release();
    d->Release();
  }
  uint32_t Action() {
    const uint32_t actions[] = {raMerge, raCorrect, raCancel, raRefresh, raSkip};
    return actions[calls++ % std::size(actions)];
  }
  static uint32_t VN_CALL Handler(uintptr_t self, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                                  void*, void*, void*) {
    return reinterpret_cast<TReconcileTable*>(self)->Action();
  }
  static uint32_t VN_CALL Callback(uintptr_t self, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                                   void*, void*, void*, uint32_t, const uint32_t*) {
    return reinterpret_cast<TReconcileTable*>(self)->Action();
  }
  // Reconcile (with the handler) or ReconcileWith (with the callback) of the delta and answer.
  uint32_t Run(bool with) {
    SAFEARRAY* d = NewByteArray(delta);
    SAFEARRAY* e = NewByteArray(answer);
    const uintptr_t self = reinterpret_cast<uintptr_t>(this);
    const uint32_t code = with ? ds->ReconcileWith(ds, d, e, self, Callback) : ds->Reconcile(d, e, self, Handler);
    SafeArrayDestroy(d);
    SafeArrayDestroy(e);
    return code;
  }
  uint32_t Usable() { return Run(false); }  // the same reconcile succeeds after the failure
};

// A dataset not yet defined; the call defines it with blob, text and decimal fields and a nested
// detail table that has one of its own.
struct TDefineTable {
  IDSBase* ds = nullptr;
  TDefineTable() { EXPECT_EQ(CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds)), 0); }
  ~TDefineTable() { ds->Release(); }
  TDefineTable(const TDefineTable&) = delete;
  TDefineTable& operator=(const TDefineTable&) = delete;
  uint32_t Define() {
    const DSFLDDesc fields[] = {
        MakeFieldDesc("K", dsfInt32),         MakeFieldDesc("S", dsfString, 20),  MakeFieldDesc("B", dsfBlob),
        MakeFieldDesc("D", dsfNested, 3),     MakeFieldDesc("X", dsfInt32),       MakeFieldDesc("Y", dsfWideString, 20),
        MakeFieldDesc("E", dsfNested, 1),     MakeFieldDesc("Z", dsfBcd, 20, 4),  MakeFieldDesc("W", dsfFloat)};
    return ds->DefineDataSet(static_cast<uint32_t>(std::size(fields)), fields, "N");
  }
  std::vector<uint8_t> Saved() {
    SAFEARRAY* sa = nullptr;
    const uint32_t code = ds->SaveToPacket(&sa);
    std::vector<uint8_t> out = sa ? TakeArrayBytes(sa) : std::vector<uint8_t>{};
    out.push_back(static_cast<uint8_t>(code));
    return out;
  }
  // The definition goes in after the failure and takes a record.
  uint32_t Usable() {
    if (const uint32_t code = Define()) return code;
    IDSCursor* c = NewCursor(ds);
    const uint32_t code = AddK(c, RecordSizeOf(ds), 1);
    c->Release();
    return code;
  }
};

// Reconcile and ReconcileWith of a nested delta with every action, defining a nested dataset, and
// merging one.
TEST(AllocationSweep, ReconcileAndNestedDefinition) {
  const int64_t reconcile = Sweep<TReconcileTable>("Reconcile", [](TReconcileTable& t) { return t.Run(false); });
  const int64_t with = Sweep<TReconcileTable>("ReconcileWith", [](TReconcileTable& t) { return t.Run(true); });
  const int64_t define = Sweep<TDefineTable>("DefineDataSet, nested", [](TDefineTable& t) { return t.Define(); });
  const int64_t merge = Sweep<TNestedMergeTable>("MergeChanges, nested", [](TNestedMergeTable& t) { return t.ds->MergeChanges(); });
#ifdef VN_ALLOC_HOOK
  EXPECT_GT(reconcile, 0);
  EXPECT_GT(with, 0);
  EXPECT_GT(define, 0);
  EXPECT_GT(merge, 0);
#else
  (void)reconcile, (void)with, (void)define, (void)merge;
#endif
}

}  // namespace
}  // namespace vantle::test
