// TDSBase: the engine object behind IDSBase. This header declares the object with its whole
// method table; the methods are defined across the files of this folder by topic.
#pragma once
#include <cstdint>
#include <string>

#include "frame/vnErrors.h"
#include "frame/vnObject.h"
#include "frame/vnTypes.h"

namespace vantle {

class TDSBase : public TComImpl<IDSBase, IID_IDSBase, IID_IDSBase_Old> {
 public:
  TDSBase() = default;
  ~TDSBase() override = default;

  // ---- IDSBase, in slot order ----
  R VN_CALL DefineDataSet(uint32_t descCount, const DSFLDDesc* descs, const char* name) override;
  R VN_CALL AppendField(const DSFLDDesc* desc) override;
  R VN_CALL AppendPacket(SAFEARRAY* packet, uint32_t unused) override;
  R VN_CALL GetOptParam(uint32_t index, uint32_t fieldNo, char** name, uint32_t* props, uint32_t* length, void** value) override;
  R VN_CALL AddOptParam(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length, const void* value) override;
  R VN_CALL GetDataSetProps(void* props) override;
  R VN_CALL GetFieldList(DSFLDDesc* out) override;
  R VN_CALL GetIndexList(DSIDXDesc* out) override;
  R VN_CALL ExtractDelta(IDSBase** delta) override;
  R VN_CALL SaveToPacket(SAFEARRAY** packet) override;
  R VN_CALL MergeChanges() override;
  R VN_CALL SetFieldNull(void* record, uint32_t recordNo, uint32_t fieldNo, uint32_t state) override;
  R VN_CALL AddIndex(const DSIDXDesc* desc) override;
  R VN_CALL DropIndex(const char* name) override;
  R VN_CALL GetErrorText(uint32_t code, char* text) override;
  int32_t VN_CALL CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t lenA, uint32_t lenB) override;
  R VN_CALL GetProperty(int32_t id, void* value) override;
  R VN_CALL SetProperty(int32_t id, uint32_t value) override;
  R VN_CALL SetCalcFieldsHandler(uintptr_t clientData, CalcFieldsFn handler) override;
  R VN_CALL Reconcile(SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t clientData, ReconcileFn handler) override;
  R VN_CALL Reserved23(uint32_t a) override;
  R VN_CALL Reserved24(uint32_t a) override;
  R VN_CALL Reserved25(uint32_t a) override;
  R VN_CALL Reserved26(uint32_t a, uint32_t b, uint32_t c) override;
  R VN_CALL ClearRecords() override;
  R VN_CALL RollBackTo(int32_t savePoint) override;
  R VN_CALL GetNestedDataSet(uint32_t fieldNo, IDSBase** out) override;
  R VN_CALL Reserved30(IUnknown* ref, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;
  R VN_CALL Reserved31(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
  R VN_CALL ReleaseBlobs(void* record) override;
  R VN_CALL CloneDataSet(uint32_t kind, uint32_t recurse, uint32_t copyOptParams, IDSBase** clone) override;
  R VN_CALL ReconcileWith(IDSBase* held, SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t context, ReconcileWithFn callback) override;
  R VN_CALL DropOptParam(uint32_t fieldNo, const char* name) override;

 private:
  std::string lastConstraintMessage_;  // text stored when a constraint failed; shown for 0x2EAE
};

}  // namespace vantle
