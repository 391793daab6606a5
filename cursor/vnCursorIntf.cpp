// TDSCursor: interface methods not built yet return 0x3002 ("Not implemented yet"); the reserved
// slots answer as the interface defines them.
#include "cursor/vnCursor.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSCursorObject() { return static_cast<IDSCursor*>(new TDSCursor); }

R VN_CALL TDSCursor::AttachDataSet(IDSBase* /*dataset*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::CopyCursor(IDSCursor* /*source*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GetDataSetProps(void* /*props*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::DescribeIndexes(uint32_t /*currentOnly*/, DSIDXDesc* /*out*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::DescribeFields(DSFLDDesc* /*out*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReadCurrentRecord(void* /*record*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReservedCursor9(uint32_t /*a*/, uint32_t /*b*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GetBookMark(void* /*bookmark*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GetSeqNo(uint32_t* /*seqNo*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GetRecordState(uint8_t* /*state*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::CountRecords(int32_t* /*count*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::MoveToStart() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::MoveToEnd() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::MoveBy(int32_t /*delta*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::MoveToPosition(uint32_t /*seqNo*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::GotoBookMark(const void* /*bookmark*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::SeekKey(uint32_t /*mode*/, uint32_t /*fieldCount*/, uint32_t /*partialLen*/, const void* /*key*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::OrderBookMarks(const void* /*bm1*/, const void* /*bm2*/, int32_t* /*result*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::BuildKey(const void* /*record*/, void* /*key*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::FindRecordByKey(uint32_t /*fieldCount*/, uint32_t /*partialLen*/, const void* /*key*/, void* /*record*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReadField(const void* /*record*/, uint32_t /*fieldNo*/, void* /*value*/, uint32_t* /*blank*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::WriteField(void* /*record*/, uint32_t /*fieldNo*/, const void* /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReadBlobSize(const void* /*record*/, uint32_t /*fieldNo*/, uint32_t* /*length*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReadBlob(const void* /*record*/, uint32_t /*fieldNo*/, uint32_t /*offset*/, void* /*buffer*/, uint32_t* /*length*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::WriteBlob(void* /*record*/, uint32_t /*fieldNo*/, uint32_t /*offset*/, const void* /*buffer*/, uint32_t /*length*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::PrepareRecord(void* /*record*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::RemoveCurrent() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::UpdateCurrent(void* /*record*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::AddRecord(void* /*record*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::UndoNewestChange(uint32_t /*follow*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::SetFilterExpr(const void* /*expr*/, uint32_t /*size*/, uint32_t* /*handle*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::RemoveFilter(uint32_t /*handle*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::RestrictToRange(uint32_t /*fieldCount*/, const void* /*low*/, uint32_t /*lowInclusive*/, const void* /*high*/, uint32_t /*highInclusive*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ClearRange() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::OrderOnFields(uint32_t /*fieldCount*/, const uint32_t* /*fieldNos*/, const int32_t* /*descending*/, const int32_t* /*caseInsensitive*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::SelectIndex(const char* /*name*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::SetChangeCallback(uintptr_t /*clientData*/, ChangeFn /*callback*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::SetFilterCallback(uintptr_t /*clientData*/, FilterFn /*callback*/, uint32_t* /*handle*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReservedCursor41(uint32_t /*a*/, uint32_t /*b*/) {
  return 0;
}

R VN_CALL TDSCursor::GetCursorProp(int32_t /*propId*/, void* /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::RevertCurrent() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::LocateByExpr(const void* /*expr*/, uint32_t /*size*/) {
  return DBERR_NOTIMPLEMENTED;
}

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

R VN_CALL TDSCursor::LinkDetail(uint32_t /*mode*/, uint32_t /*reserved2*/, uint32_t /*reserved3*/, IDSCursor* /*detail*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::FollowMaster() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::SetCursorProp(int32_t /*propId*/, uint32_t /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReadRecordNo(uint32_t* /*recNo*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::BuildRowRequest(uint32_t /*keysOnly*/, uint32_t /*noBlobs*/, uint32_t /*noDetails*/, uint32_t /*withMetadata*/, SAFEARRAY** /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSCursor::ReloadCurrent(SAFEARRAY* /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

}  // namespace vantle
