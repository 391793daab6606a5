// Packet layer: its part of a dataset's hooks. TPacketHooks adds to the expression layer's hooks
// (TExprHooks) the bodies of the packet slots of IDSBase (SaveToPacket, AppendPacket) and the
// state the packet layer keeps per dataset (the loader's columns). The
// engine's composition gives every dataset it creates a TPacketHooks (engine/vnEngine.h).
#pragma once
#include <memory>

#include "expr/vnExprHooks.h"

namespace vantle {

class TPacketHooks : public TExprHooks {
 public:
  std::unique_ptr<TStoreHooks> NewForDataSet() const override;
  // Releases the cursors (TCursorHooks::Release), then drops the packet layer's state.
  void Release(TDSBase& ds) noexcept override;
  // Streams ds into a new packet (packet/vnSave.cpp).
  void SaveToPacket(TDSBase& ds, SAFEARRAY** packet) override;
  // Loads a packet into ds (packet/vnLoad.cpp, read by packet/vnLoadStages.cpp).
  void AppendPacket(TDSBase& ds, SAFEARRAY* packet) override;

  // ---- kept per dataset ----
  std::shared_ptr<void> loaderColumns;  // the packet loader's column list; dropped by Release
};

// The packet layer's hooks of ds; raises DBERR_NOTIMPLEMENTED when ds runs without the packet layer.
TPacketHooks& PacketLayer(const TDSBase& ds);

}  // namespace vantle
