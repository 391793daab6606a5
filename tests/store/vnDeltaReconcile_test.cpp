// Reconcile of a delta with a server's answer, through the loaded datasets: each action on each
// kind of change, with and without server values, an error code of 0, the previous action, the
// rule without a handler, a stop, nested error rows with their link path, and malformed answers
// that change nothing.
#include <gtest/gtest.h>

#include "vnDeltaFixture.h"

namespace vantle::test {
namespace {

// K, V (i4): five records 1..5 (V = 10 K), merged; then K 1 modified (V 11), K 2 deleted, K 6
// inserted. The delta: original and changed K 1 (ERROR_RECORDNO 1 and 2), K 2 (3), K 6 (4).
class ReconcileTest : public ::testing::Test {
 protected:
  TStoreTable t{{Fld("K", dsfInt32), Fld("V", dsfInt32)}};
  void SetUp() override {
    for (int32_t k = 1; k <= 5; ++k) AddRecord(t.ds(), {k, 10 * k});
    ASSERT_EQ(0u, t.base()->MergeChanges());
    SetField(t.ds(), 0, 2, 11);
    t.ds().DeleteRecord(1);
    AddRecord(t.ds(), {6, 60});
  }
  // Runs the reconcile of the delta and answer with the script; returns its code.
  uint16_t Run(TDeltaAndAnswer& d, TReconcileScript& s) {
    s.level = d.delta;
    return CodeOf([&] { ReconcileLoaded(t.ds(), *d.delta, *d.answer, s.Context(), &TReconcileScript::Call); });
  }
  // What became of the record with K = k: {status of its current version, its V, V of its older
  // version or -1}; {-1} when it is gone.
  std::vector<int32_t> Outcome(int32_t k) {
    std::vector<int32_t> out{-1};
    int32_t older = -1;
    for (const uint8_t* r : t.ds().records) {
      if (GetI4(t.ds(), r, 1) != k) continue;
      if (RecStatus(r) & dsRecOrg)
        older = GetI4(t.ds(), r, 2);
      else
        out = {RecStatus(r), GetI4(t.ds(), r, 2)};
    }
    if (out.size() > 1) out.push_back(older);
    return out;
  }
};

TEST_F(ReconcileTest, EachActionOnEachKindOfChange) {
  struct Case {
    const char* name;
    int32_t recordNo;             // the delta record the error row names
    int32_t key;                  // K of that record
    int32_t serverV;              // the server's V, or INT32_MIN for an answer without values
    uint32_t action;              // the callback's answer
    std::vector<int32_t> want;    // Outcome(key)
    size_t wantLog;               // entries left in the log
    uint32_t wantStatus;          // the status the callback was given
  };
  const Case cases[] = {
      {"modify skip", 2, 1, 99, raSkip, {dsRecModified, 11, 10}, 3, chkModify},
      {"modify merge", 2, 1, 99, raMerge, {dsRecModified, 11, 99}, 3, chkModify},
      {"modify merge without values skips", 2, 1, INT32_MIN, raMerge, {dsRecModified, 11, 10}, 3, chkModify},
      {"modify correct", 2, 1, 99, raCorrect, {0, 11, -1}, 2, chkModify},
      {"modify cancel", 2, 1, 99, raCancel, {0, 10, -1}, 2, chkModify},
      {"modify refresh", 2, 1, 99, raRefresh, {0, 99, -1}, 2, chkModify},
      {"modify refresh without values skips", 2, 1, INT32_MIN, raRefresh, {dsRecModified, 11, 10}, 3, chkModify},
      {"original values name the modification", 1, 1, 99, raCancel, {0, 10, -1}, 2, chkModify},
      {"delete skip", 3, 2, 77, raSkip, {dsRecDeleted, 20, -1}, 3, chkDelete},
      {"delete merge", 3, 2, 77, raMerge, {dsRecDeleted, 77, -1}, 3, chkDelete},
      {"delete correct", 3, 2, 77, raCorrect, {-1}, 2, chkDelete},
      {"delete cancel", 3, 2, 77, raCancel, {-1}, 2, chkDelete},
      {"delete refresh", 3, 2, 77, raRefresh, {-1}, 2, chkDelete},
      {"insert merge does nothing", 4, 6, 66, raMerge, {dsRecNew, 60, -1}, 3, chkInsert},
      {"insert correct", 4, 6, 66, raCorrect, {0, 60, -1}, 2, chkInsert},
      {"insert cancel", 4, 6, 66, raCancel, {0, 60, -1}, 2, chkInsert},
      {"insert refresh keeps its values", 4, 6, 66, raRefresh, {0, 60, -1}, 2, chkInsert},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.ds().ClearAllRecords();  // a fresh table for each case
    SetUp();
    TDeltaAndAnswer d(t.ds());
    std::vector<std::pair<uint32_t, int32_t>> values;
    if (c.serverV != INT32_MIN) values = {{2, c.serverV}};
    ErrorRow(*d.answer, c.recordNo, 1, 7, "conflict", values);
    TReconcileScript s{{c.action}};
    s.field = 2;
    ASSERT_EQ(0, Run(d, s));
    EXPECT_EQ(c.want, Outcome(c.key));
    EXPECT_EQ(c.wantLog, t.ds().ownChanges.size());
    ASSERT_EQ(1u, s.calls.size());
    const TReconcileCall& call = s.calls[0];
    EXPECT_EQ(c.wantStatus, call.status);
    EXPECT_EQ(1u, call.response);
    EXPECT_EQ(7u, call.code);
    EXPECT_EQ("conflict", call.message);
    EXPECT_EQ(c.serverV == INT32_MIN ? kNoConflict : c.serverV, call.conflictValue);
    int64_t wantOld = c.wantStatus == chkInsert ? -1 : c.wantStatus == chkDelete ? int64_t{2} : int64_t{0};
    EXPECT_EQ(wantOld, call.oldId);
    // The changes without an error row stay logged with their values.
    if (c.key != 1) {
      EXPECT_EQ((std::vector<int32_t>{dsRecModified, 11, 10}), Outcome(1));
    }
    if (c.key != 6) {
      EXPECT_EQ((std::vector<int32_t>{dsRecNew, 60, -1}), Outcome(6));
    }
  }
}

TEST_F(ReconcileTest, ErrorCodeZeroTakesTheServersValuesWithoutAsking) {
  TDeltaAndAnswer d(t.ds());
  ErrorRow(*d.answer, 2, 1, 0, "", {{2, 99}});
  ErrorRow(*d.answer, 4, 1, 0, "", {{2, 66}});
  TReconcileScript s{{raSkip}};
  ASSERT_EQ(0, Run(d, s));
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ((std::vector<int32_t>{0, 99, -1}), Outcome(1));
  EXPECT_EQ((std::vector<int32_t>{0, 66, -1}), Outcome(6));
  EXPECT_EQ(1u, t.ds().ownChanges.size());  // the delete stays logged
}

TEST_F(ReconcileTest, PreviousActionAndRowsWithoutResponse) {
  TDeltaAndAnswer d(t.ds());
  ErrorRow(*d.answer, 2, 1, 7, "a");
  ErrorRow(*d.answer, 3, INT32_MIN, 7, "no response: not asked");
  ErrorRow(*d.answer, 4, 1, 7, "b");
  ErrorRow(*d.answer, 3, 1, 7, "c");
  TReconcileScript s{{raSkip, raCancel, raCorrect}};
  ASSERT_EQ(0, Run(d, s));
  ASSERT_EQ(3u, s.calls.size());
  EXPECT_EQ(0u, s.calls[0].prevAction);
  EXPECT_EQ(raSkip, s.calls[1].prevAction);
  EXPECT_EQ(raCancel, s.calls[2].prevAction);
  EXPECT_EQ((std::vector<int32_t>{0, 60, -1}), Outcome(6));
  EXPECT_EQ((std::vector<int32_t>{-1}), Outcome(2));
}

TEST_F(ReconcileTest, StopsAndFailuresChangeNothing) {
  struct Case {
    const char* name;
    std::vector<int32_t> recordNos;  // error rows (INT32_MIN: ERROR_RECORDNO null)
    std::vector<uint32_t> answers;   // the callback's answers
    bool raise;                      // the callback raises
    bool noCallback;                 // reconcile without a callback
    int32_t response;                // ERROR_RESPONSE of every row
    uint16_t want;                   // the result code
  };
  const Case cases[] = {
      {"stop after a decision", {2, 3}, {raCancel, raAbort}, false, false, 1, 0},
      {"record number past the delta", {2, 99}, {raCancel}, false, false, 1, DBERR_RECNOTFOUND},
      {"record number zero", {0}, {raCancel}, false, false, 1, DBERR_RECNOTFOUND},
      {"record number null", {INT32_MIN}, {raCancel}, false, false, 1, DBERR_RECNOTFOUND},
      {"action out of range", {2}, {7}, false, false, 1, DBERR_ABORTED},
      {"action zero", {3}, {0}, false, false, 1, DBERR_ABORTED},
      {"callback fails", {4}, {raCancel}, true, false, 1, DBERR_NOTSUPPORTED},
      {"no callback, response other than 1", {2}, {}, false, true, 3, 0},
      {"no callback, response 1", {2, 3, 4}, {}, false, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.ds().ClearAllRecords();
    SetUp();
    std::string before = Snapshot(t.ds());
    TDeltaAndAnswer d(t.ds());
    for (int32_t no : c.recordNos) ErrorRow(*d.answer, no, c.response, 7, "x", {{2, 1}});
    TReconcileScript s{c.answers};
    s.raise = c.raise;
    uint16_t code = CodeOf([&] {
      ReconcileLoaded(t.ds(), *d.delta, *d.answer, s.Context(), c.noCallback ? nullptr : &TReconcileScript::Call);
    });
    EXPECT_EQ(c.want, code);
    EXPECT_EQ(before, Snapshot(t.ds()));
  }
}

// A master (K, D nested (X)) with records 1..2 and two details each, merged; then detail 11
// modified to 19 and detail 22 deleted. Delta: master 1 (0) over 11's original and changed
// values (ids 0, 1); master 2 (0) over 22 (id 2).
class NestedReconcileTest : public ::testing::Test {
 protected:
  TStoreTable t{{Fld("K", dsfInt32), Fld("D", dsfNested, 1), Fld("X", dsfInt32)}};
  TDSBase& Detail() { return *t.ds().children[0]; }
  void SetUp() override {
    for (int32_t k = 1; k <= 2; ++k) {
      uint32_t m = AddRecord(t.ds(), {k});
      AddRecord(Detail(), {10 * k + 1}, t.ds().records[m]);
      AddRecord(Detail(), {10 * k + 2}, t.ds().records[m]);
    }
    ASSERT_EQ(0u, t.base()->MergeChanges());
    SetField(Detail(), 0, 1, 19);
    Detail().DeleteRecord(3);
  }
};

TEST_F(NestedReconcileTest, DetailErrorsUnderTheirMasterRows) {
  TDeltaAndAnswer d(t.ds());
  ASSERT_EQ(2u, d.delta->RecordCount());
  ASSERT_EQ(3u, d.delta->children[0]->RecordCount());
  TDSBase& e = *d.answer;
  // Master rows without a response (nothing asked for them), each over its detail's error row.
  uint8_t* m1 = ErrorRow(e, 1, INT32_MIN, 7, "");
  uint8_t* m2 = ErrorRow(e, 2, INT32_MIN, 7, "");
  ErrorRow(*e.children[0], 2, 1, 7, "detail 19", {}, m1);
  ErrorRow(*e.children[0], 3, 1, 7, "detail 22", {{1, 23}}, m2);
  TReconcileScript s{{raCancel, raMerge}};
  s.level = d.delta->children[0];
  ASSERT_EQ(0, CodeOf([&] { ReconcileLoaded(t.ds(), *d.delta, e, s.Context(), &TReconcileScript::Call); }));
  ASSERT_EQ(2u, s.calls.size());
  EXPECT_EQ((std::vector<uint32_t>{2}), s.calls[0].path);  // D is field 2 of the master
  EXPECT_EQ(chkModify, s.calls[0].status);
  EXPECT_EQ(kNoConflict, s.calls[0].conflictValue);
  EXPECT_EQ(raCancel, s.calls[1].prevAction);
  EXPECT_EQ(23, s.calls[1].conflictValue);
  // 19 went back to 11 and was accepted; 22 stays deleted with the server's value merged in.
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 11}, {0, 12}, {0, 21}, {dsRecDeleted, 23}}),
            Rows(Detail(), 1));
  ASSERT_EQ(1u, Detail().ownChanges.size());
  EXPECT_EQ(chkDelete, Detail().ownChanges[0]->info.kind);
  EXPECT_EQ(1u, t.ds().ownChanges.size());  // the marker of the delete
}

TEST_F(NestedReconcileTest, DetailRowNamingAnotherMastersDetailChangesNothing) {
  std::string before = Snapshot(t.ds());
  TDeltaAndAnswer d(t.ds());
  uint8_t* m1 = ErrorRow(*d.answer, 1, INT32_MIN, 7, "");
  ErrorRow(*d.answer->children[0], 3, 1, 7, "22 is below master 2", {}, m1);
  TReconcileScript s{{raCancel}};
  EXPECT_EQ(DBERR_RECNOTFOUND,
            CodeOf([&] { ReconcileLoaded(t.ds(), *d.delta, *d.answer, s.Context(), &TReconcileScript::Call); }));
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(before, Snapshot(t.ds()));
}

// A callback that reverts the modification it is asked about: the apply step works on the change
// list as the callback left it, so the reverted change finds no work.
uint32_t VN_CALL RevertAndSkip(uintptr_t context, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*,
                               void*, void*, void*, uint32_t, const uint32_t*) {
  TDSBase& det = *reinterpret_cast<TDSBase*>(context);
  for (uint32_t n = 0; n < det.RecordCount(); ++n)
    if (GetI4(det, det.records[n], 1) == 19) {
      int32_t at = static_cast<int32_t>(n);
      det.RevertRecord(at);
      break;
    }
  return raMerge;
}

TEST_F(NestedReconcileTest, CallbackThatChangesTheDatasetDuringThePass) {
  SetField(Detail(), 1, 1, 120);  // master 1 keeps a change after the callback's revert
  TDeltaAndAnswer d(t.ds());
  uint8_t* m1 = ErrorRow(*d.answer, 1, INT32_MIN, 7, "");
  ErrorRow(*d.answer->children[0], 2, 1, 7, "detail 19", {{1, 18}}, m1);
  ASSERT_EQ(0, CodeOf([&] {
    ReconcileLoaded(t.ds(), *d.delta, *d.answer, reinterpret_cast<uintptr_t>(&Detail()), RevertAndSkip);
  }));
  // 11 stays as the revert left it: the server's 18 is not merged into a record with no change.
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{0, 11}, {dsRecOrg, 12}, {0, 21}, {dsRecDeleted, 22}, {dsRecModified, 120}}),
            Rows(Detail(), 1));
  ASSERT_EQ(2u, Detail().ownChanges.size());  // the delete and 12's modification
}

}  // namespace
}  // namespace vantle::test
