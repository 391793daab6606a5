// TDSBase: GetErrorText, the reserved slots, and the slots the dataset's hooks carry out (indexes
// and packets: store/vnStoreHooks.h); the reserved slots answer as the interface defines
// them.
#include "store/vnCore.h"

#include <algorithm>
#include <cstring>

namespace vantle {

R VN_CALL TDSBase::AppendPacket(SAFEARRAY* packet, uint32_t /*unused*/) {
  return MethodGuard([&] { Hooks().AppendPacket(*this, packet); });
}






R VN_CALL TDSBase::SaveToPacket(SAFEARRAY** packet) {
  return MethodGuard([&] { Hooks().SaveToPacket(*this, packet); });
}

R VN_CALL TDSBase::GetIndexList(DSIDXDesc* out) {
  return MethodGuard([&] {
    if (!indexes.empty()) std::memcpy(out, indexes.data(), indexes.size() * sizeof(DSIDXDesc));
  });
}

R VN_CALL TDSBase::AddIndex(const DSIDXDesc* desc) {
  return MethodGuard([&] {
    if (!desc) RaiseCode(DBERR_INDEXNAMEREQUIRED);
    Hooks().DefineIndex(*this, *desc);
  });
}

R VN_CALL TDSBase::DropIndex(const char* name) {
  return MethodGuard([&] { Hooks().DropIndex(*this, name); });
}

int32_t VN_CALL TDSBase::CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t lenA,
                                            uint32_t lenB) {
  int32_t result = 0;
  MethodGuard([&] { result = Hooks().CompareFieldValues(*this, fieldType, a, b, lenA, lenB); });
  return result;
}





R VN_CALL TDSBase::GetErrorText(uint32_t code, char* text) {
  return MethodGuard([&] {
    RequirePointer(text);
    if ((code & 0xFFFF) == DBERR_CONSTRAINTFAILED) {
      const size_t n = std::min(lastConstraintMessage.size(), kMaxErrorText - 1);
      std::memcpy(text, lastConstraintMessage.data(), n);
      text[n] = '\0';
      return;
    }
    MessageOfCode(code, text);
  });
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




R VN_CALL TDSBase::Reserved30(IUnknown* ref, uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/, uint32_t /*e*/) {
  // The reference is held for the duration of the call.
  if (ref) ref->AddRef();
  if (ref) ref->Release();
  return DBERR_NOTIMPLEMENTED;
}

R VN_CALL TDSBase::Reserved31(uint32_t /*a*/, uint32_t /*b*/, uint32_t /*c*/, uint32_t /*d*/) {
  return DBERR_NOTIMPLEMENTED;
}





}  // namespace vantle
