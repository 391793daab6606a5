// Cursor layer: the seams the dataset calls (declared in store/vnSeams.h). These first versions
// pass through: events reach no cursor, positions are not saved, the record checks accept every
// record, and an index definition only enters its descriptor in the dataset's list.
#include <cstring>

#include "store/vnCore.h"

namespace vantle {

void NotifyCursors(TDSBase& /*ds*/, int32_t /*event*/, int32_t /*argument*/, int32_t /*p4*/, int32_t /*p5*/,
                   uint8_t /*kinds*/, bool /*recurse*/) {}

void SaveCursorPositions(TDSBase& /*ds*/, int32_t /*how*/, bool /*recurse*/, TSavePosInfos& /*saved*/) {}

void RestoreCursorPositions(TDSBase& /*ds*/, int32_t /*how*/, const TSavePosInfos& /*saved*/, int32_t /*fallback*/) {}

void DefineIndex(TDSBase& ds, const DSIDXDesc& desc) {
  if (desc.name[0] == 0) RaiseCode(DBERR_INDEXNAMEREQUIRED);
  for (const DSIDXDesc& d : ds.indexes)
    if (strncasecmp(d.name, desc.name, sizeof d.name) == 0) RaiseCode(DBERR_NAMENOTUNIQUE);
  ds.indexes.push_back(desc);
}

void ReleaseIndexCursors(TDSBase& ds) noexcept {
  for (IDSCursor* c : ds.indexCursors)
    if (c) c->Release();
  ds.indexCursors.clear();
  if (ds.sequenceCursor) ds.sequenceCursor->Release();
  ds.sequenceCursor = nullptr;
}

void DetachCursors(TDSBase& /*ds*/) noexcept {}

void SetChangeMask(TDSBase& /*ds*/, uint32_t /*mask*/) {}

void CheckRequiredAndAutoInc(TDSBase& /*ds*/, uint8_t* /*record*/, bool /*onInsert*/) {}

void CheckUniqueKeys(TDSBase& /*ds*/, const uint8_t* /*record*/, int32_t /*excludeRecordNo*/) {}

}  // namespace vantle
