// Field access through a cursor: the conversions between host values and record slots
// (ReadFieldData, WriteFieldData), and the cursor methods that read and write fields and blobs
// of a record buffer, read the current record and its state, and describe the fields.
//
// Every method that takes a field number refuses one outside 1 .. field count with 0x3001 before
// it touches anything (the host's buffers, the dataset's scratch buffer, the record).
//
// Costs: O(field length) per field access; ReadCurrentRecord O(record size).
#include <cstring>

#include "cursor/vnFieldAccess.h"

namespace vantle {

namespace {

// A length-prefixed type: u16 byte count, then the bytes.
bool IsPrefixed(uint32_t type) { return type == dsfVarBytes || type == dsfWideString; }

// Dates and times: 4 bytes in the record, 8 bytes in the host's value.
bool IsDayOrTime(uint32_t type) { return type == dsfDate || type == dsfTime; }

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

void WriteFieldData(const DSFLDDesc& d, uint8_t* record, const void* value, std::vector<uint8_t>& scratch) {
  if (scratch.size() < d.length) scratch.resize(d.length);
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

}  // namespace vantle
