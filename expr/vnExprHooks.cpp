// Expression layer: TExprHooks and the expression services of the cursor layer (vnExprHooks.h).
#include "expr/vnExprHooks.h"

#include "expr/vnAggExpr.h"
#include "expr/vnDSExpr.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// A filter expression: a condition evaluated on one record at a time.
class TExprFilter final : public TRecordFilter {
 public:
  explicit TExprFilter(TDSBase& ds) : evaluator_(&ds) {}
  void SetBlock(const void* block, size_t available) override {
    fieldNo_ = 0;
    constant_ = TExprValue();
    if (available)
      evaluator_.SetExpressionBounded(block, available);
    else
      evaluator_.SetExpression(block);
    CheckCode(evaluator_.BlockError());
  }
  TDSBase* DataSet() const override { return evaluator_.DataSet(); }
  bool Accepts(const uint8_t* record) override { return evaluator_.EvaluateCondition(record); }
  bool FieldEqualsConstant(uint32_t& fieldNo, bool& ignoreCase) override {
    if (!evaluator_.FieldEqualsConstant(fieldNo, constant_, ignoreCase) || constant_.IsNull()) return false;
    fieldNo_ = fieldNo;
    return true;
  }
  bool WriteConstant(uint8_t* record) override {
    TDSBase& ds = *evaluator_.DataSet();
    if (fieldNo_ == 0 || fieldNo_ > ds.FieldCount()) return false;
    const DSFLDDesc& d = ds.fieldDescs[fieldNo_ - 1];
    try {
      ValueToFieldBytes(d.fieldType, d.length, d.length, constant_, record + d.offset);
    } catch (...) {
      return false;  // nothing written: the value is converted before any byte goes out
    }
    record[d.nullOffset] = nullValue;
    return true;
  }

 private:
  TDSExprEvaluator evaluator_;  // the condition, bound to the dataset
  TExprValue constant_;         // FieldEqualsConstant's constant (text borrowed from the block copy)
  uint32_t fieldNo_ = 0;        // FieldEqualsConstant's field, 0 = none
};

class TExprServices final : public TCursorExprHooks {
 public:
  std::unique_ptr<TRecordFilter> NewFilter(TDSBase& ds, const void* block, size_t available) override {
    auto filter = std::make_unique<TExprFilter>(ds);
    filter->SetBlock(block, available);
    return filter;
  }
  std::unique_ptr<TCursorAggregate> NewAggregate(TDSCursor& cursor, uint32_t level, const void* block,
                                                 uint32_t available) override {
    return CreateCursorAggregate(cursor, level, block, available);
  }
};

}  // namespace

TCursorExprHooks& ExpressionServices() {
  static TExprServices services;
  return services;
}

TExprHooks::TExprHooks() : TCursorHooks(ExpressionServices()) {}

std::unique_ptr<TStoreHooks> TExprHooks::NewForDataSet() const { return std::make_unique<TExprHooks>(); }

void TExprHooks::CheckConstraints(TDSBase& ds, const uint8_t* record) {
  if (ds.optParams.Count() == 0) return;
  // Constraints only read the record: the writable pointer is needed by defaults alone.
  uint8_t* rec = const_cast<uint8_t*>(record);
  for (const char* name : {exprDomainX, exprRecordX, exprDomainCL, exprRecordCL})
    RunExpressionParams(ds, rec, name, false);
}

void TExprHooks::ApplyDefaults(TDSBase& ds, uint8_t* record) {
  if (ds.optParams.Count() == 0) return;
  RunExpressionParams(ds, record, exprDefaultX, true);
  RunExpressionParams(ds, record, exprDefaultCL, true);
}

}  // namespace vantle
