// Filters and LocateByExpr through IDSCursor: handles and their removal codes, narrowing in place
// and rebuilding on removal, both kinds together, inheritance by CopyCursor, filters while
// records are inserted and changed, refused blocks and failing callbacks that change nothing,
// callbacks that call back into the engine; locating through a unique index, through the
// cursor's own order (the first match at or after the start, also among equal keys) and by a
// forward scan that never wraps.
#include <gtest/gtest.h>

#include <stdexcept>

#include "expr/vnCanExpr.h"
#include "tests/support/vnExprBuilder.h"
#include "vnCursorFixture.h"

namespace vantle::test {
namespace {

constexpr uint16_t fK = 1;
constexpr uint16_t fS = 2;

// A block comparing K with v by op.
std::vector<uint8_t> KBlock(uint32_t op, int32_t v) {
  TExprBuilder b;
  return b.Build(b.Binary(op, b.Field(fK, "K"), b.Int32(v)));
}

// A block K > lo AND K < hi.
std::vector<uint8_t> KBetween(int32_t lo, int32_t hi) {
  TExprBuilder b;
  return b.Build(b.Binary(opAnd, b.Binary(opGT, b.Field(fK, "K"), b.Int32(lo)),
                          b.Binary(opLT, b.Field(fK, "K"), b.Int32(hi))));
}

// A table with K = 1 .. n.
void Fill(TTable& t, int32_t n) {
  for (int32_t k = 1; k <= n; ++k) ASSERT_EQ(0, t.Insert(k));
}

// Record K of a filter callback's record (the fixture's layout).
int32_t KOf(const void* rec) {
  return LoadAt<int32_t>(static_cast<const uint8_t*>(rec) + 6);
}

int32_t VN_CALL KeepEven(uintptr_t, const void* rec) { return KOf(rec) % 2 == 0; }
int32_t VN_CALL KeepNone(uintptr_t, const void*) { return 0; }
int32_t VN_CALL KeepBelow(uintptr_t limit, const void* rec) { return KOf(rec) < static_cast<int32_t>(limit); }

// Sets K of c's current record to k through the cursor; returns the code.
uint32_t UpdateK(TTable& t, IDSCursor* c, int32_t k) {
  std::vector<uint8_t> r(t.ds().recordSize);
  if (uint32_t code = c->ReadCurrentRecord(r.data())) return code;
  StoreAt<int32_t>(r.data() + t.ds().fieldDescs[0].offset, k);
  return c->UpdateCurrent(r.data());
}

uint32_t IdOf(IDSCursor* c) { return TDSCursor::FromInterface(c)->id; }

using Keys = std::vector<int32_t>;

TEST(CursorFilters, ExpressionHandleNarrowsAndRemovalRebuilds) {
  TTable t;
  Fill(t, 10);
  IDSCursor* c = t.Cursor();
  auto gt5 = KBlock(opGT, 5);
  uint32_t h = 0;
  ASSERT_EQ(0u, c->SetFilterExpr(gt5.data(), 0, &h));
  EXPECT_EQ(2 * IdOf(c), h);
  EXPECT_EQ((Keys{6, 7, 8, 9, 10}), t.Keys(c));
  // A second expression replaces the first but only narrows: what the first hid stays hidden.
  auto lt8 = KBlock(opLT, 8);
  ASSERT_EQ(0u, c->SetFilterExpr(lt8.data(), static_cast<uint32_t>(lt8.size()), &h));
  EXPECT_EQ((Keys{6, 7}), t.Keys(c));
  // Removing rebuilds from nothing: only the replacing expression is left, then none.
  ASSERT_EQ(0u, c->RemoveFilter(h));
  EXPECT_EQ(10u, t.Keys(c).size());
  EXPECT_EQ(0u, c->RemoveFilter(h));  // entry 0 keeps matching its id
  EXPECT_EQ(DBERR_INVALIDFILTERHANDLE, c->RemoveFilter(h + 2));
  EXPECT_EQ(DBERR_INVALIDFILTERHANDLE, c->RemoveFilter(2 * (IdOf(c) + 7) + 1));
}

TEST(CursorFilters, PositionStaysOnAKeptRecordElseGoesBeforeTheFirst) {
  TTable t;
  Fill(t, 10);
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->MoveToPosition(8));  // K = 8
  auto gt5 = KBlock(opGT, 5);
  ASSERT_EQ(0u, c->SetFilterExpr(gt5.data(), 0, nullptr));
  EXPECT_EQ(8, t.Key(c));
  uint32_t seq = 0;
  ASSERT_EQ(0u, c->GetSeqNo(&seq));
  EXPECT_EQ(3u, seq);
  ASSERT_EQ(0u, c->SetFilterCallback(8, KeepBelow, nullptr));  // hides the current record
  EXPECT_EQ(DBERR_BOF, c->GetSeqNo(&seq));
  ASSERT_EQ(0u, c->MoveBy(1));
  EXPECT_EQ(6, t.Key(c));
}

// Sets the expression K > 3 and the callback KeepEven on c; he and hc receive the handles.
void FilterAbove3AndEven(IDSCursor* c, uint32_t& he, uint32_t& hc) {
  auto gt3 = KBlock(opGT, 3);
  ASSERT_EQ(0u, c->SetFilterExpr(gt3.data(), 0, &he));
  ASSERT_EQ(0u, c->SetFilterCallback(0, KeepEven, &hc));
}

TEST(CursorFilters, FloatComparisonsAtTheirBoundaries) {
  TTable t;
  for (double d : {1.5, 5.0, 7.25, -0.0, 4.999999}) ASSERT_EQ(0, t.Insert(static_cast<int32_t>(d * 10), "x", d));
  const struct {
    uint32_t op;
    Keys kept;
  } cases[] = {{opGE, {50, 72}}, {opLT, {15, 0, 49}}, {opEQ, {50}}, {opNE, {15, 72, 0, 49}}, {opLE, {15, 50, 0, 49}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.op);
    IDSCursor* c = t.Cursor();
    TExprBuilder b;
    auto block = b.Build(b.Binary(k.op, b.Field(3, "D"), b.Float(5.0)));
    ASSERT_EQ(0u, c->SetFilterExpr(block.data(), 0, nullptr));
    EXPECT_EQ(k.kept, t.Keys(c));
  }
}

TEST(CursorFilters, CallbackAndExpressionTogether) {
  TTable t;
  Fill(t, 10);
  IDSCursor* c = t.Cursor();
  uint32_t he = 0, hc = 0;
  ASSERT_NO_FATAL_FAILURE(FilterAbove3AndEven(c, he, hc));
  EXPECT_EQ(2 * IdOf(c) + 1, hc);
  EXPECT_EQ((Keys{4, 6, 8, 10}), t.Keys(c));
  ASSERT_EQ(0u, c->RemoveFilter(he));
  EXPECT_EQ((Keys{2, 4, 6, 8, 10}), t.Keys(c));
  ASSERT_EQ(0u, c->RemoveFilter(hc));
  EXPECT_EQ(10u, t.Keys(c).size());
  // A callback that keeps nothing empties the view; moves report the cracks.
  ASSERT_EQ(0u, c->SetFilterCallback(0, KeepNone, nullptr));
  int32_t n = -1;
  ASSERT_EQ(0u, c->CountRecords(&n));
  EXPECT_EQ(0, n);
  EXPECT_EQ(DBERR_EOF, c->MoveBy(1));
  EXPECT_EQ(DBERR_BOF, c->MoveBy(-1));
}

TEST(CursorFilters, CopiesInheritFiltersWithTheSourcesHandles) {
  TTable t;
  Fill(t, 10);
  IDSCursor* src = t.Cursor();
  uint32_t he = 0, hc = 0;
  ASSERT_NO_FATAL_FAILURE(FilterAbove3AndEven(src, he, hc));
  IDSCursor* copy = t.Cursor();
  ASSERT_EQ(0u, copy->CopyCursor(src));
  EXPECT_EQ((Keys{4, 6, 8, 10}), t.Keys(copy));
  // The source's handle removes the inherited entry on the copy, and only there.
  ASSERT_EQ(0u, copy->RemoveFilter(he));
  EXPECT_EQ((Keys{2, 4, 6, 8, 10}), t.Keys(copy));
  EXPECT_EQ((Keys{4, 6, 8, 10}), t.Keys(src));
  EXPECT_EQ(DBERR_INVALIDFILTERHANDLE, copy->RemoveFilter(he));  // inherited entries go for good
  ASSERT_EQ(0u, copy->RemoveFilter(hc));
  EXPECT_EQ(10u, t.Keys(copy).size());
  // The copy's own expression filter is independent of the source's evaluator.
  auto lt3 = KBlock(opLT, 3);
  uint32_t own = 0;
  ASSERT_EQ(0u, copy->SetFilterExpr(lt3.data(), 0, &own));
  EXPECT_EQ(2 * IdOf(copy), own);
  EXPECT_EQ((Keys{1, 2}), t.Keys(copy));
  ASSERT_EQ(0u, src->RemoveFilter(he));
  EXPECT_EQ((Keys{1, 2}), t.Keys(copy));
}

TEST(CursorFilters, RecordsEnterAndLeaveThroughEdits) {
  TTable t;
  Fill(t, 6);
  IDSCursor* c = t.Cursor();
  auto between = KBetween(2, 9);
  ASSERT_EQ(0u, c->SetFilterExpr(between.data(), 0, nullptr));
  ASSERT_EQ(0u, c->SetFilterCallback(0, KeepEven, nullptr));
  EXPECT_EQ((Keys{4, 6}), t.Keys(c));
  ASSERT_EQ(0, t.Insert(8));
  ASSERT_EQ(0, t.Insert(7));   // the callback hides it
  ASSERT_EQ(0, t.Insert(10));  // the expression hides it
  EXPECT_EQ((Keys{4, 6, 8}), t.Keys(c));
  // Changed so that it fails the expression, the record leaves; changed back it returns in order.
  ASSERT_EQ(0u, c->MoveToPosition(1));
  ASSERT_EQ(0u, UpdateK(t, c, 20));
  EXPECT_EQ((Keys{6, 8}), t.Keys(c));
  IDSCursor* all = t.Cursor();
  ASSERT_EQ(0u, all->MoveToPosition(4));  // the changed record, now K = 20
  ASSERT_EQ(20, t.Key(all));
  ASSERT_EQ(0u, UpdateK(t, all, 4));
  EXPECT_EQ((Keys{4, 6, 8}), t.Keys(c));
  ASSERT_EQ(0u, c->MoveToPosition(2));
  ASSERT_EQ(0u, c->RemoveCurrent());
  EXPECT_EQ((Keys{4, 8}), t.Keys(c));
}

TEST(CursorFilters, RefusedBlockAndFailingCallbackChangeNothing) {
  TTable t;
  Fill(t, 6);
  IDSCursor* c = t.Cursor();
  auto gt2 = KBlock(opGT, 2);
  uint32_t h = 0;
  ASSERT_EQ(0u, c->SetFilterExpr(gt2.data(), 0, &h));
  // A block whose size word runs past the bytes given.
  std::vector<uint8_t> cut(gt2.begin(), gt2.begin() + 12);
  EXPECT_EQ(exprErrMalformed, c->SetFilterExpr(cut.data(), static_cast<uint32_t>(cut.size()), &h));
  EXPECT_EQ((Keys{3, 4, 5, 6}), t.Keys(c));
  ASSERT_EQ(0, t.Insert(1));  // the former filter still holds
  EXPECT_EQ((Keys{3, 4, 5, 6}), t.Keys(c));
  // A callback that raises ends the call with a code; the view and the filters stay as they were.
  static int calls;
  calls = 0;
  auto raising = [](uintptr_t, const void* rec) -> int32_t {
    ++calls;
    if (KOf(rec) == 5) throw std::runtime_error("host failure");
    return 1;
  };
  EXPECT_NE(0u, c->SetFilterCallback(0, raising, &h));
  EXPECT_GT(calls, 0);
  EXPECT_EQ((Keys{3, 4, 5, 6}), t.Keys(c));
  calls = 0;
  ASSERT_EQ(0, t.Insert(7));
  EXPECT_EQ(0, calls);  // not left set
  EXPECT_EQ((Keys{3, 4, 5, 6, 7}), t.Keys(c));
  // Raising while an insert is announced, the callback hides the record from its cursor; the
  // insert itself completes and reaches every other cursor.
  auto raisingOn9 = [](uintptr_t, const void* rec) -> int32_t {
    if (KOf(rec) == 9) throw std::runtime_error("host failure");
    return 1;
  };
  ASSERT_EQ(0u, c->SetFilterCallback(0, raisingOn9, &h));
  IDSCursor* all = t.Cursor();
  ASSERT_EQ(0, t.Insert(9));
  ASSERT_EQ(0, t.Insert(8));
  EXPECT_EQ((Keys{3, 4, 5, 6, 7, 8}), t.Keys(c));
  EXPECT_EQ((Keys{1, 2, 3, 4, 5, 6, 1, 7, 9, 8}), t.Keys(all));
}

TEST(CursorFilters, FiltersFollowTheCursorToAnotherDataset) {
  // The first dataset lives only as long as the cursor holds it: attaching elsewhere frees it,
  // and the filter must then read the fields of the dataset now attached.
  TTable* first = new TTable("A");
  Fill(*first, 10);
  IDSCursor* c = first->Cursor();
  c->AddRef();
  auto gt5 = KBlock(opGT, 5);
  uint32_t h = 0;
  ASSERT_EQ(0u, c->SetFilterExpr(gt5.data(), 0, &h));
  TTable second("B");
  Fill(second, 8);
  delete first;  // the cursor's reference keeps the dataset alive until it attaches elsewhere
  ASSERT_EQ(0u, c->AttachDataSet(second.base()));
  EXPECT_EQ((Keys{6, 7, 8}), second.Keys(c));
  ASSERT_EQ(0, second.Insert(9));
  ASSERT_EQ(0, second.Insert(4));
  EXPECT_EQ((Keys{6, 7, 8, 9}), second.Keys(c));
  ASSERT_EQ(0u, c->RemoveFilter(h));  // the handle issued before still names the filter
  EXPECT_EQ(10u, second.Keys(c).size());
  c->Release();
}

// A callback that reads the record through the cursor's interface and moves another cursor of
// the same dataset while the view is narrowed.
struct TReentry {
  IDSCursor* self;
  IDSCursor* other;
  int moves = 0;
};

int32_t VN_CALL ReenteringFilter(uintptr_t data, const void* rec) {
  auto* r = reinterpret_cast<TReentry*>(data);
  int32_t k = 0;
  uint32_t blank = 0;
  if (r->self->ReadField(rec, fK, &k, &blank) != 0) return 1;
  if (r->other->MoveBy(1) == 0) ++r->moves;
  r->self->MoveToStart();
  return k > 3;
}

TEST(CursorFilters, CallbackMayReadAndMoveCursors) {
  TTable t;
  Fill(t, 8);
  IDSCursor* c = t.Cursor();
  IDSCursor* other = t.Cursor();
  TReentry r{c, other};
  ASSERT_EQ(0u, c->MoveToPosition(6));
  ASSERT_EQ(0u, c->SetFilterCallback(reinterpret_cast<uintptr_t>(&r), ReenteringFilter, nullptr));
  EXPECT_EQ(8, r.moves);
  EXPECT_EQ(6, t.Key(c));  // restored on its record after the callback moved it
  EXPECT_EQ((Keys{4, 5, 6, 7, 8}), t.Keys(c));
  ASSERT_EQ(0, t.Insert(9));
  ASSERT_EQ(0, t.Insert(2));
  EXPECT_EQ((Keys{4, 5, 6, 7, 8, 9}), t.Keys(c));
  EXPECT_EQ(10u, t.Keys(other).size());
}

// ---- LocateByExpr ----

std::vector<uint8_t> KEquals(int32_t v) { return KBlock(opEQ, v); }

TEST(CursorLocate, ThroughAUniqueIndexOwnOrderOrScan) {
  for (const char* how : {"unique index", "own order", "scan"}) {
    SCOPED_TRACE(how);
    TTable t;
    if (std::string(how) == "unique index") {
      ASSERT_EQ(0u, t.AddIndex("UK", {fK}, true));
    }
    // S descending puts K in reverse: the cursor's order differs from the index's.
    for (int32_t k = 1; k <= 20; ++k) {
      char s[8];
      std::snprintf(s, sizeof s, "s%02d", k);
      ASSERT_EQ(0, t.Insert(k, s));
    }
    IDSCursor* c = t.Cursor();
    if (std::string(how) == "own order") {
      uint32_t f = fK;
      ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
    } else {
      uint32_t f = fS;
      int32_t desc = 1;
      ASSERT_EQ(0u, c->OrderOnFields(1, &f, &desc, nullptr));
    }
    const bool reversed = std::string(how) != "own order";
    auto e7 = KEquals(7);
    ASSERT_EQ(0u, c->LocateByExpr(e7.data(), 0));
    EXPECT_EQ(7, t.Key(c));
    uint32_t seq = 0;
    ASSERT_EQ(0u, c->GetSeqNo(&seq));
    EXPECT_EQ(reversed ? 14u : 7u, seq);
    // From the record found, the search starts after it: the same record is not found again,
    // and a record before it is not found either (no wrap-around).
    EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(e7.data(), 0));
    EXPECT_EQ(7, t.Key(c));
    auto before = KEquals(reversed ? 9 : 5);
    EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(before.data(), 0));
    auto after = KEquals(reversed ? 3 : 12);
    ASSERT_EQ(0u, c->LocateByExpr(after.data(), 0));
    EXPECT_EQ(reversed ? 3 : 12, t.Key(c));
    auto missing = KEquals(99);
    ASSERT_EQ(0u, c->MoveToStart());
    EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(missing.data(), 0));
    // Any other expression scans forward from the record after the current one.
    auto gt15 = KBlock(opGT, 15);
    ASSERT_EQ(0u, c->LocateByExpr(gt15.data(), 0));
    EXPECT_EQ(reversed ? 20 : 16, t.Key(c));
    // A record the cursor's filter hides is not found through the index either.
    ASSERT_EQ(0u, c->SetFilterCallback(0, KeepEven, nullptr));
    ASSERT_EQ(0u, c->MoveToStart());
    EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(e7.data(), 0));
    auto e8 = KEquals(8);
    ASSERT_EQ(0u, c->LocateByExpr(e8.data(), 0));
    EXPECT_EQ(8, t.Key(c));
  }
}

TEST(CursorLocate, OwnOrderFindsTheNextEqualKeyAfterTheStart) {
  // K: 1 2 2 2 3 on an order of K alone: equal keys stand side by side.
  TTable t;
  for (int32_t k : {2, 1, 2, 3, 2}) ASSERT_EQ(0, t.Insert(k));
  IDSCursor* c = t.Cursor();
  uint32_t f = fK;
  ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
  auto e2 = KEquals(2);
  for (uint32_t expected : {2u, 3u, 4u}) {
    ASSERT_EQ(0u, c->LocateByExpr(e2.data(), 0));
    uint32_t seq = 0;
    ASSERT_EQ(0u, c->GetSeqNo(&seq));
    EXPECT_EQ(expected, seq);
  }
  EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(e2.data(), 0));
  // From the last 1 the first 2 is found again; from a crack before the first too.
  ASSERT_EQ(0u, c->MoveToPosition(1));
  ASSERT_EQ(0u, c->LocateByExpr(e2.data(), 0));
  uint32_t seq = 0;
  ASSERT_EQ(0u, c->GetSeqNo(&seq));
  EXPECT_EQ(2u, seq);
}

TEST(CursorLocate, RefusalsAndConversions) {
  TTable t;
  ASSERT_EQ(0u, t.AddIndex("UK", {fK}, true));
  IDSCursor* c = t.Cursor();
  auto e1 = KEquals(1);
  EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(e1.data(), 0));  // empty view
  Fill(t, 5);
  std::vector<uint8_t> cut(e1.begin(), e1.begin() + 12);
  EXPECT_EQ(exprErrMalformed, c->LocateByExpr(cut.data(), static_cast<uint32_t>(cut.size())));
  uint32_t seq = 0;
  EXPECT_EQ(DBERR_BOF, c->GetSeqNo(&seq));  // a refused block moves nothing
  // A constant the key field cannot hold exactly: the expression decides, not the rounded key.
  TExprBuilder b;
  auto e3half = b.Build(b.Binary(opEQ, b.Field(fK, "K"), b.Float(3.5)));
  EXPECT_EQ(DBERR_RECNOTFOUND, c->LocateByExpr(e3half.data(), 0));
  TExprBuilder b2;
  auto e4 = b2.Build(b2.Binary(opEQ, b2.Field(fK, "K"), b2.Float(4.0)));
  ASSERT_EQ(0u, c->LocateByExpr(e4.data(), 0));
  EXPECT_EQ(4, t.Key(c));
}

}  // namespace
}  // namespace vantle::test
