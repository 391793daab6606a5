// Expression layer: the seams the lower layers call (declared in store/vnSeams.h). Constraints
// run on every insert and modify: the four constraint parameters in their fixed order, the first
// failure raising 0x2EAE with its message stored in the dataset. Defaults run when a cursor
// prepares a blank record: BDEDEFAULT_X, then BDEDEFAULT_CL, each failure swallowed.
#include "expr/vnDSExpr.h"
#include "store/vnCore.h"

namespace vantle {

void CheckConstraints(TDSBase& ds, const uint8_t* record) {
  if (ds.optParams.Count() == 0) return;
  // Constraints only read the record: the writable pointer is needed by defaults alone.
  uint8_t* rec = const_cast<uint8_t*>(record);
  for (const char* name : {exprDomainX, exprRecordX, exprDomainCL, exprRecordCL})
    RunExpressionParams(ds, rec, name, false);
}

void ApplyDefaults(TDSBase& ds, uint8_t* record) {
  if (ds.optParams.Count() == 0) return;
  RunExpressionParams(ds, record, exprDefaultX, true);
  RunExpressionParams(ds, record, exprDefaultCL, true);
}

}  // namespace vantle
