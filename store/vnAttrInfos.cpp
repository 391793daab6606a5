// Store: the optional-parameter list (see vnAttrInfos.h for its invariants and costs).
#include "store/vnAttrInfos.h"

#include <cstring>

#include "frame/vnErrConsts.h"

namespace vantle {

namespace {

// A heap copy of length bytes (null for none).
std::unique_ptr<uint8_t[]> CopyBytes(uint32_t length, const void* value) {
  if (length == 0) return nullptr;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length]);
  // A null value with a nonzero length gives that many zero bytes, so length and buffer agree.
  if (value)
    std::memcpy(copy.get(), value, length);
  else
    std::memset(copy.get(), 0, length);
  return copy;
}

}  // namespace

// Checks for no duplicate: a second entry with the same field and name lands behind the first,
// which Find meets first.
void TAttrInfos::Append(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length, const void* value) {
  TAttrInfo e;
  size_t n = name ? std::strlen(name) : 0;
  e.name.reset(new char[n + 1]);
  if (n) std::memcpy(e.name.get(), name, n);
  // A null name is stored as an empty string, so Find can compare names without a null check.
  e.name[n] = 0;
  e.fieldNo = fieldNo;
  e.props = props;
  e.length = length;
  e.value = CopyBytes(length, value);
  entries_.push_back(std::move(e));
}

void TAttrInfos::ReplaceOrAppend(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length,
                                 const void* value) {
  int32_t k = Find(fieldNo, name);
  if (k < 0) {
    Append(fieldNo, name, props, length, value);
    return;
  }
  TAttrInfo& e = entries_[static_cast<size_t>(k)];
  // The copy is made before the old buffer goes, so value may point into it, and a failed
  // allocation leaves the entry unchanged.
  e.value = CopyBytes(length, value);
  e.length = length;
  e.props = props;
}

int32_t TAttrInfos::Find(uint32_t fieldNo, const char* name, int32_t start) const {
  const char* wanted = name ? name : "";
  for (size_t k = start < 0 ? 0 : static_cast<size_t>(start); k < entries_.size(); ++k) {
    const TAttrInfo& e = entries_[k];
    if (e.fieldNo == fieldNo && std::strcmp(e.name.get(), wanted) == 0) return static_cast<int32_t>(k);
  }
  return -1;
}

// A nonzero index counts from 1 and ignores fieldNo and name: 3 reads entries_[2]. On failure out
// is untouched; on success it points into entries_, so appending or deleting can invalidate it.
uint16_t TAttrInfos::Read(uint32_t index, uint32_t fieldNo, const char* name, const TAttrInfo*& out) const {
  constexpr uint16_t kOutOfRange = DBERR_INVALIDOPTPARAM;
  int64_t k;
  if (index == 0) {
    if (!name) return kOutOfRange;
    k = Find(fieldNo, name);
  } else {
    k = int64_t{index} - 1;
  }
  // Also catches the -1 of a failed Find.
  if (k < 0 || k >= static_cast<int64_t>(entries_.size())) return kOutOfRange;
  out = &entries_[static_cast<size_t>(k)];
  return 0;
}

void TAttrInfos::Delete(uint32_t k) {
  // Here k counts from 0; later entries move down one position.
  if (k < entries_.size()) entries_.erase(entries_.begin() + k);
}

}  // namespace vantle
