// Allocation failures inside the edits: each edit method is run once per allocation it makes,
// with exactly that allocation failing (from the heap, a record pool or a large mapping), on a
// dataset with two user cursors, a unique index and a change callback. After each failure the
// method answers DBERR_NOMEMORY, no cursor is left with a suspension, lock or unique-check depth above 0,
// the dataset, its change log and both views (entries and positions) are as before the call, and
// the next edit notifies and checks keys as usual.
//
// The heap source is this executable's global operator new (tests/support/vnAllocHook.h), which
// asks the injection point before it allocates; under the sanitizers, whose runtime owns
// operator new, only the record pools and the large mappings fail.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "cursor/vnCursor.h"
#include "platform/vnAllocFaults.h"
#include "store/vnCore.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"
#include "tests/support/vnAllocHook.h"


namespace vantle::test {
namespace {

constexpr uint32_t fK = 1;     // int32, unique index "U"
constexpr uint32_t fText = 2;  // string
constexpr uint32_t fBlob = 3;  // blob
[[maybe_unused]] constexpr int32_t kChunkEntries = 512;  // entries of a full view chunk

// Counts the change callback's calls.
void VN_CALL CountChange(uintptr_t client) { ++*reinterpret_cast<int*>(client); }

// Everything an edit may change, as seen from the store and from both cursors.
struct TState {
  std::vector<std::vector<int64_t>> records;  // status, id, K (INT_MIN null), text, blob bytes
  std::vector<std::vector<uint32_t>> log;     // kind, record number, other record number
  uint32_t nextId = 0;
  std::vector<int32_t> view1, view2;          // the cursors' views (record numbers)
  int32_t pos1 = 0, pos2 = 0;                 // their positions
  bool operator==(const TState&) const = default;
  friend void PrintTo(const TState& s, std::ostream* os) {
    auto list = [os](const auto& v) {
      *os << "[";
      for (const auto& x : v) *os << " " << x;
      *os << " ]";
    };
    *os << "records";
    for (const auto& r : s.records) list(r);
    *os << " log";
    for (const auto& e : s.log) list(e);
    *os << " next id " << s.nextId << " view1";
    list(s.view1);
    *os << " at " << s.pos1 << " view2";
    list(s.view2);
    *os << " at " << s.pos2;
  }
};

class TFaultTable {
 public:
  // unlogged: records added before the history with logging off (keys from 1000), so that the
  // views are large for what a merge or rollback removes.
  explicit TFaultTable(int32_t unlogged = 0) {
    ds_ = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 16), MakeFieldDesc("B", dsfBlob)});
    size_ = RecordSizeOf(ds_);
    DSIDXDesc idx = MakeUniqueIndexDesc("U", fK);
    EXPECT_EQ(ds_->AddIndex(&idx), 0u);
    c1_ = NewCursor(ds_);
    c2_ = NewCursor(ds_);
    EXPECT_EQ(c1_->SelectIndex("U"), 0u);
    EXPECT_EQ(c1_->SetChangeCallback(reinterpret_cast<uintptr_t>(&changes_), &CountChange), 0u);
    if (unlogged > 0) {
      EXPECT_EQ(ds_->SetProperty(dspLogChanges, 0), 0u);
      for (int32_t k = 0; k < unlogged; ++k) EXPECT_EQ(Add(1000 + k, "base"), 0u);
      EXPECT_EQ(ds_->SetProperty(dspLogChanges, 1), 0u);
    }
    // A history with inserts, a modify and a delete, logged; the savepoint sits in its middle.
    for (int32_t k : {50, 10, 40, 20, 30}) EXPECT_EQ(Add(k, "row"), 0u);
    savePoint_ = static_cast<int32_t>(Property(ds_, dspSavePoint));
    EXPECT_EQ(c1_->MoveToStart(), 0u);
    EXPECT_EQ(c1_->MoveBy(2), 0u);
    EXPECT_EQ(UpdateK(c1_, size_, 25), 0u);
    EXPECT_EQ(c2_->MoveToStart(), 0u);
    EXPECT_EQ(c2_->MoveBy(1), 0u);
    EXPECT_EQ(c2_->RemoveCurrent(), 0u);
    EXPECT_EQ(Add(60, "late"), 0u);
    // Both cursors on a record in the middle of their views.
    EXPECT_EQ(c1_->MoveToStart(), 0u);
    EXPECT_EQ(c1_->MoveBy(2), 0u);
    EXPECT_EQ(c2_->MoveToStart(), 0u);
    EXPECT_EQ(c2_->MoveBy(3), 0u);
  }
  ~TFaultTable() {
    c1_->Release();
    c2_->Release();
    ds_->Release();
  }
  TFaultTable(const TFaultTable&) = delete;
  TFaultTable& operator=(const TFaultTable&) = delete;

  // A record buffer for c1 with K = k, text and a blob.
  std::vector<uint8_t> NewRecord(int32_t k, const char* text) {
    std::vector<uint8_t> r(size_);
    EXPECT_EQ(c1_->PrepareRecord(r.data()), 0u);
    EXPECT_EQ(c1_->WriteField(r.data(), fK, &k), 0u);
    EXPECT_EQ(c1_->WriteField(r.data(), fText, text), 0u);
    const std::string blob = std::string(text) + " blob";
    EXPECT_EQ(c1_->WriteBlob(r.data(), fBlob, 0, blob.data(), static_cast<uint32_t>(blob.size())), 0u);
    return r;
  }
  // Adds a record with K = k, text and a blob through c1.
  uint32_t Add(int32_t k, const char* text) { return c1_->AddRecord(NewRecord(k, text).data()); }

  TState State() {
    TDSBase& d = *TDSBase::FromInterface(ds_);
    TState s;
    for (uint32_t n = 0; n < d.RecordCount(); ++n) {
      const uint8_t* r = d.records[n];
      const DSFLDDesc& k = d.fieldDescs[fK - 1];
      const DSFLDDesc& t = d.fieldDescs[fText - 1];
      std::vector<int64_t> row{RecStatus(r), RecId(r), r[k.nullOffset] == nullValue ? LoadAt<int32_t>(r + k.offset) : INT_MIN};
      for (const uint8_t* p = r + t.offset; *p; ++p) row.push_back(*p);
      uint32_t len = 0;
      EXPECT_EQ(d.ReadBlobSize(r, fBlob, &len), 0);
      std::string bytes(len, '\0');
      if (len) {
        EXPECT_EQ(d.ReadBlob(r, fBlob, 0, bytes.data(), &len), 0);
      }
      for (char c : bytes) row.push_back(c);
      s.records.push_back(row);
    }
    for (TChangeEntry* e : d.ownChanges) s.log.push_back({e->info.kind, e->info.recordNo, e->info.otherRecordNo});
    s.nextId = d.nextRecordId;
    const TDSCursor* a = TDSCursor::FromInterface(c1_);
    const TDSCursor* b = TDSCursor::FromInterface(c2_);
    s.view1 = a->view.ToVector();
    s.view2 = b->view.ToVector();
    s.pos1 = a->viewPos;
    s.pos2 = b->viewPos;
    return s;
  }

  // The depth counters of every cursor of the dataset (user, index, sequence) and the dataset's
  // own counter and batches: all at rest.
  void ExpectNothingSuspended() {
    TDSBase& d = *TDSBase::FromInterface(ds_);
    EXPECT_EQ(d.notifyDisabled, 0);
    EXPECT_TRUE(d.batches.empty());
    for (const TDSCursor* c : CursorLayer(d).cursors) {
      SCOPED_TRACE(testing::Message() << "cursor kind " << int{c->cursorKind});
      EXPECT_EQ(c->notifyDepth, 0);
      EXPECT_EQ(c->uniqueCheckDepth, 0);
      EXPECT_EQ(c->masterLockDepth, 0);
      EXPECT_EQ(c->detailSyncDepth, 0);
    }
  }

  IDSBase* ds_ = nullptr;
  IDSCursor* c1_ = nullptr;  // on index U, with the change callback
  IDSCursor* c2_ = nullptr;  // default order
  uint32_t size_ = 0;
  int32_t savePoint_ = 0;
  int changes_ = 0;          // change callback calls
};

// A method under test: prepare does what may allocate in the test itself (buffers, closures)
// and returns the call, which allocates nothing but what the engine allocates.
struct TMethod {
  const char* name;
  std::function<std::function<uint32_t()>(TFaultTable&)> prepare;
  bool bulk = false;  // also swept on a dataset of many unlogged records
};

TEST(AllocationFaults, EveryAllocationOfAnEditFailsCleanly) {
  const TMethod methods[] = {
      {"AddRecord",
       [](TFaultTable& t) {
         auto r = std::make_shared<std::vector<uint8_t>>(t.NewRecord(35, "new"));
         return std::function<uint32_t()>([&t, r] { return t.c1_->AddRecord(r->data()); });
       }},
      {"UpdateCurrent",
       [](TFaultTable& t) {
         auto r = std::make_shared<std::vector<uint8_t>>(t.size_);
         EXPECT_EQ(t.c1_->ReadCurrentRecord(r->data()), 0u);
         const int32_t k = 45;
         EXPECT_EQ(t.c1_->WriteField(r->data(), fK, &k), 0u);
         EXPECT_EQ(t.c1_->WriteBlob(r->data(), fBlob, 0, "changed", 7), 0u);
         return std::function<uint32_t()>([&t, r] { return t.c1_->UpdateCurrent(r->data()); });
       }},
      {"RemoveCurrent",
       [](TFaultTable& t) { return std::function<uint32_t()>([&t] { return t.c1_->RemoveCurrent(); }); }},
      {"UndoNewestChange",
       [](TFaultTable& t) { return std::function<uint32_t()>([&t] { return t.c1_->UndoNewestChange(1); }); }},
      {"MergeChanges",
       [](TFaultTable& t) { return std::function<uint32_t()>([&t] { return t.ds_->MergeChanges(); }); }, true},
      {"RollBackTo",
       [](TFaultTable& t) { return std::function<uint32_t()>([&t] { return t.ds_->RollBackTo(t.savePoint_); }); },
       true},
  };
  for (const TMethod& m : methods)
  for (int32_t unlogged : {0, 3000}) {
    if (unlogged && !m.bulk) continue;
    SCOPED_TRACE(testing::Message() << m.name << " after " << unlogged << " unlogged records");
    int64_t failed = 0;
    for (int64_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(testing::Message() << "allocation " << allowed);
      TFaultTable t(unlogged);
      const std::function<uint32_t()> call = m.prepare(t);
      const TState before = t.State();
      SetAllocationFailure(allowed, asAllSources, true);
      const uint32_t code = call();
      const bool fired = AllocationFailureFired();
      SetAllocationFailure(-1);
      if (!fired) {
        EXPECT_EQ(code, 0u);  // every allocation of the method succeeded
        break;
      }
      ++failed;
      EXPECT_EQ(code, DBERR_NOMEMORY);
      t.ExpectNothingSuspended();
      EXPECT_EQ(t.State(), before);
      // The next edit is announced and checked as usual.
      const int changes = t.changes_;
      EXPECT_EQ(t.Add(70, "next"), 0u);
      EXPECT_GT(t.changes_, changes);
      EXPECT_EQ(t.Add(70, "again"), DBERR_KEYVIOL);
      t.ExpectNothingSuspended();
      if (HasFatalFailure() || failed > 500) return;
    }
#ifdef VN_ALLOC_HOOK
    EXPECT_GT(failed, 0) << "the method allocates nothing: the sweep tested nothing";
#endif
  }
}

// A view readied for m inserts takes them while every allocation fails: splits take the spare
// chunks, and once those are gone entries move across chunk boundaries towards room; inserts at
// the front, the end and in between, into views of no chunk, one, and many full ones (built by
// appends). The entries and their keys come out as in a model.
TEST(AllocationFaults, ReadiedViewTakesItsInsertsWithoutMemory) {
  for (int32_t size : {0, 1, 512, 5120, 40000}) {
    for (size_t m : {size_t{1}, size_t{700}}) {
      SCOPED_TRACE(testing::Message() << size << " entries, " << m << " inserts");
      std::mt19937 rng(static_cast<uint32_t>(size) + static_cast<uint32_t>(m));
      TViewList v;
      std::vector<int32_t> model;
      std::vector<uint64_t> keys;
      model.reserve(static_cast<size_t>(size) + m);
      keys.reserve(static_cast<size_t>(size) + m);
      for (int32_t r = 0; r < size; ++r) {
        v.Insert(r, r, static_cast<uint64_t>(r) * 3);
        model.push_back(r);
        keys.push_back(static_cast<uint64_t>(r) * 3);
      }
      v.ReserveInserts(m);
      SetAllocationFailure(0, asAllSources, false);  // from here every allocation fails
      for (size_t i = 0; i < m; ++i) {
        const uint32_t choice = rng() % 4;
        const size_t at = choice == 0 ? 0 : choice == 1 ? model.size() : rng() % (model.size() + 1);
        const int32_t r = size + static_cast<int32_t>(i);
        v.Insert(static_cast<int32_t>(at), r, static_cast<uint64_t>(r) * 7);
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), r);
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint64_t>(r) * 7);
      }
      const bool fired = AllocationFailureFired();
      SetAllocationFailure(-1);
#ifdef VN_ALLOC_HOOK
      if (size % kChunkEntries == 0) {
        EXPECT_TRUE(fired) << "no insert needed a chunk: nothing was tested";
      }
#else
      (void)fired;
#endif
      EXPECT_EQ(v.ToVector(), model);
      std::vector<uint64_t> got;
      v.ForEachKeyed([&](int32_t, uint64_t k) { got.push_back(k); });
      EXPECT_EQ(got, keys);
      for (size_t i = 0; i < model.size(); i += 101) EXPECT_EQ(v.At(static_cast<int32_t>(i)), model[i]);
      v.ReleaseSpares();
    }
  }
}

}  // namespace
}  // namespace vantle::test
