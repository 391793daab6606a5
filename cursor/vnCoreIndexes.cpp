// Cursor layer: the dataset's index slots (GetIndexList, AddIndex, DropIndex,
// CompareFieldValues). The index list lives in TDSBase; its upkeep belongs to the cursor layer:
// every user index has an index cursor at indexCursors[position - 2].
//
// The built-in orders "DEFAULT_ORDER" and "CHANGEINDEX" cannot be dropped (0x3001): every user
// index's index cursor is found at its position minus two.
//
// Costs: AddIndex builds the index cursor's view (O(n log n)); DropIndex walks the cursor list
// and the index list (O(cursors + indexes)).
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

R VN_CALL TDSBase::GetIndexList(DSIDXDesc* out) {
  return MethodGuard([&] {
    if (!indexes.empty()) std::memcpy(out, indexes.data(), indexes.size() * sizeof(DSIDXDesc));
  });
}

R VN_CALL TDSBase::AddIndex(const DSIDXDesc* desc) {
  return MethodGuard([&] {
    if (!desc) RaiseCode(DBERR_INDEXNAMEREQUIRED);
    DefineIndex(*this, *desc);
  });
}

R VN_CALL TDSBase::DropIndex(const char* name) {
  return MethodGuard([&] {
    TDSCursor* ic = nullptr;
    int32_t pos = FindIndex(*this, name, &ic);
    // The two built-in orders stay: user indexes are found at their position minus two.
    if (pos < 2) RaiseCode(DBERR_NOTSUPPORTED2);
    for (TDSCursor* c : cursors)
      if (c->cursorKind != ckIndex && SameIndexName(c->order.name, name)) RaiseCode(DBERR_ACTIVEINDEX);
    indexes.erase(indexes.begin() + pos);
    if (!ic) return;
    for (size_t i = 0; i < cursors.size(); ++i)
      if (cursors[i]->indexCursor == ic->Interface()) cursors[i]->SetIndexCursor(nullptr);
    size_t k = static_cast<size_t>(pos - 2);
    IDSCursor* held = indexCursors[k];
    indexCursors.erase(indexCursors.begin() + static_cast<ptrdiff_t>(k));
    held->Release();
  });
}

int32_t VN_CALL TDSBase::CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t lenA,
                                            uint32_t lenB) {
  int32_t result = 0;
  MethodGuard([&] { result = CompareFieldData(localeId, fieldType, a, b, lenA, lenB, false); });
  return result;
}

}  // namespace vantle
