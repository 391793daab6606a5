// Master/detail links through IDSCursor on a dataset of masters M { N { a, G { g } } }: details
// and details of details following moving masters, the refusals of LinkDetail, fixed masters of
// copies, the master lock, unlinking when either side is detached or destroyed, the delete of a
// master whose details are suspended (also when following the master fails), and change
// notifications at once and after a suspension.
#include <gtest/gtest.h>

#include <stdexcept>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "expr/vnCanExpr.h"
#include "tests/support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle::test {
namespace {

constexpr uint32_t fA = 1;  // detail: a

using Values = std::vector<int32_t>;

// Masters M, each with details a (nested N), each with grand-details g (nested G).
class TLinked {
 public:
  TLinked() : m_(new TDSBase(NewEngineHooks())) {
    m_->AddRef();
    DSFLDDesc f[] = {MakeFieldDesc("M", dsfInt32), MakeFieldDesc("N", dsfNested, 2), MakeFieldDesc("a", dsfInt32),
                     MakeFieldDesc("G", dsfNested, 1), MakeFieldDesc("g", dsfInt32)};
    EXPECT_EQ(0u, m_->DefineDataSet(5, f, "M"));
  }
  ~TLinked() {
    for (IDSCursor* c : cursors_) c->Release();
    m_->Release();
  }
  TLinked(const TLinked&) = delete;
  TLinked& operator=(const TLinked&) = delete;

  TDSBase& m() { return *m_; }
  TDSBase& d() { return *m_->children[0]; }
  TDSBase& g() { return *d().children[0]; }

  // Appends a record with field 1 = v (and the link field = masterId in a nested dataset);
  // returns its record id.
  static uint32_t Add(TDSBase& ds, int32_t v, uint32_t masterId = 0) {
    std::vector<uint8_t> r(ds.recordSize);
    ds.BlankRecord(r.data());
    const DSFLDDesc& f = ds.fieldDescs[0];
    StoreAt<int32_t>(r.data() + f.offset, v);
    r[f.nullOffset] = nullValue;
    if (ds.linkField) {
      const DSFLDDesc& l = ds.fieldDescs[ds.linkField - 1];
      StoreAt<uint32_t>(r.data() + l.offset, masterId);
      r[l.nullOffset] = nullValue;
    }
    uint32_t n = ds.InsertRecord(r.data());
    return RecId(ds.records[n]);
  }

  // Masters 1, 2, 3; details 10, 11 of master 1 and 20, 21, 22 of master 2 (master 3 has
  // none); grand-details 100, 101 of detail 10 and 200 of detail 20.
  void Fill() {
    const uint32_t m1 = Add(m(), 1), m2 = Add(m(), 2);
    Add(m(), 3);
    const uint32_t d10 = Add(d(), 10, m1);
    Add(d(), 11, m1);
    const uint32_t d20 = Add(d(), 20, m2);
    Add(d(), 21, m2);
    Add(d(), 22, m2);
    Add(g(), 100, d10);
    Add(g(), 101, d10);
    Add(g(), 200, d20);
  }

  // Fill(), then a cursor on the masters and one on the details, linked.
  std::pair<IDSCursor*, IDSCursor*> FilledAndLinked() {
    Fill();
    IDSCursor* master = Cursor(m());
    IDSCursor* detail = Cursor(d());
    EXPECT_EQ(0u, master->LinkDetail(0, 0, 0, detail));
    return {master, detail};
  }

  // A new user cursor on ds (released with the fixture unless taken with Take).
  IDSCursor* Cursor(TDSBase& ds) {
    TDSCursor* c = new TDSCursor;
    c->AddRef();
    EXPECT_EQ(0u, c->AttachDataSet(&ds));
    cursors_.push_back(c);
    return c;
  }
  // Hands c's reference to the caller.
  void Take(IDSCursor* c) { cursors_.erase(std::find(cursors_.begin(), cursors_.end(), c)); }

  // Field 1 of every record of c's view, in order (nothing moves).
  static Values View(IDSCursor* c) {
    Values out;
    TDSCursor* tc = TDSCursor::FromInterface(c);
    for (int32_t p = 0; p < tc->view.Count(); ++p) {
      const uint8_t* r = tc->RecAt(p);
      out.push_back(LoadAt<int32_t>(r + tc->dataSet->fieldDescs[0].offset));
    }
    return out;
  }

 private:
  TDSBase* m_;                       // the master dataset (one reference)
  std::vector<IDSCursor*> cursors_;  // cursors made by Cursor() (one reference each)
};

TEST(CursorLinks, DetailsFollowTheirMastersToDepthTwo) {
  TLinked t;
  auto [m, d] = t.FilledAndLinked();
  IDSCursor* g = t.Cursor(t.g());
  ASSERT_EQ(0u, d->LinkDetail(0, 0, 0, g));
  EXPECT_EQ(Values{}, TLinked::View(d));  // the master stands before its first record
  int32_t on = 0;
  ASSERT_EQ(0u, m->GetCursorProp(dcpIsLinkedDetail, &on));
  EXPECT_EQ(vnFalse, on);
  ASSERT_EQ(0u, d->GetCursorProp(dcpIsLinkedDetail, &on));
  EXPECT_EQ(vnTrue, on);
  const std::vector<Values> perMaster = {{10, 11}, {20, 21, 22}, {}};
  for (const Values& expected : perMaster) {
    ASSERT_EQ(0u, m->MoveBy(1));
    EXPECT_EQ(expected, TLinked::View(d));
    EXPECT_EQ(Values{}, TLinked::View(g));  // the detail stands before its first record
  }
  EXPECT_EQ(DBERR_EOF, m->MoveBy(1));
  EXPECT_EQ(Values{}, TLinked::View(d));
  // The grand-detail follows the detail's current record.
  ASSERT_EQ(0u, m->MoveToPosition(1));
  ASSERT_EQ(0u, d->MoveBy(1));
  EXPECT_EQ((Values{100, 101}), TLinked::View(g));
  ASSERT_EQ(0u, d->MoveBy(1));
  EXPECT_EQ(Values{}, TLinked::View(g));
  ASSERT_EQ(0u, m->MoveToPosition(2));  // the detail is rebuilt, so the grand-detail empties
  EXPECT_EQ(Values{}, TLinked::View(g));
  ASSERT_EQ(0u, d->MoveBy(1));
  EXPECT_EQ((Values{200}), TLinked::View(g));
  // Inserts reach a linked detail only for its master record; AddRecord writes the link.
  TLinked::Add(t.d(), 12, RecId(t.m().records[0]));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  std::vector<uint8_t> r(t.d().recordSize);
  ASSERT_EQ(0u, d->PrepareRecord(r.data()));
  int32_t v = 23;
  ASSERT_EQ(0u, d->WriteField(r.data(), fA, &v));
  ASSERT_EQ(0u, d->AddRecord(r.data()));
  EXPECT_EQ((Values{20, 21, 22, 23}), TLinked::View(d));
  ASSERT_EQ(0u, m->MoveToPosition(1));
  EXPECT_EQ((Values{10, 11, 12}), TLinked::View(d));
}

TEST(CursorLinks, DetailOrdersAndFilters) {
  TLinked t;
  t.Fill();
  IDSCursor* m = t.Cursor(t.m());
  DSIDXDesc idx{};
  std::strncpy(idx.name, "ADESC", sizeof idx.name - 1);
  idx.fieldCount = 1;
  idx.fields[0] = fA;
  idx.descending[0] = 1;
  ASSERT_EQ(0u, t.d().AddIndex(&idx));
  IDSCursor* byIndex = t.Cursor(t.d());
  ASSERT_EQ(0u, byIndex->SelectIndex("ADESC"));
  IDSCursor* byFields = t.Cursor(t.d());
  uint32_t f = fA;
  int32_t desc = 1;
  ASSERT_EQ(0u, byFields->OrderOnFields(1, &f, &desc, nullptr));
  IDSCursor* filtered = t.Cursor(t.d());
  auto odd = [](uintptr_t, const void* rec) -> int32_t { return LoadAt<int32_t>(static_cast<const uint8_t*>(rec) + 6) % 2; };
  ASSERT_EQ(0u, filtered->SetFilterCallback(0, odd, nullptr));
  for (IDSCursor* c : {byIndex, byFields, filtered}) ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, c));
  ASSERT_EQ(0u, m->MoveToPosition(2));
  EXPECT_EQ((Values{22, 21, 20}), TLinked::View(byIndex));
  EXPECT_EQ((Values{22, 21, 20}), TLinked::View(byFields));
  EXPECT_EQ((Values{21}), TLinked::View(filtered));
  // An unlinked cursor on the nested dataset shows every detail, in its default order: by
  // master, then in the order they were added.
  TLinked::Add(t.d(), 12, RecId(t.m().records[0]));
  EXPECT_EQ((Values{10, 11, 12, 20, 21, 22}), TLinked::View(t.Cursor(t.d())));
}

TEST(CursorLinks, LinkDetailRefusalsAndRelinking) {
  TLinked t;
  t.Fill();
  IDSCursor* m = t.Cursor(t.m());
  IDSCursor* m2 = t.Cursor(t.m());
  IDSCursor* d = t.Cursor(t.d());
  IDSCursor* g = t.Cursor(t.g());
  EXPECT_EQ(DBERR_NOTIMPLEMENTED, m->LinkDetail(1, 0, 0, d));
  EXPECT_EQ(DBERR_INVALIDLINKEXPR, d->LinkDetail(0, 0, 0, m2));  // the master dataset has no link field
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d));
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d));  // twice: nothing
  EXPECT_EQ(1u, TDSCursor::FromInterface(m)->details.size());
  ASSERT_EQ(0u, d->LinkDetail(0, 0, 0, g));
  EXPECT_EQ(DBERR_INVALIDLINKEXPR, g->LinkDetail(0, 0, 0, d));  // d would follow itself
  EXPECT_EQ(DBERR_INVALIDLINKEXPR, d->LinkDetail(0, 0, 0, d));
  // Linked to another master, the detail leaves the first one's list and follows the new one.
  ASSERT_EQ(0u, m->MoveToPosition(1));
  ASSERT_EQ(0u, m2->LinkDetail(0, 0, 0, d));
  EXPECT_TRUE(TDSCursor::FromInterface(m)->details.empty());
  EXPECT_EQ(Values{}, TLinked::View(d));
  ASSERT_EQ(0u, m2->MoveToPosition(2));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  ASSERT_EQ(0u, m->MoveToPosition(2));
  ASSERT_EQ(0u, d->FollowMaster());
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
}

TEST(CursorLinks, FixedMasterOfACopyAndTheMasterLock) {
  TLinked t;
  auto [m, d] = t.FilledAndLinked();
  ASSERT_EQ(0u, m->MoveToPosition(1));
  IDSCursor* copy = t.Cursor(t.d());
  ASSERT_EQ(0u, copy->CopyCursor(d));
  EXPECT_TRUE(TDSCursor::FromInterface(copy)->HasFixedMasterRecord());
  ASSERT_EQ(0u, m->MoveToPosition(2));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  EXPECT_EQ((Values{10, 11}), TLinked::View(copy));  // stays on the master record it was copied on
  IDSCursor* copy2 = t.Cursor(t.d());
  ASSERT_EQ(0u, copy2->CopyCursor(copy));  // a copy of a copy keeps the same fixed record
  EXPECT_EQ((Values{10, 11}), TLinked::View(copy2));
  // While the master is locked the detail refers to the record locked on, even as the master moves.
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Bracket(evMasterLock, true), ksAll, true);
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Bracket(evMasterLock, true), ksAll, true);
  ASSERT_EQ(0u, m->MoveToPosition(1));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Bracket(evMasterLock, false), ksAll, true);
  ASSERT_EQ(0u, m->MoveToPosition(3));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));  // one lock still held
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Bracket(evMasterLock, false), ksAll, true);
  ASSERT_EQ(0u, m->MoveToPosition(1));
  EXPECT_EQ((Values{10, 11}), TLinked::View(d));
  // A copy made while the master has no current record shows nothing.
  ASSERT_EQ(0u, m->MoveToStart());
  IDSCursor* copy3 = t.Cursor(t.d());
  ASSERT_EQ(0u, copy3->CopyCursor(d));
  ASSERT_EQ(0u, m->MoveToPosition(1));
  EXPECT_EQ(Values{}, TLinked::View(copy3));
}

TEST(CursorLinks, DetachingOrDestroyingEitherSideUnlinks) {
  TLinked t;
  auto [m, d] = t.FilledAndLinked();
  IDSCursor* d2 = t.Cursor(t.d());
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d2));
  ASSERT_EQ(0u, m->MoveToPosition(1));
  // A destroyed detail leaves its master's list: moving the master reaches only the other one.
  t.Take(d2);
  d2->Release();
  EXPECT_EQ(1u, TDSCursor::FromInterface(m)->details.size());
  ASSERT_EQ(0u, m->MoveToPosition(2));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  // A detached detail too.
  IDSCursor* d3 = t.Cursor(t.d());
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d3));
  ASSERT_EQ(0u, d3->AttachDataSet(nullptr));
  EXPECT_EQ(1u, TDSCursor::FromInterface(m)->details.size());
  ASSERT_EQ(0u, m->MoveToPosition(1));
  // A detached master unlinks its details, which then show every detail record.
  ASSERT_EQ(0u, m->AttachDataSet(nullptr));
  EXPECT_FALSE(TDSCursor::FromInterface(d)->IsLinkedDetail());
  EXPECT_EQ(5u, TLinked::View(d).size());
  // A destroyed master too.
  IDSCursor* m2 = t.Cursor(t.m());
  ASSERT_EQ(0u, m2->LinkDetail(0, 0, 0, d));
  EXPECT_EQ(Values{}, TLinked::View(d));
  t.Take(m2);
  m2->Release();
  EXPECT_FALSE(TDSCursor::FromInterface(d)->IsLinkedDetail());
  EXPECT_EQ(5u, TLinked::View(d).size());
}

TEST(CursorLinks, LocateInALinkedDetailStaysWithItsMaster) {
  TLinked t;
  DSIDXDesc idx{};
  std::strncpy(idx.name, "UA", sizeof idx.name - 1);
  idx.fieldCount = 1;
  idx.fields[0] = fA;
  idx.unique = 0xFFFFFFFFu;
  ASSERT_EQ(0u, t.d().AddIndex(&idx));  // (link field, a): unique per master
  auto [m, d] = t.FilledAndLinked();
  IDSCursor* unlinked = t.Cursor(t.d());
  auto aEquals = [](int32_t v) {
    TExprBuilder b;
    return b.Build(b.Binary(opEQ, b.Field(fA, "a"), b.Int32(v)));
  };
  ASSERT_EQ(0u, m->MoveToPosition(2));
  const auto a21 = aEquals(21), a10 = aEquals(10);
  ASSERT_EQ(0u, d->LocateByExpr(a21.data(), 0));
  EXPECT_EQ(21, LoadAt<int32_t>(TDSCursor::FromInterface(d)->CurrentRecord() + t.d().fieldDescs[0].offset));
  ASSERT_EQ(0u, d->MoveToStart());
  EXPECT_EQ(DBERR_RECNOTFOUND, d->LocateByExpr(a10.data(), 0));  // another master's detail
  // Without a master record the search scans the whole nested dataset.
  ASSERT_EQ(0u, unlinked->LocateByExpr(a10.data(), 0));
  EXPECT_EQ(10, LoadAt<int32_t>(TDSCursor::FromInterface(unlinked)->CurrentRecord() + t.d().fieldDescs[0].offset));
}

// Counts change notifications.
void VN_CALL Count(uintptr_t data) { ++*reinterpret_cast<int*>(data); }

TEST(CursorLinks, DeletingAMasterEndsEverySuspensionOfItsDetails) {
  TLinked t;
  auto [m, d] = t.FilledAndLinked();
  IDSCursor* all = t.Cursor(t.d());
  int heard = 0;
  ASSERT_EQ(0u, all->SetChangeCallback(reinterpret_cast<uintptr_t>(&heard), Count));
  ASSERT_EQ(0u, m->MoveToPosition(1));
  ASSERT_EQ(0u, m->RemoveCurrent());
  // The master stands on the next record and its detail follows; the cascade's notification
  // reached the nested dataset's cursor once the suspension ended.
  EXPECT_EQ(2, LoadAt<int32_t>(TDSCursor::FromInterface(m)->CurrentRecord() + t.m().fieldDescs[0].offset));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(all));
  EXPECT_EQ(1, heard);
  for (IDSCursor* c : {m, d, all}) {
    TDSCursor* tc = TDSCursor::FromInterface(c);
    EXPECT_EQ(0, tc->notifyDepth);
    EXPECT_EQ(0, tc->detailSyncDepth);
  }
  heard = 0;
  TLinked::Add(t.d(), 30, RecId(t.m().records[2]));
  EXPECT_EQ(1, heard);  // at once: nothing is left suspended
}

TEST(CursorLinks, AFailedFollowAfterADeleteLeavesNothingSuspended) {
  TLinked t;
  auto [m, d] = t.FilledAndLinked();
  IDSCursor* g = t.Cursor(t.g());
  // A detail filter that fails on the details of master 2: following master 2 fails.
  auto failOn20s = [](uintptr_t, const void* rec) -> int32_t {
    if (LoadAt<int32_t>(static_cast<const uint8_t*>(rec) + 6) >= 20) throw std::runtime_error("host failure");
    return 1;
  };
  ASSERT_EQ(0u, m->MoveToPosition(1));
  ASSERT_EQ(0u, d->SetFilterCallback(0, failOn20s, nullptr));
  EXPECT_NE(0u, m->RemoveCurrent());
  for (IDSCursor* c : {m, d, g}) {
    TDSCursor* tc = TDSCursor::FromInterface(c);
    EXPECT_EQ(0, tc->notifyDepth);
    EXPECT_EQ(0, tc->detailSyncDepth);
  }
  int heard = 0;
  ASSERT_EQ(0u, g->SetChangeCallback(reinterpret_cast<uintptr_t>(&heard), Count));
  TLinked::Add(t.g(), 300, 99);
  EXPECT_EQ(1, heard);
}

// ---- change notification ----

TEST(CursorNotify, AtOnceOrOnceAfterASuspendedBatch) {
  TLinked t;
  IDSCursor* c = t.Cursor(t.m());
  int heard = 0;
  ASSERT_EQ(0u, c->SetChangeCallback(reinterpret_cast<uintptr_t>(&heard), Count));
  TLinked::Add(t.m(), 1);
  EXPECT_EQ(1, heard);
  // Three inserts while notifications are suspended: one callback, at the flush after the end.
  heard = 0;
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Bracket(evNotifySuspend, true));
  for (int32_t k = 2; k <= 4; ++k) TLinked::Add(t.m(), k);
  EXPECT_EQ(0, heard);
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Bracket(evNotifySuspend, false));
  EXPECT_EQ(0, heard);
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Flush(false));
  EXPECT_EQ(1, heard);
  t.m().Hooks().Notify(t.m(), TDSEventArgs::Flush(false));  // nothing owed any more
  EXPECT_EQ(1, heard);
  // AddRecord through the cursor: one callback when the insert ends.
  heard = 0;
  std::vector<uint8_t> r(t.m().recordSize);
  ASSERT_EQ(0u, c->PrepareRecord(r.data()));
  ASSERT_EQ(0u, c->AddRecord(r.data()));
  EXPECT_EQ(1, heard);
  // A change that does not touch the view is not announced; none switches notification off.
  IDSCursor* other = t.Cursor(t.m());
  ASSERT_EQ(0u, other->SetFilterCallback(0, [](uintptr_t, const void*) -> int32_t { return 0; }, nullptr));
  int otherHeard = 0;
  ASSERT_EQ(0u, other->SetChangeCallback(reinterpret_cast<uintptr_t>(&otherHeard), Count));
  TLinked::Add(t.m(), 9);
  EXPECT_EQ(0, otherHeard);
  ASSERT_EQ(0u, c->SetChangeCallback(0, nullptr));
  heard = 0;
  TLinked::Add(t.m(), 10);
  EXPECT_EQ(0, heard);
}

// A notify callback that moves a master cursor: its details follow inside the callback.
struct TMover {
  IDSCursor* master;
  int calls = 0;
};

void VN_CALL MoveMaster(uintptr_t data) {
  auto* mv = reinterpret_cast<TMover*>(data);
  ++mv->calls;
  mv->master->MoveToPosition(2);
}

void VN_CALL Raise(uintptr_t) { throw std::runtime_error("host failure"); }

TEST(CursorNotify, CallbacksMayMoveOtherCursorsAndTheirFailuresAreSwallowed) {
  TLinked t;
  auto [m, d] = t.FilledAndLinked();
  IDSCursor* watcher = t.Cursor(t.g());
  TMover mv{m};
  ASSERT_EQ(0u, watcher->SetChangeCallback(reinterpret_cast<uintptr_t>(&mv), MoveMaster));
  TLinked::Add(t.g(), 102, 0);
  EXPECT_EQ(1, mv.calls);
  EXPECT_EQ((Values{20, 21, 22}), TLinked::View(d));
  ASSERT_EQ(0u, watcher->SetChangeCallback(0, Raise));
  TLinked::Add(t.g(), 103, 0);  // the failure does not leave the engine
  EXPECT_EQ(5u, TLinked::View(watcher).size());
}

}  // namespace
}  // namespace vantle::test
