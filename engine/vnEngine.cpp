// Engine: the composition (vnEngine.h) and the dataset's creation function.
#include "engine/vnEngine.h"

#include "frame/vnInit.h"
#include "packet/vnPacketHooks.h"
#include "store/vnCore.h"

namespace vantle {

std::unique_ptr<TStoreHooks> NewEngineHooks() { return std::make_unique<TPacketHooks>(); }

IUnknown* CreateDSBaseObject() { return static_cast<IDSBase*>(new TDSBase(NewEngineHooks())); }

}  // namespace vantle
