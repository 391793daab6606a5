// Tests of the filter program: every condition a filter evaluates as compiled operations must
// give what the tree walk gives (the answer, and the last value, type and size), over records
// with nulls, extreme integers, NaN, empty and full-width texts; conditions the program does not
// cover (mixed number kinds, decimals, dates, text comparison nodes) stay with the tree walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "expr/vnDSExpr.h"
#include "expr/vnExprHooks.h"
#include "store/vnCore.h"
#include "support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle {
namespace {

using test::TExprBuilder;
using test::TNodeId;

enum : uint16_t { fI16 = 1, fU16, fI32, fU32, fI64, fF, fS, fBcd, fDate };

class ExprProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_ = new TDSBase(std::make_unique<TExprHooks>());
    ds_->AddRef();
    const DSFLDDesc descs[] = {
        MakeFieldDesc("I16", dsfInt16), MakeFieldDesc("U16", dsfUInt16), MakeFieldDesc("I32", dsfInt32),
        MakeFieldDesc("U32", dsfUInt32), MakeFieldDesc("I64", dsfInt64), MakeFieldDesc("F", dsfFloat),
        MakeFieldDesc("S", dsfString, 6), MakeFieldDesc("P", dsfBcd, 10, 2), MakeFieldDesc("D", dsfDate),
    };
    ASSERT_EQ(ds_->DefineDataSet(std::size(descs), descs, "T"), 0u);
    // Row r: every field null when r is 0; else values that sit below, at and above the
    // constants below, extremes, NaN, and texts from empty to the field's full width (no NUL).
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double floats[] = {-1e300, 0.0, 2.5, 2.5000001, nan, -0.0, 1e300};
    const int64_t ints[] = {-32768, -3, 0, 5, 6, 32767, INT64_MIN, INT64_MAX};
    const char* texts[] = {"", "a", "ab", "abc", "b", "a%c", "a_c", "abcdef", "ABC", "\xE9t\xE9"};
    for (int r = 0; r < 40; ++r) {
      std::vector<uint8_t> rec(ds_->recordSize);
      ds_->BlankRecord(rec.data());
      if (r != 0) {
        const int64_t v = ints[r % 8];
        Put<int16_t>(rec, fI16, static_cast<int16_t>(v));
        Put<uint16_t>(rec, fU16, static_cast<uint16_t>(v));
        Put<int32_t>(rec, fI32, static_cast<int32_t>(v));
        Put<uint32_t>(rec, fU32, static_cast<uint32_t>(v));
        Put<int64_t>(rec, fI64, v);
        Put<double>(rec, fF, floats[r % 7]);
        const DSFLDDesc& s = ds_->FieldDesc(fS);
        if (r % 11 == 10) {
          std::memset(rec.data() + s.offset, 'a', s.length);  // the whole field, no NUL
        } else {
          std::strncpy(reinterpret_cast<char*>(rec.data() + s.offset), texts[r % 10], s.length);
        }
        rec[s.nullOffset] = r % 13 == 12 ? 0 : nullValue;  // some texts null on their own
        Put<int32_t>(rec, fDate, 700000 + r);
      }
      rows_.push_back(rec);
    }
  }
  void TearDown() override { ds_->Release(); }

  template <class T>
  void Put(std::vector<uint8_t>& rec, uint16_t f, T v) {
    const DSFLDDesc& d = ds_->FieldDesc(f);
    StoreAt<T>(rec.data() + d.offset, v);
    rec[d.nullOffset] = nullValue;
  }

  // Checks the condition on every row: the filter's answer, value, type and size against the
  // tree walk's. Returns whether the filter ran it as a program.
  bool Check(const std::function<TNodeId(TExprBuilder&)>& tree) {
    TExprBuilder b;
    const std::vector<uint8_t> block = b.Build(tree(b));
    TDSExprEvaluator ev(ds_);
    ev.SetExpression(block.data());
    for (size_t r = 0; r < rows_.size(); ++r) {
      SCOPED_TRACE(testing::Message() << "row " << r);
      ev.SetRecord(rows_[r].data());
      TExprValue walked;
      uint32_t type = 0, size = 0;
      bool expected = false, failed = false;
      try {
        ev.Evaluate(type, size, walked);
        expected = !walked.IsNull() && ValueToBool(walked);
      } catch (...) {
        failed = true;
      }
      EXPECT_EQ(ev.EvaluateCondition(rows_[r].data()), expected);
      if (ev.ConditionIsProgram()) {
        EXPECT_FALSE(failed);
        const TExprValue& v = ev.LastValue();
        EXPECT_EQ(v.kind, walked.kind);
        if (v.kind == TValueKind::Boolean) {
          EXPECT_EQ(v.b, walked.b);
        }
        EXPECT_EQ(ev.ResultType(), type);
        EXPECT_EQ(ev.ResultSize(), size);
      }
    }
    return ev.ConditionIsProgram();
  }

  TDSBase* ds_ = nullptr;                 // the dataset (one reference)
  std::vector<std::vector<uint8_t>> rows_;  // record buffers of its layout
};

TEST_F(ExprProgram, ComparisonsOfFieldsWithConstantsAnswerAsTheTreeWalk) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using TConst = std::function<TNodeId(TExprBuilder&)>;
  struct TCase {
    uint16_t field;
    TConst constant;
    bool covered;  // the program takes it
  } cases[] = {
      {fI16, [](TExprBuilder& b) { return b.Int16(-3); }, true},
      {fU16, [](TExprBuilder& b) { return b.UInt16(5); }, true},
      {fI32, [](TExprBuilder& b) { return b.Int32(5); }, true},
      {fI32, [](TExprBuilder& b) { return b.Int64(INT64_MAX); }, true},
      {fU32, [](TExprBuilder& b) { return b.UInt32(6); }, true},
      {fI64, [](TExprBuilder& b) { return b.Int64(INT64_MIN); }, true},
      {fI64, [](TExprBuilder& b) { return b.UInt64(UINT64_MAX); }, false},  // beyond int64
      {fF, [](TExprBuilder& b) { return b.Float(2.5); }, true},
      {fF, [nan](TExprBuilder& b) { return b.Float(nan); }, true},
      {fF, [](TExprBuilder& b) { return b.Float(-0.0); }, true},
      {fS, [](TExprBuilder& b) { return b.Text("ab"); }, true},
      {fS, [](TExprBuilder& b) { return b.Text(""); }, true},
      {fS, [](TExprBuilder& b) { return b.Text("abcdefgh"); }, true},
      {fI32, [](TExprBuilder& b) { return b.Float(5.0); }, false},  // mixed kinds convert
      {fF, [](TExprBuilder& b) { return b.Int32(2); }, false},
      {fS, [](TExprBuilder& b) { return b.Int32(5); }, false},
      {fI32, [](TExprBuilder& b) { return b.Text("5"); }, false},
      {fBcd, [](TExprBuilder& b) { return b.Int32(5); }, false},
      {fDate, [](TExprBuilder& b) { return b.Int32(700010); }, false},
  };
  for (const TCase& c : cases)
    for (uint32_t op : {opEQ, opNE, opGT, opLT, opGE, opLE}) {
      SCOPED_TRACE(testing::Message() << "field " << c.field << " op " << op);
      EXPECT_EQ(Check([&](TExprBuilder& b) { return b.Binary(op, b.Field(c.field), c.constant(b)); }), c.covered);
      EXPECT_EQ(Check([&](TExprBuilder& b) { return b.Binary(op, c.constant(b), b.Field(c.field)); }), c.covered);
    }
}

TEST_F(ExprProgram, LikeNullTestsAndLogicAnswerAsTheTreeWalk) {
  // Prefix patterns, exact patterns, other wildcards, and patterns on the constant's side.
  for (const char* pattern : {"a%", "ab%", "%", "", "a", "ab", "a%%", "abcdefg%", "%b", "a_c", "a%c", "_", "%%",
                              "abcdef", "abcdefa"}) {
    SCOPED_TRACE(pattern);
    EXPECT_TRUE(Check([&](TExprBuilder& b) { return b.Binary(opLike, b.Field(fS), b.Text(pattern)); }));
    EXPECT_TRUE(Check([&](TExprBuilder& b) { return b.Binary(opLike, b.Text(pattern), b.Field(fS)); }));
  }
  const char nulPattern[] = {'a', '\0', '%'};  // a NUL in the pattern: never a prefix of a text
  EXPECT_TRUE(Check([&](TExprBuilder& b) {
    return b.Binary(opLike, b.Field(fS), b.Const(dsfString, nulPattern, sizeof nulPattern, sizeof nulPattern + 1));
  }));
  EXPECT_FALSE(Check([](TExprBuilder& b) { return b.Binary(opLike, b.Field(fI32), b.Text("5%")); }));
  for (uint16_t f : {fI16, fI32, fF, fS})
    for (uint32_t op : {opIsNull, opIsNotNull}) EXPECT_TRUE(Check([&](TExprBuilder& b) { return b.Unary(op, b.Field(f)); }));
  EXPECT_FALSE(Check([](TExprBuilder& b) { return b.Unary(opIsNull, b.Field(fDate)); }));
  // NOT, AND and OR over comparisons that may be null, in every arrangement.
  auto gt = [](TExprBuilder& b) { return b.Binary(opGT, b.Field(fI32), b.Int32(0)); };
  auto like = [](TExprBuilder& b) { return b.Binary(opLike, b.Field(fS), b.Text("a%")); };
  auto nanCompare = [](TExprBuilder& b) {
    return b.Binary(opLE, b.Field(fF), b.Float(std::numeric_limits<double>::quiet_NaN()));
  };
  for (uint32_t op : {opAnd, opOr}) {
    EXPECT_TRUE(Check([&](TExprBuilder& b) { return b.Binary(op, gt(b), like(b)); }));
    EXPECT_TRUE(Check([&](TExprBuilder& b) { return b.Binary(op, like(b), b.Unary(opNot, nanCompare(b))); }));
    EXPECT_TRUE(Check([&](TExprBuilder& b) {
      return b.Unary(opNot, b.Binary(op, b.Binary(opAnd, gt(b), nanCompare(b)), b.Binary(opOr, like(b), gt(b))));
    }));
    // One side the program does not cover: the whole condition stays with the tree walk.
    EXPECT_FALSE(Check([&](TExprBuilder& b) { return b.Binary(op, gt(b), b.Field(fI32)); }));
    EXPECT_FALSE(Check([&](TExprBuilder& b) { return b.Binary(op, b.True(), like(b)); }));
  }
  EXPECT_FALSE(Check([](TExprBuilder& b) { return b.Compare(opEQ, b.Field(fS), b.Text("AB"), true); }));
}

}  // namespace
}  // namespace vantle
