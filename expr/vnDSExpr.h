// TDSExprEvaluator: the tree walker bound to a dataset and one record buffer of it. Field
// references read the stored bytes of that record; EvaluateCondition gives a yes/no answer for
// filters and locate; the expression parameters of the dataset (constraints BDEDOMAIN_X,
// BDERECORD_X, BDEDOMAIN_CL, BDERECORD_CL and defaults BDEDEFAULT_X, BDEDEFAULT_CL) run through
// RunExpressionParams. The conversion of values back into stored field bytes lives here too
// (defaults, and aggregates handing their value to the host).
//
// Invariants: the evaluator never writes the record during evaluation; a field number outside
// 1 .. the dataset's field count is refused with EVDBError(DBERR_NOTSUPPORTED2) and never indexes the
// descriptor list. An expression parameter whose value is too short for its message or block is
// refused the same way, before any byte past the value is read.
// Costs: a field read is O(1) (text fields borrow the record's bytes, no copy); RunExpressionParams
// is O(parameters) to find its entries plus one evaluation per entry.
#pragma once
#include <cstdint>

#include "expr/vnCanExpr.h"
#include "expr/vnExprProgram.h"

namespace vantle {

class TDSBase;
struct TAttrInfo;

// Parameter names of the constraint and default expressions.
constexpr const char* exprDomainX = "BDEDOMAIN_X";
constexpr const char* exprRecordX = "BDERECORD_X";
constexpr const char* exprDomainCL = "BDEDOMAIN_CL";
constexpr const char* exprRecordCL = "BDERECORD_CL";
constexpr const char* exprDefaultX = "BDEDEFAULT_X";
constexpr const char* exprDefaultCL = "BDEDEFAULT_CL";

class TDSExprEvaluator : public TCanExprEvaluator {
 public:
  // REQUIRES: ds outlives the evaluator (the owner of the evaluator holds the dataset).
  explicit TDSExprEvaluator(TDSBase* ds) : dataSet_(ds) {}

  // The record buffer later evaluations read (a buffer of dataSet()'s layout), or nil.
  void SetRecord(const uint8_t* record) { record_ = record; }
  const uint8_t* Record() const { return record_; }

  // Field fieldNo of the record: null with the descriptor's type and length when no record is
  // set or its null indicator is not 0, else the stored bytes read as a value. Raises DBERR_NOTSUPPORTED2
  // for a field number outside the descriptor list or a type that cannot be read, DBERR_NOTIMPLEMENTED for a
  // blob, bytes or varbytes field holding a value.
  void GetFieldValue(uint32_t fieldNo, const char* name, TExprValue& out) override;

  // SetRecord(record), Evaluate into ResultType/ResultSize/LastValue; true only for a non-null
  // value that converts to true. Every failure counts as false, except running out of memory,
  // which raises std::bad_alloc. From its second evaluation on, a condition the filter program
  // covers (vnExprProgram.h) runs as that program, with the same answer and the same last value,
  // type and size.
  bool EvaluateCondition(const uint8_t* record);

  // True when the condition is compiled into a filter program (the last EvaluateCondition ran it,
  // unless it was the block's first).
  bool ConditionIsProgram() const { return program_.Ready(); }

  TDSBase* DataSet() const { return dataSet_; }
  uint32_t ResultType() const { return resultType_; }
  uint32_t ResultSize() const { return resultSize_; }
  const TExprValue& LastValue() const { return value_; }

  // Runs a constraint parameter's expression against the record: a null or false value, or a
  // value error, stores the parameter's message as the dataset's last constraint message and
  // raises DBERR_CONSTRAINTFAILED; other failures pass out unchanged.
  void CheckConstraint(const TAttrInfo& param);
  // Runs a default parameter's expression and writes a non-null value into the field the
  // parameter names (null indicator nullValue). Any failure leaves the field as it was; nothing is raised.
  // REQUIRES: the record set is writable.
  void ApplyDefault(const TAttrInfo& param);

 protected:
  TDSBase* dataSet_;                 // the dataset whose descriptors are used; not owned
  const uint8_t* record_ = nullptr;  // the record buffer read, or nil
  uint32_t resultType_ = 0;          // type of the last EvaluateCondition result
  uint32_t resultSize_ = 0;          // size of that result
  TExprValue value_;                 // value of the last EvaluateCondition

 private:
  // Sets the expression of an expression parameter; returns the message text it carries.
  std::string_view LoadParam(const TAttrInfo& param, uint32_t& fieldNo);
  // True when program_ was compiled for the block held and the dataset's field list as it is.
  bool ProgramIsCurrent() const;
  // Compiles the block into program_ (not ready when the program does not cover it).
  void CompileProgram();
  // Adds the operations of node idx to program_; its index, or -1 when it is not covered.
  int64_t CompileOp(uint32_t idx, uint32_t depth);

  TFilterProgram program_;                 // the condition as typed operations, when covered
  uint32_t programSerial_ = ~0u;           // BlockSerial() program_ was compiled for
  uint32_t firstWalkSerial_ = ~0u;         // BlockSerial() of the last block evaluated once
  const DSFLDDesc* programDescs_ = nullptr;  // the field list it was compiled against
  size_t programFieldCount_ = 0;           // and its length
};

// Runs every dataset-level parameter named name (in list order) against record: constraints
// (isDefault false) raise DBERR_CONSTRAINTFAILED at the first failure, defaults write their fields.
void RunExpressionParams(TDSBase& ds, uint8_t* record, const char* name, bool isDefault);

// Writes v in the stored form of a field of type `type` into dst, which holds `length` bytes:
// text at most textLimit bytes (and at most length - 1) then a NUL; wide text at most textLimit
// bytes (and at most length - 2) after its u16 byte count; date, time and date-time their stored
// forms; every other type the first length bytes of the converted value (true as 0xFFFF).
// The value is converted before anything is written, so a failure leaves dst unchanged.
// Raises EExprValueError (range or kind), EExprDateError, EBcdError for a text that is not a
// decimal, EVDBError DBERR_NOTIMPLEMENTED for types dsfBlob, dsfBytes, dsfVarBytes and DBERR_NOTSUPPORTED2 for other types. A null value writes
// nothing.
void ValueToFieldBytes(uint32_t type, uint32_t textLimit, uint32_t length, const TExprValue& v, uint8_t* dst);

}  // namespace vantle
