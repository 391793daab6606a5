// TDSCursor key search and ranges: the binary search over a view, building keys, seeking and
// fetching by key, restricting the view to a key range and removing the range.
//
// A key is a record buffer of the dataset whose key fields (in the cursor's order) are set. A
// range keeps a range cursor (kind 2) with the whole order; the view is the slice of it between
// the range bounds, filtered. Costs: a search is O(log n) compares; setting a range is two
// searches on the range cursor plus a pass over the slice; InRange is two record compares.
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

// The view must be in this cursor's order. Both the equal and greater-or-equal modes find the
// first record not below the key, and the greater mode the first one above it. With keys 10, 20,
// 20, 30 and key 20, those are positions 1 and 3. index is written only on success.
uint16_t TDSCursor::SearchView(uint32_t mode, int32_t start, uint32_t fieldCount, const uint8_t* key,
                               uint8_t* copyTo, int32_t& index, bool skipLink, bool tieById,
                               TViewList::TFound* found) const {
  if (mode > smGreaterEqual) return DBERR_RECNOTFOUND;
  int32_t pos;
  TViewList::TFound hit;
  const uint64_t image = ImageOf(key);
  const bool imageDecides = ImageDecidesEqual(plan_, fieldCount, skipLink, tieById);
  auto cmp = [&](uint64_t img, auto&& number) {
    if (int c = ImageOrder(plan_, img, image, skipLink)) return c;  // the record is not read
    if (imageDecides && img == image) return 0;
    return CompareRecs(Rec(number()), key, fieldCount, skipLink, tieById);
  };
  // KeyBound takes no start position, so it serves only searches from the top of the view in which
  // the images alone settle equality. The other branches compare record by record wherever the
  // images tie.
  if (imageDecides && start <= 0)
    pos = view.KeyBound(image, mode == smGreater, plan_.hasKeys && plan_.fields[0].descending, &hit);
  else if (mode == smGreater)
    pos = view.PartitionPoint(start, [&](uint64_t img, auto&& number) { return cmp(img, number) <= 0; });
  else
    pos = view.PartitionPoint(start, [&](uint64_t img, auto&& number) { return cmp(img, number) < 0; });
  if (pos >= view.Count()) return DBERR_RECNOTFOUND;
  if (hit.recNo < 0) hit = {view.At(pos), view.KeyAt(pos)};
  if (found) {
    *found = hit;
  } else {
    TViewList::PrefetchRecord(Rec(hit.recNo), dataSet->recordSize);  // a seek is mostly followed by reading it
  }
  // The search stops at the first record not below the key, which need not match it: among 10, 20,
  // 30 the key 25 lands on 30. Only this compare turns that into not found.
  if (mode == smEqual && cmp(hit.key, [&] { return hit.recNo; }) != 0) return DBERR_RECNOTFOUND;
  index = pos;
  if (copyTo) std::memcpy(copyTo, Rec(hit.recNo), dataSet->recordSize);
  return 0;
}

// Returns a code instead of raising. The default order and the change view have no key to search
// by. A named order also needs its index cursor to carry the same name and an unbroken order.
uint16_t TDSCursor::CheckKeyOperation() const {
  if (!dataSet) return DBERR_INVALIDHNDL;
  if (naturalOrder || changeView) return DBERR_NOASSOCINDEX;
  if (order.name[0] && indexCursor) {
    const TDSCursor* ic = FromInterface(indexCursor);
    if (!SameCopiedIndexName(ic->order.name, order.name)) return DBERR_INVALIDINDEXSTRUCT;
    if (ic->orderBroken) return DBERR_INDEXCORRUPT;
  }
  return 0;
}

// Both compares skip the link field, so only the range's own key fields count. With low 10
// exclusive and high 20 inclusive, 10 fails and 20 passes. Without a range every record passes.
bool TDSCursor::InRange(const uint8_t* rec) const {
  if (lowKey.empty() || highKey.empty()) return true;
  int c = CompareRecs(rec, lowKey.data(), rangeFieldCount, true, false);
  if (c < 0 || (c == 0 && !lowInclusive)) return false;
  c = CompareRecs(rec, highKey.data(), rangeFieldCount, true, false);
  if (c < 0) return true;
  return c == 0 && highInclusive;
}

// Turns the two keys into first and last positions in the range cursor's view, both -1 when
// nothing can match. Keys 10, 20, 20, 30 with 20 to 20 inclusive give 1 and 2. A range falling
// between two keys, such as 21 to 29, gives first 3 and last 2, which means empty.
void TDSCursor::ComputeRangeBounds() {
  rangeFirst = rangeLast = -1;
  if (!rangeCursor || lowKey.empty() || highKey.empty()) return;
  const TDSCursor* rc = FromInterface(rangeCursor);
  int32_t count = rc->view.Count();
  if (count == 0) return;
  const uint8_t* low = lowKey.data();
  const uint8_t* high = highKey.data();
  // A low key above the last record, or equal to it but exclusive, leaves nothing to find. The
  // next compare does the same for the high key against the first record.
  int c = rc->CompareRecs(low, rc->RecAt(count - 1), rangeFieldCount, true, false);
  if (c > 0 || (c == 0 && !lowInclusive)) return;
  c = rc->CompareRecs(high, rc->RecAt(0), rangeFieldCount, true, false);
  if (c < 0 || (c == 0 && !highInclusive)) return;
  int32_t first;
  if (rc->SearchView(lowInclusive ? smGreaterEqual : smGreater, 0, rangeFieldCount, low, nullptr, first, true, false))
    return;
  int32_t after;
  // Stays the last record when the search finds nothing beyond the high key; otherwise the range
  // ends just before the record found.
  int32_t last = count - 1;
  if (rc->SearchView(highInclusive ? smGreater : smGreaterEqual, 0, rangeFieldCount, high, nullptr, after, true,
                     false) == 0)
    last = after - 1;
  rangeFirst = first;
  rangeLast = last;
}

uint16_t TDSCursor::ClearRangeImpl() {
  uint16_t result = 0;
  if (!lowKey.empty() || !highKey.empty()) {
    // The keys and bounds go before the rebuild, so that the view is built without them. The range
    // cursor is released afterwards even when the rebuild returns an error code.
    lowKey.clear();
    highKey.clear();
    rangeFirst = rangeLast = -1;
    result = RebuildView(true, false, false);
  }
  if (rangeCursor) {
    IDSCursor* rc = rangeCursor;
    rangeCursor = nullptr;
    rc->Release();
  }
  return result;
}

uint16_t TDSCursor::PrepareKeySearch(uint32_t fieldCount, const void* key, uint32_t& n) const {
  if (uint16_t c = CheckKeyOperation()) return c;
  // In a nested dataset the link field leads every order, so the caller's count grows by one: 2
  // becomes 3. A count of 0 is passed on unchanged.
  n = (fieldCount > 0 && dataSet->master && dataSet->linkField) ? fieldCount + 1 : fieldCount;
  if (n > dsMaxKeyFields) return DBERR_MAXFLDCOUNT;
  if (!key) RaiseCode(DBERR_INVALIDHNDL);
  return 0;
}

// ---- interface ----

R VN_CALL TDSCursor::BuildKey(const void* record, void* key) {
  return MethodGuard([&]() -> uint16_t {
    if (uint16_t c = CheckKeyOperation()) return c;
    if (!record || !key) RaiseCode(DBERR_INVALIDHNDL);
    const uint8_t* src = static_cast<const uint8_t*>(record);
    uint8_t* dst = static_cast<uint8_t*>(key);
    // Blanking comes first so that fields outside the order do not keep what the caller's buffer
    // held. It also means record and key must be different buffers, or the source would be wiped
    // before it is copied.
    dataSet->BlankRecord(dst);
    for (const TKeyField& k : plan_.fields) {
      dst[k.nullOffset] = src[k.nullOffset];
      std::memcpy(dst + k.offset, src + k.offset, k.length);
    }
    return 0;
  });
}

R VN_CALL TDSCursor::SeekKey(uint32_t mode, uint32_t fieldCount, uint32_t /*partialLen*/, const void* key) {
  return MethodGuard([&]() -> uint16_t {
    uint32_t n;
    if (uint16_t c = PrepareKeySearch(fieldCount, key, n)) return c;
    int32_t idx;
    // The link field takes part in the compare here, unlike in ranges, so a key for a nested
    // dataset must hold the master's record id. A failed search leaves the position alone.
    uint16_t c = SearchView(mode, 0, n, static_cast<const uint8_t*>(key), nullptr, idx, false, false);
    if (c) return c;
    SetPosition(idx);
    return 0;
  });
}

R VN_CALL TDSCursor::FindRecordByKey(uint32_t fieldCount, uint32_t /*partialLen*/, const void* key, void* record) {
  return MethodGuard([&]() -> uint16_t {
    uint32_t n;
    if (uint16_t c = PrepareKeySearch(fieldCount, key, n)) return c;
    int32_t idx;
    // Reads the record without moving the cursor. A null record buffer makes this a plain test for
    // existence.
    return SearchView(smEqual, 0, n, static_cast<const uint8_t*>(key), static_cast<uint8_t*>(record), idx, false,
                      false);
  });
}

R VN_CALL TDSCursor::RestrictToRange(uint32_t fieldCount, const void* low, uint32_t lowIncl, const void* high,
                                     uint32_t highIncl) {
  return MethodGuard([&]() -> uint16_t {
    if (uint16_t c = CheckKeyOperation()) return c;
    uint32_t n = (dataSet->master && dataSet->linkField) ? fieldCount + 1 : fieldCount;
    if (n > dsMaxKeyFields) return DBERR_MAXFLDCOUNT;
    if (!low || !high) RaiseCode(DBERR_INVALIDHNDL);
    rangeFieldCount = n;
    lowInclusive = lowIncl != 0;
    highInclusive = highIncl != 0;
    size_t size = dataSet->recordSize;
    // Whole record buffers are copied, so the caller's keys need not outlive the call.
    lowKey.assign(static_cast<const uint8_t*>(low), static_cast<const uint8_t*>(low) + size);
    highKey.assign(static_cast<const uint8_t*>(high), static_cast<const uint8_t*>(high) + size);
    if (!rangeCursor) {
      TDSCursor* rc = CreateInternal(*dataSet, ckRange, false);
      // Stored before the order is built, so a failure below still leaves the cursor where
      // ClearRange or Detach releases it. Later ranges reuse it and only recompute the bounds.
      rangeCursor = rc;
      rc->order = order;
      rc->naturalOrder = false;
      rc->SetIndexCursor(indexCursor);
      rc->CompileOrder();
      CheckCode(rc->RebuildView(false, false, true));
    }
    ComputeRangeBounds();
    return RebuildView(true, false, false);
  });
}

R VN_CALL TDSCursor::ClearRange() {
  return MethodGuard([&] { return ClearRangeImpl(); });
}

}  // namespace vantle
