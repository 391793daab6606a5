// The round trip through packets: ExtractDelta, the delta's packet, a server's answer as a packet,
// Reconcile with a handler and ReconcileWith with a callback; a dataset with a required field
// reconciles; answers cut anywhere or corrupted change nothing; nested error rows name the delta's
// nested records as the packet orders them.
#include <gtest/gtest.h>

#include "engine/vnEngine.h"
#include "tests/packet/vnPacketBytes.h"
#include "tests/store/vnDeltaFixture.h"

namespace vantle::test {
namespace {

using testing::TakePacket;
using testing::TByteVec;

// The packet of ds.
TByteVec SaveOf(TDSBase& ds) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(0u, ds.SaveToPacket(&sa));
  return TakePacket(sa);
}

// A safe array holding bytes, destroyed with the scope.
class TPacket {
 public:
  explicit TPacket(const TByteVec& bytes) : sa_(SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()))) {
    void* data = nullptr;
    SafeArrayAccessData(sa_, &data);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(sa_);
  }
  ~TPacket() { SafeArrayDestroy(sa_); }
  TPacket(const TPacket&) = delete;
  TPacket& operator=(const TPacket&) = delete;
  SAFEARRAY* Get() const { return sa_; }

 private:
  SAFEARRAY* sa_;  // the array
};

// The handler of Reconcile: answers *clientData and counts its calls in clientData[1].
uint32_t VN_CALL Handler(uintptr_t clientData, uint32_t /*prev*/, uint32_t /*status*/, uint32_t /*response*/,
                         uint32_t /*code*/, const char* /*message*/, const char* /*context*/, void* /*newRec*/,
                         void* /*oldRec*/, void* /*conflictRec*/) {
  auto* script = reinterpret_cast<uint32_t*>(clientData);
  ++script[1];
  return script[0];
}

// K (required), V: records 1..3 (V = 10 K) merged, then K 1's V set to 11 and K 3 deleted. The
// delta's modified record leaves K unassigned, so loading it with insert checks would fail.
class DeltaPacketTest : public ::testing::Test {
 protected:
  TStoreTable t{{Fld("K", dsfInt32, 0, fldAttrRequired), Fld("V", dsfInt32)}, "T", NewEngineHooks()};
  TByteVec deltaPacket;
  void SetUp() override {
    for (int32_t k = 1; k <= 3; ++k) AddRecord(t.ds(), {k, 10 * k});
    ASSERT_EQ(0u, t.base()->MergeChanges());
    SetField(t.ds(), 0, 2, 11);
    t.ds().DeleteRecord(2);
    IDSBase* delta = nullptr;
    ASSERT_EQ(0u, t.base()->ExtractDelta(&delta));
    deltaPacket = SaveOf(*TDSBase::FromInterface(delta));
    delta->Release();
  }
  // An answer packet: one error row per (record number, server V) with response 1, code 7.
  TByteVec Answer(std::vector<std::pair<int32_t, int32_t>> rows) {
    TDSBase* a = nullptr;
    TDSBase* e = nullptr;
    MakeReconcileDataSets(t.ds(), a, e);
    for (auto [no, v] : rows) ErrorRow(*e, no, 1, 7, "refused", {{2, v}});
    TByteVec p = SaveOf(*e);
    a->Release();
    e->Release();
    return p;
  }
};

TEST_F(DeltaPacketTest, ReconcileWithAHandler) {
  TPacket delta(deltaPacket);
  TPacket answer(Answer({{2, 99}}));
  uint32_t script[2] = {raRefresh, 0};
  ASSERT_EQ(0u, t.base()->Reconcile(delta.Get(), answer.Get(), reinterpret_cast<uintptr_t>(script), Handler));
  EXPECT_EQ(1u, script[1]);
  ASSERT_EQ(3u, t.ds().RecordCount());  // the changed version left
  EXPECT_EQ(99, GetI4(t.ds(), t.ds().records[0], 2));  // refreshed and accepted
  EXPECT_EQ(0, RecStatus(t.ds().records[0]));
  ASSERT_EQ(1u, t.ds().ownChanges.size());  // the delete, without an error row, stays
}

TEST_F(DeltaPacketTest, ReconcileWithACallback) {
  TPacket delta(deltaPacket);
  TPacket answer(Answer({{3, 55}}));
  TReconcileScript s{{raCancel}};
  IDSBase* held = t.base();
  ASSERT_EQ(0u, t.base()->ReconcileWith(held, delta.Get(), answer.Get(), s.Context(), &TReconcileScript::Call));
  ASSERT_EQ(1u, s.calls.size());
  EXPECT_EQ(chkDelete, s.calls[0].status);
  EXPECT_EQ((std::vector<uint32_t>{chkModify}), [&] {
    std::vector<uint32_t> kinds;
    for (const TChangeEntry* e : t.ds().ownChanges) kinds.push_back(e->info.kind);
    return kinds;
  }());  // the delete was cancelled and its record removed
}

TEST_F(DeltaPacketTest, WithoutAHandlerResponseOneKeepsTheChangeAndOthersStop) {
  std::string before = Snapshot(t.ds());
  TPacket delta(deltaPacket);
  TPacket answer(Answer({{2, 99}}));
  ASSERT_EQ(0u, t.base()->Reconcile(delta.Get(), answer.Get(), 0, nullptr));
  EXPECT_EQ(before, Snapshot(t.ds()));  // response 1: skipped, and the rest (action 3) changes no value
}

TEST_F(DeltaPacketTest, CutOrCorruptedAnswersChangeNothing) {
  std::string before = Snapshot(t.ds());
  TByteVec good = Answer({{2, 99}, {3, 33}});
  TPacket delta(deltaPacket);
  uint32_t script[2] = {raCorrect, 0};
  for (size_t len = 0; len < good.size(); ++len) {
    TByteVec cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len));
    TPacket answer(cut);
    EXPECT_NE(0u, t.base()->Reconcile(delta.Get(), answer.Get(), reinterpret_cast<uintptr_t>(script), Handler))
        << "cut at " << len;
    ASSERT_EQ(before, Snapshot(t.ds())) << "cut at " << len;
  }
  // A delta packet cut short fails the same way.
  TPacket answer(good);
  for (size_t len = 0; len < deltaPacket.size(); len += 7) {
    TPacket cut(TByteVec(deltaPacket.begin(), deltaPacket.begin() + static_cast<std::ptrdiff_t>(len)));
    EXPECT_NE(0u, t.base()->Reconcile(cut.Get(), answer.Get(), reinterpret_cast<uintptr_t>(script), Handler));
    ASSERT_EQ(before, Snapshot(t.ds())) << "delta cut at " << len;
  }
  EXPECT_EQ(0u, script[1]);  // no handler call came before the failure
}

// Masters 1 and 2 (K), each with details K1 and K2 (X), merged; then detail 21 (below master 2)
// modified first and detail 12 (below master 1) after it. The delta lists master 2 first, so a
// server counting the rows of the delta packet numbers detail 12's change 4 at the nested level.
TEST(DeltaPacketNested, ErrorRecordNoCountsTheNestedRowsInPacketOrder) {
  TStoreTable t({Fld("K", dsfInt32), Fld("D", dsfNested, 1), Fld("X", dsfInt32)}, "T", NewEngineHooks());
  TDSBase& det = *t.ds().children[0];
  for (int32_t k = 1; k <= 2; ++k) {
    uint32_t m = AddRecord(t.ds(), {k});
    AddRecord(det, {10 * k + 1}, t.ds().records[m]);
    AddRecord(det, {10 * k + 2}, t.ds().records[m]);
  }
  ASSERT_EQ(0u, t.base()->MergeChanges());
  SetField(det, 2, 1, 210);  // detail 21 of master 2
  SetField(det, 1, 1, 120);  // detail 12 of master 1
  IDSBase* delta = nullptr;
  ASSERT_EQ(0u, t.base()->ExtractDelta(&delta));
  TPacket deltaPacket(SaveOf(*TDSBase::FromInterface(delta)));
  delta->Release();
  TDSBase* a = nullptr;
  TDSBase* e = nullptr;
  MakeReconcileDataSets(t.ds(), a, e);
  ErrorRow(*e, 1, INT32_MIN, 7, "");  // master 2, nothing asked
  uint8_t* m1 = ErrorRow(*e, 2, INT32_MIN, 7, "");
  ErrorRow(*e->children[0], 4, 1, 7, "detail 12", {}, m1);
  TPacket answer(SaveOf(*e));
  a->Release();
  e->Release();
  uint32_t script[2] = {raCancel, 0};
  ASSERT_EQ(0u, t.base()->Reconcile(deltaPacket.Get(), answer.Get(), reinterpret_cast<uintptr_t>(script), Handler));
  EXPECT_EQ(1u, script[1]);
  std::vector<int32_t> xs;
  for (const uint8_t* r : det.records)
    if (!(RecStatus(r) & dsRecOrg)) xs.push_back(GetI4(det, r, 1));
  EXPECT_EQ((std::vector<int32_t>{11, 12, 22, 210}), xs);  // 12 back and accepted, 21's change kept
  ASSERT_EQ(1u, det.ownChanges.size());
}

}  // namespace
}  // namespace vantle::test
