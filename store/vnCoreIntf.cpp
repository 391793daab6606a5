// TDSBase: the creation function, GetErrorText, the reserved slots, and the packet and delta
// slots that other layers build (they return 0x3002, "Not implemented yet", until then); the reserved
// slots answer as the interface defines them.
#include "store/vnCore.h"

#include <cstring>

namespace vantle {

IUnknown* CreateDSBaseObject() { return static_cast<IDSBase*>(new TDSBase); }

// Streaming and loading are the packet layer's (packet/vnSave.cpp, packet/vnLoadBinary.cpp); the
// store reaches them through these two entry points only.
SAFEARRAY* SaveDataSetToPacket(TDSBase& ds);
uint16_t AppendPacketToDataSet(TDSBase& ds, SAFEARRAY* packet);


R VN_CALL TDSBase::AppendPacket(SAFEARRAY* packet, uint32_t /*unused*/) {
  return MethodGuard([&] { return AppendPacketToDataSet(*this, packet); });
}






R VN_CALL TDSBase::SaveToPacket(SAFEARRAY** packet) {
  return MethodGuard([&] {
    RequirePointer(packet);
    *packet = nullptr;
    *packet = SaveDataSetToPacket(*this);
  });
}





R VN_CALL TDSBase::GetErrorText(uint32_t code, char* text) {
  return MethodGuard([&] {
    RequirePointer(text);
    if ((code & 0xFFFF) == DBERR_CONSTRAINTFAILED) {
      std::memcpy(text, lastConstraintMessage.c_str(), lastConstraintMessage.size() + 1);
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
