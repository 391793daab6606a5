// TDSCursor: the creation function, and the slots of features that are not built yet (row
// requests): they return 0x3002 ("Not implemented yet") until their files define them.
#include "cursor/vnCursor.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSCursorObject() { return static_cast<IDSCursor*>(new TDSCursor); }

R VN_CALL TDSCursor::BuildRowRequest(uint32_t /*keysOnly*/, uint32_t /*noBlobs*/, uint32_t /*noDetails*/, uint32_t /*withMetadata*/, SAFEARRAY** /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReloadCurrent(SAFEARRAY* /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

}  // namespace vantle
