// Expression layer: its part of a dataset's hooks and the expression services cursors use.
//
// TExprHooks adds to the cursor layer's hooks (TCursorHooks) the constraints, run on every insert
// and modify (the four constraint parameters in their fixed order, the first failure raising
// DBERR_CONSTRAINTFAILED with its message stored in the dataset), and the defaults, run when a cursor prepares a
// blank record (BDEDEFAULT_X, then BDEDEFAULT_CL, each failure swallowed).
//
// ExpressionServices() is the one implementation of the cursor layer's TCursorExprHooks
// (cursor/vnCursorExpr.h): filters are TDSExprEvaluator conditions on one record; aggregates are
// built by the aggregate evaluator.
#pragma once
#include <memory>

#include "cursor/vnCursorHooks.h"

namespace vantle {

class TExprHooks : public TCursorHooks {
 public:
  // The cursor layer reaching expressions through ExpressionServices().
  TExprHooks();
  std::unique_ptr<TStoreHooks> NewForDataSet() const override;
  void CheckConstraints(TDSBase& ds, const uint8_t* record) override;
  void ApplyDefaults(TDSBase& ds, uint8_t* record) override;
};

// The expression services of the module (lives as long as the module).
TCursorExprHooks& ExpressionServices();

}  // namespace vantle
