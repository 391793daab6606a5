// Cursor layer: the dataset's index slots (GetIndexList, AddIndex, DropIndex, CompareFieldValues).
// The index list itself lives in TDSBase; its upkeep belongs to the cursor layer.
#include <cstring>

#include "store/vnCore.h"

namespace vantle {

R VN_CALL TDSBase::GetIndexList(DSIDXDesc* out) {
  return MethodGuard([&] {
    if (!indexes.empty()) std::memcpy(out, indexes.data(), indexes.size() * sizeof(DSIDXDesc));
  });
}

R VN_CALL TDSBase::AddIndex(const DSIDXDesc* desc) {
  return MethodGuard([&] { DefineIndex(*this, *desc); });
}

R VN_CALL TDSBase::DropIndex(const char* /*name*/) {
  return DBERR_NOTIMPLEMENTED;
}

int32_t VN_CALL TDSBase::CompareFieldValues(uint32_t /*fieldType*/, const void* /*a*/, const void* /*b*/,
                                            uint32_t /*lenA*/, uint32_t /*lenB*/) {
  return 0;
}

}  // namespace vantle
