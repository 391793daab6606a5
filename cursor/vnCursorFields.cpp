// Field access through a cursor: the conversions between host values and record slots
// (ReadFieldData, WriteFieldData), and the cursor methods that read and write fields and blobs
// of a record buffer, read the current record and its state, and describe the fields.
//
// Every method that takes a field number refuses one outside 1 .. field count with DBERR_NOTSUPPORTED2 before
// it touches anything (the host's buffers, the dataset's scratch buffer, the record).
//
// Costs: O(field length) per field access; ReadCurrentRecord O(record size).
#include <cstring>

#include "cursor/vnCursor.h"
#include "cursor/vnFieldAccess.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// A length-prefixed type: u16 byte count, then the bytes.
bool IsPrefixed(uint32_t type) { return type == dsfVarBytes || type == dsfWideString; }

// Dates and times: 4 bytes in the record, 8 bytes in the host's value.
bool IsDayOrTime(uint32_t type) { return type == dsfDate || type == dsfTime; }

// The descriptor of fieldNo in the cursor's dataset, or null when the cursor is detached or the
// number is outside 1 .. field count.
const DSFLDDesc* FieldOfCursor(const TDSCursor& c, uint32_t fieldNo) {
  return c.dataSet ? FieldOrNull(c.dataSet->fieldDescs, fieldNo) : nullptr;
}

}  // namespace

uint8_t ReadFieldData(const DSFLDDesc& d, const uint8_t* record, void* value) {
  const uint8_t blank = record[d.nullOffset];
  if ((blank != nullValue && d.fieldType != dsfBlob) || value == nullptr) return blank;
  const uint8_t* slot = record + d.offset;
  auto* out = static_cast<uint8_t*>(value);
  if (IsPrefixed(d.fieldType)) {
    uint32_t n = LoadAt<uint16_t>(slot);
    if (n > d.units1) n = d.units1;  // a damaged prefix never reads past the slot
    StoreAt<uint16_t>(out, static_cast<uint16_t>(n));
    std::memcpy(out + 2, slot + 2, n);
  } else if (IsDayOrTime(d.fieldType)) {
    std::memcpy(out, slot, 4);
    std::memset(out + 4, 0, 4);
  } else {
    std::memcpy(out, slot, d.length);
  }
  return blank;
}

namespace {

// True when the n bytes at a and the m bytes at b share no byte.
bool Disjoint(const void* a, size_t n, const void* b, size_t m) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x + n <= y || y + m <= x;
}

// Writes the common values straight into the slot: a fixed value of 1, 2, 4 or 8 bytes (loaded
// whole before it is stored, so an overlapping value is safe), a date or time, and a string that
// does not overlap the slot. False when value needs the scratch buffer.
bool WriteFieldDirect(const DSFLDDesc& d, uint8_t* slot, const uint8_t* in) {
  switch (d.fieldType) {
    case dsfString: {
      const size_t n = strnlen(reinterpret_cast<const char*>(in), d.units1);
      if (!Disjoint(in, n, slot, d.length)) return false;
      std::memcpy(slot, in, n);
      std::memset(slot + n, 0, d.length - n);
      return true;
    }
    case dsfVarBytes:
    case dsfWideString:
      return false;
    case dsfDate:
    case dsfTime:
      if (d.length != 4) return false;
      StoreAt<uint32_t>(slot, LoadAt<uint32_t>(in));
      return true;
    default:
      switch (d.length) {
        case 1: slot[0] = in[0]; return true;
        case 2: StoreAt<uint16_t>(slot, LoadAt<uint16_t>(in)); return true;
        case 4: StoreAt<uint32_t>(slot, LoadAt<uint32_t>(in)); return true;
        case 8: StoreAt<uint64_t>(slot, LoadAt<uint64_t>(in)); return true;
        default: return false;
      }
  }
}

}  // namespace

void WriteFieldData(const DSFLDDesc& d, uint8_t* record, const void* value, std::vector<uint8_t>& scratch) {
  if (scratch.size() < d.length) scratch.resize(d.length);
  if (WriteFieldDirect(d, record + d.offset, static_cast<const uint8_t*>(value))) return;
  uint8_t* tmp = scratch.data();
  const auto* in = static_cast<const uint8_t*>(value);
  switch (d.fieldType) {
    case dsfString: {
      const size_t n = strnlen(reinterpret_cast<const char*>(in), d.units1);
      std::memcpy(tmp, in, n);
      std::memset(tmp + n, 0, d.length - n);
      break;
    }
    case dsfVarBytes:
    case dsfWideString: {
      uint32_t n = LoadAt<uint16_t>(in);
      if (n > d.units1) n = d.units1;
      StoreAt<uint16_t>(tmp, static_cast<uint16_t>(n));
      std::memcpy(tmp + 2, in + 2, n);
      std::memset(tmp + 2 + n, 0, d.length - 2 - n);
      break;
    }
    case dsfDate:
    case dsfTime:
      std::memcpy(tmp, in, 4);
      break;
    default:
      std::memcpy(tmp, in, d.length);
      break;
  }
  std::memcpy(record + d.offset, tmp, d.length);
}

// ---- interface: fields and blobs of a record buffer ----

// No exception guard: nothing below raises. A bad field number or a missing record buffer is
// refused before anything is touched.
R VN_CALL TDSCursor::ReadField(const void* record, uint32_t fieldNo, void* value, uint32_t* blank) {
  const DSFLDDesc* d = FieldOfCursor(*this, fieldNo);
  if (!d || !record) return DBERR_NOTSUPPORTED2;
  const uint8_t state = ReadFieldData(*d, static_cast<const uint8_t*>(record), value);
  if (blank) *blank = state;
  return 0;
}

R VN_CALL TDSCursor::WriteField(void* record, uint32_t fieldNo, const void* value) {
  return MethodGuard([&] {
    const DSFLDDesc* d = FieldOfCursor(*this, fieldNo);
    if (!d || !record) RaiseCode(DBERR_NOTSUPPORTED2);
    if (d->fieldType == dsfBlob) RaiseCode(DBERR_INVALIDMODIFYREQUEST);
    auto* rec = static_cast<uint8_t*>(record);
    if (value) WriteFieldData(*d, rec, value, hooks->scratch);
    const uint8_t state = value ? nullValue : nullNull;
    if (d->parentField == 0 && d->fieldType != dsfADT && d->fieldType != dsfArray)
      rec[d->nullOffset] = state;  // a top-level scalar: no parent to recompute, no children
    else
      dataSet->SetNullState(rec, fieldNo, state);
  });
}

// The blob routines pass their arguments on unchanged; the dataset's routines return codes and
// raise nothing.
R VN_CALL TDSCursor::ReadBlobSize(const void* record, uint32_t fieldNo, uint32_t* length) {
  if (!FieldOfCursor(*this, fieldNo) || !record) return DBERR_NOTSUPPORTED2;
  return dataSet->ReadBlobSize(record, fieldNo, length);
}

R VN_CALL TDSCursor::ReadBlob(const void* record, uint32_t fieldNo, uint32_t offset, void* buffer,
                              uint32_t* length) {
  if (!FieldOfCursor(*this, fieldNo) || !record) return DBERR_NOTSUPPORTED2;
  return dataSet->ReadBlob(record, fieldNo, offset, buffer, length);
}

R VN_CALL TDSCursor::WriteBlob(void* record, uint32_t fieldNo, uint32_t offset, const void* buffer,
                               uint32_t length) {
  if (!FieldOfCursor(*this, fieldNo) || !record) return DBERR_NOTSUPPORTED2;
  return dataSet->WriteBlob(record, fieldNo, offset, buffer, length);
}

// ---- interface: the current record ----

R VN_CALL TDSCursor::ReadCurrentRecord(void* record) {
  return MethodGuard([&] {
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    FixCrack();  // its code is not the answer: CheckCurrent says where the cursor stands
    const uint8_t* cur = CurrentRecord();
    if (record) std::memcpy(record, cur, dataSet->recordSize);
  });
}

R VN_CALL TDSCursor::GetRecordState(uint8_t* state) {
  return MethodGuard([&] {
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    uint8_t s = RecStatus(CurrentRecord());
    // An inserted or deleted record reports no modification of its own.
    if (s & (dsRecDeleted | dsRecNew)) s = static_cast<uint8_t>(s & ~dsRecModified);
    if (state) *state = s;
  });
}

R VN_CALL TDSCursor::DescribeFields(DSFLDDesc* out) {
  if (!dataSet) return DBERR_INVALIDHNDL;
  return dataSet->GetFieldList(out);
}

}  // namespace vantle
