// TDSCursor: the creation function, and the slots of features that are not built yet
// (aggregates, row requests): they return 0x3002 ("Not implemented yet") until their files
// define them.
#include "cursor/vnCursor.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSCursorObject() { return static_cast<IDSCursor*>(new TDSCursor); }

R VN_CALL TDSCursor::AddAggregate(uint32_t /*level*/, uint32_t /*size*/, const void* /*expr*/, uint32_t* /*handle*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::DropAggregate(uint32_t /*handle*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GetAggregateValue(uint32_t /*handle*/, void* /*value*/, uint32_t* /*blank*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::DescribeAggregate(uint32_t /*handle*/, DSFLDDesc* /*desc*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReservedCursor49(uint32_t /*a*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GetSubGroupState(uint32_t /*level*/, uint32_t* /*state*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::BuildRowRequest(uint32_t /*keysOnly*/, uint32_t /*noBlobs*/, uint32_t /*noDetails*/, uint32_t /*withMetadata*/, SAFEARRAY** /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReloadCurrent(SAFEARRAY* /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

}  // namespace vantle
