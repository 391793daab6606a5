// Expression layer: the constraint seam the dataset calls on every insert and modify (declared in
// store/vnSeams.h). The four constraint parameters run in their fixed order; the first failure
// raises 0x2EAE with its message stored in the dataset.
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

}  // namespace vantle
