// Aggregates of a cursor: every aggregate function at group levels 0, 1 and 2 against a plain
// scan of the view, groups under descending and case-insensitive keys and in the default order,
// empty views and nulls, the dry run and DescribeAggregate, the cache dropped by each kind of
// view change, GetSubGroupState at the ends and inside groups, the cached value served only
// inside its own group, text values as long as DescribeAggregate says, failed evaluations not
// cached, and handles that are not live aggregates of the cursor.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "expr/vnAggExpr.h"
#include "tests/packet/vnSaveLoad_test.h"
#include "support/vnExprBuilder.h"
#include "tests/cursor/vnCursorFixture.h"

namespace vantle::test {
namespace {

constexpr uint16_t fK = 1, fS = 2, fD = 3;
constexpr double kNullD = NAN;  // Row D of a record whose D is null
constexpr uint32_t kBlank = static_cast<uint32_t>(vnTrue);

struct TRow {
  int32_t k;      // K (kNull: null)
  const char* s;  // S (nullptr: null)
  double d;       // D (kNullD: null)
};

// The table of the tests with its index on (K, S).
class Aggregates : public ::testing::Test {
 protected:
  void Insert(const TRow& r) {
    std::vector<uint8_t> rec = t.Record(r.k, r.s, std::isnan(r.d) ? 0 : r.d);
    if (std::isnan(r.d)) rec[t.ds().fieldDescs[2].nullOffset] = nullNull;
    t.ds().InsertRecord(rec.data());
  }
  void Fill(const std::vector<TRow>& rows) {
    for (const TRow& r : rows) Insert(r);
  }

  // An aggregate of tree on c at level; fails the test when AddAggregate fails.
  uint32_t Add(IDSCursor* c, uint32_t level, const std::function<TNodeId(TExprBuilder&)>& tree) {
    TExprBuilder b;
    std::vector<uint8_t> block = b.Build(tree(b));
    uint32_t h = 0;
    EXPECT_EQ(0u, c->AddAggregate(level, 0, block.data(), &h));
    return h;
  }
  uint32_t AddFn(IDSCursor* c, uint32_t level, const char* fn, uint16_t field) {
    return Add(c, level, [&](TExprBuilder& b) { return field ? b.Func(fn, {b.Field(field)}) : b.FuncNoArgs(fn); });
  }

  // The value of h at the current position as text: "null" when blank, numbers with %g. The
  // buffer is sized by DescribeAggregate once per handle (a description drops the cached value).
  std::string Value(IDSCursor* c, uint32_t h) {
    auto known = described_.find({c, h});
    if (known == described_.end()) {
      DSFLDDesc desc;
      EXPECT_EQ(0u, c->DescribeAggregate(h, &desc));
      known = described_.emplace(std::make_pair(c, h), desc).first;
    }
    const DSFLDDesc& d = known->second;
    std::vector<uint8_t> buf(d.length + 8, 0xCC);
    uint32_t blank = 7;
    EXPECT_EQ(0u, c->GetAggregateValue(h, buf.data(), &blank));
    if (blank == kBlank) return "null";
    EXPECT_EQ(0u, blank);
    char out[64];
    switch (d.fieldType) {
      case dsfFloat: std::snprintf(out, sizeof out, "%g", LoadAt<double>(buf.data())); return out;
      case dsfInt32: return std::to_string(LoadAt<int32_t>(buf.data()));
      case dsfString: return reinterpret_cast<const char*>(buf.data());
      default: return "type " + std::to_string(d.fieldType);
    }
  }
  // SUM(D) over the view of c as Value prints it, by reading every record (moves c).
  std::string ViewSum(IDSCursor* c) {
    double sum = 0;
    int n = 0;
    EXPECT_EQ(0u, c->MoveToStart());
    while (c->MoveBy(1) == 0) {
      const uint8_t* r = TDSCursor::FromInterface(c)->CurrentRecord();
      const DSFLDDesc& d = t.ds().fieldDescs[2];
      if (r[d.nullOffset] == nullValue) sum += LoadAt<double>(r + d.offset), ++n;
    }
    if (n == 0) return "null";
    char out[64];
    std::snprintf(out, sizeof out, "%g", sum);
    return out;
  }
  // The value of h with the cursor at view position p.
  std::string ValueAt(IDSCursor* c, uint32_t h, int32_t p) {
    EXPECT_EQ(0u, c->MoveToStart());
    EXPECT_EQ(0u, c->MoveBy(p + 1));
    return Value(c, h);
  }

  TTable t;
  std::map<std::pair<IDSCursor*, uint32_t>, DSFLDDesc> described_;  // descriptions by cursor and handle
};

// The rows in (K, S) order, with a group of one at every level and nulls in D.
const std::vector<TRow> kRows = {
    {1, "a", 2.5}, {1, "a", kNullD}, {1, "b", 1.5}, {2, "c", 4}, {3, "x", 10}, {3, "y", -1}, {3, "y", 5},
};

// fn over D (or over the rows when field is 0) of the rows that share the first level of (K, S)
// with row p, as Value prints it; a plain scan.
std::string Expected(const char* fn, uint16_t field, uint32_t level, size_t p) {
  auto same = [&](const TRow& a, const TRow& b) {
    return level == 0 || (a.k == b.k && (level == 1 || std::string(a.s) == b.s));
  };
  std::string f = fn;
  double sum = 0, best = 0;
  std::string bestText;
  int n = 0, rows = 0;
  for (const TRow& r : kRows) {
    if (!same(r, kRows[p])) continue;
    ++rows;
    if (field == fS) {
      if (n == 0 || (f == "MIN" ? r.s < bestText : r.s > bestText)) bestText = r.s;
      ++n;
      continue;
    }
    if (std::isnan(r.d)) continue;
    if (n == 0 || (f == "MIN" ? r.d < best : r.d > best)) best = r.d;
    sum += r.d;
    ++n;
  }
  if (f == "COUNT") return std::to_string(field ? n : rows);
  if (n == 0) return "null";
  if (field == fS) return bestText;
  char out[64];
  std::snprintf(out, sizeof out, "%g", f == "SUM" ? sum : f == "AVG" ? sum / n : best);
  return out;
}

TEST_F(Aggregates, EveryFunctionAtEveryLevelMatchesAScan) {
  Fill({kRows[4], kRows[0], kRows[6], kRows[3], kRows[1], kRows[5], kRows[2]});  // out of order
  ASSERT_EQ(0, t.AddIndex("ks", {fK, fS}));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("ks"));
  struct TCase {
    const char* fn;  // function
    uint16_t field;  // argument field, 0 for COUNT(*)
  } cases[] = {{"SUM", fD}, {"MIN", fD}, {"MAX", fD}, {"AVG", fD}, {"COUNT", fD}, {"COUNT", 0}, {"MIN", fS}, {"MAX", fS}};
  for (const TCase& k : cases)
    for (uint32_t level : {0u, 1u, 2u}) {
      uint32_t h = AddFn(c, level, k.fn, k.field);
      // Forwards, then backwards: each group recomputed when the position enters it.
      for (int32_t p = 0; p < 7; ++p)
        EXPECT_EQ(Expected(k.fn, k.field, level, p), ValueAt(c, h, p)) << k.fn << " " << k.field << " level " << level << " at " << p;
      for (int32_t p = 6; p >= 0; --p)
        EXPECT_EQ(Expected(k.fn, k.field, level, p), ValueAt(c, h, p)) << k.fn << " " << k.field << " level " << level << " at " << p;
      EXPECT_EQ(0u, c->DropAggregate(h));
      described_.erase({c, h});
    }
  // A level beyond the index's fields groups by all of them.
  uint32_t h = AddFn(c, 5, "COUNT", 0);
  EXPECT_EQ("2", ValueAt(c, h, 0));
  EXPECT_EQ("1", ValueAt(c, h, 2));
}

TEST_F(Aggregates, GroupsFollowDescendingAndCaseInsensitiveKeysAndTheDefaultOrder) {
  Fill({{1, "ab", 1}, {2, "AB", 2}, {3, "Ab", 4}, {4, "b", 8}, {5, "B", 16}});
  ASSERT_EQ(0, t.AddIndex("sci", {fS, fK}, false, {1, 0}, {1, 0}));
  IDSCursor* c = t.Cursor();
  uint32_t whole = AddFn(c, 1, "SUM", fD);  // default order: one group at any level
  EXPECT_EQ("31", ValueAt(c, whole, 0));
  EXPECT_EQ("31", ValueAt(c, whole, 4));
  ASSERT_EQ(0u, c->SelectIndex("sci"));  // S descending, ignoring case: b B, then ab AB Ab
  uint32_t h = AddFn(c, 1, "SUM", fD);
  EXPECT_EQ("24", ValueAt(c, h, 0));
  EXPECT_EQ("24", ValueAt(c, h, 1));
  EXPECT_EQ("7", ValueAt(c, h, 2));
  EXPECT_EQ("7", ValueAt(c, h, 4));
  ASSERT_EQ(0u, c->SelectIndex("CHANGEINDEX"));  // the change view: one group as well
  EXPECT_EQ("31", ValueAt(c, h, 3));
}

TEST_F(Aggregates, EmptyViewsAndNulls) {
  IDSCursor* c = t.Cursor();
  uint32_t sum = AddFn(c, 0, "SUM", fD), count = AddFn(c, 0, "COUNT", fD), all = AddFn(c, 0, "COUNT", 0);
  uint32_t avg = AddFn(c, 0, "AVG", fD), max = AddFn(c, 0, "MAX", fS);
  for (uint32_t h : {sum, avg, max}) EXPECT_EQ("null", Value(c, h));
  EXPECT_EQ("0", Value(c, count));
  EXPECT_EQ("0", Value(c, all));
  Fill({{1, nullptr, kNullD}, {2, nullptr, kNullD}});
  EXPECT_EQ("null", Value(c, sum));  // a group whose values are all null
  EXPECT_EQ("null", Value(c, max));
  EXPECT_EQ("0", Value(c, count));
  EXPECT_EQ("2", Value(c, all));
  Fill({{3, "q", 2}, {4, "r", 4}});
  EXPECT_EQ("3", Value(c, avg));  // AVG over (null, null, 2, 4)
  EXPECT_EQ("r", Value(c, max));
  EXPECT_EQ("2", Value(c, count));
  // A field read outside any aggregate function reads the last record the walk left.
  uint32_t mixed = Add(c, 0, [](TExprBuilder& b) {
    return b.Binary(opAdd, b.Func("SUM", {b.Field(fD)}), b.Field(fD));
  });
  EXPECT_EQ("10", Value(c, mixed));
}

TEST_F(Aggregates, DescribeIsADryRunThatReadsNoRecord) {
  // Over these records SUM(S) fails (text that is no number); the dry run reads none of them.
  Fill({{1, "x", 1}, {2, "y", 2}});
  IDSCursor* c = t.Cursor();
  struct TCase {
    const char* fn;   // function
    uint16_t field;   // argument, 0 for none
    uint32_t type;    // described type
    uint32_t length;  // described length
  } cases[] = {{"SUM", fK, dsfInt32, 4}, {"SUM", fS, dsfString, 21}, {"MAX", fD, dsfFloat, 8},
               {"AVG", fK, dsfFloat, 8}, {"COUNT", fD, dsfInt32, 4}, {"COUNT", 0, dsfInt32, 4}};
  for (const TCase& k : cases) {
    uint32_t h = AddFn(c, 0, k.fn, k.field);
    DSFLDDesc d;
    std::memset(&d, 0xAB, sizeof d);
    ASSERT_EQ(0u, c->DescribeAggregate(h, &d));
    EXPECT_EQ(k.type, d.fieldType) << k.fn << " " << k.field;
    EXPECT_EQ(k.length, d.length) << k.fn << " " << k.field;
    EXPECT_EQ(0u, d.offset);
    EXPECT_EQ(0, d.name[0]);
  }
  TDSCursor* tc = TDSCursor::FromInterface(c);
  TDSAggExprEvaluator ev(*tc, 0);
  TExprBuilder b;
  std::vector<uint8_t> block = b.Build(b.Func("SUM", {b.Field(fS)}));
  ev.SetExpression(block.data());
  EXPECT_TRUE(ev.GetValue(aggDryRun).IsNull());
  EXPECT_EQ(nullptr, ev.Record());
  EXPECT_FALSE(ev.Cached());
  EXPECT_TRUE(ev.GetValue(0).IsNull());  // the real run fails: null, and nothing cached
  EXPECT_FALSE(ev.Cached());
  EXPECT_TRUE(tc->cachedAggregates.empty());
}

// A filter callback that keeps the records with an odd K; the client data is K's offset.
int32_t VN_CALL OddKeys(uintptr_t kOffset, const void* record) {
  return LoadAt<int32_t>(static_cast<const uint8_t*>(record) + kOffset) % 2 ? vnTrue : vnFalse;
}

TEST_F(Aggregates, EveryViewChangeDropsTheCachedValue) {
  Fill({{1, "a", 1}, {2, "b", 2}, {3, "c", 4}});
  ASSERT_EQ(0, t.AddIndex("k", {fK}));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("k"));
  IDSCursor* other = t.Cursor();
  uint32_t h = AddFn(c, 0, "SUM", fD);
  TDSCursor* tc = TDSCursor::FromInterface(c);
  std::vector<uint8_t> filter;
  uint32_t filterHandle = 0;
  auto modifyFirst = [&](double d) {
    ASSERT_EQ(0u, c->MoveToStart());
    ASSERT_EQ(0u, c->MoveBy(1));
    std::vector<uint8_t> rec(t.ds().recordSize);
    ASSERT_EQ(0u, c->ReadCurrentRecord(rec.data()));
    ASSERT_EQ(0u, c->WriteField(rec.data(), fD, &d));
    ASSERT_EQ(0u, c->UpdateCurrent(rec.data()));
  };
  struct TCase {
    const char* change;           // what changes the view
    std::function<void()> apply;  // the change
  } cases[] = {
      {"insert", [&] { Insert({4, "d", 8}); }},
      {"insert through another cursor", [&] {
         std::vector<uint8_t> rec = t.Record(5, "e", 16);
         ASSERT_EQ(0u, other->AddRecord(rec.data()));
       }},
      {"modify in place", [&] { modifyFirst(101); }},
      {"delete", [&] {
         ASSERT_EQ(0u, c->MoveToStart());
         ASSERT_EQ(0u, c->MoveBy(2));
         ASSERT_EQ(0u, c->RemoveCurrent());
       }},
      {"undo", [&] { ASSERT_EQ(0u, c->UndoNewestChange(0)); }},
      {"range", [&] {
         std::vector<uint8_t> lo = t.KeyOf(2), hi = t.KeyOf(4);
         ASSERT_EQ(0u, c->RestrictToRange(1, lo.data(), 1, hi.data(), 1));
       }},
      {"range cleared", [&] { ASSERT_EQ(0u, c->ClearRange()); }},
      {"order on fields", [&] {
         uint32_t f = fD;
         ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
       }},
      {"index", [&] { ASSERT_EQ(0u, c->SelectIndex("k")); }},
      {"change view", [&] { ASSERT_EQ(0u, c->SelectIndex("CHANGEINDEX")); }},
      {"change mask", [&] { ASSERT_EQ(0u, t.ds().SetProperty(dspChangeViewMask, 0x04)); }},
      {"default order", [&] { ASSERT_EQ(0u, c->SelectIndex("DEFAULT_ORDER")); }},
      {"filter expression", [&] {
         TExprBuilder b;
         filter = b.Build(b.Binary(opGT, b.Field(fK), b.Int32(2)));
         ASSERT_EQ(0u, c->SetFilterExpr(filter.data(), static_cast<uint32_t>(filter.size()), &filterHandle));
       }},
      {"filter removed", [&] { ASSERT_EQ(0u, c->RemoveFilter(filterHandle)); }},
      {"filter callback", [&] { ASSERT_EQ(0u, c->SetFilterCallback(t.ds().fieldDescs[0].offset, &OddKeys, &filterHandle)); }},
      {"filter callback removed", [&] { ASSERT_EQ(0u, c->RemoveFilter(filterHandle)); }},
      {"load", [&] {
         TTable more("U");
         ASSERT_EQ(0, more.Insert(6, "f", 32));
         ASSERT_EQ(0, more.Insert(7, "g", 64));
         ASSERT_EQ(0u, testing::Load(t.ds(), testing::Save(more.ds())));
       }},
      {"cleared", [&] { ASSERT_EQ(0u, t.base()->ClearRecords()); }},
  };
  for (const TCase& k : cases) {
    Value(c, h);  // caches the value
    ASSERT_FALSE(tc->cachedAggregates.empty()) << k.change;
    k.apply();
    EXPECT_TRUE(tc->cachedAggregates.empty()) << k.change;
    EXPECT_EQ(ViewSum(c), Value(c, h)) << k.change;
  }
}

TEST_F(Aggregates, ALinkedDetailsAggregatesFollowItsMaster) {
  // Masters M with details (a, b) in nested N; details grouped by a on an index of N.
  TDSBase* m = new TDSBase(NewEngineHooks());
  m->AddRef();
  DSFLDDesc f[] = {MakeFieldDesc("M", dsfInt32), MakeFieldDesc("N", dsfNested, 2), MakeFieldDesc("a", dsfInt32),
                   MakeFieldDesc("b", dsfInt32)};
  ASSERT_EQ(0u, m->DefineDataSet(4, f, "M"));
  TDSBase& d = *m->children[0];
  auto add = [](TDSBase& ds, int32_t v, int32_t w, uint32_t masterId) {
    std::vector<uint8_t> r(ds.recordSize);
    ds.BlankRecord(r.data());
    for (uint32_t k = 0; k < ds.fieldDescs.size(); ++k) {
      const DSFLDDesc& fd = ds.fieldDescs[k];
      if (fd.fieldType != dsfInt32 && k + 1 != ds.linkField) continue;
      StoreAt<int32_t>(r.data() + fd.offset, k + 1 == ds.linkField ? static_cast<int32_t>(masterId) : k == 0 ? v : w);
      r[fd.nullOffset] = nullValue;
    }
    return RecId(ds.records[ds.InsertRecord(r.data())]);
  };
  const uint32_t m1 = add(*m, 1, 0, 0), m2 = add(*m, 2, 0, 0);
  add(*m, 3, 0, 0);
  for (int32_t a : {1, 1, 2}) add(d, a, 10 * a, m1);
  for (int32_t a : {5, 5, 5, 6}) add(d, a, 100 * a, m2);
  DSIDXDesc idx{};
  std::strcpy(idx.name, "a");
  idx.fieldCount = 1;
  idx.fields[0] = 1;
  ASSERT_EQ(0u, d.AddIndex(&idx));
  TDSCursor* master = new TDSCursor;
  TDSCursor* detail = new TDSCursor;
  master->AddRef();
  detail->AddRef();
  ASSERT_EQ(0u, master->AttachDataSet(m));
  ASSERT_EQ(0u, detail->AttachDataSet(&d));
  ASSERT_EQ(0u, detail->SelectIndex("a"));
  ASSERT_EQ(0u, master->LinkDetail(0, 0, 0, detail));
  constexpr uint16_t fB = 2;
  uint32_t total = AddFn(detail, 0, "SUM", fB), perA = AddFn(detail, 1, "COUNT", 0);
  const struct {
    int32_t moveBy;       // master move
    const char* total;    // SUM(b) of the master's details
    const char* perA[4];  // COUNT(*) per a at each detail position
  } steps[] = {{1, "40", {"2", "2", "1"}}, {1, "2100", {"3", "3", "3", "1"}}, {1, "null", {}}};
  for (const auto& s : steps) {
    ASSERT_EQ(0u, master->MoveBy(s.moveBy));
    EXPECT_EQ(s.total, Value(detail, total));
    for (int32_t p = 0; p < 4 && s.perA[p]; ++p) EXPECT_EQ(s.perA[p], ValueAt(detail, perA, p)) << p;
  }
  EXPECT_EQ("0", Value(detail, perA));  // the third master has no details: an empty view
  master->Release();
  detail->Release();
  m->Release();
}

TEST_F(Aggregates, SubGroupStateAtTheEndsAndInsideGroups) {
  Fill(kRows);
  ASSERT_EQ(0, t.AddIndex("ks", {fK, fS}));
  IDSCursor* c = t.Cursor();
  uint32_t state = 99;
  EXPECT_EQ(DBERR_BOF, c->GetSubGroupState(1, &state));
  EXPECT_EQ(sgFirst, state);
  ASSERT_EQ(0u, c->MoveToEnd());
  EXPECT_EQ(DBERR_EOF, c->GetSubGroupState(1, &state));
  EXPECT_EQ(sgLast, state);
  ASSERT_EQ(0u, c->SelectIndex("ks"));
  // (1 a) (1 a) (1 b) (2 c) (3 x) (3 y) (3 y)
  const uint32_t level1[] = {sgFirst, sgMiddle, sgLast, sgOnly, sgFirst, sgMiddle, sgLast};
  const uint32_t level2[] = {sgFirst, sgLast, sgOnly, sgOnly, sgOnly, sgFirst, sgLast};
  ASSERT_EQ(0u, c->MoveToStart());
  for (int p = 0; p < 7; ++p) {
    ASSERT_EQ(0u, c->MoveBy(1));
    EXPECT_EQ(0u, c->GetSubGroupState(0, &state));
    EXPECT_EQ(p == 0 ? sgFirst : p == 6 ? sgLast : sgMiddle, state) << p;
    EXPECT_EQ(0u, c->GetSubGroupState(1, &state));
    EXPECT_EQ(level1[p], state) << p;
    EXPECT_EQ(0u, c->GetSubGroupState(2, &state));
    EXPECT_EQ(level2[p], state) << p;
  }
  // No current record: the state is not written.
  ASSERT_EQ(0u, c->SetCursorProp(dcpNoCurrent, 1));
  state = 99;
  EXPECT_EQ(DBERR_NOCURRREC, c->GetSubGroupState(1, &state));
  EXPECT_EQ(99u, state);
}

TEST_F(Aggregates, TheCachedValueIsServedOnlyInsideItsGroup) {
  Fill(kRows);
  ASSERT_EQ(0, t.AddIndex("ks", {fK, fS}));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("ks"));
  uint32_t h = AddFn(c, 1, "SUM", fD);
  TDSAggExprEvaluator& ev = static_cast<TDSAggExprEvaluator&>(*TDSCursor::FromInterface(c)->aggregates.Find(h));
  EXPECT_EQ("4", ValueAt(c, h, 1));
  EXPECT_TRUE(ev.Cached());
  EXPECT_EQ(0u, ev.First());
  EXPECT_EQ(2u, ev.Last());
  EXPECT_EQ("4", ValueAt(c, h, 2));   // same group: from the cache
  EXPECT_EQ("4", ValueAt(c, h, 3));   // the next group, computed anew
  EXPECT_EQ(3u, ev.First());
  EXPECT_EQ(3u, ev.Last());
  EXPECT_EQ("14", ValueAt(c, h, 6));  // the last group covers all of its records
  // Before the first record the first group counts, after the last the last group.
  ASSERT_EQ(0u, c->MoveToStart());
  EXPECT_EQ("4", Value(c, h));
  ASSERT_EQ(0u, c->MoveToEnd());
  EXPECT_EQ("14", Value(c, h));
}

TEST_F(Aggregates, TextValuesTakeTheDescribedSize) {
  // The first group's MAX is short, a later one's fills the field.
  Fill({{1, "ab", 0}, {2, "abcdefghijklmnopqrst", 0}, {3, "abcdefghijklmnop", 0}});
  ASSERT_EQ(0, t.AddIndex("k", {fK}));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("k"));
  uint32_t h = AddFn(c, 1, "MAX", fS);
  EXPECT_EQ("ab", ValueAt(c, h, 0));
  EXPECT_EQ("abcdefghijklmnopqrst", ValueAt(c, h, 1));
  EXPECT_EQ("abcdefghijklmnop", ValueAt(c, h, 2));
}

TEST_F(Aggregates, AFailedEvaluationIsBlankAndNotCached) {
  // SUM(S): the texts of group 1 are numbers, those of group 2 are not.
  Fill({{1, "1", 0}, {1, "2", 0}, {2, "x", 0}, {2, "y", 0}});
  ASSERT_EQ(0, t.AddIndex("k", {fK}));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("k"));
  uint32_t h = AddFn(c, 1, "SUM", fS);
  TDSCursor* tc = TDSCursor::FromInterface(c);
  EXPECT_EQ("3", ValueAt(c, h, 0));
  EXPECT_EQ("null", ValueAt(c, h, 2));
  EXPECT_TRUE(tc->cachedAggregates.empty());
  EXPECT_EQ("null", ValueAt(c, h, 3));
  EXPECT_EQ("3", ValueAt(c, h, 1));  // group 1 again: its own value, not the failed one's null
  // Group 2 mended: its value now, not a null kept from the failure.
  for (int32_t p : {2, 3}) {
    std::vector<uint8_t> rec(t.ds().recordSize);
    ASSERT_EQ(0u, c->MoveToStart());
    ASSERT_EQ(0u, c->MoveBy(p + 1));
    ASSERT_EQ(0u, c->ReadCurrentRecord(rec.data()));
    ASSERT_EQ(0u, c->WriteField(rec.data(), fS, p == 2 ? "5" : "6"));
    ASSERT_EQ(0u, c->UpdateCurrent(rec.data()));
  }
  EXPECT_EQ("11", ValueAt(c, h, 2));
  // Blocks that fail only when evaluated are accepted and read as blank; malformed ones are
  // refused when added.
  uint32_t unsupported = Add(c, 0, [](TExprBuilder& b) { return b.Func("NOSUCH", {b.Field(fK)}); });
  EXPECT_EQ("null", Value(c, unsupported));
  std::vector<uint8_t> bad = {0, 0, 12, 0, 0, 0, 0, 0, 11, 0, nodeUnary, 0};
  uint32_t handle = 0;
  EXPECT_EQ(DBERR_NOTSUPPORTED2, c->AddAggregate(0, 0, bad.data(), &handle));
  TExprBuilder b;
  std::vector<uint8_t> block = b.Build(b.Func("SUM", {b.Field(fD)}));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, c->AddAggregate(0, 8, block.data(), &handle));  // longer than its size
  EXPECT_EQ(0u, c->AddAggregate(0, static_cast<uint32_t>(block.size()), block.data(), &handle));
}

// An aggregate inside another's argument is refused when added: the group walk is shared, so a
// COUNT over a SUM of nothing set the walk back to the group's first record on every step and
// never ended. Side by side, or reached twice through a shared node, aggregates are fine.
TEST_F(Aggregates, AggregatesInsideAggregatesAreRefused) {
  Fill({{1, "a", 1}, {1, "b", 2}, {2, "c", 3}});
  IDSCursor* c = t.Cursor();
  const std::function<TNodeId(TExprBuilder&)> nested[] = {
      [](TExprBuilder& b) { return b.Func("COUNT", {b.FuncOn("SUM", b.Null())}); },
      [](TExprBuilder& b) { return b.Func("SUM", {b.Binary(opAdd, b.Field(fD), b.Func("MAX", {b.Field(fK)}))}); },
  };
  for (const auto& tree : nested) {
    TExprBuilder b;
    const std::vector<uint8_t> block = b.Build(tree(b));
    uint32_t handle = 0;
    EXPECT_EQ(DBERR_NOTSUPPORTED2, c->AddAggregate(0, 0, block.data(), &handle));
  }
  const uint32_t sideBySide = Add(c, 0, [](TExprBuilder& b) {
    const TNodeId sum = b.Func("SUM", {b.Field(fD)});
    return b.Binary(opAdd, b.Binary(opAdd, sum, sum), b.FuncNoArgs("COUNT"));
  });
  EXPECT_EQ("15", Value(c, sideBySide));
}

TEST_F(Aggregates, HandlesThatAreNotLiveAggregatesOfTheCursorAreRefused) {
  Fill({{1, "a", 1}});
  IDSCursor* c = t.Cursor();
  IDSCursor* other = t.Cursor();
  uint32_t mine = AddFn(c, 0, "SUM", fD);
  uint32_t dropped = AddFn(c, 0, "COUNT", 0);
  ASSERT_EQ(0u, c->DropAggregate(dropped));
  uint32_t reused = AddFn(c, 0, "MAX", fD);  // the dropped one's slot, under a handle of its own
  EXPECT_NE(dropped, reused);
  // Handles belong to their cursor: the third of another cursor's is none of this one's.
  uint32_t theirs = AddFn(other, 0, "SUM", fD), theirsToo = AddFn(other, 0, "COUNT", 0);
  uint32_t theirThird = AddFn(other, 0, "MIN", fD);
  uint8_t value[64];
  uint32_t blank;
  DSFLDDesc d;
  for (uint32_t h : {0u, 0xFFFFFFFFu, dropped, theirThird, reused ^ 0x10000u, mine | 0xFFFF0000u,
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&d))}) {
    EXPECT_EQ(DBERR_NOTSUPPORTED2, c->GetAggregateValue(h, value, &blank)) << h;
    EXPECT_EQ(DBERR_NOTSUPPORTED2, c->DescribeAggregate(h, &d)) << h;
    EXPECT_EQ(0u, c->DropAggregate(h)) << h;
  }
  EXPECT_EQ("1", Value(c, mine));
  EXPECT_EQ("1", Value(c, reused));
  ASSERT_EQ(0u, c->DropAggregate(mine));  // the same number as theirs: only this cursor's goes
  for (uint32_t h : {theirs, theirsToo, theirThird}) EXPECT_EQ("1", Value(other, h));
  EXPECT_EQ(DBERR_NOTIMPLEMENTED, c->ReservedCursor49(0));
  // Attaching again destroys the cursor's aggregates.
  ASSERT_EQ(0u, c->AttachDataSet(t.base()));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, c->GetAggregateValue(reused, value, &blank));
  EXPECT_TRUE(TDSCursor::FromInterface(c)->aggregates.Empty());
  // A detached cursor takes none.
  TDSCursor* detached = new TDSCursor;
  detached->AddRef();
  uint32_t h = 0;
  EXPECT_EQ(DBERR_INVALIDHNDL, detached->AddAggregate(0, 0, nullptr, &h));
  detached->Release();
}

}  // namespace
}  // namespace vantle::test
