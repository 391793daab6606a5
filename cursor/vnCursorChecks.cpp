// TCursorHooks: the record checks the dataset runs on a new record version before it stores it:
// required fields, auto-increment fields, and unique user indexes.
//
// Auto-increment values come from the dataset's sequence cursor (an internal cursor of kind 3,
// created on first use and kept by the dataset): it is ordered on the auto-increment field (in a
// nested dataset behind the link field, which every order there leads with), so the greatest
// value is its last record, or in a nested dataset the last record of the new record's master.
// The sequence cursor's view is kept in order by the dataset's events like every other view.
//
// Invariants: a failed check raises and leaves the dataset untouched; only null or unassigned
// auto-increment fields of the record being checked are written.
//
// Costs: CheckRequiredAndAutoInc O(fields) plus, per auto-increment field, one O(log n) search
// (the first use builds the sequence cursor: O(n log n)); CheckUniqueKeys one O(log n) binary
// search per unique index (one comparison when a modification keeps the key); the search leaves
// the index cursor a placement hint, so that the insert that follows places the record there
// with two comparisons instead of a second search.
#include "cursor/vnCursor.h"
#include "cursor/vnCursorHooks.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// The integer types an auto-increment field can hold its number in.
bool IsIntegerType(uint32_t type) {
  switch (type) {
    case dsfInt16: case dsfInt32: case dsfUInt16: case dsfUInt32: case dsfInt64: case dsfUInt64:
      return true;
    default:
      return false;
  }
}

// The value of integer field d in record (0 when null).
int64_t ReadInteger(const DSFLDDesc& d, const uint8_t* record) {
  if (record[d.nullOffset] != nullValue) return 0;
  const uint8_t* p = record + d.offset;
  switch (d.fieldType) {
    case dsfInt16: return LoadAt<int16_t>(p);
    case dsfUInt16: return LoadAt<uint16_t>(p);
    case dsfInt32: return LoadAt<int32_t>(p);
    case dsfUInt32: return LoadAt<uint32_t>(p);
    default: return LoadAt<int64_t>(p);
  }
}

// Stores v into integer field d of record, at the field's own width.
void WriteInteger(const DSFLDDesc& d, uint8_t* record, int64_t v) {
  uint8_t* p = record + d.offset;
  switch (d.fieldType) {
    case dsfInt16: case dsfUInt16: StoreAt<uint16_t>(p, static_cast<uint16_t>(v)); break;
    case dsfInt32: case dsfUInt32: StoreAt<uint32_t>(p, static_cast<uint32_t>(v)); break;
    default: StoreAt<int64_t>(p, v); break;
  }
}

// The dataset's sequence cursor, ordered on fieldNo; created and built on first use, re-ordered
// (and rebuilt) when another auto-increment field asks.
TDSCursor& SequenceCursor(TDSBase& ds, TCursorHooks& layer, uint32_t fieldNo) {
  TDSCursor* seq = layer.sequenceCursor ? TDSCursor::FromInterface(layer.sequenceCursor) : nullptr;
  if (!seq) {
    seq = TDSCursor::CreateInternal(ds, ckSequence, false);
    layer.sequenceCursor = seq->Interface();
  } else {
    const uint32_t last = seq->order.fieldCount ? seq->order.fields[seq->order.fieldCount - 1] : 0;
    if (last == fieldNo) return *seq;
  }
  CheckCode(seq->OrderOnFieldsImpl(1, &fieldNo, nullptr, nullptr));
  CheckCode(seq->RebuildView(false, false, true));
  return *seq;
}

// The greatest value auto-increment field fieldNo holds among the records the new record counts
// with: every record of a top-level dataset, the records of the same master in a nested one.
int64_t GreatestValue(TDSBase& ds, TCursorHooks& layer, uint32_t fieldNo, const uint8_t* record) {
  TDSCursor& seq = SequenceCursor(ds, layer, fieldNo);
  const DSFLDDesc& d = ds.fieldDescs[fieldNo - 1];
  const int32_t count = seq.view.Count();
  if (count == 0) return 0;
  if (ds.linkField == 0) return ReadInteger(d, seq.RecAt(count - 1));
  // After the last record of this master (the link field leads the order), one step back.
  int32_t after = count;
  seq.SearchView(smGreater, 0, 1, record, nullptr, after, false, false);
  if (after == 0) return 0;
  const uint8_t* prev = seq.RecAt(after - 1);
  return ds.LinkValue(prev) == ds.LinkValue(record) ? ReadInteger(d, prev) : 0;
}

}  // namespace

void TCursorHooks::CheckRequiredAndAutoInc(TDSBase& ds, uint8_t* record, bool onInsert) {
  const uint32_t count = ds.FieldCount();
  for (uint32_t f = 1; f <= count; ++f) {
    const DSFLDDesc& d = ds.fieldDescs[f - 1];
    const uint8_t state = record[d.nullOffset];
    if (state != nullNull && state != nullBlank) continue;
    if (onInsert && d.subType == fldstAutoInc && IsIntegerType(d.fieldType)) {
      WriteInteger(d, record, GreatestValue(ds, *this, f, record) + 1);
      ds.SetNullState(record, f, nullValue);
    } else if (d.attributes & fldAttrRequired) {
      RaiseCode(DBERR_REQDERR);
    }
  }
}

void TCursorHooks::CheckUniqueKeys(TDSBase& ds, const uint8_t* record, int32_t excludeRecordNo) {
  const uint8_t* old = excludeRecordNo >= 0 && static_cast<uint32_t>(excludeRecordNo) < ds.RecordCount()
                           ? ds.records[static_cast<size_t>(excludeRecordNo)]
                           : nullptr;
  for (size_t p = 2; p < ds.indexes.size(); ++p) {
    const DSIDXDesc& idx = ds.indexes[p];
    if (!idx.unique) continue;
    if (p - 2 >= indexCursors.size() || !indexCursors[p - 2]) RaiseCode(DBERR_INVALIDINDEXSTRUCT);
    TDSCursor& ic = *TDSCursor::FromInterface(indexCursors[p - 2]);
    if (ic.orderBroken) continue;  // rebuilt on its next selection; nothing to check against
    if (!SameCopiedIndexName(ic.order.name, idx.name)) RaiseCode(DBERR_INVALIDINDEXSTRUCT);
    // A modification that keeps the key of a record the index shows cannot collide: the index
    // is unique, so the only record with that key is the excluded one. One comparison instead of
    // a search.
    if (old && ic.IsVisible(old, vcState) && ic.CompareRecs(record, old, 0, false, false) == 0) continue;
    if (ic.HoldsOtherWithKey(record, excludeRecordNo)) RaiseCode(DBERR_KEYVIOL);
  }
}

bool TDSCursor::HoldsOtherWithKey(const uint8_t* rec, int32_t excludeRecordNo) {
  int32_t at = view.Count();
  TViewList::TFound found;  // the entry at `at`: no second lookup, and no read of its record
  const bool some = SearchView(smGreaterEqual, 0, 0, rec, nullptr, at, false, false, &found) == 0;
  placeHint = at;
  if (!some) return false;
  // Different images mean different keys; equal exact images mean equal keys.
  if (found.key != ImageOf(rec)) return false;
  if (!ImageDecidesEqual(plan_, 0, false, false) && CompareRecs(Rec(found.recNo), rec, 0, false, false) != 0)
    return false;
  return found.recNo != excludeRecordNo;
}

}  // namespace vantle
