// Change log: entries of each edit, markers in the masters, undo of the newest entry and of one
// record, rollback to savepoints, merge, the change count; and the one-pass bulk forms of merge
// and rollback of masters and details checked against the step-by-step forms (the forms with a
// cursor attached are checked in tests/engine/vnChangeLogForms_test.cpp).
#include <gtest/gtest.h>

#include <random>

#include "store/vnBlobHeap.h"
#include "store/vnCore.h"
#include "tests/support/vnStepwise.h"
#include "vnStoreFixture.h"

namespace vantle::test {
namespace {

using Log = std::vector<std::vector<uint32_t>>;

// The savepoint counts log entries: insert, modify and delete make 3. Rolling back to n undoes
// entries from the newest down until n are left, so each call here peels off one edit.
TEST(StoreChangeLog, RollBackToZeroRemovesEveryVersion) {
  TStoreTable t({Fld("I", dsfInt32)});
  ASSERT_EQ(0, t.Insert(1));
  ASSERT_EQ(0, t.Modify(0, 2));
  // The delete names position 1 because Modify kept the old version at 0 and appended the new one
  // behind it.
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(1); }));
  EXPECT_EQ(3u, t.Prop(dspSavePoint));
  ASSERT_EQ(0u, t.base()->RollBackTo(2));  // undo the delete
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew | dsRecOrg, dsRecNew | dsRecModified}), t.Statuses());
  ASSERT_EQ(0u, t.base()->RollBackTo(1));  // undo the modify
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew}), t.Statuses());
  EXPECT_EQ((std::vector<int32_t>{1}), t.Values());
  // One entry is left, so 5 lies above the log and -1 below it. Both calls return 0 and must leave
  // the log alone; the savepoint of 1 proves it.
  ASSERT_EQ(0u, t.base()->RollBackTo(5));  // outside the log: nothing
  ASSERT_EQ(0u, t.base()->RollBackTo(-1));
  EXPECT_EQ(1u, t.ds().SavePoint());
  ASSERT_EQ(0u, t.base()->RollBackTo(0));
  EXPECT_EQ(0u, t.ds().RecordCount());
  EXPECT_EQ(0u, t.ds().SavePoint());
}

// UndoNewest reports through n the position of the record that is current afterwards, or -1 when
// the undone entry was an insert and no version is left.
TEST(StoreChangeLog, UndoNewestByKind) {
  TStoreTable t({Fld("I", dsfInt32)});
  int32_t n = 0;
  EXPECT_EQ(DBERR_NOTHINGTOUNDO, t.ds().UndoNewest(n));
  ASSERT_EQ(0, t.Insert(1));
  ASSERT_EQ(0, t.Insert(2));
  ASSERT_EQ(0, t.Modify(0, 5));
  // Modify had appended the value 5 at position 2. Undoing it drops that version, and n names the
  // old one at 0.
  EXPECT_EQ(0, t.ds().UndoNewest(n));  // the new version goes, the old is current again
  EXPECT_EQ(0, n);
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew, dsRecNew}), t.Statuses());
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(1); }));
  EXPECT_EQ(0, t.ds().UndoNewest(n));  // the deleted bit is cleared
  EXPECT_EQ(1, n);
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew, dsRecNew}), t.Statuses());
  EXPECT_EQ(0, t.ds().UndoNewest(n));  // the insert: the record is gone
  EXPECT_EQ(-1, n);
  EXPECT_EQ((std::vector<int32_t>{1}), t.Values());
}

// The chain of record 4 runs 4 -> 2 -> 0. Reverting from its newest version must follow it back to
// the first, while the chain of record 1 between the two stays.
TEST(StoreChangeLog, RevertRecordUndoesAllItsEntries) {
  TStoreTable t({Fld("I", dsfInt32)});
  // Both records go in with logging off, so the log holds only the three modifies and the revert
  // ends at a stored record, not at an insert.
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0));
  ASSERT_EQ(0, t.Insert(1));
  ASSERT_EQ(0, t.Insert(2));
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 1));
  ASSERT_EQ(0, t.Modify(0, 10));  // 0 -> 2
  ASSERT_EQ(0, t.Modify(1, 20));  // 1 -> 3
  ASSERT_EQ(0, t.Modify(2, 11));  // 2 -> 4
  int32_t n = 4;
  EXPECT_EQ(0, t.ds().RevertRecord(n));
  EXPECT_EQ(0, n);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 20}), t.Values());
  // Versions 2 and 4 are gone, so the value 20 moves from position 3 to 2. The entry that was 1 ->
  // 3 has to be renumbered to 1 -> 2 or it would point past the list.
  EXPECT_EQ((Log{{chkModify, 1, 2}}), t.Log());
}

// A master (I, N { a }) whose detail dataset is d().
struct TMasterDetail {
  TStoreTable m{{Fld("I", dsfInt32), Fld("N", dsfNested, 1), Fld("a", dsfInt32)}};
  TDSBase& d() { return *m.ds().children[0]; }
  // Here masterNo is a position in the master's list, but the link (field 2 of the detail) stores
  // the record's id, because positions shift when records are removed.
  void AddDetail(uint32_t masterNo, int32_t v) {
    std::vector<uint8_t> r = TStoreTable::Blank(d());
    TStoreTable::SetI4(d(), r, 1, v);
    TStoreTable::SetI4(d(), r, 2, static_cast<int32_t>(RecId(m.ds().records[masterNo])));
    d().InsertRecord(r.data());
  }
};

TEST(StoreChangeLog, MarkersLeaveWithTheirEntries) {
  TMasterDetail md;
  ASSERT_EQ(0, md.m.Insert(1));
  ASSERT_EQ(0, md.m.Insert(2));
  md.AddDetail(1, 7);  // master log: 4, 4, marker, detail insert
  // The master's savepoint covers the whole tree: two inserts, one marker and the detail's own
  // entry make 4, though its own log holds just three.
  EXPECT_EQ(4u, md.m.ds().SavePoint());
  EXPECT_EQ(1u, md.d().SavePoint());
  EXPECT_EQ((Log{{chkInsert, 0, 0}, {chkInsert, 1, 1}, {chkDetail, 1, 1}}), md.m.Log());
  int32_t n;
  // The undo is called on the detail, yet the master's log shrinks too: its savepoint drops by 2,
  // one for the marker and one for the detail entry.
  EXPECT_EQ(0, md.d().UndoNewest(n));  // the detail's entry takes its marker along
  EXPECT_EQ(2u, md.m.ds().SavePoint());
  EXPECT_EQ((Log{{chkInsert, 0, 0}, {chkInsert, 1, 1}}), md.m.Log());
  EXPECT_EQ(0u, md.d().RecordCount());
}

TEST(StoreChangeLog, UndoingAMasterInsertUndoesItsDetailsFirst) {
  TMasterDetail md;
  ASSERT_EQ(0, md.m.Insert(1));
  md.AddDetail(0, 1);
  md.AddDetail(0, 2);
  // The search gets the log's size as its bound, so it covers the detail markers that follow the
  // insert. It must still return the insert for record 0.
  int32_t i = static_cast<int32_t>(md.m.ds().ownChanges.size());
  TChangeEntry* insert = md.m.ds().ownChanges[0];
  EXPECT_EQ(insert, md.m.ds().FindNewestEntry(i, 0, false));
  // UndoEntry is called here on a chosen entry and not through UndoNewest, so the test opens the
  // batch and closes it itself before looking at the result.
  md.m.ds().BeginBatch(true);
  int32_t n;
  md.m.ds().UndoEntry(insert, n, md.m.ds().Touched());
  EXPECT_EQ(0u, md.m.ds().EndBatch(true, posFallbackKeep));
  EXPECT_EQ(-1, n);
  EXPECT_EQ(0u, md.m.ds().RecordCount());
  // Only the master's insert was named, but both details and their entries must go with it, or
  // they would link to a record that is gone.
  EXPECT_EQ(0u, md.d().RecordCount());
  EXPECT_EQ(0u, md.m.ds().SavePoint());
  EXPECT_EQ(0u, md.d().SavePoint());
}

TEST(StoreChangeLog, MergeLeavesOneVersionPerRecord) {
  TStoreTable t({Fld("I", dsfInt32)});
  for (int k = 0; k < 4; ++k) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0u, t.base()->MergeChanges());
  // Positions after the first merge: 10 is appended at 4 as the new version of record 1, then 11
  // at 5 as the new version of 4. The later insert lands at 6.
  ASSERT_EQ(0, t.Modify(1, 10));
  ASSERT_EQ(0, t.Modify(4, 11));
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(2); }));
  ASSERT_EQ(0, t.Insert(7));
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(6); }));  // inserted, then deleted
  // The two are record 1, counted once despite two modifies, and the deleted record 2. The record
  // inserted and then deleted counts for nothing.
  EXPECT_EQ(2u, t.Prop(dspChangedRecordCount));
  ASSERT_EQ(0u, t.base()->MergeChanges());
  // The newest version takes the place of the oldest: 11 moves from position 5 to where record 1
  // stood, so the order is 0, 11, 3 and not 0, 3, 11.
  EXPECT_EQ((std::vector<int32_t>{0, 11, 3}), t.Values());
  EXPECT_EQ((std::vector<uint8_t>{dsRecUnmodified, dsRecUnmodified, dsRecUnmodified}), t.Statuses());
  EXPECT_EQ(0u, t.ds().SavePoint());
  EXPECT_EQ(0u, t.Prop(dspChangedRecordCount));
}

TEST(StoreChangeLog, AnEmptiedLogGivesItsEntryStorageBack) {
  TStoreTable t({Fld("I", dsfInt32)});
  for (int k = 0; k < 1000; ++k) ASSERT_EQ(0, t.Insert(k));
  EXPECT_FALSE(t.ds().entryChunks.empty());
  int32_t n;
  ASSERT_EQ(0, t.ds().UndoNewest(n));  // entries are reused, not given back, while some are in use
  ASSERT_EQ(0, t.Insert(5));
  EXPECT_EQ(1000u, t.ds().SavePoint());
  // The merge empties the log, and only then must the chunks go and the capacity fall to 0.
  ASSERT_EQ(0u, t.base()->MergeChanges());
  EXPECT_TRUE(t.ds().entryChunks.empty());
  EXPECT_EQ(0u, t.ds().entryCapacity);
}

TEST(StoreChangeLog, ChangedRecordCountSeesDetails) {
  TMasterDetail md;
  ASSERT_EQ(0u, md.m.base()->SetProperty(dspLogChanges, 0));
  ASSERT_EQ(0, md.m.Insert(1));
  ASSERT_EQ(0u, md.m.base()->SetProperty(dspLogChanges, 1));
  ASSERT_EQ(0u, md.m.base()->SetProperty(dspLogChanges, 0));
  ASSERT_EQ(0, md.m.Insert(2));
  ASSERT_EQ(0, md.m.Insert(3));
  ASSERT_EQ(0u, md.m.base()->SetProperty(dspLogChanges, 1));
  md.AddDetail(0, 5);
  EXPECT_EQ(1u, md.m.Prop(dspChangedRecordCount));  // the unchanged master with a changed detail
  // Record 2 gets two changed details but counts as one changed master, so together with record 0
  // the count is 2.
  md.AddDetail(2, 6);
  md.AddDetail(2, 7);
  EXPECT_EQ(2u, md.m.Prop(dspChangedRecordCount));
  // With a null master all changed details count, here 3. With a master record only those linked
  // to it count, here 2.
  EXPECT_EQ(3u, md.d().ChangedRecordCount(nullptr));
  EXPECT_EQ(2u, md.d().ChangedRecordCount(md.m.ds().records[2]));
  ASSERT_EQ(0u, md.m.base()->MergeChanges());
  EXPECT_EQ(0u, md.m.Prop(dspChangedRecordCount));
  EXPECT_EQ(0u, md.m.ds().SavePoint());
  // Merging through the master also resets the status of the detail records.
  EXPECT_EQ(0u, RecStatus(md.d().records[0]));
}

// Merges the tree of master in one pass (the engine) or step by step (the reference).
void Merge(TDSBase& master, bool onePass) {
  if (onePass)
    EXPECT_EQ(0u, master.MergeChanges());
  else
    StepwiseMerge(master);
}

// Rolls the tree of master back in one pass (the engine) or step by step (the reference).
void RollBack(TDSBase& master, int32_t savePoint, bool onePass) {
  // Both forms return a code that must be 0. The savepoint is one of the master's, counting
  // entries of the whole tree.
  EXPECT_EQ(0u, onePass ? master.RollBackTo(savePoint) : StepwiseRollBack(master, savePoint));
}

// The same edits and literal expectations run for both forms: bulk 0 is step by step, bulk 1 is
// one pass.
TEST(StoreChangeLog, BulkMergeOfMasterAndDetails) {
  for (int bulk = 0; bulk < 2; ++bulk) {
    TMasterDetail md;
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(0, md.m.Insert(k));
      // The master just inserted is the last record. Its details get 10 * k + j, so master 1 owns
      // 10 and 11, and master 2 owns 20 and 21.
      for (int j = 0; j < 2; ++j) md.AddDetail(md.m.ds().RecordCount() - 1, 10 * k + j);
    }
    Merge(md.m.ds(), bulk == 1);
    md.AddDetail(0, 99);
    EXPECT_EQ(0, CodeOf([&] { md.m.ds().DeleteRecord(1); }));
    ASSERT_EQ(0, md.m.Modify(2, 50));
    Merge(md.m.ds(), bulk == 1);
    EXPECT_EQ((std::vector<int32_t>{0, 50}), md.m.Values());
    EXPECT_EQ(0u, md.m.ds().SavePoint());
    EXPECT_EQ(0u, md.d().SavePoint());
    std::vector<int32_t> details;
    for (uint32_t n = 0; n < md.d().RecordCount(); ++n) details.push_back(TStoreTable::I4(md.d(), n, 1));
    // Deleting master 1 took 10 and 11 along. Master 2 was modified, and its details 20 and 21
    // must survive the merge of its two versions.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 20, 21, 99}), details);
  }
}

// Records (status, id, field 1) and own log of a dataset of (I i4, ...).
std::vector<std::vector<uint32_t>> Plain(TDSBase& ds) {
  std::vector<std::vector<uint32_t>> out;
  for (uint32_t n = 0; n < ds.RecordCount(); ++n)
    out.push_back({RecStatus(ds.records[n]), RecId(ds.records[n]), static_cast<uint32_t>(TStoreTable::I4(ds, n, 1))});
  // A one-element row parts the records from the log. Both kinds of row have three numbers, so
  // without it a record could match a log entry in a comparison.
  out.push_back({0xFFFFFFFFu});
  for (TChangeEntry* e : ds.ownChanges) out.push_back({e->info.kind, e->info.recordNo, e->info.otherRecordNo});
  return out;
}

TEST(StoreChangeLog, RollBackRefusesALogNamingARecordOutsideTheListAndChangesNothing) {
  TStoreTable t({Fld("I", dsfInt32)});
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, t.Modify(1, 10));
  // Four records exist at this point, positions 0 to 3, so 77 names none of them.
  t.ds().LogChange(chkModify, 1, 77);  // as a damaged log would hold it
  const auto before = Plain(t.ds());
  // The bad entry has to be found before anything is undone. A failure halfway would leave records
  // and log out of step, which the comparison below would show.
  EXPECT_EQ(DBERR_RECNOTFOUND, t.base()->RollBackTo(0));
  EXPECT_EQ(before, Plain(t.ds()));
}

// A random history on a master/detail pair; unlogged adds some edits with logging off.
void RandomTreeHistory(TMasterDetail& md, std::mt19937& rng, int steps, bool unlogged) {
  // The history depends only on the generator's state and the data, since numbers are drawn with %
  // and not with a library distribution. Equal seeds therefore give both forms the same edits.
  TDSBase& m = md.m.ds();
  for (int i = 0; i < steps; ++i) {
    uint32_t what = rng() % 7;
    if (unlogged && what == 6) {
      // Master and detail switch logging separately, so a logged edit of one can follow an
      // unlogged edit of the other.
      TDSBase& which = rng() % 2 ? m : md.d();
      which.logChanges = !which.logChanges;
      continue;
    }
    // An empty master forces an insert, which also keeps the remainder below from dividing by
    // zero.
    if (what == 0 || m.RecordCount() == 0) {
      md.m.Insert(static_cast<int32_t>(rng() % 100));
      continue;
    }
    uint32_t n = rng() % m.RecordCount();
    // Superseded versions and deleted records are not edited. The step is used up without an edit,
    // so steps is an upper bound.
    if (RecStatus(m.records[n]) & (dsRecOrg | dsRecDeleted)) continue;
    if (what == 1) {
      md.AddDetail(n, static_cast<int32_t>(rng() % 100));
    } else if (what == 2) {
      md.m.Modify(n, static_cast<int32_t>(rng() % 100));
    } else if (what == 3 && md.d().RecordCount()) {
      uint32_t k = rng() % md.d().RecordCount();
      if (RecStatus(md.d().records[k]) & (dsRecOrg | dsRecDeleted)) continue;
      std::vector<uint8_t> r = TStoreTable::Blank(md.d());
      // Copying the whole current record keeps its link id, so the new version stays with the same
      // master and only field 1 changes.
      std::memcpy(r.data(), md.d().records[k], r.size());
      TStoreTable::SetI4(md.d(), r, 1, static_cast<int32_t>(rng() % 100));
      md.d().ModifyRecord(k, r.data());
    } else if (what == 4) {
      m.DeleteRecord(n);
    } else if (what == 5 && md.d().RecordCount()) {
      uint32_t k = rng() % md.d().RecordCount();
      if ((RecStatus(md.d().records[k]) & (dsRecOrg | dsRecDeleted)) == 0) md.d().DeleteRecord(k);
    }
  }
  // Logging is on again at the end, so whatever follows starts from the same state however the
  // switches fell.
  m.logChanges = true;
  md.d().logChanges = true;
}

TEST(StoreChangeLog, RollBackOfMasterAndDetailsReturnsToTheSavepoint) {
  for (uint32_t seed = 1; seed <= 25; ++seed) {
    for (int bulk = 0; bulk < 2; ++bulk) {
      TMasterDetail md;
      std::mt19937 rng(seed);
      // No unlogged edits here: the log could not take them back, and the state at the savepoint
      // would not return.
      RandomTreeHistory(md, rng, 15, false);
      int32_t savePoint = static_cast<int32_t>(md.m.ds().SavePoint());
      auto masterBefore = Plain(md.m.ds());
      auto detailBefore = Plain(md.d());
      RandomTreeHistory(md, rng, 25, false);
      RollBack(md.m.ds(), savePoint, bulk == 1);
      // Each form is held against the snapshot, ids and log rows included, so restoring just the
      // values would not pass.
      EXPECT_EQ(masterBefore, Plain(md.m.ds())) << "seed " << seed << " bulk " << bulk;
      EXPECT_EQ(detailBefore, Plain(md.d())) << "seed " << seed << " bulk " << bulk;
    }
  }
}

TEST(StoreChangeLog, BulkRollBackOfMasterAndDetailsMatchesStepByStep) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::vector<std::vector<uint32_t>> state[2][2];
    for (int bulk = 0; bulk < 2; ++bulk) {
      TMasterDetail md;
      // The generator restarts from the seed for each form, so both roll back the same history.
      std::mt19937 rng(seed);
      RandomTreeHistory(md, rng, 50, true);
      // Unlogged edits leave no earlier state to expect, so the two results are compared with each
      // other. The savepoints run from 0 to 4; seed 7, for example, goes back to 2.
      RollBack(md.m.ds(), static_cast<int32_t>(seed % 5), bulk == 1);
      state[bulk][0] = Plain(md.m.ds());
      state[bulk][1] = Plain(md.d());
    }
    EXPECT_EQ(state[0][0], state[1][0]) << "seed " << seed;
    EXPECT_EQ(state[0][1], state[1][1]) << "seed " << seed;
  }
}

}  // namespace
}  // namespace vantle::test
