// Record store: statuses, record ids and log entries of inserts, modifications and deletions,
// the stopping comparison, calculated fields, the cascade into nested datasets, ClearRecords.
#include <gtest/gtest.h>

#include "store/vnCore.h"
#include "store/vnRecMM.h"
#include "vnStoreFixture.h"

namespace vantle::test {
namespace {

using Log = std::vector<std::vector<uint32_t>>;

// Logging decides whether an insert is marked new and gets an entry. The record id does not depend
// on it: the unlogged record still takes the next id, 1.
TEST(StoreRecords, InsertWithAndWithoutLogging) {
  TStoreTable t({Fld("I", dsfInt32), Fld("N", dsfNested, 1), Fld("a", dsfInt32)});
  ASSERT_EQ(0, t.Insert(10));
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0));
  ASSERT_EQ(0, t.Insert(11));
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew, 0}), t.Statuses());
  // A log row holds the kind of change, the number of the record before it and the number after
  // it. For an insert both name the new record.
  EXPECT_EQ((Log{{chkInsert, 0, 0}}), t.Log());
  EXPECT_EQ(0u, RecId(t.ds().records[0]));
  EXPECT_EQ(1u, RecId(t.ds().records[1]));
  // A completed record has its nested field present.
  EXPECT_EQ(nullValue, t.ds().records[1][t.ds().fieldDescs[1].nullOffset]);
  EXPECT_EQ(2u, t.Prop(dspRecordCount));
  EXPECT_EQ(1u, t.Prop(dspChangedRecordCount));
}

// Hooks whose record check refuses a record with field 2 empty, as the cursor layer's check of a
// required field does.
class TRefusingHooks : public TNullStoreHooks {
 public:
  void CheckRequiredAndAutoInc(TDSBase& ds, uint8_t* record, bool /*onInsert*/) override {
    if (record[ds.fieldDescs[1].nullOffset] != nullValue) RaiseCode(DBERR_REQDERR);
  }
};

TEST(StoreRecords, FailedChecksLeaveTheDatasetUnchanged) {
  TStoreTable t({Fld("I", dsfInt32), Fld("R", dsfInt32, 0, fldAttrRequired)}, "T",
                std::make_unique<TRefusingHooks>());
  std::vector<uint8_t> r = t.Blank();
  t.SetI4(r, 1, 1);
  EXPECT_EQ(DBERR_REQDERR, CodeOf([&] { t.ds().InsertRecord(r.data()); }));
  EXPECT_EQ(0u, t.ds().RecordCount());
  EXPECT_EQ(0u, t.ds().SavePoint());
  EXPECT_EQ(0u, t.ds().nextRecordId);
  t.SetI4(r, 2, 2);
  ASSERT_EQ(0u, t.ds().InsertRecord(r.data()));
  std::vector<uint8_t> e = t.Copy(0);
  e[t.ds().fieldDescs[1].nullOffset] = nullNull;  // the required field emptied
  EXPECT_EQ(DBERR_REQDERR, CodeOf([&] { t.ds().ModifyRecord(0, e.data()); }));
  EXPECT_EQ(1u, t.ds().RecordCount());
  EXPECT_EQ(2, t.I4(0, 2));
  EXPECT_EQ(1u, t.ds().SavePoint());
  TPoolStats stats;
  ASSERT_TRUE(GetPoolStats(t.ds().poolKey, stats));
  EXPECT_EQ(1u, stats.liveBlocks);  // the refused versions' blocks went back at once
}

TEST(StoreRecords, ModifyKeepsVersions) {
  TStoreTable t({Fld("I", dsfInt32)});
  ASSERT_EQ(0, t.Insert(1));
  ASSERT_EQ(0, t.Modify(0, 2));
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew | dsRecOrg, dsRecNew | dsRecModified}), t.Statuses());
  EXPECT_EQ((std::vector<int32_t>{1, 2}), t.Values());
  EXPECT_EQ((Log{{chkInsert, 0, 0}, {chkModify, 0, 1}}), t.Log());
  EXPECT_EQ(RecId(t.ds().records[0]), RecId(t.ds().records[1]));
  // Modifying with an equal buffer does nothing.
  std::vector<uint8_t> same = t.Copy(1);
  EXPECT_EQ(1u, t.ds().ModifyRecord(1, same.data()));
  EXPECT_EQ(2u, t.ds().RecordCount());
  EXPECT_EQ(2u, t.ds().SavePoint());
  // A buffer of another record is refused.
  std::vector<uint8_t> other = t.Copy(1);
  SetRecId(other.data(), 77);
  EXPECT_EQ(DBERR_KEYORRECDELETED, CodeOf([&] { t.ds().ModifyRecord(1, other.data()); }));
  EXPECT_EQ(DBERR_RECNOTFOUND, CodeOf([&] { t.ds().ModifyRecord(5, same.data()); }));
}

TEST(StoreRecords, UnloggedModifyAcceptsTheRecord) {
  TStoreTable t({Fld("I", dsfInt32)});
  ASSERT_EQ(0, t.Insert(1));
  ASSERT_EQ(0, t.Insert(7));
  ASSERT_EQ(0, t.Modify(0, 2));  // versions at 0 and 2
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0));
  std::vector<uint8_t> r = t.Copy(2);
  t.SetI4(r, 1, 3);
  // The record started at position 0 and its newest version is at 2. The new values go to position
  // 0, the version at 2 leaves the list, and the insert and modify entries of this record are
  // removed. Only the untouched record 7 remains logged and marked new.
  EXPECT_EQ(0u, t.ds().ModifyRecord(2, r.data()));
  EXPECT_EQ((std::vector<int32_t>{3, 7}), t.Values());
  EXPECT_EQ((std::vector<uint8_t>{0, dsRecNew}), t.Statuses());
  EXPECT_EQ((Log{{chkInsert, 1, 1}}), t.Log());
}

TEST(StoreRecords, OlderVersionsFromATakenOverId) {
  TStoreTable t({Fld("I", dsfInt32)});
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0));
  ASSERT_EQ(0, t.Insert(1));
  ASSERT_EQ(0, t.Insert(2));
  ASSERT_EQ(0, t.Modify(1, 3));  // single versions: replaced in place
  EXPECT_EQ((std::vector<int32_t>{1, 3}), t.Values());
  // Sharing an id is what makes two stored records versions of one another, so this builds a
  // version chain with no log entry behind it.
  t.ds().SetStoredRecordId(1, RecId(t.ds().records[0]));  // record 1 is now a newer version of 0
  // The older version is found: the new values take its position (versions that no log entry
  // names stay in the list).
  ASSERT_EQ(0, t.Modify(1, 4));
  // The 4 takes position 0, the old 1 moves behind it, and the replaced 3 is gone.
  EXPECT_EQ((std::vector<int32_t>{4, 1}), t.Values());
}

namespace calc {
int calls = 0;
void VN_CALL Doubler(uintptr_t client, void* rec) {
  ++calls;
  TDSBase* ds = reinterpret_cast<TDSBase*>(client);
  uint8_t* r = static_cast<uint8_t*>(rec);
  const DSFLDDesc& a = ds->fieldDescs[0];
  const DSFLDDesc& c = ds->fieldDescs[1];
  r[c.nullOffset] = nullValue;
  StoreAt<int32_t>(r + c.offset, 2 * LoadAt<int32_t>(r + a.offset));
}
void VN_CALL Thrower(uintptr_t, void* rec) {
  static_cast<uint8_t*>(rec)[5] = 0;
  throw EVDBError(0x1234);
}
}  // namespace calc

TEST(StoreRecords, CalculatedFields) {
  DSFLDDesc c = Fld("C", dsfInt32);
  c.calculated = 1;
  TStoreTable t({Fld("I", dsfInt32), c});
  ASSERT_EQ(0, t.Insert(4));
  // Record 0 was inserted without a handler, so its 8 can only come from the recalculation that
  // installing one starts.
  ASSERT_EQ(0u, t.base()->SetCalcFieldsHandler(reinterpret_cast<uintptr_t>(&t.ds()), calc::Doubler));
  EXPECT_EQ(8, t.I4(0, 2));  // existing records are recalculated
  ASSERT_EQ(0, t.Insert(5));
  EXPECT_EQ(10, t.I4(1, 2));
  // Changing only the calculated field replaces the record in place, unlogged.
  ASSERT_EQ(0u, t.base()->SetCalcFieldsHandler(0, nullptr));
  std::vector<uint8_t> r = t.Copy(1);
  t.SetI4(r, 2, 99);
  EXPECT_EQ(1u, t.ds().ModifyRecord(1, r.data()));
  EXPECT_EQ(99, t.I4(1, 2));
  EXPECT_EQ(2u, t.ds().RecordCount());
  EXPECT_EQ(2u, t.ds().SavePoint());
  // What the handler raises is swallowed.
  ASSERT_EQ(0u, t.base()->SetCalcFieldsHandler(0, calc::Thrower));
  // Neither installing the handler, which runs it on the stored records, nor a later insert fails
  // because of the exception.
  EXPECT_EQ(0, t.Insert(6));
}

TEST(StoreRecords, DeltaModifySkipsChecksAndMarks0x10) {
  DSFLDDesc c = Fld("C", dsfInt32);
  c.calculated = 1;
  TStoreTable t({Fld("I", dsfInt32), c});
  ASSERT_EQ(0, t.Insert(1));
  t.ds().isDelta = true;
  calc::calls = 0;
  ASSERT_EQ(0u, t.base()->SetCalcFieldsHandler(reinterpret_cast<uintptr_t>(&t.ds()), calc::Doubler));
  int before = calc::calls;
  ASSERT_EQ(0, t.Modify(0, 2));
  EXPECT_EQ(before, calc::calls);
  EXPECT_EQ((std::vector<uint8_t>{dsRecNew | dsRecOrg, dsRecNew | dsRecDeltaModified}), t.Statuses());
}

// A logged delete only marks the newest version and adds an entry, so the record keeps its number.
// An unlogged delete takes the record out and moves later ones down.
TEST(StoreRecords, DeleteLoggedAndUnlogged) {
  TStoreTable t({Fld("I", dsfInt32)});
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, t.Modify(1, 10));  // versions 1 and 3
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(3); }));
  EXPECT_EQ(RecStatus(t.ds().records[3]), dsRecNew | dsRecModified | dsRecDeleted);
  size_t logged = t.ds().SavePoint();
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(3); }));  // already deleted: nothing
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(1); }));  // superseded version: nothing
  EXPECT_EQ(logged, t.ds().SavePoint());
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0));
  EXPECT_EQ(0, CodeOf([&] { t.ds().DeleteRecord(2); }));  // gone with its entry
  EXPECT_EQ((std::vector<int32_t>{0, 1, 10}), t.Values());
  // Removing record 2 turns number 3 into 2, and the entries that named 3 follow: the modification
  // now goes from 1 to 2 and the deletion names 2. Record 2's own insert entry is gone.
  EXPECT_EQ((Log{{chkInsert, 0, 0}, {chkInsert, 1, 1}, {chkModify, 1, 2}, {chkDelete, 2, 2}}), t.Log());
}

// A master (I, N { a }) with two records and three details each.
struct TMasterDetail {
  TStoreTable m{{Fld("I", dsfInt32), Fld("N", dsfNested, 1), Fld("a", dsfInt32)}};
  TDSBase& d() { return *m.ds().children[0]; }
  void Fill() {
    for (int k = 0; k < 2; ++k) {
      // A failed ASSERT leaves only this function, and the calling test would go on with fewer
      // records.
      ASSERT_EQ(0, m.Insert(k));
      // The id is read from the master just appended, because details are tied to a master by
      // record id and not by position.
      for (int j = 0; j < 3; ++j) AddDetail(RecId(m.ds().records.back()), 10 * k + j);
    }
  }
  void AddDetail(uint32_t masterId, int32_t v) {
    std::vector<uint8_t> r = TStoreTable::Blank(d());
    TStoreTable::SetI4(d(), r, 1, v);
    // Field 2 is the link field added after a. It must hold the master's id before the insert,
    // which looks up the master through it.
    TStoreTable::SetI4(d(), r, 2, static_cast<int32_t>(masterId));
    d().InsertRecord(r.data());
  }
};

// The master's log also holds its details' entries: 2 for the masters and 2 for each of the 6
// details, a marker and the insert itself, 14 in all. The detail's own count covers only its 6
// inserts. Entry 0 is the first master, 1 the marker naming it, and 2 the first detail's insert.
TEST(StoreRecords, DetailChangesMarkTheMaster) {
  TMasterDetail md;
  md.Fill();
  // Each detail insert writes a marker into the master's log first.
  EXPECT_EQ(2u + 6 * 2, md.m.ds().SavePoint());
  EXPECT_EQ(6u, md.d().SavePoint());
  EXPECT_EQ(chkDetail, md.m.ds().changeLog[1]->info.kind);
  EXPECT_EQ(0u, md.m.ds().changeLog[1]->info.recordNo);
  EXPECT_EQ(&md.d(), md.m.ds().changeLog[2]->owner);
  EXPECT_EQ(0, md.d().MasterRecordOf(0));
  EXPECT_EQ(1, md.d().MasterRecordOf(5));
}

// Details 3 to 5 belong to master 1. With logging on they stay in the list and are only marked
// deleted, like their master.
TEST(StoreRecords, DeleteCascadesIntoDetails) {
  TMasterDetail md;
  md.Fill();
  EXPECT_EQ(0, CodeOf([&] { md.m.ds().DeleteRecord(1); }));
  std::vector<uint8_t> want{dsRecNew, dsRecNew, dsRecNew, dsRecNew | dsRecDeleted, dsRecNew | dsRecDeleted,
                            dsRecNew | dsRecDeleted};
  std::vector<uint8_t> got;
  for (uint8_t* r : md.d().records) got.push_back(RecStatus(r));
  EXPECT_EQ(want, got);
  // Unlogged: master and details leave their lists.
  TMasterDetail plain;
  // Logging is switched off on the master before anything is inserted, and the details follow it.
  // After the delete, the values 10 to 12 have moved down to positions 0 to 2.
  ASSERT_EQ(0u, plain.m.base()->SetProperty(dspLogChanges, 0));
  plain.Fill();
  EXPECT_EQ(0, CodeOf([&] { plain.m.ds().DeleteRecord(0); }));
  EXPECT_EQ(1u, plain.m.ds().RecordCount());
  EXPECT_EQ(3u, plain.d().RecordCount());
  for (uint32_t n = 0; n < 3; ++n) EXPECT_EQ(10 + static_cast<int32_t>(n), TStoreTable::I4(plain.d(), n, 1));
}

// Clearing the master also empties the nested dataset and both logs. The id counter starts over,
// so the next record gets id 0 again.
TEST(StoreRecords, ClearRecordsRestartsIds) {
  TMasterDetail md;
  md.Fill();
  ASSERT_EQ(0u, md.m.base()->ClearRecords());
  EXPECT_EQ(0u, md.m.ds().RecordCount());
  EXPECT_EQ(0u, md.d().RecordCount());
  EXPECT_EQ(0u, md.m.ds().SavePoint());
  EXPECT_EQ(0u, md.d().SavePoint());
  EXPECT_EQ(2u, md.m.ds().FieldCount());  // fields are untouched
  ASSERT_EQ(0, md.m.Insert(5));
  EXPECT_EQ(0u, RecId(md.m.ds().records[0]));
}

// Record 3 is the newer version of record 1, and both have id 1. A search by id gives the newest
// version, so it finds 3. A failed search returns null and sets the number to -1.
TEST(StoreRecords, RecordLookups) {
  TStoreTable t({Fld("I", dsfInt32)});
  for (int k = 0; k < 3; ++k) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, t.Modify(1, 5));
  int32_t n = 0;
  EXPECT_EQ(t.ds().records[3], t.ds().FindRecordById(1, &n));
  EXPECT_EQ(3, n);
  EXPECT_EQ(nullptr, t.ds().FindRecordById(9, &n));
  EXPECT_EQ(-1, n);
  // This goes from a newer version back to the oldest. It throws for a record with no older
  // version, both for 1, which is itself the oldest, and for 0, which was never modified.
  EXPECT_EQ(1u, t.ds().FindFirstVersion(3));
  EXPECT_EQ(DBERR_RECNOTFOUND, CodeOf([&] { t.ds().FindFirstVersion(1); }));
  EXPECT_EQ(DBERR_RECNOTFOUND, CodeOf([&] { t.ds().FindFirstVersion(0); }));
  // Four records are stored, so 4 is the first number out of range.
  EXPECT_EQ(DBERR_RECNOTFOUND, CodeOf([&] { t.ds().RecordByNumber(4); }));
}

}  // namespace
}  // namespace vantle::test
