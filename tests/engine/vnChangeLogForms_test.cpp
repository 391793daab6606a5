// Change log with cursors attached: the one-pass bulk forms of merge and rollback checked against
// the step-by-step forms on random edit histories, the cursors' views included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include "engine/vnEngine.h"
#include "frame/vnInit.h"
#include "store/vnCore.h"
#include "tests/store/vnStoreFixture.h"
#include "tests/support/vnStepwise.h"

namespace vantle::test {
namespace {

using Log = std::vector<std::vector<uint32_t>>;

// ---- the bulk forms against the step-by-step forms ----

// Everything a merge or rollback may change: records (status, id, field 1, blob bytes), the log,
// the next record id.
struct TState {
  std::vector<std::vector<int64_t>> records;
  Log log;
  uint32_t nextId = 0;
  bool operator==(const TState&) const = default;
};

TState Snapshot(TDSBase& ds) {
  TState s;
  for (uint32_t n = 0; n < ds.RecordCount(); ++n) {
    const uint8_t* r = ds.records[n];
    std::vector<int64_t> row{RecStatus(r), RecId(r), TStoreTable::I4(ds, n, 1), TStoreTable::I4(ds, n, 3)};
    const DSFLDDesc& b = ds.fieldDescs[1];
    uint32_t len = 0;
    EXPECT_EQ(0, ds.ReadBlobSize(r, 2, &len));
    std::string bytes(len, '\0');
    if (len) {
      EXPECT_EQ(0, ds.ReadBlob(r, 2, 0, bytes.data(), &len));
    }
    row.push_back(r[b.nullOffset]);
    for (char c : bytes) row.push_back(c);
    s.records.push_back(row);
  }
  for (TChangeEntry* e : ds.ownChanges) s.log.push_back({e->info.kind, e->info.recordNo, e->info.otherRecordNo});
  s.nextId = ds.nextRecordId;
  return s;
}

// Calculated-field handler that counts its calls on each record in field 3.
void VN_CALL CountCalls(uintptr_t client, void* rec) {
  TDSBase* ds = reinterpret_cast<TDSBase*>(client);
  const DSFLDDesc& c = ds->fieldDescs[2];
  uint8_t* r = static_cast<uint8_t*>(rec);
  int32_t v = r[c.nullOffset] == nullValue ? LoadAt<int32_t>(r + c.offset) : 0;
  StoreAt<int32_t>(r + c.offset, v + 1);
  r[c.nullOffset] = nullValue;
}

// Applies a random history of logged and unlogged edits (seeded) to t.
void RandomHistory(TStoreTable& t, uint32_t seed, int steps) {
  std::mt19937 rng(seed);
  TDSBase& ds = t.ds();
  for (int i = 0; i < steps; ++i) {
    uint32_t what = rng() % 10;
    uint32_t count = ds.RecordCount();
    if (what == 9) {
      ds.logChanges = rng() % 4 != 0;
      continue;
    }
    if (what < 4 || count == 0) {
      std::vector<uint8_t> r = t.Blank();
      t.SetI4(r, 1, static_cast<int32_t>(rng() % 1000));
      if (rng() % 3 == 0) {
        std::string v(rng() % 20, 'a' + static_cast<char>(rng() % 26));
        ds.WriteBlob(r.data(), 2, 0, v.data(), static_cast<uint32_t>(v.size()));
      }
      ds.InsertRecord(r.data());
      continue;
    }
    uint32_t n = rng() % count;
    uint8_t s = RecStatus(ds.records[n]);
    if (s & (dsRecOrg | dsRecDeleted)) continue;
    if (what < 7) {
      std::vector<uint8_t> r = t.Copy(n);
      t.SetI4(r, 1, static_cast<int32_t>(rng() % 1000));
      if (rng() % 3 == 0) ds.WriteBlob(r.data(), 2, 0, "blob", 4);
      ds.ModifyRecord(n, r.data());
    } else if (what < 9) {
      ds.DeleteRecord(n);
    }
  }
  ds.logChanges = true;
}

// The record ids of a cursor's view, in order.
std::vector<uint32_t> ViewIds(IDSCursor* c, TDSBase& ds) {
  std::vector<uint32_t> ids;
  std::vector<uint8_t> buf(ds.recordSize);
  c->MoveToStart();
  while (c->MoveBy(1) == 0) {
    EXPECT_EQ(0u, c->ReadCurrentRecord(buf.data()));
    ids.push_back(RecId(buf.data()));
  }
  return ids;
}

// Merges (op 0) or rolls back (op 1) to savePoint: in one pass (the engine) or step by step (the
// reference). Returns the code.
uint32_t MergeOrRollBack(TDSBase& ds, int op, int32_t savePoint, bool onePass) {
  if (op == 0) {
    if (!onePass) return CodeOf([&] { StepwiseMerge(ds); });
    return ds.MergeChanges();
  }
  if (!onePass) return StepwiseRollBack(ds, savePoint);
  return ds.RollBackTo(savePoint);
}

// The forms compared: 0 and 1 step by step, 2 and 3 the one-pass form; 1 and 3 with a user
// cursor attached, whose view must come out the same and hold every live record. The histories
// start from an empty dataset, and from one of 3000 unlogged records, so that the one-pass forms
// remove few records for the view's size (found and erased one by one) as well as many.
TEST(StoreChangeLog, BulkMergeAndRollBackMatchStepByStep) {
  for (int32_t unlogged : {0, 3000})
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    for (int op = 0; op < 2; ++op) {
      TState results[4];
      std::vector<uint32_t> views[4], ordered[4];
      for (int form = 0; form < 4; ++form) {
        DSFLDDesc calc = Fld("C", dsfInt32);
        calc.calculated = 1;
        TStoreTable t({Fld("I", dsfInt32), Fld("B", dsfBlob), calc}, "T", NewEngineHooks());
        ASSERT_EQ(0u, t.base()->SetCalcFieldsHandler(reinterpret_cast<uintptr_t>(&t.ds()), CountCalls));
        IDSCursor* cursor = nullptr;
        // With the one pass, a second cursor on an index over I (keys repeat), checked against
        // the live records in (I, id) order. (The step-by-step reference swaps record buffers
        // under the views, which only views in record id order survive.)
        IDSCursor* byI = nullptr;
        if (form % 2) {
          for (IDSCursor** c : {&cursor, &byI}) {
            if (c == &byI && form < 2) break;
            IUnknown* u = CreateDSCursorObject();
            ASSERT_EQ(S_OK, u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(c)));
            ASSERT_EQ(0u, (*c)->AttachDataSet(t.base()));
          }
        }
        if (byI) {
          DSIDXDesc idx{};
          std::strcpy(idx.name, "BYI");
          idx.fieldCount = 1;
          idx.fields[0] = 1;
          ASSERT_EQ(0u, t.base()->AddIndex(&idx));
          ASSERT_EQ(0u, byI->SelectIndex("BYI"));
        }
        t.ds().logChanges = 0;
        for (int32_t k = 0; k < unlogged; ++k) {
          std::vector<uint8_t> r = t.Blank();
          t.SetI4(r, 1, k);
          t.ds().InsertRecord(r.data());
        }
        RandomHistory(t, seed, 60);
        EXPECT_EQ(0u, MergeOrRollBack(t.ds(), op, static_cast<int32_t>(seed % 7), form >= 2));
        results[form] = Snapshot(t.ds());
        EXPECT_TRUE(t.ds().pendingBlobs.empty());
        if (cursor) {
          int32_t count = -1;
          EXPECT_EQ(0u, cursor->CountRecords(&count));
          int32_t visible = 0;  // the view holds every record not superseded or deleted
          for (uint8_t* r : t.ds().records) visible += (RecStatus(r) & (dsRecOrg | dsRecDeleted)) == 0;
          EXPECT_EQ(visible, count) << "seed " << seed;
          views[form] = ViewIds(cursor, t.ds());
          if (byI) {  // the index view kept through the one pass: live records by (I, id)
            ordered[form] = ViewIds(byI, t.ds());
            std::vector<std::pair<int32_t, uint32_t>> live;
            for (uint32_t n = 0; n < t.ds().RecordCount(); ++n)
              if ((RecStatus(t.ds().records[n]) & (dsRecOrg | dsRecDeleted)) == 0)
                live.push_back({TStoreTable::I4(t.ds(), n, 1), RecId(t.ds().records[n])});
            std::sort(live.begin(), live.end());
            std::vector<uint32_t> expected;
            for (const auto& [key, id] : live) expected.push_back(id);
            EXPECT_EQ(ordered[form], expected) << "seed " << seed << " unlogged " << unlogged;
          }
          cursor->Release();
          if (byI) byI->Release();
        }
      }
      const char* what = op ? " rollback" : " merge";
      for (int form = 1; form < 4; ++form)
        EXPECT_EQ(results[0], results[form]) << "seed " << seed << what << form << " unlogged " << unlogged;
      EXPECT_EQ(views[1], views[3]) << "seed " << seed << what << " unlogged " << unlogged;
    }
  }
}

TEST(StoreChangeLog, BulkFormsOfInsertOnlyLogsMatchStepByStep) {
  for (int op = 0; op < 2; ++op) {
    TState results[2];
    std::vector<uint32_t> views[2];
    for (int bulk = 0; bulk < 2; ++bulk) {
      DSFLDDesc calc = Fld("C", dsfInt32);
      calc.calculated = 1;
      TStoreTable t({Fld("I", dsfInt32), Fld("B", dsfBlob), calc}, "T", NewEngineHooks());
      ASSERT_EQ(0u, t.base()->SetCalcFieldsHandler(reinterpret_cast<uintptr_t>(&t.ds()), CountCalls));
      IUnknown* u = CreateDSCursorObject();
      IDSCursor* cursor = nullptr;
      ASSERT_EQ(S_OK, u->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&cursor)));
      ASSERT_EQ(0u, cursor->AttachDataSet(t.base()));
      ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0));
      for (int k = 0; k < 5; ++k) ASSERT_EQ(0, t.Insert(k));  // unlogged ones stay
      ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 1));
      for (int k = 0; k < 20; ++k) {
        std::vector<uint8_t> r = t.Blank();
        t.SetI4(r, 1, 100 + k);
        if (k % 3 == 0) t.ds().WriteBlob(r.data(), 2, 0, "xyz", 3);
        t.ds().InsertRecord(r.data());
      }
      EXPECT_EQ(0u, MergeOrRollBack(t.ds(), op, 7, bulk == 1));
      results[bulk] = Snapshot(t.ds());
      views[bulk] = ViewIds(cursor, t.ds());
      cursor->Release();
    }
    EXPECT_EQ(results[0], results[1]) << op;
    EXPECT_EQ(views[0], views[1]) << op;
    EXPECT_EQ(op == 0 ? 25u : 12u, views[1].size());
  }
}

}  // namespace
}  // namespace vantle::test
