// Tests that the common filter paths (comparisons of fields with constants, AND/OR, LIKE, IN,
// integer and float arithmetic) allocate nothing per evaluation once the evaluator has warmed
// up. Counts calls of the global operator new (tests/support/vnAllocHook.h); not built under the
// sanitizers, whose runtime owns operator new.
#include <gtest/gtest.h>

#include "tests/support/vnAllocHook.h"

#ifdef VN_ALLOC_HOOK
#include <cstdlib>
#include <cstring>
#include <new>

#include "tests/support/vnFieldDesc.h"
#include "expr/vnDSExpr.h"
#include "expr/vnExprHooks.h"
#include "store/vnCore.h"
#include "support/vnExprBuilder.h"

namespace vantle {
namespace {

using test::TExprBuilder;
using test::TNodeId;

TEST(ExprAllocations, FilterPathsAllocateNothingPerRecord) {
  TDSBase* ds = new TDSBase(std::make_unique<TExprHooks>());
  ds->AddRef();
  DSFLDDesc f[3] = {MakeFieldDesc("F", dsfInt32), MakeFieldDesc("S", dsfString, 40), MakeFieldDesc("R", dsfFloat)};
  ASSERT_EQ(ds->DefineDataSet(3, f, "A"), 0u);
  std::vector<uint8_t> rec(ds->recordSize);
  ds->BlankRecord(rec.data());
  auto set = [&](int32_t fv, const char* sv, double rv) {
    const DSFLDDesc& a = ds->FieldDesc(1);
    const DSFLDDesc& b = ds->FieldDesc(2);
    const DSFLDDesc& c = ds->FieldDesc(3);
    rec[a.nullOffset] = rec[b.nullOffset] = rec[c.nullOffset] = nullValue;
    StoreAt<int32_t>(rec.data() + a.offset, fv);
    std::strcpy(reinterpret_cast<char*>(rec.data() + b.offset), sv);
    StoreAt<double>(rec.data() + c.offset, rv);
  };
  // (F > 500 AND S LIKE 'a%') OR (F * 2 + R >= 10.5 AND F IN (1, 2, 3)) OR S = 'a text longer than sixteen'
  TExprBuilder b;
  TNodeId left = b.Binary(opAnd, b.Binary(opGT, b.Field(1), b.Int32(500)), b.Binary(opLike, b.Field(2), b.Text("a%")));
  TNodeId arith = b.Binary(opGE, b.Binary(opAdd, b.Binary(opMul, b.Field(1), b.Int16(2)), b.Field(3)), b.Float(10.5));
  TNodeId in = b.Binary(opIn, b.Field(1), b.List({b.Int32(1), b.Int32(2), b.Int32(3)}));
  TNodeId eq = b.Binary(opEQ, b.Field(2), b.Text("a text longer than sixteen"));
  TNodeId root = b.Binary(opOr, b.Binary(opOr, left, b.Binary(opAnd, arith, in)), eq);
  TDSExprEvaluator ev(ds);
  ev.SetExpression(b.Build(root).data());
  struct TRow {
    int32_t f;        // F
    const char* s;    // S
    double r;         // R
    bool pass;        // expected
  } rows[] = {{600, "apple", 0, true}, {600, "pear", 0, false}, {3, "x", 5.0, true},
              {4, "x", 5.0, false}, {0, "a text longer than sixteen", 0, true}};
  for (const TRow& r : rows) {  // warm-up, and the answers themselves
    set(r.f, r.s, r.r);
    EXPECT_EQ(ev.EvaluateCondition(rec.data()), r.pass) << r.f << " " << r.s;
  }
  long before = test::AllocationCount();
  int passed = 0;
  for (int k = 0; k < 1000; ++k) {
    const TRow& r = rows[k % 5];
    set(r.f, r.s, r.r);
    passed += ev.EvaluateCondition(rec.data()) ? 1 : 0;
  }
  EXPECT_EQ(test::AllocationCount() - before, 0);
  EXPECT_EQ(passed, 600);
  ds->Release();
}

}  // namespace
}  // namespace vantle
#endif
