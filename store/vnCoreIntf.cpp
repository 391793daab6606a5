// TDSBase: interface methods not built yet return 0x3002 ("Not implemented yet"); the reserved
// slots answer as the interface defines them.
#include "store/vnCore.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSBaseObject() { return static_cast<IDSBase*>(new TDSBase); }

R VN_CALL TDSBase::DefineDataSet(uint32_t /*descCount*/, const DSFLDDesc* /*descs*/, const char* /*name*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::AppendField(const DSFLDDesc* /*desc*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::AppendPacket(SAFEARRAY* /*packet*/, uint32_t /*unused*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::GetOptParam(uint32_t /*index*/, uint32_t /*fieldNo*/, char** /*name*/, uint32_t* /*props*/, uint32_t* /*length*/, void** /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::AddOptParam(uint32_t /*fieldNo*/, const char* /*name*/, uint32_t /*props*/, uint32_t /*length*/, const void* /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::GetDataSetProps(void* /*props*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::GetFieldList(DSFLDDesc* /*out*/) {
  return DBERR_NOTIMPLEMENTED;
}


R VN_CALL TDSBase::ExtractDelta(IDSBase** /*delta*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::SaveToPacket(SAFEARRAY** /*packet*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::MergeChanges() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::SetFieldNull(void* /*record*/, uint32_t /*recordNo*/, uint32_t /*fieldNo*/, uint32_t /*state*/) {
  return DBERR_NOTIMPLEMENTED;
}



R VN_CALL TDSBase::GetErrorText(uint32_t code, char* text) {
  return MethodGuard([&] {
    if ((code & 0xFFFF) == DBERR_CONSTRAINTFAILED) {
      std::memcpy(text, lastConstraintMessage.c_str(), lastConstraintMessage.size() + 1);
      return;
    }
    MessageOfCode(code, text);
  });
}


R VN_CALL TDSBase::GetProperty(int32_t /*id*/, void* /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::SetProperty(int32_t /*id*/, uint32_t /*value*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::SetCalcFieldsHandler(uintptr_t /*clientData*/, CalcFieldsFn /*handler*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::Reconcile(SAFEARRAY* /*delta*/, SAFEARRAY* /*errors*/, uintptr_t /*clientData*/, ReconcileFn /*handler*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::Reserved23(uint32_t /*a*/) {
  return 0;
}

R VN_CALL TDSBase::Reserved24(uint32_t /*a*/) {
  return 0;
}

R VN_CALL TDSBase::Reserved25(uint32_t /*a*/) {
  return 0;
}

R VN_CALL TDSBase::Reserved26(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::ClearRecords() {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::RollBackTo(int32_t /*savePoint*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::GetNestedDataSet(uint32_t /*fieldNo*/, IDSBase** /*out*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::Reserved30(IUnknown* ref, uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/, uint32_t /*e*/) {
  // The reference is held for the duration of the call.
  if (ref) ref->AddRef();
  if (ref) ref->Release();
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::Reserved31(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::ReleaseBlobs(void* /*record*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::CloneDataSet(uint32_t /*kind*/, uint32_t /*recurse*/, uint32_t /*copyOptParams*/, IDSBase** /*clone*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::ReconcileWith(IDSBase* /*held*/, SAFEARRAY* /*delta*/, SAFEARRAY* /*errors*/, uintptr_t /*context*/, ReconcileWithFn /*callback*/) {
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::DropOptParam(uint32_t /*fieldNo*/, const char* /*name*/) {
  return DBERR_NOTIMPLEMENTED;
}

}  // namespace vantle
