// Engine: the composition. The one place that knows every layer: it gives each dataset it creates
// the hooks of all layers (TPacketHooks, which is TExprHooks, which is TCursorHooks), registers
// the three class objects and exports DllGetClassObject (vnModule.cpp).
#pragma once
#include <memory>

#include "store/vnStoreHooks.h"

namespace vantle {

// The hooks of a dataset the engine creates: cursors, expressions and packets.
std::unique_ptr<TStoreHooks> NewEngineHooks();

}  // namespace vantle
