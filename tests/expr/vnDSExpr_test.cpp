// Tests of evaluation against a dataset's records: field reads from stored bytes, conditions as
// filters see them, the conversion of values into stored field bytes, and the constraint and
// default parameters run through the store's inserts and modifies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/vnFieldDesc.h"
#include "expr/vnDSExpr.h"
#include "expr/vnExprHooks.h"
#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"
#include "store/vnCore.h"
#include "support/vnExprBuilder.h"

namespace vantle {

namespace {

using test::BcdOf;
using test::ExprParamValue;
using test::TExprBuilder;
using test::TNodeId;

enum : uint16_t {
  fName = 1, fAge, fPrice, fWhen, fNote, fBig, fData, fFlag, fSmall, fRatio, fTime, fStamp, fCount
};

DSFLDDesc Desc(const char* name, uint32_t type, uint32_t units1 = 0, uint32_t units2 = 0) {
  return MakeFieldDesc(name, type, units1, units2);
}

class DSExpr : public ::testing::Test {
 protected:
  void SetUp() override {
    ds_ = new TDSBase(std::make_unique<TExprHooks>());
    ds_->AddRef();
    const DSFLDDesc descs[] = {
        Desc("NAME", dsfString, 10), Desc("AGE", dsfInt32),       Desc("PRICE", dsfBcd, 10, 2),
        Desc("WHEN", dsfDate),       Desc("NOTE", dsfWideString, 8), Desc("BIG", dsfUInt64),
        Desc("DATA", dsfBytes, 4),   Desc("FLAG", dsfBoolean),     Desc("SMALL", dsfInt16),
        Desc("RATIO", dsfFloat),     Desc("T", dsfTime),           Desc("STAMP", dsfDateTime),
        Desc("COUNT", dsfUInt32),
    };
    ASSERT_EQ(ds_->DefineDataSet(std::size(descs), descs, "T"), 0u);
    buf_ = ds_->AllocRecord();
  }
  void TearDown() override {
    ds_->FreeRecord(buf_);
    ds_->Release();
  }

  uint8_t* Data(uint16_t f) { return buf_ + ds_->FieldDesc(f).offset; }
  void SetValue(uint16_t f) { buf_[ds_->FieldDesc(f).nullOffset] = nullValue; }
  template <class T>
  void Put(uint16_t f, T v) {
    StoreAt<T>(Data(f), v);
    SetValue(f);
  }
  void PutText(uint16_t f, const char* s) {
    std::strcpy(reinterpret_cast<char*>(Data(f)), s);
    SetValue(f);
  }
  uint8_t NullOf(uint16_t f) { return buf_[ds_->FieldDesc(f).nullOffset]; }

  // Evaluates the tree against buf_.
  TExprValue Eval(TExprBuilder& b, TNodeId root) {
    TDSExprEvaluator ev(ds_);
    ev.SetExpression(b.Build(root).data());
    ev.SetRecord(buf_);
    TExprValue v;
    uint32_t t, s;
    ev.Evaluate(t, s, v);
    v.MakeOwned();
    return v;
  }

  // Adds a dataset-level expression parameter.
  void AddParam(const char* name, const std::string& message, uint32_t fieldNo, const std::vector<uint8_t>& block) {
    std::vector<uint8_t> v = ExprParamValue(message, fieldNo, block);
    ds_->optParams.Append(0, name, 0, static_cast<uint32_t>(v.size()), v.data());
  }
  void AddConstraint(const char* name, const std::string& message, const std::function<TNodeId(TExprBuilder&)>& tree) {
    TExprBuilder b;
    AddParam(name, message, 0, b.Build(tree(b)));
  }
  // Inserts buf_; returns the code (0 on success).
  uint16_t Insert() {
    try {
      ds_->InsertRecord(buf_);
      return 0;
    } catch (const EVDBError& e) {
      return e.code;
    }
  }
  std::string ErrorText(uint32_t code) {
    char text[512];
    EXPECT_EQ(ds_->GetErrorText(code, text), 0u);
    return text;
  }

  TDSBase* ds_ = nullptr;    // the dataset under test (one reference)
  uint8_t* buf_ = nullptr;   // a blank record buffer of it
};

const int32_t kDay = DayNumberFromDate(2024, 3, 15);

TEST_F(DSExpr, FieldsReadTheirStoredBytes) {
  PutText(fName, "anna");
  Put<int32_t>(fAge, -7);
  DSBcd price = BcdOf("12.50");
  std::memcpy(Data(fPrice), &price, sizeof price);
  SetValue(fPrice);
  Put<int32_t>(fWhen, kDay);
  StoreAt<uint16_t>(Data(fNote), 4);
  std::memcpy(Data(fNote) + 2, u"hi", 4);
  SetValue(fNote);
  Put<uint64_t>(fBig, 0x8000000000000001ull);
  Put<uint16_t>(fFlag, 1);
  Put<int16_t>(fSmall, -2);
  Put<double>(fRatio, 0.25);
  Put<int32_t>(fTime, 12 * 3600000);
  Put<double>(fStamp, kDay * 86400000.0 + 6 * 3600000.0);
  struct TRow {
    uint16_t field;     // field read
    const char* value;  // ValueToText of the value
    uint32_t size;      // reported size
  } rows[] = {
      {fName, "anna", 5},   {fAge, "-7", 4},       {fPrice, "12.50", 34},
      {fWhen, "2024-03-15", 8}, {fNote, "hi", 6},  {fBig, "9223372036854775809", 8},
      {fFlag, "True", 2},   {fSmall, "-2", 2},     {fRatio, "0.25", 8},
      {fTime, "12:00:00", 8}, {fStamp, "2024-03-15 06:00:00", 8},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.field);
    TExprBuilder b;
    TExprValue v = Eval(b, b.Field(r.field));
    EXPECT_EQ(ValueToText(v), r.value);
    EXPECT_EQ(v.type, ds_->FieldDesc(r.field).fieldType);
    EXPECT_EQ(v.size, r.size);
  }
}

TEST_F(DSExpr, NullFieldsKeepTheirTypeAndBadFieldsAreRefused) {
  {
    TExprBuilder b;
    TExprValue v = Eval(b, b.Field(fName));  // blank record: not assigned
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.type, dsfString);
    EXPECT_EQ(v.size, 11u);
  }
  // A null sum still has the field's type: AGE + 1 on a null AGE.
  {
    TExprBuilder b;
    TExprValue v = Eval(b, b.Binary(opAdd, b.Field(fAge), b.Int16(1)));
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.type, dsfInt32);
  }
  for (uint16_t bad : {uint16_t{0}, uint16_t{fCount + 1}, uint16_t{60000}}) {
    SCOPED_TRACE(bad);
    TExprBuilder b;
    try {
      Eval(b, b.Field(bad));
      ADD_FAILURE() << "no error";
    } catch (const EVDBError& e) {
      EXPECT_EQ(e.code, DBERR_NOTSUPPORTED2);
    }
  }
  // A bytes field holding a value cannot be read; a null one reads as null.
  {
    TExprBuilder b;
    EXPECT_TRUE(Eval(b, b.Field(fData)).IsNull());
    Put<uint32_t>(fData, 0x01020304);
    try {
      TExprBuilder b2;
      Eval(b2, b2.Field(fData));
      ADD_FAILURE() << "no error";
    } catch (const EVDBError& e) {
      EXPECT_EQ(e.code, DBERR_NOTIMPLEMENTED);
    }
  }
}

TEST_F(DSExpr, ConditionsAsFiltersSeeThem) {
  TDSExprEvaluator ev(ds_);
  auto set = [&](const std::function<TNodeId(TExprBuilder&)>& tree) {
    TExprBuilder b;
    ev.SetExpression(b.Build(tree(b)).data());
  };
  // AGE null: every comparison hides the record, IS NULL shows it.
  for (uint32_t op : {opEQ, opNE, opLT, opGT}) {
    SCOPED_TRACE(op);
    set([&](TExprBuilder& b) { return b.Binary(op, b.Field(fAge), b.Int32(3)); });
    EXPECT_FALSE(ev.EvaluateCondition(buf_));
    EXPECT_EQ(ev.ResultType(), dsfBoolean);
  }
  set([](TExprBuilder& b) { return b.Unary(opIsNull, b.Field(fAge)); });
  EXPECT_TRUE(ev.EvaluateCondition(buf_));
  Put<int32_t>(fAge, 5);
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([](TExprBuilder& b) { return b.Binary(opGT, b.Field(fAge), b.Int32(3)); });
  EXPECT_TRUE(ev.EvaluateCondition(buf_));
  EXPECT_FALSE(ev.EvaluateCondition(nullptr));  // no record: fields read null
  // Failures count as not passing.
  Put<uint32_t>(fData, 1);
  set([](TExprBuilder& b) { return b.Unary(opIsNotNull, b.Field(fData)); });
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([](TExprBuilder& b) { return b.Binary(22, b.Int32(1), b.Int32(1)); });
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([](TExprBuilder& b) { return b.Text("not a boolean"); });
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([](TExprBuilder& b) { return b.Text("true"); });
  EXPECT_TRUE(ev.EvaluateCondition(buf_));
  // A false left side of an AND decides the filter; an AND below a NOT is evaluated in full, so
  // the failure of its right side still hides the record.
  auto failing = [](TExprBuilder& b) { return b.Binary(opDiv, b.Int32(1), b.Int32(0)); };
  set([&](TExprBuilder& b) { return b.Binary(opAnd, b.Bool(false), failing(b)); });
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([&](TExprBuilder& b) { return b.Binary(opAnd, b.True(), b.Binary(opAnd, b.Field(fName), failing(b))); });
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([&](TExprBuilder& b) { return b.Unary(opNot, b.Binary(opAnd, b.Bool(false), failing(b))); });
  EXPECT_FALSE(ev.EvaluateCondition(buf_));
  set([&](TExprBuilder& b) { return b.Unary(opNot, b.Binary(opAnd, b.Bool(false), b.True())); });
  EXPECT_TRUE(ev.EvaluateCondition(buf_));
  set([&](TExprBuilder& b) { return b.Binary(opAnd, b.True(), b.Binary(opGT, b.Field(fAge), b.Int16(4))); });
  EXPECT_TRUE(ev.EvaluateCondition(buf_));
}

TEST_F(DSExpr, ValuesToStoredFieldBytes) {
  auto write = [&](uint16_t f, const TExprValue& v) {
    const DSFLDDesc& d = ds_->FieldDesc(f);
    ValueToFieldBytes(d.fieldType, d.units1, d.length, v, Data(f));
    SetValue(f);
  };
  auto readBack = [&](uint16_t f) {
    TExprBuilder b;
    return ValueToText(Eval(b, b.Field(f)));
  };
  TExprValue v;
  v.SetText("abcdefghijklmnop");  // longer than NAME's 10
  write(fName, v);
  EXPECT_EQ(readBack(fName), "abcdefghij");
  v.SetText("  42 ");
  write(fAge, v);
  EXPECT_EQ(LoadAt<int32_t>(Data(fAge)), 42);
  v.SetBool(true);
  write(fFlag, v);
  EXPECT_EQ(LoadAt<uint16_t>(Data(fFlag)), 0xFFFF);
  v.SetFloat(2.75);
  write(fSmall, v);
  EXPECT_EQ(LoadAt<int16_t>(Data(fSmall)), 2);
  v.SetUInt(0xFFFFFFFFFFFFFFFFull);
  write(fBig, v);
  EXPECT_EQ(LoadAt<uint64_t>(Data(fBig)), 0xFFFFFFFFFFFFFFFFull);
  v.SetText("-3.125");
  write(fPrice, v);
  EXPECT_EQ(readBack(fPrice), "-3.125");
  v.SetDateTime(kDay - 693594.0 + 0.75);
  write(fWhen, v);
  write(fTime, v);
  write(fStamp, v);
  EXPECT_EQ(LoadAt<int32_t>(Data(fWhen)), kDay);
  EXPECT_EQ(LoadAt<int32_t>(Data(fTime)), 18 * 3600000);
  EXPECT_EQ(LoadAt<double>(Data(fStamp)), kDay * 86400000.0 + 18 * 3600000.0);
  v.SetWide(u"wide text");  // 18 bytes, NOTE holds 8
  write(fNote, v);
  EXPECT_EQ(LoadAt<uint16_t>(Data(fNote)), 8u);
  EXPECT_EQ(readBack(fNote), "wide");

  // Failures leave the bytes as they were.
  Put<int16_t>(fSmall, 9);
  v.SetInt(130000);
  EXPECT_THROW(write(fSmall, v), EExprValueError);
  v.SetInt(-1);
  EXPECT_THROW(write(fCount, v), EExprValueError);
  v.SetText("twelve");
  EXPECT_THROW(write(fAge, v), EExprValueError);
  EXPECT_THROW(write(fPrice, v), EBcdError);
  EXPECT_EQ(LoadAt<int16_t>(Data(fSmall)), 9);
  v.SetInt(1);
  try {
    write(fData, v);
    ADD_FAILURE() << "no error";
  } catch (const EVDBError& e) {
    EXPECT_EQ(e.code, DBERR_NOTIMPLEMENTED);
  }
}

TEST_F(DSExpr, ConstraintsRunOnInsertAndModify) {
  AddConstraint(exprDomainX, "AGE must be positive",
                [](TExprBuilder& b) { return b.Binary(opGT, b.Field(fAge), b.Int32(0)); });
  EXPECT_EQ(ErrorText(DBERR_CONSTRAINTFAILED), "");  // nothing failed yet
  Put<int32_t>(fAge, 5);
  EXPECT_EQ(Insert(), 0);
  EXPECT_EQ(ds_->RecordCount(), 1u);
  Put<int32_t>(fAge, -1);
  EXPECT_EQ(Insert(), DBERR_CONSTRAINTFAILED);
  EXPECT_EQ(ErrorText(DBERR_CONSTRAINTFAILED), "AGE must be positive");
  EXPECT_EQ(ErrorText(DBERR_KEYVIOL), "Key violation");
  buf_[ds_->FieldDesc(fAge).nullOffset] = nullNull;  // a null result rejects too
  EXPECT_EQ(Insert(), DBERR_CONSTRAINTFAILED);
  EXPECT_EQ(ds_->RecordCount(), 1u);

  // Modify checks the new values.
  uint8_t* mod = ds_->AllocRecord();
  ds_->CopyRecord(ds_->RecordByNumber(0), mod);
  StoreAt<int32_t>(mod + ds_->FieldDesc(fAge).offset, -9);
  try {
    ds_->ModifyRecord(0, mod);
    ADD_FAILURE() << "modify passed";
  } catch (const EVDBError& e) {
    EXPECT_EQ(e.code, DBERR_CONSTRAINTFAILED);
  }
  StoreAt<int32_t>(mod + ds_->FieldDesc(fAge).offset, 9);
  EXPECT_NO_THROW(ds_->ModifyRecord(0, mod));
  ds_->FreeRecord(mod);
}

TEST_F(DSExpr, ConstraintOrderAndNames) {
  auto fails = [](TExprBuilder& b) { return b.Bool(false); };
  auto passes = [](TExprBuilder& b) { return b.True(); };
  // List order inside one name; the fixed name order across names, whatever the list order.
  AddConstraint(exprRecordCL, "record cl", fails);
  AddConstraint("bdedomain_x", "other case", fails);  // not a constraint
  AddConstraint(exprDomainCL, "domain cl", fails);
  AddConstraint(exprRecordX, "record x", passes);
  AddConstraint(exprDomainX, "first domain x", passes);
  AddConstraint(exprDomainX, "second domain x", fails);
  EXPECT_EQ(Insert(), DBERR_CONSTRAINTFAILED);
  EXPECT_EQ(ErrorText(DBERR_CONSTRAINTFAILED), "second domain x");
  ds_->optParams.Delete(static_cast<uint32_t>(ds_->optParams.Find(0, exprDomainX, 5)));
  EXPECT_EQ(Insert(), DBERR_CONSTRAINTFAILED);
  EXPECT_EQ(ErrorText(DBERR_CONSTRAINTFAILED), "domain cl");
  ds_->optParams.Delete(static_cast<uint32_t>(ds_->optParams.Find(0, exprDomainCL)));
  EXPECT_EQ(Insert(), DBERR_CONSTRAINTFAILED);
  EXPECT_EQ(ErrorText(DBERR_CONSTRAINTFAILED), "record cl");
  ds_->optParams.Delete(static_cast<uint32_t>(ds_->optParams.Find(0, exprRecordCL)));
  EXPECT_EQ(Insert(), 0);  // only the lower-case one is left, and it is no constraint
}

TEST_F(DSExpr, ConstraintFailureKinds) {
  // A value error is a constraint failure, with an empty message allowed.
  AddConstraint(exprDomainX, "", [](TExprBuilder& b) { return b.Binary(opSub, b.Text("abc"), b.Int32(1)); });
  EXPECT_EQ(Insert(), DBERR_CONSTRAINTFAILED);
  EXPECT_EQ(ErrorText(DBERR_CONSTRAINTFAILED), "");
  ds_->optParams.Clear();
  // A value that converts to true passes (integer 1 included), one that converts to false fails.
  for (int32_t v : {1, 2, -1, 0}) {
    SCOPED_TRACE(v);
    ds_->optParams.Clear();
    AddConstraint(exprDomainX, "int", [=](TExprBuilder& b) { return b.Int32(v); });
    EXPECT_EQ(Insert(), v != 0 ? 0 : DBERR_CONSTRAINTFAILED);
  }
  ds_->optParams.Clear();
  // Other failures pass out as they are.
  AddConstraint(exprDomainX, "x", [](TExprBuilder& b) { return b.Binary(22, b.Int32(1), b.Int32(1)); });
  EXPECT_THROW(ds_->InsertRecord(buf_), EExprNotSupported);
  ds_->optParams.Clear();
  Put<uint32_t>(fData, 7);
  AddConstraint(exprDomainX, "x", [](TExprBuilder& b) { return b.Unary(opIsNull, b.Field(fData)); });
  EXPECT_EQ(Insert(), DBERR_NOTIMPLEMENTED);
  ds_->optParams.Clear();
  // A parameter value too short for its message or block is refused, not read past its end.
  for (size_t cut : {size_t{3}, size_t{12}, size_t{20}}) {
    SCOPED_TRACE(cut);
    TExprBuilder b;
    std::vector<uint8_t> v = ExprParamValue("message", 0, b.Build(b.True()));
    v.resize(cut);
    ds_->optParams.Clear();
    ds_->optParams.Append(0, exprDomainX, 0, static_cast<uint32_t>(v.size()), v.data());
    EXPECT_EQ(Insert(), exprErrMalformed);
  }
  EXPECT_EQ(ds_->RecordCount(), 3u);  // the three integer constraints that passed
}

TEST_F(DSExpr, DefaultsFillABlankRecord) {
  auto addDefault = [&](const char* name, uint32_t fieldNo, const std::function<TNodeId(TExprBuilder&)>& tree) {
    TExprBuilder b;
    AddParam(name, "", fieldNo, b.Build(tree(b)));
  };
  addDefault(exprDefaultX, fName, [](TExprBuilder& b) { return b.Text("a very long default"); });
  addDefault(exprDefaultX, fAge, [](TExprBuilder& b) { return b.Null(); });
  addDefault(exprDefaultX, fSmall, [](TExprBuilder& b) { return b.Text("not a number"); });
  addDefault(exprDefaultX, fRatio, [](TExprBuilder& b) { return b.Binary(opDiv, b.Int32(1), b.Int32(4)); });
  addDefault(exprDefaultX, fCount, [](TExprBuilder& b) { return b.Binary(opAdd, b.Int16(30000), b.Int32(100000)); });
  addDefault(exprDefaultX, fFlag, [](TExprBuilder& b) { return b.Binary(22, b.True(), b.True()); });
  addDefault(exprDefaultX, 999, [](TExprBuilder& b) { return b.Int32(1); });  // no such field
  addDefault(exprDefaultX, fBig, [](TExprBuilder& b) { return b.Int32(1); });
  addDefault(exprDefaultCL, fBig, [](TExprBuilder& b) { return b.Int32(2); });  // runs after _X
  ds_->Hooks().ApplyDefaults(*ds_, buf_);  // what PrepareRecord calls
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Data(fName))), "a very lon");
  EXPECT_EQ(NullOf(fName), nullValue);
  EXPECT_EQ(NullOf(fAge), nullBlank);    // a null default leaves the field as it was
  EXPECT_EQ(NullOf(fSmall), nullBlank);  // a text that is not a number is ignored
  EXPECT_EQ(NullOf(fFlag), nullBlank);   // a failing expression is ignored
  EXPECT_EQ(LoadAt<double>(Data(fRatio)), 0.25);
  EXPECT_EQ(LoadAt<uint32_t>(Data(fCount)), 130000u);  // the sum is not cut
  EXPECT_EQ(LoadAt<uint64_t>(Data(fBig)), 2u);
  EXPECT_EQ(NullOf(fBig), nullValue);
  // Defaults are not constraints: inserting runs none of them.
  EXPECT_EQ(Insert(), 0);
}

}  // namespace
}  // namespace vantle
