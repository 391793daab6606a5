// The store with the engine's layers above it: bulk removals reaching the cursors' views, and the
// dataset made by the class factory.
#include <gtest/gtest.h>

#include "engine/vnEngine.h"
#include "frame/vnInit.h"
#include "store/vnCore.h"
#include "tests/store/vnStoreFixture.h"

namespace vantle::test {
namespace {

using Log = std::vector<std::vector<uint32_t>>;

TEST(StoreRecords, RemoveRecordsBatchRenumbersEntriesAndViews) {
  TStoreTable t({Fld("I", dsfInt32)}, "T", NewEngineHooks());
  IUnknown* u = CreateDSCursorObject();
  IDSCursor* c = nullptr;
  ASSERT_EQ(S_OK, u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&c)));
  ASSERT_EQ(0u, c->AttachDataSet(t.base()));
  for (int k = 0; k < 9; ++k) ASSERT_EQ(0, t.Insert(k));
  std::vector<uint8_t> drop(9, 0);
  drop[0] = drop[4] = drop[8] = 1;
  // The entries of the removed records would name other records afterwards: only keep the rest.
  for (TChangeEntry* e : t.ds().ownChanges) e->dropped = drop[e->info.recordNo] != 0;
  t.ds().PurgeDroppedEntries();
  t.ds().RemoveRecordsBatch(drop);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 5, 6, 7}), t.Values());
  EXPECT_EQ((Log{{chkInsert, 0, 0}, {chkInsert, 1, 1}, {chkInsert, 2, 2}, {chkInsert, 3, 3}, {chkInsert, 4, 4},
                 {chkInsert, 5, 5}}),
            t.Log());
  int32_t count = 0;
  ASSERT_EQ(0u, c->CountRecords(&count));
  EXPECT_EQ(6, count);
  c->Release();
}

TEST(StoreInterface, ObjectFromTheClassFactoryWorks) {
  IUnknown* u = CreateDSBaseObject();
  IDSBase* ds = nullptr;
  ASSERT_EQ(S_OK, u->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds)));
  DSFLDDesc f[2] = {Fld("I", dsfInt32), Fld("B", dsfBlob)};
  ASSERT_EQ(0u, ds->DefineDataSet(2, f, "via interface"));
  ASSERT_EQ(0u, ds->SetProperty(dspLogChanges, 1));
  char text[64];
  ASSERT_EQ(0u, ds->GetErrorText(DBERR_CONSTRAINTFAILED, text));
  EXPECT_STREQ("", text);
  ASSERT_EQ(0u, ds->ReleaseBlobs(nullptr));
  ASSERT_EQ(0u, ds->MergeChanges());
  ASSERT_EQ(0u, ds->ClearRecords());
  // Out pointers the host must supply are checked.
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->GetDataSetProps(nullptr));
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->GetFieldList(nullptr));
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->GetProperty(dspSavePoint, nullptr));
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->GetNestedDataSet(1, nullptr));
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->CloneDataSet(0, 1, 0, nullptr));
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->GetErrorText(1, nullptr));
  EXPECT_EQ(DBERR_INVALIDHNDL, ds->GetOptParam(1, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, ds->Release());
}

}  // namespace
}  // namespace vantle::test
