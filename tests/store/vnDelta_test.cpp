// Delta extraction: every kind of change at the top and nested levels, what a modified record's
// delta holds, records kept for their details only, the blob limit, field numbers that line up
// between a dataset, its delta and its error layout, and consecutive record ids.
#include <gtest/gtest.h>

#include "vnDeltaFixture.h"

namespace vantle::test {
namespace {

constexpr int32_t kBlank = INT32_MAX;  // GetI4 of a field that is not assigned

// K, V (i4) and S (string): five records 1..5 (V = 10 K), merged so that they are unchanged.
class DeltaTest : public ::testing::Test {
 protected:
  TStoreTable t{{Fld("K", dsfInt32), Fld("V", dsfInt32), Fld("S", dsfString, 8)}};
  void SetUp() override {
    for (int32_t k = 1; k <= 5; ++k) AddRecord(t.ds(), {k, 10 * k});
    ASSERT_EQ(0u, t.base()->MergeChanges());
  }
  // The record number of the current version with K = k.
  uint32_t Find(int32_t k) {
    for (uint32_t n = t.ds().RecordCount(); n-- > 0;)
      if (GetI4(t.ds(), t.ds().records[n], 1) == k && !(RecStatus(t.ds().records[n]) & dsRecOrg)) return n;
    ADD_FAILURE() << "no record " << k;
    return 0;
  }
};

TEST_F(DeltaTest, HoldsEachChangeOnceWithOnlyChangedValuesAssigned) {
  TDSBase& ds = t.ds();
  SetField(ds, Find(1), 2, 11);                  // modified
  ds.DeleteRecord(Find(2));                      // deleted
  AddRecord(ds, {6, 60});                        // inserted
  AddRecord(ds, {7, 70});                        // inserted, then deleted: not in the delta
  ds.DeleteRecord(Find(7));
  SetField(ds, SetField(ds, Find(3), 2, 31), 2, 30);  // modified back: not in the delta
  SetField(ds, SetField(ds, Find(4), 2, 41), 1, 44);  // modified twice: original and latest once
  TDeltaAndAnswer d(ds);
  TDSBase& delta = *d.delta;
  EXPECT_TRUE(delta.isDelta);
  std::vector<std::vector<int32_t>> want = {
      {0, 1, 10, kBlank}, {chkModify, kBlank, 11, kBlank},  // only V changed
      {chkDelete, 2, 20, kBlank},
      {chkInsert, 6, 60, kBlank},
      {0, 4, 40, kBlank}, {chkModify, 44, 41, kBlank},
  };
  EXPECT_EQ(want, Rows(delta, 3));
  for (uint32_t n = 0; n < delta.RecordCount(); ++n) EXPECT_EQ(n, RecId(delta.records[n]));
  EXPECT_EQ(0u, delta.ownChanges.size());
}

TEST_F(DeltaTest, EmptyLogGivesDeltaIsEmpty) {
  IDSBase* out = reinterpret_cast<IDSBase*>(this);
  EXPECT_EQ(DBERR_DELTAISEMPTY, t.base()->ExtractDelta(&out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(DBERR_INVALIDHNDL, t.base()->ExtractDelta(nullptr));
  SetField(t.ds(), Find(5), 2, 51);
  ASSERT_EQ(0u, t.base()->ExtractDelta(&out));
  EXPECT_EQ(2u, TDSBase::FromInterface(out)->RecordCount());
  out->Release();
}

TEST(DeltaBlobs, ChangedBlobOverTheLimitIsNull) {
  TStoreTable t({Fld("K", dsfInt32), Fld("B", dsfBlob), Fld("C", dsfBlob)});
  TDSBase& ds = t.ds();
  AddRecord(ds, {1});
  ASSERT_EQ(0u, t.base()->MergeChanges());
  std::vector<uint8_t> r(ds.records[0], ds.records[0] + ds.recordSize);
  std::vector<uint8_t> big(5000, 'x'), small(10, 'y');
  ASSERT_EQ(0u, ds.WriteBlob(r.data(), 2, 0, big.data(), 5000));
  ASSERT_EQ(0u, ds.WriteBlob(r.data(), 3, 0, small.data(), 10));
  ds.ModifyRecord(0, r.data());
  ASSERT_EQ(0u, t.base()->SetProperty(dspDeltaOption, 1000));
  TDeltaAndAnswer d(ds);
  TDSBase& delta = *d.delta;
  ASSERT_EQ(2u, delta.RecordCount());
  const uint8_t* changed = delta.records[1];
  EXPECT_EQ(nullNull, delta.NullIndicator(changed, 2));  // 5000 bytes > 1000
  uint32_t length = 0;
  ASSERT_EQ(0u, delta.ReadBlobSize(changed, 3, &length));
  EXPECT_EQ(10u, length);
  EXPECT_EQ(nullBlank, delta.NullIndicator(changed, 1));  // K unchanged
}

// A master (K, D nested (X), Z) with the nested field in the middle and a calculated field
// before it; records 1..3 with two details each, merged.
class NestedDeltaTest : public ::testing::Test {
 protected:
  static DSFLDDesc Calc() {
    DSFLDDesc c = Fld("C", dsfInt32);
    c.calculated = 1;
    return c;
  }
  TStoreTable t{{Fld("K", dsfInt32), Calc(), Fld("D", dsfNested, 1), Fld("X", dsfInt32), Fld("Z", dsfInt32)}};
  TDSBase& Detail() { return *t.ds().children[0]; }
  void SetUp() override {
    for (int32_t k = 1; k <= 3; ++k) {
      uint32_t m = AddRecord(t.ds(), {k, 0, 0, 100 * k});
      AddRecord(Detail(), {10 * k + 1}, t.ds().records[m]);
      AddRecord(Detail(), {10 * k + 2}, t.ds().records[m]);
    }
    ASSERT_EQ(0u, t.base()->MergeChanges());
  }
};

TEST_F(NestedDeltaTest, FieldNumbersLineUpInDeltaAndErrorLayout) {
  // The dataset: K 1, C 2 (calculated), D 3, Z 4. Its delta leaves C out: K 1, D 2, Z 3, and no
  // link field of the detail level reaches the master level.
  SetField(t.ds(), 1, 4, 222);
  TDeltaAndAnswer d(t.ds());
  TDSBase& delta = *d.delta;
  ASSERT_EQ(3u, delta.FieldCount());
  EXPECT_STREQ("Z", delta.fieldDescs[2].name);
  ASSERT_EQ(2u, delta.children[0]->FieldCount());  // X and its own link field
  EXPECT_EQ(2u, delta.children[0]->linkField);
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 2, 0, 200}, {chkModify, kBlank, 0, 222}}),
            Rows(delta, 3));  // the nested field counts as changed in a modification
  TDSBase& err = *d.answer;
  ASSERT_EQ(errFieldCount + 3, err.FieldCount());
  EXPECT_STREQ("Z", err.fieldDescs[errFieldCount + 2].name);
  ASSERT_EQ(errFieldCount + 2, err.children[0]->FieldCount());
  EXPECT_STREQ("X", err.children[0]->fieldDescs[errFieldCount].name);
  TFieldMap map = MapSharedFields(t.ds(), delta);
  EXPECT_EQ(3u, map.size());
  EXPECT_EQ(4u, map[2].source);
  EXPECT_EQ(3u, map[2].clone);
}

TEST_F(NestedDeltaTest, DetailChangesComeBelowTheirMasters) {
  TDSBase& ds = t.ds();
  TDSBase& det = Detail();
  // Master 1: only a detail changed; master 2 deleted (details cascade); master 4 inserted with a
  // detail; master 3: a detail inserted and deleted again (nothing left, so master 3 is absent).
  SetField(det, 0, 1, 99);
  ds.DeleteRecord(1);
  uint32_t m4 = AddRecord(ds, {4, 0, 0, 400});
  AddRecord(det, {41}, ds.records[m4]);
  det.DeleteRecord(AddRecord(det, {39}, ds.records[2]));
  TDeltaAndAnswer d(ds);
  TDSBase& delta = *d.delta;
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 1, 0, 100}, {chkDelete, 2, 0, 200}, {chkInsert, 4, 0, 400}}),
            Rows(delta, 3));
  TDSBase& dd = *delta.children[0];
  // Below master 1 (delta id 0): the detail's original and changed values; below master 2 (id
  // 1): its two deleted details (the cascade deletes the newest first); below master 4 (id 2):
  // the inserted one.
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 11, 0}, {chkModify, 99, 0}, {chkDelete, 22, 1},
                                               {chkDelete, 21, 1}, {chkInsert, 41, 2}}),
            Rows(dd, 2));
  for (uint32_t n = 0; n < dd.RecordCount(); ++n) EXPECT_EQ(n, RecId(dd.records[n]));
  EXPECT_TRUE(dd.isDelta);
}

TEST_F(NestedDeltaTest, DeletedMasterBringsNoDetailsWhenTheServerCascades) {
  Detail().mdSemantics = 1;
  t.ds().DeleteRecord(0);
  TDeltaAndAnswer d(t.ds());
  EXPECT_EQ(1u, d.delta->RecordCount());
  EXPECT_EQ(0u, d.delta->children[0]->RecordCount());
}

}  // namespace
}  // namespace vantle::test
