// Store: the packet slots of the hooks below the packet layer, and the do-nothing hooks of a
// dataset made by the store alone (see vnStoreHooks.h).
#include "store/vnStoreHooks.h"

#include "frame/vnErrors.h"

namespace vantle {

std::unique_ptr<TStoreHooks> TNullStoreHooks::NewForDataSet() const { return std::make_unique<TNullStoreHooks>(); }

void TNullStoreHooks::DefineIndex(TDSBase& /*ds*/, const DSIDXDesc& /*desc*/) { RaiseCode(DBERR_NOTIMPLEMENTED); }

void TNullStoreHooks::DropIndex(TDSBase& /*ds*/, const char* /*name*/) { RaiseCode(DBERR_NOTIMPLEMENTED); }

int32_t TNullStoreHooks::CompareFieldValues(TDSBase& /*ds*/, uint32_t /*fieldType*/, const void* /*a*/,
                                            const void* /*b*/, uint32_t /*lenA*/, uint32_t /*lenB*/) {
  RaiseCode(DBERR_NOTIMPLEMENTED);
}

void TStoreHooks::SaveToPacket(TDSBase& /*ds*/, SAFEARRAY** /*packet*/) { RaiseCode(DBERR_NOTIMPLEMENTED); }

void TStoreHooks::AppendPacket(TDSBase& /*ds*/, SAFEARRAY* /*packet*/) { RaiseCode(DBERR_NOTIMPLEMENTED); }

}  // namespace vantle
