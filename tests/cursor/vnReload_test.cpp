// Row requests and record reloads: a request carries the values the server knows, with each flag,
// from a top and from a detail cursor; a reload overwrites the current record's values without
// touching its change state, adds fresh details as unchanged records, and a failed one (among
// them one whose values take another record's unique key) changes nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "tests/store/vnDeltaFixture.h"
#include "tests/support/vnPacketArray.h"

namespace vantle::test {
namespace {

constexpr int32_t kBlank = INT32_MAX;  // GetI4 of a field that is not assigned

// A user cursor attached to a dataset, released with the scope.
class TCursorRef {
 public:
  explicit TCursorRef(TDSBase& ds) : c_(new TDSCursor) {
    c_->AddRef();
    EXPECT_EQ(0u, c_->AttachDataSet(&ds));
  }
  ~TCursorRef() { c_->Release(); }
  TCursorRef(const TCursorRef&) = delete;
  TCursorRef& operator=(const TCursorRef&) = delete;
  TDSCursor* operator->() const { return c_; }
  TDSCursor* Get() const { return c_; }

 private:
  TDSCursor* c_;  // the cursor (one reference)
};

// A dataset loaded from packet bytes (empty when the load fails, with a test failure).
struct TLoaded {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  explicit TLoaded(const std::vector<uint8_t>& bytes) {
    ds->AddRef();
    SAFEARRAY* sa = NewByteArray(bytes);
    EXPECT_EQ(0u, ds->AppendPacket(sa, 0));
    SafeArrayDestroy(sa);
  }
  ~TLoaded() { ds->Release(); }
  TLoaded(const TLoaded&) = delete;
  TLoaded& operator=(const TLoaded&) = delete;
};

// K, V (i4), B (blob), D nested (X i4) with a PRIMARY_KEY index on K; masters 1..3 (V = 10 K,
// B "b"), each with details 10 K + 1 and 10 K + 2; merged; then master 1's V set to 11.
class ReloadTest : public ::testing::Test {
 protected:
  TStoreTable t{{Fld("K", dsfInt32), Fld("V", dsfInt32), Fld("B", dsfBlob), Fld("D", dsfNested, 1), Fld("X", dsfInt32)},
                "T", NewEngineHooks()};
  TDSBase& Detail() { return *t.ds().children[0]; }
  void SetUp() override {
    DSIDXDesc pk = MakeUniqueIndexDesc("PRIMARY_KEY", 1);
    ASSERT_EQ(0u, t.base()->AddIndex(&pk));
    for (int32_t k = 1; k <= 3; ++k) {
      std::vector<uint8_t> r(t.ds().recordSize);
      t.ds().BlankRecord(r.data());
      PutI4(t.ds(), r.data(), 1, k);
      PutI4(t.ds(), r.data(), 2, 10 * k);
      ASSERT_EQ(0u, t.ds().WriteBlob(r.data(), 3, 0, "b", 1));
      uint32_t m = t.ds().InsertRecord(r.data());
      AddRecord(Detail(), {10 * k + 1}, t.ds().records[m]);
      AddRecord(Detail(), {10 * k + 2}, t.ds().records[m]);
    }
    ASSERT_EQ(0u, t.base()->MergeChanges());
    SetField(t.ds(), 0, 2, 11);
  }
  // The request of cursor c with the flags; its bytes (empty when it fails: code set).
  static std::vector<uint8_t> Request(TDSCursor* c, uint32_t keysOnly, uint32_t noBlobs, uint32_t noDetails,
                                      uint32_t* code = nullptr) {
    SAFEARRAY* sa = nullptr;
    uint32_t r = c->BuildRowRequest(keysOnly, noBlobs, noDetails, 1, &sa);
    if (code) *code = r;
    EXPECT_TRUE(code || r == 0) << r;
    return TakeArrayBytes(sa);
  }
};

TEST_F(ReloadTest, RequestCarriesTheValuesBeforeTheModificationWithEachFlag) {
  TCursorRef c(t.ds());
  ASSERT_EQ(0u, c->MoveBy(1));  // master 1, modified
  struct Case {
    const char* name;
    uint32_t keysOnly, noBlobs, noDetails;
    std::vector<int32_t> want;  // K, V of the request's record
    uint8_t blobState, nestedState;
  };
  const Case cases[] = {
      {"all fields", 0, 0, 0, {1, 10}, nullValue, nullValue},
      {"keys only", 1, 0, 0, {1, kBlank}, nullBlank, nullValue},
      {"no blobs", 0, 1, 0, {1, 10}, nullNull, nullValue},
      {"no details", 0, 0, 1, {1, 10}, nullValue, nullNull},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TLoaded req(Request(c.Get(), k.keysOnly, k.noBlobs, k.noDetails));
    ASSERT_EQ(1u, req.ds->RecordCount());
    const uint8_t* r = req.ds->records[0];
    EXPECT_EQ(k.want, (std::vector<int32_t>{GetI4(*req.ds, r, 1), GetI4(*req.ds, r, 2)}));
    EXPECT_EQ(k.blobState, req.ds->NullIndicator(r, 3));
    EXPECT_EQ(k.nestedState, req.ds->NullIndicator(r, 4));
    EXPECT_EQ(0u, req.ds->children[0]->RecordCount());  // no detail cursor: no detail rows
  }
  // Without a current record no request is made.
  ASSERT_EQ(0u, c->MoveToStart());
  uint32_t code = 0;
  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(&code);
  EXPECT_EQ(DBERR_BOF, c->BuildRowRequest(0, 0, 0, 1, &none));
  EXPECT_EQ(nullptr, none);
}

TEST_F(ReloadTest, RequestFromADetailHoldsItsMasterAbove) {
  TCursorRef m(t.ds());
  TCursorRef d(Detail());
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d.Get()));
  ASSERT_EQ(0u, m->MoveBy(2));  // master 2
  ASSERT_EQ(0u, d->MoveBy(2));  // its detail 22
  TLoaded req(Request(d.Get(), 0, 0, 0));
  ASSERT_EQ(1u, req.ds->RecordCount());
  EXPECT_EQ(2, GetI4(*req.ds, req.ds->records[0], 1));
  TDSBase& rd = *req.ds->children[0];
  ASSERT_EQ(1u, rd.RecordCount());
  EXPECT_EQ(22, GetI4(rd, rd.records[0], 1));
  EXPECT_EQ(RecId(req.ds->records[0]), rd.LinkValue(rd.records[0]));
  // keysOnly from the detail: the detail level has no PRIMARY_KEY index to name its keys.
  uint32_t code = 0;
  Request(d.Get(), 1, 0, 0, &code);
  EXPECT_EQ(DBERR_NOSUCHINDEX, code);
}

// The packet of a server's answer to a request for master 1: K 1, V 99, with details 7 and 8
// (and, below another master, 9).
std::vector<uint8_t> FreshRow(TDSBase& ds, bool withRow) {
  IDSBase* clone = nullptr;
  EXPECT_EQ(0u, ds.CloneDataSet(0, 1, 0, &clone));
  TDSBase& f = *TDSBase::FromInterface(clone);
  if (withRow) {
    uint32_t m = AddRecord(f, {1, 99});
    uint32_t other = AddRecord(f, {5, 50});
    AddRecord(*f.children[0], {7}, f.records[m]);
    AddRecord(*f.children[0], {9}, f.records[other]);
    AddRecord(*f.children[0], {8}, f.records[m]);
  }
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(0u, f.SaveToPacket(&sa));
  clone->Release();
  return TakeArrayBytes(sa);
}

TEST_F(ReloadTest, ReloadOverwritesValuesAndAddsDetailsWithoutTouchingTheChangeState) {
  TCursorRef m(t.ds());
  TCursorRef d(Detail());
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d.Get()));
  ASSERT_EQ(0u, m->MoveBy(1));
  const uint32_t id = RecId(m->CurrentRecord());
  const size_t logBefore = t.ds().SavePoint();
  SAFEARRAY* fresh = NewByteArray(FreshRow(t.ds(), true));
  ASSERT_EQ(0u, m->ReloadCurrent(fresh));
  SafeArrayDestroy(fresh);
  const uint8_t* cur = m->CurrentRecord();
  EXPECT_EQ(id, RecId(cur));  // the cursor stays on the record
  EXPECT_EQ(99, GetI4(t.ds(), cur, 2));
  EXPECT_EQ(dsRecModified, RecStatus(cur));  // still the modification it was
  EXPECT_EQ(logBefore, t.ds().SavePoint());  // no entry written, in either level
  EXPECT_TRUE(Detail().ownChanges.empty());
  // The detail cursor shows the two details it had and the two fresh ones, all unchanged.
  std::vector<int32_t> xs;
  ASSERT_EQ(0u, d->MoveToStart());
  while (d->MoveBy(1) == 0) {
    xs.push_back(GetI4(Detail(), d->CurrentRecord(), 1));
    EXPECT_EQ(dsRecUnmodified, RecStatus(d->CurrentRecord()));
  }
  std::sort(xs.begin(), xs.end());
  EXPECT_EQ((std::vector<int32_t>{7, 8, 11, 12}), xs);
  // The next delta holds the modification only (its values now 99), and no detail.
  TDeltaAndAnswer delta(t.ds());
  EXPECT_EQ(2u, delta.delta->RecordCount());
  EXPECT_EQ(0u, delta.delta->children[0]->RecordCount());
}

TEST_F(ReloadTest, ReloadFromADetailTakesTheRowBelowTheFreshMaster) {
  TCursorRef m(t.ds());
  TCursorRef d(Detail());
  ASSERT_EQ(0u, m->LinkDetail(0, 0, 0, d.Get()));
  ASSERT_EQ(0u, m->MoveBy(3));  // master 3
  ASSERT_EQ(0u, d->MoveBy(2));  // detail 32
  IDSBase* clone = nullptr;
  ASSERT_EQ(0u, t.base()->CloneDataSet(0, 1, 0, &clone));
  TDSBase& f = *TDSBase::FromInterface(clone);
  AddRecord(*f.children[0], {320}, f.records[AddRecord(f, {3, 30})]);
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(0u, f.SaveToPacket(&sa));
  clone->Release();
  const size_t detailsBefore = Detail().RecordCount();
  ASSERT_EQ(0u, d->ReloadCurrent(sa));
  SafeArrayDestroy(sa);
  EXPECT_EQ(320, GetI4(Detail(), d->CurrentRecord(), 1));
  EXPECT_EQ(dsRecUnmodified, RecStatus(d->CurrentRecord()));
  EXPECT_EQ(detailsBefore, Detail().RecordCount());  // no version, no fresh details below a detail
  EXPECT_TRUE(Detail().ownChanges.empty());
  EXPECT_EQ(3, GetI4(t.ds(), m->CurrentRecord(), 1));
}

TEST_F(ReloadTest, FailedReloadsChangeNothing) {
  TCursorRef c(t.ds());
  ASSERT_EQ(0u, c->MoveBy(2));
  const std::string before = Snapshot(t.ds());
  SAFEARRAY* empty = NewByteArray(FreshRow(t.ds(), false));
  EXPECT_EQ(DBERR_RECNOTFOUND, c->ReloadCurrent(empty));
  SafeArrayDestroy(empty);
  std::vector<uint8_t> garbage(40, 0x5A);
  SAFEARRAY* bad = NewByteArray(garbage);
  EXPECT_NE(0u, c->ReloadCurrent(bad));
  SafeArrayDestroy(bad);
  EXPECT_EQ(before, Snapshot(t.ds()));
  // The fresh row's K is another master's: the PRIMARY_KEY index would hold it twice.
  ASSERT_NE(1, GetI4(t.ds(), c->CurrentRecord(), 1));
  SAFEARRAY* taken = NewByteArray(FreshRow(t.ds(), true));
  EXPECT_EQ(DBERR_KEYVIOL, c->ReloadCurrent(taken));
  SafeArrayDestroy(taken);
  EXPECT_EQ(before, Snapshot(t.ds()));
  ASSERT_EQ(0u, c->MoveToStart());
  SAFEARRAY* fresh = NewByteArray(FreshRow(t.ds(), true));
  EXPECT_EQ(DBERR_BOF, c->ReloadCurrent(fresh));
  SafeArrayDestroy(fresh);
  EXPECT_EQ(before, Snapshot(t.ds()));
}

}  // namespace
}  // namespace vantle::test
