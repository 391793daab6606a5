// TDSExprEvaluator: field reads from record buffers, conditions, the expression parameters
// (constraints and defaults) and the conversion of values into stored field bytes. See
// vnDSExpr.h for the contract.
#include "expr/vnDSExpr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// Offsets inside an expression parameter's value.
constexpr uint32_t kParamMessageLength = 0;  // u32 L: message bytes, NUL included
// The number is loaded for constraints too, but CheckConstraint does not use it.
constexpr uint32_t kParamFieldNo = 4;        // u32 field a default writes
// For a value of 40 bytes with L = 6, the message takes bytes 9 to 14 and the block starts at 15
// with 25 bytes left.
constexpr uint32_t kParamMessage = 9;        // the message, then the block at 9 + L

// The bounds are tested on the 64-bit number, before the caller narrows it. 40000 for a dsfInt16
// field therefore throws, where a bare cast would store -25536.
int64_t IntInRange(const TExprValue& v, int64_t lo, int64_t hi) {
  int64_t n = ValueToInt64(v);
  if (n < lo || n > hi) throw EExprValueError("Overflow while converting variant");
  return n;
}

// A value flagged isUnsigned64 keeps its upper half as negative numbers in v.i, so the cast
// restores it: -1 with the flag gives 18446744073709551615, while -1 without it is refused.
uint64_t UInt64Of(const TExprValue& v) {
  if (v.kind == TValueKind::Integer && v.isUnsigned64) return static_cast<uint64_t>(v.i);
  int64_t n = ValueToInt64(v);
  if (n < 0) throw EExprValueError("Overflow while converting variant");
  return static_cast<uint64_t>(n);
}

TDateTimeParts PartsOf(const TExprValue& v) {
  TDateTimeParts p;
  if (!PartsFromDays(ValueToDateTime(v), p)) throw EExprDateError();
  return p;
}

}  // namespace

// ---- field reads and conditions ----

void TDSExprEvaluator::GetFieldValue(uint32_t fieldNo, const char*, TExprValue& out) {
  const DSFLDDescList& descs = dataSet_->fieldDescs;
  // Field numbers count from 1. Zero must be refused here because fieldNo - 1 would wrap to a huge
  // index.
  if (fieldNo == 0 || fieldNo > descs.size()) RaiseCode(exprErrMalformed);
  const DSFLDDesc& d = descs[fieldNo - 1];
  out.SetNull();
  // The type and length are set before the null test, so a null field still tells the expression
  // what type it has.
  out.SetTyped(d.fieldType, d.length);
  if (record_ == nullptr || record_[d.nullOffset] != nullValue) return;
  BytesToValueFast(d.fieldType, record_ + d.offset, d.length, 0, true, out);
}

bool TDSExprEvaluator::EvaluateCondition(const uint8_t* record) {
  SetRecord(record);
  if (!ProgramIsCurrent()) {
    // A block's first evaluation walks the tree: a block evaluated once (a locate that found its
    // record by a key search) is not worth compiling.
    if (firstWalkSerial_ != BlockSerial()) {
      program_.Clear();  // compiled for another block or field list
      firstWalkSerial_ = BlockSerial();
    } else {
      CompileProgram();
    }
  }
  if (program_.Ready() && record != nullptr) {
    const TTruth t = program_.Run(record);
    resultType_ = dsfBoolean;
    resultSize_ = 2;
    if (t == truthNull)
      value_.SetNull();
    else
      value_.SetBool(t == truthTrue);
    value_.SetTyped(dsfBoolean, 2);
    return t == truthTrue;
  }
  try {
    EvaluateTruth(resultType_, resultSize_, value_);
    return !value_.IsNull() && ValueToBool(value_);
  } catch (const std::bad_alloc&) {
    throw;  // not an answer about the record: the caller's call fails with DBERR_NOMEMORY
  } catch (...) {
    return false;
  }
}

// ---- expression parameters ----

std::string_view TDSExprEvaluator::LoadParam(const TAttrInfo& param, uint32_t& fieldNo) {
  const uint8_t* v = param.value.get();
  const uint32_t n = param.length;
  // This test must come first: it covers both loads below and keeps n - kParamMessage from
  // wrapping.
  if (v == nullptr || n < kParamMessage) RaiseCode(exprErrMalformed);
  const uint32_t l = LoadAt<uint32_t>(v + kParamMessageLength);
  fieldNo = LoadAt<uint32_t>(v + kParamFieldNo);
  // Compared by subtraction because l comes from the data: l + 9 would wrap for 0xFFFFFFFF to 8
  // and pass. An l equal to the remainder is accepted and leaves a block of 0 bytes.
  if (l > n - kParamMessage) RaiseCode(exprErrMalformed);
  // The block must stay inside the parameter's value.
  SetExpressionBounded(v + kParamMessage + l, n - kParamMessage - l);
  const char* msg = reinterpret_cast<const char*>(v + kParamMessage);
  // The view ends before the first NUL, or after l bytes if there is none. It borrows the
  // parameter's bytes, so it is valid only as long as they are.
  return std::string_view(msg, strnlen(msg, l));
}

void TDSExprEvaluator::CheckConstraint(const TAttrInfo& param) {
  uint32_t fieldNo;
  // Loaded outside the try, so a malformed parameter keeps its own error code and is not reported
  // as a failed constraint.
  std::string_view message = LoadParam(param, fieldNo);
  bool passed;
  try {
    uint32_t t, s;
    TExprValue v;
    Evaluate(t, s, v);
    passed = !v.IsNull() && ValueToBool(v);
  } catch (const EExprValueError&) {
    passed = false;
  }
  if (!passed) {
    // The text is copied into the dataset before the raise, which leaves this method.
    dataSet_->lastConstraintMessage.assign(message);
    RaiseCode(DBERR_CONSTRAINTFAILED);
  }
}

// LoadParam runs inside the try here, unlike in CheckConstraint, so a malformed default is skipped
// and RunExpressionParams goes on to the next one.
void TDSExprEvaluator::ApplyDefault(const TAttrInfo& param) {
  try {
    uint32_t fieldNo;
    LoadParam(param, fieldNo);
    uint32_t t, s;
    TExprValue v;
    Evaluate(t, s, v);
    if (v.IsNull()) return;
    const DSFLDDesc& d = dataSet_->FieldDesc(fieldNo);
    uint8_t* rec = const_cast<uint8_t*>(record_);  // REQUIRES of ApplyDefault: writable
    if (rec == nullptr) return;
    // The bytes go in before the null indicator is changed. If the conversion throws, the
    // indicator keeps its state and a blank field stays null.
    ValueToFieldBytes(d.fieldType, d.units1, d.length, v, rec + d.offset);
    dataSet_->SetNullState(rec, fieldNo, nullValue);
  } catch (...) {
    // A default that cannot be evaluated or stored leaves the field as it was.
  }
}

// One evaluator serves all matching parameters and reads the same buffer the defaults write, so a
// later default sees the fields filled by earlier ones. Each search resumes at k + 1, past the
// entry just run.
void RunExpressionParams(TDSBase& ds, uint8_t* record, const char* name, bool isDefault) {
  int32_t k = ds.optParams.Find(0, name);
  if (k < 0) return;
  TDSExprEvaluator ev(&ds);
  ev.SetRecord(record);
  for (; k >= 0; k = ds.optParams.Find(0, name, k + 1)) {
    const TAttrInfo& param = ds.optParams.At(static_cast<uint32_t>(k));
    if (isDefault) ev.ApplyDefault(param);
    else ev.CheckConstraint(param);
  }
}

// ---- values to stored field bytes ----

void ValueToFieldBytes(uint32_t type, uint32_t textLimit, uint32_t length, const TExprValue& v, uint8_t* dst) {
  if (v.IsNull()) return;
  switch (type) {
    case dsfString: {
      if (length == 0) return;
      std::string tmp;
      // tmp is declared outside the expression because t only views the converted text and needs
      // it alive until the copy.
      std::string_view t = v.kind == TValueKind::Text ? v.Text() : std::string_view(tmp = ValueToText(v));
      // With 12 bytes of text, textLimit 10 and length 11, n is 10 and the NUL lands in dst[10],
      // the last byte.
      size_t n = std::min<size_t>({t.size(), textLimit, length - 1});
      // memmove, because a text value may borrow bytes of the very record being written and
      // overlap dst.
      if (n) std::memmove(dst, t.data(), n);
      dst[n] = 0;
      return;
    }
    case dsfWideString: {
      if (length < 2) return;
      std::u16string w = ValueToWide(v);
      // The mask rounds down to whole 16-bit units: 5 units (10 bytes) under a textLimit of 7 give
      // 6 bytes, so 3 units are stored.
      size_t n = std::min<size_t>({w.size() * 2, textLimit, length - 2}) & ~size_t{1};
      StoreAt<uint16_t>(dst, static_cast<uint16_t>(n));
      if (n) std::memcpy(dst + 2, w.data(), n);
      return;
    }
    case dsfDate: case dsfTime: case dsfDateTime: {
      TDateTimeParts p = PartsOf(v);
      if (type == dsfDate && length >= 4) StoreAt<int32_t>(dst, p.dayNumber);
      if (type == dsfTime && length >= 4) StoreAt<int32_t>(dst, static_cast<int32_t>(p.msOfDay));
      if (type == dsfDateTime && length >= 8) StoreAt<double>(dst, DateTimeMsFromParts(p.dayNumber, p.msOfDay));
      return;
    }
    case dsfBcd: case dsfFmtBcd: {
      DSBcd b = v.kind == TValueKind::Bcd ? v.bcd : BcdFromText(ValueToText(v));
      std::memcpy(dst, &b, std::min<size_t>(length, sizeof b));
      return;
    }
    case dsfBlob: case dsfBytes: case dsfVarBytes: RaiseCode(DBERR_NOTIMPLEMENTED);
    default: break;
  }
  // Fixed-size numbers and booleans: convert (range-checked), then store the first length bytes.
  uint8_t bytes[8] = {};
  size_t n;
  switch (type) {
    case dsfBoolean: StoreAt<uint16_t>(bytes, ValueToBool(v) ? 0xFFFF : 0); n = 2; break;
    case dsfInt16: StoreAt<int16_t>(bytes, static_cast<int16_t>(IntInRange(v, INT16_MIN, INT16_MAX))); n = 2; break;
    case dsfInt32: StoreAt<int32_t>(bytes, static_cast<int32_t>(IntInRange(v, INT32_MIN, INT32_MAX))); n = 4; break;
    case dsfUInt16: StoreAt<uint16_t>(bytes, static_cast<uint16_t>(IntInRange(v, 0, UINT16_MAX))); n = 2; break;
    case dsfUInt32: StoreAt<uint32_t>(bytes, static_cast<uint32_t>(IntInRange(v, 0, UINT32_MAX))); n = 4; break;
    case dsfInt64: StoreAt<int64_t>(bytes, ValueToInt64(v)); n = 8; break;
    case dsfUInt64: StoreAt<uint64_t>(bytes, UInt64Of(v)); n = 8; break;
    case dsfFloat: StoreAt<double>(bytes, ValueToDouble(v)); n = 8; break;
    default: RaiseCode(DBERR_NOTSUPPORTED2);
  }
  // A field longer than n keeps its bytes past n as they were.
  std::memcpy(dst, bytes, std::min<size_t>(n, length));
}

}  // namespace vantle
