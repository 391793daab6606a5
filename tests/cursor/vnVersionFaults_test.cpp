// Views and change logs across the edits that exchange one record version for another: an
// unlogged modify of a record with an older version, a merge while cursors have shown the change
// view, a change mask under a merge, the undo of a master's modify under its details' markers, a
// rollback whose undone insert takes older detail entries with it, the undo of a master's insert
// under a detail moved on since, and the markers of a master that left the list. Each case is
// driven through the binary interface as a host would drive it.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "frame/vnErrConsts.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"

namespace vantle::test {
namespace {

// A dataset of one int32 field K and three cursors a, b, c on it (released with the fixture).
class VersionExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = NewDataSet({MakeFieldDesc("K", dsfInt32)});
    size = RecordSizeOf(ds);
    a = NewCursor(ds);
    b = NewCursor(ds);
    c = NewCursor(ds);
  }
  void TearDown() override {
    for (IDSCursor* x : {a, b, c}) x->Release();
    ds->Release();
  }
  // A unique index on K.
  void AddUniqueIndexOnK() {
    DSIDXDesc x{};
    CopyName(x.name, sizeof x.name, "UK");
    x.fieldCount = 1;
    x.fields[0] = 1;
    x.unique = 0xFFFFFFFFu;
    ASSERT_EQ(ds->AddIndex(&x), 0u);
  }
  // Steps 1 to 3 of an unlogged modify of a record that still has an older version: K = 1, 2, 3
  // added, the last modified to 0 with logging on, then to 5 with logging off.
  void UnloggedModifyOfAModifiedRecord() {
    for (int32_t k : {1, 2, 3}) ASSERT_EQ(AddK(a, size, k), 0u);
    ASSERT_EQ(UpdateK(a, size, 0), 0u);
    ASSERT_EQ(ds->SetProperty(dspLogChanges, 0), 0u);
    ASSERT_EQ(UpdateK(a, size, 5), 0u);
  }

  IDSBase* ds = nullptr;
  uint32_t size = 0;
  IDSCursor *a = nullptr, *b = nullptr, *c = nullptr;
};

TEST_F(VersionExchange, UnloggedModifyLeavesNoRemovedVersionInASortedView) {
  ASSERT_EQ(OrderOnK(b), 0u);
  UnloggedModifyOfAModifiedRecord();
  EXPECT_EQ(Count(b), 3);
  EXPECT_EQ(Shown(b, size), (std::vector<TShown>{{1, 0x04}, {2, 0x04}, {5, 0x00}}));
  EXPECT_EQ(ShownKeys(a, size), (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(Property(ds, dspRecordCount), 3u);
}

TEST_F(VersionExchange, UnloggedModifyLeavesNoRemovedKeyInAUniqueIndex) {
  AddUniqueIndexOnK();
  ASSERT_EQ(b->SelectIndex("UK"), 0u);
  UnloggedModifyOfAModifiedRecord();
  EXPECT_EQ(AddK(a, size, 0), 0u) << "no record holds K = 0";
  EXPECT_EQ(AddK(a, size, 5), DBERR_KEYVIOL) << "the modified record holds K = 5";
  EXPECT_EQ(ShownKeys(b, size), (std::vector<int32_t>{0, 1, 2, 5}));
  // Further edits of the exchanged record find it under its own key.
  ASSERT_EQ(b->MoveToPosition(4), 0u);
  ASSERT_EQ(CurrentK(b, size), 5);
  EXPECT_EQ(UpdateK(b, size, 3), 0u);
  EXPECT_EQ(ShownKeys(b, size), (std::vector<int32_t>{0, 1, 2, 3}));
}

TEST_F(VersionExchange, MergeAfterAVisitToTheChangeViewDropsEveryRemovedVersion) {
  ASSERT_EQ(b->SelectIndex("CHANGEINDEX"), 0u);
  ASSERT_EQ(OrderOnK(b), 0u);  // b leaves the change view; the dataset may still note it
  ASSERT_EQ(AddK(a, size, 1), 0u);
  ASSERT_EQ(UpdateK(a, size, 2), 0u);
  ASSERT_EQ(ds->MergeChanges(), 0u);
  EXPECT_EQ(Shown(b, size), (std::vector<TShown>{{2, 0x00}}));
  EXPECT_EQ(Property(ds, dspRecordCount), 1u);
}

TEST_F(VersionExchange, MergeWhileACursorShowsTheChangeViewLeavesTheOtherViewsRight) {
  ASSERT_EQ(c->SelectIndex("CHANGEINDEX"), 0u);
  ASSERT_EQ(OrderOnK(b), 0u);
  for (int32_t k : {4, 1, 3}) ASSERT_EQ(AddK(a, size, k), 0u);
  ASSERT_EQ(ds->MergeChanges(), 0u);
  ASSERT_EQ(a->MoveToPosition(1), 0u);
  ASSERT_EQ(UpdateK(a, size, 6), 0u);  // K 4 -> 6, logged
  ASSERT_EQ(a->MoveToPosition(2), 0u);
  ASSERT_EQ(a->RemoveCurrent(), 0u);   // K 1 deleted
  ASSERT_EQ(AddK(a, size, 2), 0u);
  ASSERT_EQ(UpdateK(a, size, 5), 0u);  // K 2 inserted, then 5
  EXPECT_EQ(Shown(c, size), (std::vector<TShown>{{6, dsRecModified}, {1, dsRecDeleted}, {3, 0}, {5, dsRecNew}}));
  ASSERT_EQ(ds->MergeChanges(), 0u);
  EXPECT_EQ(Shown(b, size), (std::vector<TShown>{{3, 0x00}, {5, 0x00}, {6, 0x00}}));
  EXPECT_EQ(ShownKeys(a, size), (std::vector<int32_t>{6, 3, 5}));
  EXPECT_EQ(ShownKeys(c, size), (std::vector<int32_t>{6, 3, 5}));
  EXPECT_EQ(Property(ds, dspRecordCount), 3u);
}

TEST_F(VersionExchange, MergeAppliesTheMaskOfEveryChangeView) {
  ASSERT_EQ(c->SelectIndex("CHANGEINDEX"), 0u);
  ASSERT_EQ(ds->SetProperty(dspChangeViewMask, dsRecDeleted | dsRecNew), 0u);
  ASSERT_EQ(AddK(a, size, 1), 0u);
  ASSERT_EQ(a->SelectIndex("CHANGEINDEX"), 0u);
  ASSERT_EQ(a->SelectIndex(nullptr), 0u);
  EXPECT_EQ(Count(c), 1) << "the inserted record passes the mask";
  ASSERT_EQ(ds->MergeChanges(), 0u);
  EXPECT_EQ(Count(c), 0) << "an unchanged record fails the mask";
  // The same after a merge of an inserted and then modified record, and of a deleted one.
  ASSERT_EQ(AddK(a, size, 2), 0u);
  ASSERT_EQ(UpdateK(a, size, 3), 0u);
  ASSERT_EQ(a->MoveToPosition(1), 0u);
  ASSERT_EQ(a->RemoveCurrent(), 0u);
  EXPECT_EQ(Shown(c, size), (std::vector<TShown>{{1, dsRecDeleted}, {3, dsRecNew}}));
  ASSERT_EQ(ds->MergeChanges(), 0u);
  EXPECT_EQ(Count(c), 0);
  EXPECT_EQ(ShownKeys(a, size), (std::vector<int32_t>{3}));
}

// A master (K int32, a nested field) whose detail has K int32 and the link field; logging on at
// both levels; a cursor on each.
class MasterUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("LINES", dsfNested, 1),
                     MakeFieldDesc("K", dsfInt32)});
    size = RecordSizeOf(ds);
    ASSERT_EQ(ds->GetNestedDataSet(2, &detail), 0u);
    detailSize = RecordSizeOf(detail);
    DSProps p{};
    ASSERT_EQ(detail->GetDataSetProps(&p), 0u);
    linkField = p.fieldCount;  // the link field comes last
    m = NewCursor(ds);
    d = NewCursor(detail);
  }
  void TearDown() override {
    d->Release();
    m->Release();
    detail->Release();
    ds->Release();
  }
  // The details' K values of master id masterId, in detail record order.
  std::vector<int32_t> DetailsOf(uint32_t masterId) {
    std::vector<int32_t> out;
    std::vector<uint8_t> r(detailSize);
    d->MoveToStart();
    while (d->MoveBy(1) == 0) {
      EXPECT_EQ(d->ReadCurrentRecord(r.data()), 0u);
      int32_t k = 0;
      uint32_t link = 0, blank = 0;
      EXPECT_EQ(d->ReadField(r.data(), 1, &k, &blank), 0u);
      EXPECT_EQ(d->ReadField(r.data(), linkField, &link, &blank), 0u);
      if (link == masterId) out.push_back(k);
    }
    return out;
  }

  IDSBase *ds = nullptr, *detail = nullptr;
  uint32_t size = 0, detailSize = 0, linkField = 0;
  IDSCursor *m = nullptr, *d = nullptr;
};

TEST_F(MasterUndo, UndoOfAModifyKeepsTheDetailMarkersOnTheirMaster) {
  ASSERT_EQ(AddK(m, size, 10), 0u);  // M0: record id 0
  ASSERT_EQ(AddK(m, size, 11), 0u);  // M1: record id 1
  ASSERT_EQ(m->MoveToPosition(1), 0u);
  ASSERT_EQ(UpdateK(m, size, 20), 0u);  // M0's new version is record 2 of the master's list
  ASSERT_EQ(AddK(d, detailSize, 7, linkField, 0), 0u);  // a detail under M0
  ASSERT_EQ(m->UndoNewestChange(0), 0u);  // the modify of M0
  ASSERT_EQ(m->UndoNewestChange(0), 0u);  // the insert of M1
  EXPECT_EQ(ShownKeys(m, size), (std::vector<int32_t>{10}));
  EXPECT_EQ(DetailsOf(0), (std::vector<int32_t>{7})) << "M0 keeps its detail";
  EXPECT_EQ(Property(detail, dspRecordCount), 1u);
  EXPECT_EQ(Property(ds, dspSavePoint), 3u);
  // The detail's insert is still undone with M0's.
  ASSERT_EQ(m->UndoNewestChange(0), 0u);
  EXPECT_EQ(Property(detail, dspRecordCount), 0u);
  EXPECT_EQ(Property(ds, dspSavePoint), 0u);
}

TEST_F(MasterUndo, RevertOfAMasterKeepsADetailMovedToItFromAnother) {
  ASSERT_EQ(AddK(m, size, 10), 0u);  // M0
  ASSERT_EQ(AddK(m, size, 11), 0u);  // M1
  ASSERT_EQ(AddK(d, detailSize, 7, linkField, 1), 0u);  // a detail under M1
  ASSERT_EQ(m->MoveToPosition(1), 0u);
  ASSERT_EQ(UpdateK(m, size, 20), 0u);  // M0 modified: its new version is record 2
  // The detail moves from M1 to M0.
  std::vector<uint8_t> r(detailSize);
  ASSERT_EQ(d->MoveToPosition(1), 0u);
  ASSERT_EQ(d->ReadCurrentRecord(r.data()), 0u);
  uint32_t to = 0;
  ASSERT_EQ(d->WriteField(r.data(), linkField, &to), 0u);
  ASSERT_EQ(d->UpdateCurrent(r.data()), 0u);
  ASSERT_EQ(DetailsOf(0), (std::vector<int32_t>{7}));
  ASSERT_EQ(m->MoveToPosition(1), 0u);
  ASSERT_EQ(CurrentK(m, size), 20);
  // M0 was inserted: the revert undoes its modify, the detail's move to it, and its insert.
  ASSERT_EQ(m->RevertCurrent(), 0u);
  EXPECT_EQ(ShownKeys(m, size), (std::vector<int32_t>{11}));
  EXPECT_EQ(DetailsOf(1), (std::vector<int32_t>{7})) << "the detail is back under M1";
  EXPECT_EQ(Property(detail, dspRecordCount), 1u);
  // What is left in the log is M1's insert and the detail's insert under it.
  ASSERT_EQ(m->UndoNewestChange(0), 0u);
  EXPECT_EQ(Property(detail, dspRecordCount), 0u);
  EXPECT_EQ(Property(ds, dspSavePoint), 0u);
}

// Moves the current detail of d to master id to.
void MoveDetail(IDSCursor* d, uint32_t size, uint32_t linkField, uint32_t to) {
  std::vector<uint8_t> r(size);
  ASSERT_EQ(d->ReadCurrentRecord(r.data()), 0u);
  ASSERT_EQ(d->WriteField(r.data(), linkField, &to), 0u);
  ASSERT_EQ(d->UpdateCurrent(r.data()), 0u);
}

TEST_F(MasterUndo, RollBackStopsAtTheSavepointWhenAnUndoneInsertTakesEarlierDetails) {
  ASSERT_EQ(AddK(m, size, 10), 0u);                     // M0, id 0
  ASSERT_EQ(AddK(d, detailSize, 1, linkField, 1), 0u);  // A, under id 1: no master yet
  ASSERT_EQ(AddK(d, detailSize, 2, linkField, 0), 0u);  // B, under M0
  ASSERT_EQ(AddK(m, size, 11), 0u);                     // M1, id 1: A's master now
  ASSERT_EQ(Property(ds, dspSavePoint), 6u);
  // Undoing M1's insert deletes A with its entries; the log is then shorter than 4: done.
  ASSERT_EQ(ds->RollBackTo(4), 0u);
  EXPECT_EQ(Property(ds, dspSavePoint), 3u);
  EXPECT_EQ(DetailsOf(0), (std::vector<int32_t>{2})) << "B's insert lies below the savepoint";
  EXPECT_EQ(DetailsOf(1), (std::vector<int32_t>{}));
}

TEST_F(MasterUndo, UndoOfAMastersInsertTakesTheLaterChangesOfItsDetailsFirst) {
  ASSERT_EQ(AddK(m, size, 10), 0u);  // M0
  ASSERT_EQ(AddK(m, size, 11), 0u);  // M1
  ASSERT_EQ(AddK(d, detailSize, 7, linkField, 0), 0u);
  ASSERT_EQ(d->MoveToPosition(1), 0u);
  MoveDetail(d, detailSize, linkField, 1);  // to M1
  MoveDetail(d, detailSize, linkField, 5);  // on to id 5, no master
  ASSERT_EQ(m->UndoNewestChange(0), 0u);    // M1's insert, with the move to it and what followed
  EXPECT_EQ(DetailsOf(0), (std::vector<int32_t>{7}));
  EXPECT_EQ(Property(detail, dspRecordCount), 1u) << "one version, not superseded";
  EXPECT_EQ(Property(ds, dspSavePoint), 3u);
  EXPECT_EQ(ShownKeys(m, size), (std::vector<int32_t>{10}));
}

TEST_F(MasterUndo, AMarkerOfARemovedMasterNamesNoOtherMaster) {
  ASSERT_EQ(AddK(m, size, 10), 0u);  // M0
  ASSERT_EQ(AddK(m, size, 11), 0u);  // M1
  ASSERT_EQ(AddK(d, detailSize, 7, linkField, 1), 0u);  // under M1
  ASSERT_EQ(d->MoveToPosition(1), 0u);
  MoveDetail(d, detailSize, linkField, 0);  // moved to M0
  ASSERT_EQ(ds->SetProperty(dspLogChanges, 0), 0u);
  ASSERT_EQ(m->MoveToPosition(2), 0u);
  ASSERT_EQ(m->RemoveCurrent(), 0u);  // M1 leaves the list; the detail is no longer its
  ASSERT_EQ(ds->SetProperty(dspLogChanges, 1), 0u);
  // Undoing M0's insert undoes the detail's move to M0, not its insert under M1.
  ASSERT_EQ(m->UndoNewestChange(0), 0u);
  EXPECT_EQ(ShownKeys(m, size), (std::vector<int32_t>{}));
  EXPECT_EQ(DetailsOf(1), (std::vector<int32_t>{7}));
  EXPECT_EQ(Property(detail, dspSavePoint), 1u);
}

}  // namespace
}  // namespace vantle::test
