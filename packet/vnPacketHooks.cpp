// Packet layer: TPacketHooks (vnPacketHooks.h).
#include "packet/vnPacketHooks.h"

#include "packet/vnLoad.h"
#include "packet/vnSave.h"
#include "store/vnCore.h"

namespace vantle {

TPacketHooks& PacketLayer(const TDSBase& ds) {
  TPacketHooks* h = dynamic_cast<TPacketHooks*>(&ds.Hooks());
  if (!h) RaiseCode(DBERR_NOTIMPLEMENTED);
  return *h;
}

void TPacketHooks::SaveToPacket(TDSBase& ds, SAFEARRAY** packet) {
  RequirePointer(packet);
  *packet = nullptr;
  *packet = SaveDataSetToPacket(ds);
}

void TPacketHooks::AppendPacket(TDSBase& ds, SAFEARRAY* packet) { CheckCode(AppendPacketToDataSet(ds, packet)); }

std::unique_ptr<TStoreHooks> TPacketHooks::NewForDataSet() const { return std::make_unique<TPacketHooks>(); }

void TPacketHooks::Release(TDSBase& ds) noexcept {
  TExprHooks::Release(ds);
  loaderColumns.reset();
}

}  // namespace vantle
