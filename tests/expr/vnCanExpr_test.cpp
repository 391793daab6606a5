// Tests of the tree walker: every node class, the operators with their null, type and size
// rules, literals, text comparison and LIKE, IN, the scalar and aggregate functions over the
// iteration operations, failures, and blocks that are malformed on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>

#include "expr/vnCanExpr.h"
#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"
#include "support/vnExprBuilder.h"

namespace vantle {
namespace {

using test::BcdOf;
using test::noNode;
using test::TExprBuilder;
using test::TNodeId;

// A value as one comparable string: "null", "bool:true", "int:5", "float:2.5", "text:ab",
// "wide:ab", "bcd:12.50", "cur:1.5", "dt:1.250000", "array:3".
std::string Show(const TExprValue& v) {
  // Float and DateTime share this buffer. Float prints 10 significant digits, so 3.0 shows as
  // "float:3" and the last bits of rounding noise vanish. DateTime prints six decimals of a day,
  // the same form std::to_string gives a double, which lets expected strings be built as "dt:" +
  // std::to_string(days).
  char buf[64];
  switch (v.kind) {
    case TValueKind::Null: return "null";
    case TValueKind::Boolean: return v.b ? "bool:true" : "bool:false";
    case TValueKind::Integer: return "int:" + ValueToText(v);
    case TValueKind::Float: std::snprintf(buf, sizeof buf, "float:%.10g", v.f); return buf;
    case TValueKind::Currency: return "cur:" + ValueToText(v);
    case TValueKind::DateTime: std::snprintf(buf, sizeof buf, "dt:%.6f", v.f); return buf;
    case TValueKind::Text: return "text:" + std::string(v.Text());
    case TValueKind::WideText: return "wide:" + ValueToText(v);
    case TValueKind::Bcd: return "bcd:" + BcdToText(v.bcd, '.');
    case TValueKind::Array: return "array:" + std::to_string(v.itemCount);
  }
  // Reached only when kind holds no listed enumerator. The text matches no expected string in the
  // tables, so such a value shows up as a failed row.
  return "?";
}

// Field values and records for the virtual operations: field n of the current record is
// records[current][n - 1]; the iteration walks all records.
class TFakeEvaluator : public TCanExprEvaluator {
 public:
  std::vector<std::vector<TExprValue>> records;  // the records the iteration shows
  size_t current = 0;                            // record the fields are read from
  int aggregateDepth = 0;                        // Begin/EndAggregate balance
  int aggregates = 0;                            // BeginAggregate calls
  int evaluateEnds = 0;                          // EndEvaluate calls

  // Field numbers start at 1, so field 1 reads index 0. When the cursor stands past the last
  // record or the number is out of range, out is left as the caller passed it. The field name is
  // ignored.
  void GetFieldValue(uint32_t fieldNo, const char*, TExprValue& out) override {
    if (current < records.size() && fieldNo >= 1 && fieldNo <= records[current].size())
      out.Assign(records[current][fieldNo - 1]);
  }
  // After a full walk current equals records.size(), where field reads deliver nothing. Table rows
  // that share one evaluator therefore depend on each aggregate rewinding here before it reads its
  // first field.
  void FirstRecord() override { current = 0; }
  void NextRecord() override { ++current; }
  bool AtEnd() override { return current >= records.size(); }
  // Two counters, because a depth of 0 alone cannot tell a closed bracket from one that was never
  // opened; aggregates keeps growing and settles that.
  void BeginAggregate() override { ++aggregateDepth; ++aggregates; }
  void EndAggregate() override { --aggregateDepth; }
  void EndEvaluate() override { ++evaluateEnds; }
};

// The type code and size are stored beside the payload. The defaults describe a 32-bit integer
// field, which is what the aggregate tests expect back as type 6, size 4.
TExprValue IntV(int64_t i, uint32_t type = dsfInt32, uint32_t size = 4) {
  TExprValue v;
  v.SetInt(i);
  v.SetTyped(type, size);
  return v;
}
// A null that still carries a type and size, as an empty field of a typed column would. SUM over
// such values must return null with type 6, size 4, not an untyped null.
TExprValue NullV(uint32_t type = dsfInt32, uint32_t size = 4) {
  TExprValue v;
  v.SetTyped(type, size);
  return v;
}
TExprValue TextV(const char* s) {
  TExprValue v;
  v.SetText(s);
  // The size counts the terminating NUL, so "pear" gets 5. That number returns as the expected
  // size in the text aggregates.
  v.SetTyped(dsfString, static_cast<uint32_t>(std::strlen(s) + 1));
  return v;
}

// type and size are not initialised here; they hold something only after Evaluate has filled them.
// If Evaluate throws, RunBlock does not return and no half-filled result reaches a caller.
struct TResult {
  TExprValue value;  // the evaluation's value
  uint32_t type;     // its type
  uint32_t size;     // its size
};

// Loads a finished block into the given evaluator and evaluates it once. Exceptions pass straight
// through, which the error tests rely on. The evaluator keeps the block afterwards, so a later run
// with the same one replaces it.
TResult RunBlock(TCanExprEvaluator& ev, const std::vector<uint8_t>& block) {
  ev.SetExpression(block.data());
  TResult r;
  ev.Evaluate(r.type, r.size, r.value);
  r.value.MakeOwned();  // text may borrow from the block copy, which dies with the evaluator
  return r;
}

using TBuild = std::function<TNodeId(TExprBuilder&)>;

// Node ids have a meaning only inside the builder that issued them, so the tree is built and
// serialised with the same local builder. Pass ev to supply fields and records or to inspect
// counters afterwards; without it a plain evaluator is used, whose fields are null and whose
// iteration is at its end.
TResult RunTree(const TBuild& build, TCanExprEvaluator* ev = nullptr) {
  TExprBuilder b;
  TNodeId root = build(b);
  TCanExprEvaluator plain;
  return RunBlock(ev ? *ev : plain, b.Build(root));
}

// One table row: a tree and the value, type and size it must give.
struct TCase {
  const char* name;    // what the row shows
  TBuild build;        // the tree
  std::string expect;  // Show() of the value
  uint32_t type;       // expected type
  uint32_t size;       // expected size
};

// The checks are EXPECT, so a row with a wrong value does not hide the rows after it, and the
// trace names the row. An exception from a row is not caught here and ends the whole test. All
// rows run on the same ev when one is given.
void RunTable(const std::vector<TCase>& cases, TCanExprEvaluator* ev = nullptr) {
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TResult r = RunTree(c.build, ev);
    EXPECT_EQ(Show(r.value), c.expect);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.size, c.size);
  }
}

// Day number of 2024-03-15 and the expression form of that day.
const int32_t kDay = DayNumberFromDate(2024, 3, 15);
const double kDays = kDay - 693594.0;

// The outputs start with non-zero content (7, 9, 9) so that the test can tell an evaluator that
// clears them from one that merely returns without touching them.
TEST(CanExpr, NoBlockEvaluatesToNullWithoutType) {
  TCanExprEvaluator ev;
  TExprValue v;
  v.SetInt(7);
  uint32_t type = 9, size = 9;
  ev.Evaluate(type, size, v);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_FALSE(ev.HasExpression());
}

TEST(CanExpr, KeepsAPrivateCopyOfTheBlock) {
  TExprBuilder b;
  std::vector<uint8_t> block = b.Build(b.Int32(41));
  TCanExprEvaluator ev;
  ev.SetExpression(block.data());
  // The first 10 bytes are the header, and nodes and literals follow. Overwriting everything after
  // the header means a kept pointer would read 0xEE bytes, and the constant 41 could come only
  // from a copy.
  std::fill(block.begin() + 10, block.end(), 0xEE);  // the host reuses its buffer
  TExprValue v;
  uint32_t t, s;
  ev.Evaluate(t, s, v);
  EXPECT_EQ(Show(v), "int:41");
  // Passing null drops the earlier block: the next Evaluate must give null and not 41 again.
  ev.SetExpression(nullptr);
  ev.Evaluate(t, s, v);
  EXPECT_TRUE(v.IsNull());
}

// Two rows fix how a text literal ends. With size 4 the pool text "abcdef" yields "abc", since one
// of the 4 is the NUL. With size 0 the text runs to its NUL, so "ab\0cd" yields "ab" and the size
// becomes 3.
TEST(CanExpr, LiteralsOfEveryTypeCode) {
  const DSBcd bcd = BcdOf("-12.50");
  // Times are milliseconds in the literal and fractions of a day in the value: 6 * 3600000 /
  // 86400000 = 0.25. The 0.4 ms on the date-time literal is below the six decimals shown, leaving
  // exactly half a day. The wide text has two characters plus a terminator at two bytes each, so
  // size 6.
  RunTable({
      {"null node", [](TExprBuilder& b) { return b.Null(); }, "null", 0, 0},
      {"true node", [](TExprBuilder& b) { return b.True(); }, "bool:true", 4, 2},
      {"text with size", [](TExprBuilder& b) { return b.Const(1, "abcdef", 6, 4); }, "text:abc", 1, 4},
      {"text to NUL", [](TExprBuilder& b) { return b.Const(1, "ab\0cd", 5, 0); }, "text:ab", 1, 3},
      {"date", [](TExprBuilder& b) { return b.Date(kDay); }, "dt:" + std::to_string(kDays), 2, 8},
      {"boolean", [](TExprBuilder& b) { return b.Bool(true); }, "bool:true", 4, 2},
      {"int16", [](TExprBuilder& b) { return b.Int16(-300); }, "int:-300", 5, 2},
      {"int32", [](TExprBuilder& b) { return b.Int32(-70000); }, "int:-70000", 6, 4},
      {"float", [](TExprBuilder& b) { return b.Float(2.5); }, "float:2.5", 7, 8},
      {"bcd", [&](TExprBuilder& b) { return b.Bcd(bcd); }, "bcd:-12.50", 8, 34},
      {"fmtbcd", [&](TExprBuilder& b) { return b.Const(25, &bcd, 18, 34); }, "bcd:-12.50", 25, 34},
      {"time", [](TExprBuilder& b) { return b.Time(6 * 3600000); }, "dt:0.250000", 10, 8},
      {"datetime", [](TExprBuilder& b) { return b.DateTime(kDay * 86400000.0 + 43200000.4); },
       "dt:" + std::to_string(kDays + 0.5), 11, 8},
      {"uint16", [](TExprBuilder& b) { return b.UInt16(65535); }, "int:65535", 12, 2},
      {"uint32", [](TExprBuilder& b) { return b.UInt32(4000000000u); }, "int:4000000000", 13, 4},
      {"int64", [](TExprBuilder& b) { return b.Int64(-5000000000LL); }, "int:-5000000000", 18, 8},
      // Unsigned 64-bit values at and above 2^63 keep their value.
      {"uint64 high", [](TExprBuilder& b) { return b.UInt64(18446744073709551615ull); },
       "int:18446744073709551615", 19, 8},
      {"wide", [](TExprBuilder& b) { return b.Wide(u"h\u00e9"); }, "wide:h\xe9", 4103, 6},
  });
}

TEST(CanExpr, LiteralTypesThatCannotBeRead) {
  struct TRow {
    uint16_t type;   // literal type
    uint16_t code;   // expected engine code, 0 = date conversion error
  } rows[] = {{3, DBERR_NOTIMPLEMENTED}, {9, DBERR_NOTIMPLEMENTED}, {15, DBERR_NOTIMPLEMENTED}, {14, DBERR_NOTSUPPORTED2}, {20, DBERR_NOTSUPPORTED2}, {99, DBERR_NOTSUPPORTED2}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.type);
    int64_t data = 0;
    TExprBuilder b;
    TCanExprEvaluator ev;
    // The vector returned by Build is a temporary that dies at the end of this statement, while
    // Evaluate runs later. This works because SetExpression copies the block.
    ev.SetExpression(b.Build(b.Const(row.type, &data, 8, 8)).data());
    TExprValue v;
    uint32_t t, s;
    try {
      ev.Evaluate(t, s, v);
      // Without this line a literal that was read successfully would pass unnoticed, because the
      // catch block with the real check would be skipped. The same pattern guards the other try
      // blocks here.
      ADD_FAILURE() << "no error";
    } catch (const EVDBError& e) {
      EXPECT_EQ(e.code, row.code);
    }
  }
  // Day numbers below 1 and negative times are date conversion errors.
  EXPECT_THROW(RunTree([](TExprBuilder& b) { return b.Date(0); }), EExprDateError);
  EXPECT_THROW(RunTree([](TExprBuilder& b) { return b.Time(-1); }), EExprDateError);
  EXPECT_THROW(RunTree([](TExprBuilder& b) { return b.DateTime(-5.0); }), EExprDateError);
}

// Comparisons, LIKE and IN return null when an operand is null, but still typed as boolean (4, 2).
// AND and OR do not: they take null as false, so null AND true and null OR false both give false.
// Arithmetic returns null with the type the operation would have had, for example 6, 4 for null +
// an int32 and 7, 8 for a division.
TEST(CanExpr, NullHandlingOfOperators) {
  auto nullInt = [](TExprBuilder& b) { return b.Field(1); };  // the plain evaluator: null field
  RunTable({
      {"= null", [&](TExprBuilder& b) { return b.Binary(opEQ, nullInt(b), b.Int32(1)); }, "null", 4, 2},
      {"<> null", [&](TExprBuilder& b) { return b.Binary(opNE, b.Int32(1), nullInt(b)); }, "null", 4, 2},
      {"< null", [&](TExprBuilder& b) { return b.Binary(opLT, nullInt(b), b.Int32(1)); }, "null", 4, 2},
      {"NOT null", [&](TExprBuilder& b) { return b.Unary(opNot, nullInt(b)); }, "null", 4, 2},
      {"null AND true", [&](TExprBuilder& b) { return b.Binary(opAnd, nullInt(b), b.True()); }, "bool:false", 4, 2},
      {"null OR true", [&](TExprBuilder& b) { return b.Binary(opOr, nullInt(b), b.True()); }, "bool:true", 4, 2},
      {"true OR null", [&](TExprBuilder& b) { return b.Binary(opOr, b.True(), nullInt(b)); }, "bool:true", 4, 2},
      {"null OR false", [&](TExprBuilder& b) { return b.Binary(opOr, nullInt(b), b.Bool(false)); }, "bool:false", 4, 2},
      {"IS NULL", [&](TExprBuilder& b) { return b.Unary(opIsNull, nullInt(b)); }, "bool:true", 4, 2},
      {"IS NOT NULL", [&](TExprBuilder& b) { return b.Unary(opIsNotNull, nullInt(b)); }, "bool:false", 4, 2},
      {"IS NULL of value", [&](TExprBuilder& b) { return b.Unary(opIsNull, b.Int32(0)); }, "bool:false", 4, 2},
      {"null + 1", [&](TExprBuilder& b) { return b.Binary(opAdd, b.Null(), b.Int32(1)); }, "null", 6, 4},
      {"null / 1", [&](TExprBuilder& b) { return b.Binary(opDiv, b.Null(), b.Int32(1)); }, "null", 7, 8},
      {"- null", [&](TExprBuilder& b) { return b.Unary(opNegate, b.Null()); }, "null", 0, 0},
      {"null LIKE", [&](TExprBuilder& b) { return b.Binary(opLike, b.Null(), b.Text("%")); }, "null", 4, 2},
      {"null IN", [&](TExprBuilder& b) { return b.Binary(opIn, b.Null(), b.List({b.Int32(1)})); }, "null", 4, 2},
      {"bcd + null", [&](TExprBuilder& b) { return b.Binary(opAdd, b.Bcd(BcdOf("1")), b.Null()); }, "null", 8, 34},
  });
}

TEST(CanExpr, ArithmeticTypeAndSizeRules) {
  // Concatenation adds the operand sizes, whatever the result needs.
  RunTable({
      {"text + int concatenates", [](TExprBuilder& b) { return b.Binary(opAdd, b.Text("ab"), b.Int32(3)); }, "text:ab3", 1, 7},
      {"text + text", [](TExprBuilder& b) { return b.Binary(opAdd, b.Text("ab"), b.Text("cde")); }, "text:abcde", 1, 7},
      {"int + text", [](TExprBuilder& b) { return b.Binary(opAdd, b.Int16(7), b.Text("x")); }, "text:7x", 1, 4},
      {"wide + text", [](TExprBuilder& b) { return b.Binary(opAdd, b.Wide(u"ab"), b.Text("c")); }, "wide:abc", 4103, 8},
      {"int16 + float", [](TExprBuilder& b) { return b.Binary(opAdd, b.Int16(2), b.Float(0.5)); }, "float:2.5", 7, 8},
      {"int32 + int32", [](TExprBuilder& b) { return b.Binary(opAdd, b.Int32(2), b.Int32(3)); }, "int:5", 6, 4},
      // Two integers: the wider type, so the sum fits where it is stored.
      {"int16 + int32 widens", [](TExprBuilder& b) { return b.Binary(opAdd, b.Int16(30000), b.Int32(100000)); }, "int:130000", 6, 4},
      {"int32 + int16 widens", [](TExprBuilder& b) { return b.Binary(opSub, b.Int32(100000), b.Int16(1)); }, "int:99999", 6, 4},
      {"uint16 * uint32", [](TExprBuilder& b) { return b.Binary(opMul, b.UInt16(3), b.UInt32(5)); }, "int:15", 13, 4},
      {"uint16 + int16 is signed", [](TExprBuilder& b) { return b.Binary(opAdd, b.UInt16(3), b.Int16(5)); }, "int:8", 5, 2},
      {"int64 * int32", [](TExprBuilder& b) { return b.Binary(opMul, b.Int32(3), b.Int64(5000000000LL)); }, "int:15000000000", 18, 8},
      {"int / int is float", [](TExprBuilder& b) { return b.Binary(opDiv, b.Int32(7), b.Int32(2)); }, "float:3.5", 7, 8},
      {"bcd + int is decimal", [](TExprBuilder& b) { return b.Binary(opAdd, b.Bcd(BcdOf("1.25")), b.Int32(2)); }, "bcd:3.2500", 8, 34},
      {"bcd - bcd", [](TExprBuilder& b) { return b.Binary(opSub, b.Bcd(BcdOf("1.25")), b.Bcd(BcdOf("0.5"))); }, "bcd:0.75", 8, 34},
      {"float * bcd", [](TExprBuilder& b) { return b.Binary(opMul, b.Float(2.0), b.Bcd(BcdOf("1.5"))); }, "bcd:3.00000", 8, 34},
      {"bcd / int", [](TExprBuilder& b) { return b.Binary(opDiv, b.Bcd(BcdOf("10.00")), b.Int32(4)); }, "bcd:2.50", 8, 34},
      {"int - float", [](TExprBuilder& b) { return b.Binary(opSub, b.Int32(1), b.Float(0.25)); }, "float:0.75", 7, 8},
      {"date + int stays a date-time", [](TExprBuilder& b) { return b.Binary(opAdd, b.Date(kDay), b.Int32(1)); }, "dt:" + std::to_string(kDays + 1), 6, 4},
      {"mod", [](TExprBuilder& b) { return b.Binary(opMod, b.Int32(17), b.Int16(5)); }, "int:2", 6, 4},
      {"mod negative", [](TExprBuilder& b) { return b.Binary(opMod, b.Int32(-17), b.Int32(5)); }, "int:-2", 6, 4},
      {"remainder of a float", [](TExprBuilder& b) { return b.Binary(opRem, b.Float(7.5), b.Int32(2)); }, "float:1.5", 6, 4},
      {"mod of bcd goes through currency", [](TExprBuilder& b) { return b.Binary(opMod, b.Bcd(BcdOf("17")), b.Int32(5)); }, "int:2", 6, 4},
      {"smaller", [](TExprBuilder& b) { return b.Binary(opMin, b.Int32(4), b.Float(2.5)); }, "float:2.5", 7, 8},
      {"larger", [](TExprBuilder& b) { return b.Binary(opMax, b.Int16(4), b.Int32(9)); }, "int:9", 6, 4},
      {"larger of texts", [](TExprBuilder& b) { return b.Binary(opMax, b.Text("b"), b.Text("abc")); }, "text:b", 1, 4},
      {"larger of bcd is currency", [](TExprBuilder& b) { return b.Binary(opMax, b.Bcd(BcdOf("1.5")), b.Int32(1)); }, "cur:1.5", 7, 8},
      {"average", [](TExprBuilder& b) { return b.Binary(opAvg, b.Int32(1), b.Int32(2)); }, "float:1.5", 7, 8},
      {"negate int", [](TExprBuilder& b) { return b.Unary(opNegate, b.Int16(5)); }, "int:-5", 5, 2},
      {"negate bcd flips the sign", [](TExprBuilder& b) { return b.Unary(opNegate, b.Bcd(BcdOf("1.5"))); }, "bcd:-1.5", 8, 34},
      {"NOT of int is bitwise", [](TExprBuilder& b) { return b.Unary(opNot, b.Int32(0)); }, "int:-1", 4, 2},
      {"int AND int is bitwise", [](TExprBuilder& b) { return b.Binary(opAnd, b.Int32(6), b.Int32(3)); }, "int:2", 4, 2},
      {"upper", [](TExprBuilder& b) { return b.Unary(opUpper, b.Text("aBc")); }, "text:ABC", 1, 4},
      {"lower of int", [](TExprBuilder& b) { return b.Unary(opLower, b.Int32(12)); }, "text:12", 6, 4},
      {"37 yields left only", [](TExprBuilder& b) { return b.Binary(opAssign, b.Int16(1), b.Raw(6, 0, 4)); }, "int:1", 5, 2},
  });
}

// '+' with a text and an integer concatenates, so '-' is used here to force the text "abc" into a
// number. The last row gives IN a plain integer on the right, where an array is required.
TEST(CanExpr, ArithmeticValueErrors) {
  auto expectValueError = [](const TBuild& build) { EXPECT_THROW(RunTree(build), EExprValueError); };
  expectValueError([](TExprBuilder& b) { return b.Binary(opSub, b.Text("abc"), b.Int32(1)); });
  expectValueError([](TExprBuilder& b) { return b.Binary(opDiv, b.Int32(1), b.Int32(0)); });
  expectValueError([](TExprBuilder& b) { return b.Binary(opMod, b.Int32(1), b.Int32(0)); });
  expectValueError([](TExprBuilder& b) { return b.Binary(opIn, b.Int32(1), b.Int32(1)); });
  // A text that is not a decimal, against a decimal: the decimal failure, not a value error.
  try {
    // This also shows which rule wins when a text meets a decimal: '+' turns to decimal addition,
    // not to concatenation, and so tries to parse "abc".
    RunTree([](TExprBuilder& b) { return b.Binary(opAdd, b.Text("abc"), b.Bcd(BcdOf("1"))); });
    ADD_FAILURE() << "no error";
  } catch (const EBcdError& e) {
    EXPECT_STREQ(e.what(), "abc is not a valid BCD value");
  }
}

TEST(CanExpr, TypedAndPlainComparisons) {
  // The operands are captured by copy, because the returned builder runs later inside RunTable,
  // after this helper's parameters are gone. The order in which l(b) and r(b) run is up to the
  // compiler, so no row may depend on the order its nodes are created in.
  auto cmp = [](uint32_t op, TBuild l, TBuild r) {
    return [=](TExprBuilder& b) { return b.Binary(op, l(b), r(b)); };
  };
  auto i32 = [](int32_t v) { return [=](TExprBuilder& b) { return b.Int32(v); }; };
  auto txt = [](const char* v) { return [=](TExprBuilder& b) { return b.Text(v); }; };
  auto flt = [](double v) { return [=](TExprBuilder& b) { return b.Float(v); }; };
  auto bcd = [](const char* v) { return [=](TExprBuilder& b) { return b.Bcd(BcdOf(v)); }; };
  auto T = "bool:true", F = "bool:false";
  // "10" > 9 holds only as numbers; as texts "1" sorts before "9". The byte 0xE9 must count as
  // 233, above 'z' at 122, where a signed char would make it negative. The uint64 rows fail if the
  // value is read as signed: 2^63 would be below 0, and the maximum would become -1. A pair that
  // cannot be compared ranks as greater, which makes = false and both > and <> true.
  RunTable({
      {"1 = 1.0", cmp(opEQ, i32(1), flt(1.0)), T, 4, 2},
      {"2 > 1", cmp(opGT, i32(2), i32(1)), T, 4, 2},
      {"2 >= 2", cmp(opGE, i32(2), i32(2)), T, 4, 2},
      {"1 <= 0", cmp(opLE, i32(1), i32(0)), F, 4, 2},
      {"bcd 12.50 = 12.5", cmp(opEQ, bcd("12.50"), flt(12.5)), T, 4, 2},
      {"12.5 = bcd 12.50", cmp(opEQ, flt(12.5), bcd("12.50")), T, 4, 2},
      {"bcd -1 < bcd 0.5", cmp(opLT, bcd("-1"), bcd("0.5")), T, 4, 2},
      {"bcd vs text decimal", cmp(opEQ, bcd("3.10"), txt("3.1")), T, 4, 2},
      {"text bytewise", cmp(opLT, txt("B"), txt("a")), T, 4, 2},
      {"text unsigned bytes", cmp(opGT, txt("\xe9"), txt("z")), T, 4, 2},
      {"prefix first", cmp(opLT, txt("ab"), txt("abc")), T, 4, 2},
      {"text vs number", cmp(opGT, txt("10"), i32(9)), T, 4, 2},
      {"uncomparable counts as unequal", cmp(opEQ, txt("x"), i32(1)), F, 4, 2},
      {"uncomparable counts as greater", cmp(opGT, txt("x"), i32(1)), T, 4, 2},
      {"uncomparable <>", cmp(opNE, txt("x"), i32(1)), T, 4, 2},
      {"false < true", [](TExprBuilder& b) { return b.Binary(opLT, b.Bool(false), b.True()); }, T, 4, 2},
      {"uint64 2^63 > 0", [](TExprBuilder& b) { return b.Binary(opGT, b.UInt64(1ull << 63), b.Int32(0)); }, T, 4, 2},
      {"uint64 max > int64 max", [](TExprBuilder& b) { return b.Binary(opGT, b.UInt64(~0ull), b.Int64(INT64_MAX)); }, T, 4, 2},
      {"date vs text date", [](TExprBuilder& b) { return b.Binary(opEQ, b.Date(kDay), b.Text("2024-03-15")); }, T, 4, 2},
  });
}

// Null is treated differently on the two sides. A null element simply does not match, so 0 IN
// (null) is false, while a null on the left gives null, as NullHandlingOfOperators checks. An
// empty list is a valid right side and gives false.
TEST(CanExpr, InComparesAsEqualsDoes) {
  auto T = "bool:true", F = "bool:false";
  RunTable({
      {"int in ints", [](TExprBuilder& b) { return b.Binary(opIn, b.Int32(3), b.List({b.Int32(1), b.Int32(3)})); }, T, 4, 2},
      {"int not in ints", [](TExprBuilder& b) { return b.Binary(opIn, b.Int32(4), b.List({b.Int32(1), b.Int32(3)})); }, F, 4, 2},
      {"float in ints", [](TExprBuilder& b) { return b.Binary(opIn, b.Float(3.0), b.List({b.Int16(3)})); }, T, 4, 2},
      {"text in texts", [](TExprBuilder& b) { return b.Binary(opIn, b.Text("b"), b.List({b.Text("a"), b.Text("b")})); }, T, 4, 2},
      // A decimal on either side makes the element comparison decimal.
      {"12.5 in (bcd 12.50)", [](TExprBuilder& b) { return b.Binary(opIn, b.Float(12.5), b.List({b.Bcd(BcdOf("12.50"))})); }, T, 4, 2},
      {"bcd 12.50 in (12.5)", [](TExprBuilder& b) { return b.Binary(opIn, b.Bcd(BcdOf("12.50")), b.List({b.Float(12.5)})); }, T, 4, 2},
      {"null element never matches", [](TExprBuilder& b) { return b.Binary(opIn, b.Int32(0), b.List({b.Null()})); }, F, 4, 2},
      {"empty list", [](TExprBuilder& b) { return b.Binary(opIn, b.Int32(0), b.List({})); }, F, 4, 2},
  });
}

// The array as a whole has type 0; each element carries its own type and size, such as 1 and 3 for
// "ab" (two characters and the NUL) or 5 for the nested int16.
TEST(CanExpr, ListsAreArraysOfValueTypeSize) {
  TExprBuilder b;
  TNodeId inner = b.List({b.Int16(2)});
  TNodeId outer = b.List({b.Text("ab"), inner, b.Null()});
  TCanExprEvaluator ev;
  TResult r = RunBlock(ev, b.Build(outer));
  // ASSERT, not EXPECT: the lines below index into items, which would be out of range if the kind
  // or the count were wrong.
  ASSERT_EQ(r.value.kind, TValueKind::Array);
  ASSERT_EQ(r.value.itemCount, 3u);
  EXPECT_EQ(r.type, 0u);
  EXPECT_EQ(Show(r.value.items[0]), "text:ab");
  EXPECT_EQ(r.value.items[0].type, 1u);
  EXPECT_EQ(r.value.items[0].size, 3u);
  // The inner list is an array of its own, undisturbed by the outer one.
  ASSERT_EQ(r.value.items[1].kind, TValueKind::Array);
  ASSERT_EQ(r.value.items[1].itemCount, 1u);
  EXPECT_EQ(Show(r.value.items[1].items[0]), "int:2");
  EXPECT_EQ(r.value.items[1].items[0].type, 5u);
  EXPECT_TRUE(r.value.items[2].IsNull());

  // A list element evaluated by itself is the list that starts there.
  RunTable({
      {"chain as IN list", [](TExprBuilder& b) { return b.Binary(opIn, b.Int32(2), b.Chain({b.Int32(1), b.Int32(2)})); }, "bool:true", 4, 2},
      {"chain as root", [](TExprBuilder& b) { return b.Chain({b.Int32(1), b.Int32(2), b.Int32(3)}); }, "array:3", 0, 0},
      {"chain as arguments", [](TExprBuilder& b) { return b.FuncOn("UPPER", b.Chain({b.Text("x")})); }, "text:X", 1, 2},
  });
}

// Rows run twice, once through an opLike node and once through LikeMatch directly, so a difference
// between the operator and the matcher shows up. "abcbd" LIKE "a%bd" needs a second try: with '%'
// empty, 'b' matches but 'd' meets 'c', so '%' has to grow to "bc" before "bd" fits. Matching
// respects case.
TEST(CanExpr, LikePatterns) {
  struct TRow {
    const char* text;     // left side
    const char* pattern;  // right side
    bool match;           // expected
  } rows[] = {
      {"abc", "a%", true},   {"abc", "%c", true},    {"abc", "a_c", true},  {"abc", "%", true},
      {"abc", "abc%%", true}, {"", "%", true},       {"", "%%", true},      {"", "_", false},
      {"ABC", "a%", false},  {"abc", "ab", false},   {"abc", "abcd", false}, {"abc", "%b%", true},
      {"aXbXc", "a%b%c", true}, {"abcbd", "a%bd", true}, {"abcbe", "a%bd", false}, {"100%", "100%", true},
      {"a", "a%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%b", false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " LIKE " + r.pattern);
    TResult res = RunTree([&](TExprBuilder& b) { return b.Binary(opLike, b.Text(r.text), b.Text(r.pattern)); });
    EXPECT_EQ(Show(res.value), r.match ? "bool:true" : "bool:false");
    EXPECT_EQ(LikeMatch(r.text, r.pattern), r.match);
  }
  // Against the step-by-step definition on small random texts and patterns.
  std::function<bool(std::string_view, std::string_view)> stepwise = [&](std::string_view t, std::string_view p) {
    if (p.empty()) return t.empty();
    if (p[0] == '%') {
      if (p.size() == 1) return true;
      // k runs up to and including t.size(), since '%' may swallow the whole rest and leave an
      // empty text for the remaining pattern, as in "a" LIKE "a%%".
      for (size_t k = 0; k <= t.size(); ++k)
        if (stepwise(t.substr(k), p.substr(1))) return true;
      return false;
    }
    // '_' needs one real character, so an empty text fails here even though '_' would accept
    // whatever it is given.
    if (t.empty() || (p[0] != '_' && p[0] != t[0])) return false;
    return stepwise(t.substr(1), p.substr(1));
  };
  // The fixed seed gives the same 20000 pairs on each run, so a reported mismatch can be
  // reproduced.
  std::mt19937 rng(99);
  for (int k = 0; k < 20000; ++k) {
    // Lengths are 0 to 6, so empty texts and empty patterns are among the cases. Two letters for
    // the text and four symbols for the pattern keep matches frequent enough to test both answers.
    std::string t(rng() % 7, 'a'), p(rng() % 7, 'a');
    for (char& c : t) c = "ab"[rng() % 2];
    for (char& c : p) c = "ab%_"[rng() % 4];
    ASSERT_EQ(LikeMatch(t, p), stepwise(t, p)) << t << " LIKE " << p;
  }
  // Long texts and many '%' finish quickly (no exponential backtracking).
  std::string text(20000, 'a'), pat;
  for (int k = 0; k < 50; ++k) pat += "%a";
  // The text holds no 'b', so the match must fail, and only after the fifty "%a" parts have found
  // a place. A matcher that retries earlier '%' on failure would go through a vast number of ways
  // to place them among 20000 letters.
  pat += "%b";
  EXPECT_FALSE(LikeMatch(text, pat));
}

// The last argument limits the comparison to a prefix: 3 compares "abc" with "abc", 4 compares
// "abcd" with "abcx". Equality, inequality and LIKE are handled here. Greater-than gives null with
// type 0, size 0, unlike a null operand, which gives null typed as boolean.
TEST(CanExpr, TextComparisonNodes) {
  auto T = "bool:true", F = "bool:false";
  RunTable({
      {"partial 3", [](TExprBuilder& b) { return b.Compare(opEQ, b.Text("abcdef"), b.Text("abcxyz"), false, 3); }, T, 4, 2},
      {"partial 4", [](TExprBuilder& b) { return b.Compare(opEQ, b.Text("abcdef"), b.Text("abcxyz"), false, 4); }, F, 4, 2},
      {"ignore case", [](TExprBuilder& b) { return b.Compare(opEQ, b.Text("ABC"), b.Text("abc"), true); }, T, 4, 2},
      {"case respected", [](TExprBuilder& b) { return b.Compare(opEQ, b.Text("ABC"), b.Text("abc")); }, F, 4, 2},
      {"not equal inverts", [](TExprBuilder& b) { return b.Compare(opNE, b.Text("ABC"), b.Text("abc"), true); }, F, 4, 2},
      {"like ignoring case", [](TExprBuilder& b) { return b.Compare(opLike, b.Text("ABC"), b.Text("a%"), true); }, T, 4, 2},
      {"like respecting case", [](TExprBuilder& b) { return b.Compare(opLike, b.Text("ABC"), b.Text("a%")); }, F, 4, 2},
      {"number converted to text", [](TExprBuilder& b) { return b.Compare(opEQ, b.Int32(12), b.Text("12")); }, T, 4, 2},
      {"null side", [](TExprBuilder& b) { return b.Compare(opEQ, b.Null(), b.Text("a")); }, "null", 4, 2},
      {"other operator stays untyped", [](TExprBuilder& b) { return b.Compare(opGT, b.Text("b"), b.Text("a")); }, "null", 0, 0},
      {"array side never equal", [](TExprBuilder& b) { return b.Compare(opEQ, b.List({b.Int32(1)}), b.Text("1")); }, F, 4, 2},
  });
}

TEST(CanExpr, ScalarFunctions) {
  // The year is worked out at run time because YEAR of a null node returns the current one, so no
  // fixed number could stand in the table.
  const int32_t year = [] {
    TDateTimeParts p = CurrentLocalDateTime();
    int32_t y;
    uint32_t m, d;
    DateFromDayNumber(p.dayNumber, y, m, d);
    return y;
  }();
  // A date-time literal in milliseconds. The time part is 49530 seconds, and 49530 / 86400 =
  // 0.573264, the value the TIME row expects.
  const double dt = kDay * 86400000.0 + ((13 * 60 + 45) * 60 + 30) * 1000.0;  // 13:45:30
  // Function names match in either case, as "upper", "Lower" and "iif" show. SUBSTRING raises a
  // start below 1 to 1 and keeps the length, so (-4, 2) on "abc" gives "ab"; a start past the end
  // gives an empty text, not null. Trimming leaves the size alone: 7 characters plus the NUL stay
  // 8 though only "ab" remains. IIF reports 4, 2 whatever branch it returns.
  RunTable({
      {"UPPER of text keeps its size", [](TExprBuilder& b) { return b.Func("upper", {b.Text("abc")}); }, "text:ABC", 1, 4},
      {"LOWER of int has size 10", [](TExprBuilder& b) { return b.Func("Lower", {b.Int32(5)}); }, "text:5", 1, 10},
      {"UPPER null", [](TExprBuilder& b) { return b.Func("UPPER", {b.Null()}); }, "null", 1, 10},
      {"SUBSTRING", [](TExprBuilder& b) { return b.Func("SUBSTRING", {b.Text("abcdef"), b.Int32(2), b.Int32(3)}); }, "text:bcd", 1, 7},
      {"SUBSTRING start below 1", [](TExprBuilder& b) { return b.Func("SUBSTRING", {b.Text("abc"), b.Int32(-4), b.Int32(2)}); }, "text:ab", 1, 4},
      {"SUBSTRING past the end", [](TExprBuilder& b) { return b.Func("SUBSTRING", {b.Text("abc"), b.Int32(9), b.Int32(2)}); }, "text:", 1, 4},
      {"SUBSTRING long length", [](TExprBuilder& b) { return b.Func("SUBSTRING", {b.Text("abc"), b.Int32(2), b.Int32(99)}); }, "text:bc", 1, 4},
      {"TRIM", [](TExprBuilder& b) { return b.Func("TRIM", {b.Text(" \t ab \n")}); }, "text:ab", 1, 8},
      {"TRIMLEFT", [](TExprBuilder& b) { return b.Func("TRIMLEFT", {b.Text("  ab ")}); }, "text:ab ", 1, 6},
      {"TRIMRIGHT", [](TExprBuilder& b) { return b.Func("TRIMRIGHT", {b.Text("  ab ")}); }, "text:  ab", 1, 6},
      {"YEAR", [=](TExprBuilder& b) { return b.Func("YEAR", {b.DateTime(dt)}); }, "int:2024", 12, 2},
      {"MONTH", [=](TExprBuilder& b) { return b.Func("MONTH", {b.Date(kDay)}); }, "int:3", 12, 2},
      {"DAY of date text", [](TExprBuilder& b) { return b.Func("DAY", {b.Text("2024-03-15")}); }, "int:15", 12, 2},
      {"HOUR", [=](TExprBuilder& b) { return b.Func("HOUR", {b.DateTime(dt)}); }, "int:13", 12, 2},
      {"MINUTE", [=](TExprBuilder& b) { return b.Func("MINUTE", {b.DateTime(dt)}); }, "int:45", 12, 2},
      {"SECOND", [=](TExprBuilder& b) { return b.Func("SECOND", {b.DateTime(dt)}); }, "int:30", 12, 2},
      {"YEAR of a null node is this year", [](TExprBuilder& b) { return b.FuncOn("YEAR", b.Null()); }, "int:" + std::to_string(year), 12, 2},
      {"DATE", [=](TExprBuilder& b) { return b.Func("DATE", {b.DateTime(dt)}); }, "dt:" + std::to_string(kDays), 11, 8},
      {"TIME", [=](TExprBuilder& b) { return b.Func("TIME", {b.DateTime(dt)}); }, "dt:0.573264", 11, 8},
      {"DATE null", [](TExprBuilder& b) { return b.Func("DATE", {b.Null()}); }, "null", 11, 8},
      {"IIF true", [](TExprBuilder& b) { return b.Func("IIF", {b.True(), b.Text("x"), b.Text("yy")}); }, "text:x", 4, 2},
      {"IIF false", [](TExprBuilder& b) { return b.Func("iif", {b.Bool(false), b.Text("x"), b.Int32(7)}); }, "int:7", 4, 2},
      {"IIF null", [](TExprBuilder& b) { return b.Func("IIF", {b.Null(), b.Text("x"), b.Text("y")}); }, "null", 4, 2},
  });
  TResult now = RunTree([](TExprBuilder& b) { return b.FuncNoArgs("GETDATE"); });
  EXPECT_EQ(now.type, 11u);
  EXPECT_EQ(now.size, 8u);
  // The clock moves between the evaluation and this check, so the two may differ by up to one
  // second, 1/86400 of a day.
  EXPECT_NEAR(now.value.f, CurrentLocalDays(), 1.0 / 86400);
}

// Null is not one case for YEAR: a null field inside an argument list is a value error here, while
// a null node given directly as the argument means the current year in ScalarFunctions. Missing
// arguments, texts that are no date and an IIF condition that is no boolean raise the same error
// type.
TEST(CanExpr, FunctionValueErrors) {
  std::vector<TBuild> rows = {
      [](TExprBuilder& b) { return b.Func("SUBSTRING", {b.Text("abc"), b.Int32(1)}); },
      [](TExprBuilder& b) { return b.FuncNoArgs("UPPER"); },
      [](TExprBuilder& b) { return b.FuncNoArgs("YEAR"); },
      [](TExprBuilder& b) { return b.Func("YEAR", {b.Field(1)}); },  // a null field
      [](TExprBuilder& b) { return b.Func("MONTH", {b.Text("not a date")}); },
      [](TExprBuilder& b) { return b.Func("IIF", {b.True()}); },
      [](TExprBuilder& b) { return b.Func("IIF", {b.Text("maybe"), b.Int32(1), b.Int32(2)}); },
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    // These rows carry no name, so the index identifies the failing one; adding a row in the
    // middle shifts the numbers.
    SCOPED_TRACE(k);
    EXPECT_THROW(RunTree(rows[k]), EExprValueError);
  }
  // The taken branch of IIF may be the last one present.
  EXPECT_EQ(Show(RunTree([](TExprBuilder& b) { return b.Func("IIF", {b.True(), b.Int32(1)}); }).value), "int:1");
}

// Nulls are skipped and not counted as zero: over (null, 2, 4) SUM is 6, AVG is 6 / 2 = 3 and MIN
// is 2. COUNT of the field is 2, COUNT(*) is 3. In the expression row, null * 10 is null and drops
// out as well, leaving 20 + 40 = 60.
TEST(CanExpr, AggregatesWalkTheIteration) {
  TFakeEvaluator ev;
  ev.records = {{NullV()}, {IntV(2)}, {IntV(4)}};
  auto field = [](TExprBuilder& b) { return b.Field(1); };
  RunTable({
      {"SUM", [&](TExprBuilder& b) { return b.Func("SUM", {field(b)}); }, "int:6", 6, 4},
      {"MIN", [&](TExprBuilder& b) { return b.Func("MIN", {field(b)}); }, "int:2", 6, 4},
      {"MAX", [&](TExprBuilder& b) { return b.Func("MAX", {field(b)}); }, "int:4", 6, 4},
      {"AVG over (null, 2, 4)", [&](TExprBuilder& b) { return b.Func("AVG", {field(b)}); }, "float:3", 7, 8},
      {"COUNT counts values", [&](TExprBuilder& b) { return b.Func("COUNT", {field(b)}); }, "int:2", 6, 4},
      {"COUNT(*) counts records", [](TExprBuilder& b) { return b.FuncNoArgs("COUNT(*)"); }, "int:3", 6, 4},
      {"SUM without arguments", [](TExprBuilder& b) { return b.FuncNoArgs("SUM"); }, "null", 0, 0},
      {"SUM of an expression", [&](TExprBuilder& b) { return b.Func("SUM", {b.Binary(opMul, field(b), b.Int16(10))}); }, "int:60", 6, 4},
  }, &ev);
  // Checked once after the table, so one missing or surplus EndAggregate in the rows above leaves
  // a non-zero balance here.
  EXPECT_EQ(ev.aggregateDepth, 0);

  // With no value to add up, the result is null but keeps a type: the field's own 6, 4 for SUM,
  // and 7, 8 for AVG.
  TFakeEvaluator nulls;
  nulls.records = {{NullV()}, {NullV()}};
  RunTable({{"SUM all null", [&](TExprBuilder& b) { return b.Func("SUM", {field(b)}); }, "null", 6, 4},
            {"AVG all null", [&](TExprBuilder& b) { return b.Func("AVG", {field(b)}); }, "null", 7, 8}},
           &nulls);

  // The expected size 5 belongs to "pear", the first record (4 letters and the NUL), not to the
  // winners: "apple" would have 6 and "zucchini" 9. Type and size therefore come from the first
  // record and stay while the value changes.
  TFakeEvaluator texts;
  texts.records = {{TextV("pear")}, {TextV("apple")}, {TextV("zucchini")}};
  RunTable({{"MIN of texts", [&](TExprBuilder& b) { return b.Func("MIN", {field(b)}); }, "text:apple", 1, 5},
            {"MAX of texts", [&](TExprBuilder& b) { return b.Func("MAX", {field(b)}); }, "text:zucchini", 1, 5}},
           &texts);

  // Decimals stay decimal throughout: 1.25 + 2.50 = 3.75 and 3.75 / 2 = 1.875, where AVG over
  // integers turns to float. MAX also keeps the decimal, unlike the binary opMax, which returns
  // currency for a decimal operand.
  TFakeEvaluator decimals;
  TExprValue d1, d2;
  d1.SetBcd(BcdOf("1.25"));
  d1.SetTyped(dsfBcd, 34);
  d2.SetBcd(BcdOf("2.50"));
  d2.SetTyped(dsfBcd, 34);
  decimals.records = {{d1}, {d2}};
  RunTable({{"SUM of decimals", [&](TExprBuilder& b) { return b.Func("SUM", {field(b)}); }, "bcd:3.75", 8, 34},
            {"AVG of decimals", [&](TExprBuilder& b) { return b.Func("AVG", {field(b)}); }, "bcd:1.875", 8, 34},
            {"MAX of decimals", [&](TExprBuilder& b) { return b.Func("MAX", {field(b)}); }, "bcd:2.50", 8, 34}},
           &decimals);
}

// The result types follow the same rules as in a real walk: SUM and MAX keep the argument's type,
// AVG turns an integer into a float (7, 8) and leaves a decimal as it is (8, 34).
TEST(CanExpr, AggregatesOutsideAnAggregateSeeOneRecord) {
  // The plain evaluator's iteration is always at its end: SUM/MIN/MAX give argument 0, AVG
  // argument 0 divided by 1, COUNT 0.
  RunTable({
      {"SUM", [](TExprBuilder& b) { return b.Func("SUM", {b.Int32(5)}); }, "int:5", 6, 4},
      {"MAX", [](TExprBuilder& b) { return b.Func("MAX", {b.Text("q")}); }, "text:q", 1, 2},
      {"AVG", [](TExprBuilder& b) { return b.Func("AVG", {b.Int32(5)}); }, "float:5", 7, 8},
      {"AVG bcd", [](TExprBuilder& b) { return b.Func("AVG", {b.Bcd(BcdOf("1.5"))}); }, "bcd:1.5", 8, 34},
      {"COUNT", [](TExprBuilder& b) { return b.Func("COUNT", {b.Int32(5)}); }, "int:0", 6, 4},
  });
}

TEST(CanExpr, UnsupportedPartsAndTheEvaluateBracket) {
  std::vector<TBuild> rows = {
      [](TExprBuilder& b) { return b.Raw(6, 0, 12); },
      [](TExprBuilder& b) { return b.Raw(12, 0, 12); },
      [](TExprBuilder& b) { return b.Binary(22, b.Int32(1), b.Int32(2)); },
      [](TExprBuilder& b) { return b.Binary(99, b.Int32(1), b.Int32(2)); },
      [](TExprBuilder& b) { return b.Unary(3, b.Int32(1)); },
      [](TExprBuilder& b) { return b.Func("NOSUCH", {b.Int32(1)}); },
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    // A new evaluator for each row, so that evaluateEnds starts at 0 and the check for exactly 1
    // concerns this row alone.
    TFakeEvaluator ev;
    try {
      RunTree(rows[k], &ev);
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      // The catch takes std::exception and checks the concrete type here, so a different exception
      // class is reported against its row and the loop goes on.
      EXPECT_NE(dynamic_cast<const EExprNotSupported*>(&e), nullptr);
      EXPECT_STREQ(e.what(), "Capability not supported");
    }
    EXPECT_EQ(ev.evaluateEnds, 1);  // EndEvaluate runs also when evaluation raised
  }
  // An aggregate that raises still ends its bracket.
  TFakeEvaluator ev;
  // The first record works (1 - 1 = 0) and the second fails, because "x" is no number. The error
  // thus strikes in the middle of the walk, with the aggregate bracket already open.
  ev.records = {{IntV(1)}, {TextV("x")}};
  EXPECT_THROW(RunTree([](TExprBuilder& b) { return b.Func("SUM", {b.Binary(opSub, b.Field(1), b.Int32(1))}); }, &ev),
               EExprValueError);
  // Proves that the bracket was opened, without which the depth of 0 below would also hold if the
  // aggregate had never begun.
  EXPECT_EQ(ev.aggregates, 1);
  EXPECT_EQ(ev.aggregateDepth, 0);
}

// The recognised shape is narrow: the root must be an equality with the field on the left and the
// constant on the right, as a binary node or as a text comparison over the full length. The
// swapped order is not recognised although it means the same, and neither is an equality below
// another node.
TEST(CanExpr, FieldEqualsConstant) {
  struct TRow {
    const char* name;   // shape
    TBuild build;       // tree
    bool match;         // recognised
    uint32_t fieldNo;   // expected field number
    bool ignoreCase;    // expected flag
  };
  std::vector<TRow> rows = {
      {"binary", [](TExprBuilder& b) { return b.Binary(opEQ, b.Field(3), b.Int32(7)); }, true, 3, false},
      {"text compare", [](TExprBuilder& b) { return b.Compare(opEQ, b.Field(2), b.Int32(7), true); }, true, 2, true},
      {"partial length", [](TExprBuilder& b) { return b.Compare(opEQ, b.Field(2), b.Int32(7), false, 2); }, false, 0, false},
      {"constant first", [](TExprBuilder& b) { return b.Binary(opEQ, b.Int32(7), b.Field(3)); }, false, 0, false},
      {"other operator", [](TExprBuilder& b) { return b.Binary(opGT, b.Field(3), b.Int32(7)); }, false, 0, false},
      {"nested", [](TExprBuilder& b) { return b.Unary(opNot, b.Binary(opEQ, b.Field(3), b.Int32(7))); }, false, 0, false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.name);
    TExprBuilder b;
    TCanExprEvaluator ev;
    ev.SetExpression(b.Build(r.build(b)).data());
    uint32_t f = 0;
    bool ic = false;
    TExprValue v;
    EXPECT_EQ(ev.FieldEqualsConstant(f, v, ic), r.match);
    // The outputs are checked only after a match, so no promise is made here about their content
    // when the call returns false.
    if (r.match) {
      EXPECT_EQ(f, r.fieldNo);
      EXPECT_EQ(ic, r.ignoreCase);
      EXPECT_EQ(Show(v), "int:7");
      // The constant comes back with its literal type, 6 for an int32, not just its value.
      EXPECT_EQ(v.type, 6u);
    }
  }
  TCanExprEvaluator none;
  uint32_t f;
  bool ic;
  TExprValue v;
  EXPECT_FALSE(none.FieldEqualsConstant(f, v, ic));
}

// ---- malformed blocks ----

uint16_t MalformedCode(const std::vector<uint8_t>& block) {
  TCanExprEvaluator ev;
  ev.SetExpression(block.data());
  TExprValue v;
  uint32_t t, s;
  try {
    ev.Evaluate(t, s, v);
  } catch (const EVDBError& e) {
    return e.code;
  }
  return 0;
}

// memcpy because the target may lie at an odd address, where writing through a uint16_t pointer
// would be undefined. It writes in the machine's byte order and does no bounds check; the caller
// keeps at + 2 within the vector.
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

TEST(CanExpr, MalformedBlocksAreRefused) {
  TExprBuilder b;
  TNodeId root = b.Binary(opEQ, b.Field(1, "NAME"), b.Text("abc"));
  const std::vector<uint8_t> good = b.Build(root);
  // The undamaged block must evaluate first. Otherwise the rows below could report
  // exprErrMalformed for a reason that has nothing to do with their patch.
  ASSERT_EQ(MalformedCode(good), 0);
  // Layout: root binary at node offset 0 (12 bytes), field at 12, constant at 24.
  struct TRow {
    const char* name;                            // what is broken
    // Patches change the copy in place. The length word is only ever lowered, so the block does
    // not claim more bytes than the vector holds.
    std::function<void(std::vector<uint8_t>&)> patch;  // how
  } rows[] = {
      {"left node outside the block", [](auto& x) { Put16(x, 10 + 8, 60000); }},
      {"block cut inside a node", [](auto& x) { Put16(x, 2, 10 + 24 + 6); }},
      {"cycle to the root", [](auto& x) { Put16(x, 10 + 10, 0); }},
      {"field name outside the block", [](auto& x) { Put16(x, 10 + 12 + 10, 60000); }},
      {"field name without NUL", [](auto& x) { Put16(x, 8, static_cast<uint16_t>(x.size() - 1)); x.back() = 'x'; }},
      {"literal pool outside the block", [](auto& x) { Put16(x, 8, 65000); }},
      {"text constant longer than the block", [](auto& x) { Put16(x, 10 + 24 + 10, 5000); }},
      {"block shorter than its header", [](auto& x) { Put16(x, 2, 6); }},
      {"empty block", [](auto& x) { Put16(x, 2, 0); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row damages a fresh copy, so that one patch cannot cause the failure the next row is
    // meant to show.
    std::vector<uint8_t> bad = good;
    r.patch(bad);
    EXPECT_EQ(MalformedCode(bad), exprErrMalformed);
  }
}

TEST(CanExpr, BlocksLargerThanTheirBufferAreRefused) {
  TExprBuilder b;
  std::vector<uint8_t> block = b.Build(b.Int32(5));
  TCanExprEvaluator ev;
  TExprValue v;
  uint32_t t, s;
  // A buffer of exactly the block's length is enough; the limit is inclusive.
  ev.SetExpressionBounded(block.data(), block.size());
  ev.Evaluate(t, s, v);
  EXPECT_EQ(Show(v), "int:5");
  // The first value is one byte short, the nearest failing case. The second, 3, ends inside the
  // length word at offsets 2 and 3, so the length itself must not be read.
  for (size_t available : {block.size() - 1, size_t{3}}) {
    SCOPED_TRACE(available);
    ev.SetExpressionBounded(block.data(), available);
    // The refusal is held back: the block counts as present after loading, and the error appears
    // when Evaluate is called. A null pointer, in contrast, leaves no expression.
    EXPECT_TRUE(ev.HasExpression());
    try {
      ev.Evaluate(t, s, v);
      ADD_FAILURE() << "no error";
    } catch (const EVDBError& e) {
      EXPECT_EQ(e.code, exprErrMalformed);
    }
  }
  ev.SetExpressionBounded(nullptr, 0);
  EXPECT_FALSE(ev.HasExpression());
}

TEST(CanExpr, DeepCyclicAndExplodingTreesAreRefused) {
  // Deep: NOT(NOT(...)) beyond the depth limit is refused, just below it evaluates.
  for (uint32_t depth : {exprMaxDepth - 1, exprMaxDepth + 1, 60000u / 10}) {
    SCOPED_TRACE(depth);
    TExprBuilder b;
    TNodeId n = b.Bool(true);
    // Each pass makes the previous node the operand of a new NOT, so n ends up as the root. The
    // boolean flips with every level, but only the returned code matters.
    for (uint32_t k = 0; k < depth; ++k) n = b.Unary(opNot, n);
    uint16_t code = MalformedCode(b.Build(n));
    EXPECT_EQ(code, depth < exprMaxDepth ? 0 : exprErrMalformed);
  }
  // A list whose last element points back at its first.
  {
    TExprBuilder b;
    TNodeId list = b.List({b.Int32(1), b.Int32(2)});
    std::vector<uint8_t> x = b.Build(b.Binary(opIn, b.Int32(1), list));
    // root (12) + left const (14) + list (18) + elem1 (12) + const (14) + elem2 (12) ...
    size_t elem2 = 12 + 14 + 18 + 12 + 14;
    // Byte 10 of an element is its link to the next one. Setting it to 44 makes the second element
    // point to the first, a loop without end.
    Put16(x, 10 + elem2 + 10, static_cast<uint16_t>(12 + 14 + 18));
    // The value searched for, 1, equals the first element, yet an error is expected. The list must
    // therefore be read to its end before IN compares, not stopped at the first hit.
    EXPECT_EQ(MalformedCode(x), exprErrMalformed);
  }
  // Shared subtrees: each level uses the one below twice, 2^40 evaluations in 40 nodes.
  {
    TExprBuilder b;
    TNodeId n = b.Int32(1);
    // Both operands are the same node id, so the block grows by one node per level while the work
    // doubles. No link leads back to an earlier level, so a check for cycles alone would let this
    // tree through.
    for (int k = 0; k < 40; ++k) n = b.Binary(opAdd, n, n);
    EXPECT_EQ(MalformedCode(b.Build(n)), exprErrMalformed);
  }
  // A few shared uses are fine.
  {
    TExprBuilder b;
    TNodeId n = b.Int32(1);
    for (int k = 0; k < 10; ++k) n = b.Binary(opAdd, n, n);
    TCanExprEvaluator ev;
    // Ten doublings of 1 give 2^10 = 1024, which also shows that a shared node is evaluated
    // properly on each use.
    EXPECT_EQ(Show(RunBlock(ev, b.Build(n)).value), "int:1024");
  }
  // A long flat list is no deeper than one level.
  {
    TExprBuilder b;
    std::vector<TNodeId> items;
    for (int k = 0; k < 2000; ++k) items.push_back(b.Int16(static_cast<int16_t>(k)));
    TCanExprEvaluator ev;
    // 1999 is the last of the elements 0 to 1999, so a true result means the whole list was read.
    // An evaluator that recursed from element to element would count 2000 levels here.
    TResult r = RunBlock(ev, b.Build(b.Binary(opIn, b.Int16(1999), b.List(items))));
    EXPECT_EQ(Show(r.value), "bool:true");
  }
}

TEST(CanExpr, MutatedBlocksNeverReadOutside) {
  // Random single- and multi-byte damage to a block that uses every node class: whatever the
  // outcome, it is a value or a clean failure (ASan checks that nothing outside is read).
  TExprBuilder b;
  TNodeId f = b.Func("IIF", {b.Binary(opIn, b.Field(1), b.List({b.Int32(1), b.Bcd(BcdOf("2.5"))})),
                             b.Compare(opLike, b.Text("abc"), b.Text("a%"), true),
                             b.Func("SUM", {b.Unary(opNegate, b.Float(1.5))})});
  TNodeId root = b.Binary(opOr, b.Unary(opIsNull, b.Null()), b.Binary(opAnd, b.True(), f));
  const std::vector<uint8_t> good = b.Build(root);
  // With a fixed seed the same damage is produced on each run, so a crash in some round can be
  // reproduced.
  std::mt19937 rng(12345);
  int failures = 0, values = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> x = good;
    int hits = 1 + static_cast<int>(rng() % 4);
    // The first 4 bytes are spared because they include the length word at offset 2; a random
    // length could exceed the vector and make SetExpression copy past its end. One to four bytes
    // are hit, possibly the same one twice.
    for (int h = 0; h < hits; ++h) x[4 + rng() % (x.size() - 4)] = static_cast<uint8_t>(rng());
    // One round in eight also changes the length, but the remainder is smaller than x.size(), so
    // the block can only get shorter than its buffer.
    if (rng() % 8 == 0) Put16(x, 2, static_cast<uint16_t>(rng() % x.size()));
    TCanExprEvaluator ev;
    ev.SetExpression(x.data());
    TExprValue v;
    uint32_t t, s;
    try {
      ev.Evaluate(t, s, v);
      ++values;
    } catch (const std::exception&) {
      ++failures;
    }
  }
  // Both outcomes must occur. With no values the damage would be stopped too early to exercise the
  // walker, and with no failures it would not be reaching the checks.
  EXPECT_GT(values, 0);
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace vantle
