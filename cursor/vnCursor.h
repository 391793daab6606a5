// TDSCursor: the engine object behind IDSCursor. This header declares the object with its whole
// method table; the methods are defined across the files of this folder by topic.
#pragma once
#include <cstdint>
#include <string>

#include "frame/vnErrors.h"
#include "frame/vnObject.h"
#include "frame/vnTypes.h"

namespace vantle {

class TDSCursor : public TComImpl<IDSCursor, IID_IDSCursor, IID_IDSCursor_Old> {
 public:
  TDSCursor() = default;
  ~TDSCursor() override = default;

  // ---- IDSCursor, in slot order ----
  R VN_CALL AttachDataSet(IDSBase* dataset) override;
  R VN_CALL CopyCursor(IDSCursor* source) override;
  R VN_CALL GetDataSetProps(void* props) override;
  R VN_CALL DescribeIndexes(uint32_t currentOnly, DSIDXDesc* out) override;
  R VN_CALL DescribeFields(DSFLDDesc* out) override;
  R VN_CALL ReadCurrentRecord(void* record) override;
  R VN_CALL ReservedCursor9(uint32_t a, uint32_t b) override;
  R VN_CALL GetBookMark(void* bookmark) override;
  R VN_CALL GetSeqNo(uint32_t* seqNo) override;
  R VN_CALL GetRecordState(uint8_t* state) override;
  R VN_CALL CountRecords(int32_t* count) override;
  R VN_CALL MoveToStart() override;
  R VN_CALL MoveToEnd() override;
  R VN_CALL MoveBy(int32_t delta) override;
  R VN_CALL MoveToPosition(uint32_t seqNo) override;
  R VN_CALL GotoBookMark(const void* bookmark) override;
  R VN_CALL SeekKey(uint32_t mode, uint32_t fieldCount, uint32_t partialLen, const void* key) override;
  R VN_CALL OrderBookMarks(const void* bm1, const void* bm2, int32_t* result) override;
  R VN_CALL BuildKey(const void* record, void* key) override;
  R VN_CALL FindRecordByKey(uint32_t fieldCount, uint32_t partialLen, const void* key, void* record) override;
  R VN_CALL ReadField(const void* record, uint32_t fieldNo, void* value, uint32_t* blank) override;
  R VN_CALL WriteField(void* record, uint32_t fieldNo, const void* value) override;
  R VN_CALL ReadBlobSize(const void* record, uint32_t fieldNo, uint32_t* length) override;
  R VN_CALL ReadBlob(const void* record, uint32_t fieldNo, uint32_t offset, void* buffer, uint32_t* length) override;
  R VN_CALL WriteBlob(void* record, uint32_t fieldNo, uint32_t offset, const void* buffer, uint32_t length) override;
  R VN_CALL PrepareRecord(void* record) override;
  R VN_CALL RemoveCurrent() override;
  R VN_CALL UpdateCurrent(void* record) override;
  R VN_CALL AddRecord(void* record) override;
  R VN_CALL UndoNewestChange(uint32_t follow) override;
  R VN_CALL SetFilterExpr(const void* expr, uint32_t size, uint32_t* handle) override;
  R VN_CALL RemoveFilter(uint32_t handle) override;
  R VN_CALL RestrictToRange(uint32_t fieldCount, const void* low, uint32_t lowInclusive, const void* high, uint32_t highInclusive) override;
  R VN_CALL ClearRange() override;
  R VN_CALL OrderOnFields(uint32_t fieldCount, const uint32_t* fieldNos, const int32_t* descending, const int32_t* caseInsensitive) override;
  R VN_CALL SelectIndex(const char* name) override;
  R VN_CALL SetChangeCallback(uintptr_t clientData, ChangeFn callback) override;
  R VN_CALL SetFilterCallback(uintptr_t clientData, FilterFn callback, uint32_t* handle) override;
  R VN_CALL ReservedCursor41(uint32_t a, uint32_t b) override;
  R VN_CALL GetCursorProp(int32_t propId, void* value) override;
  R VN_CALL RevertCurrent() override;
  R VN_CALL LocateByExpr(const void* expr, uint32_t size) override;
  R VN_CALL AddAggregate(uint32_t level, uint32_t size, const void* expr, uint32_t* handle) override;
  R VN_CALL DropAggregate(uint32_t handle) override;
  R VN_CALL GetAggregateValue(uint32_t handle, void* value, uint32_t* blank) override;
  R VN_CALL DescribeAggregate(uint32_t handle, DSFLDDesc* desc) override;
  R VN_CALL ReservedCursor49(uint32_t a) override;
  R VN_CALL GetSubGroupState(uint32_t level, uint32_t* state) override;
  R VN_CALL LinkDetail(uint32_t mode, uint32_t reserved2, uint32_t reserved3, IDSCursor* detail) override;
  R VN_CALL FollowMaster() override;
  R VN_CALL SetCursorProp(int32_t propId, uint32_t value) override;
  R VN_CALL ReadRecordNo(uint32_t* recNo) override;
  R VN_CALL BuildRowRequest(uint32_t keysOnly, uint32_t noBlobs, uint32_t noDetails, uint32_t withMetadata, SAFEARRAY** packet) override;
  R VN_CALL ReloadCurrent(SAFEARRAY* packet) override;
};

}  // namespace vantle
