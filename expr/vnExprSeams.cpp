// Expression layer: the constraint seam the dataset calls (declared in store/vnSeams.h). This
// first version accepts every record.
#include "store/vnCore.h"

namespace vantle {

void CheckConstraints(TDSBase& /*ds*/, const uint8_t* /*record*/) {}

}  // namespace vantle
