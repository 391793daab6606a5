// Field access on record buffers: checking a host's field number, copying a field's value out of
// a record, converting a host value into a record, and the record checks' small helpers. None of
// it depends on a cursor position; the cursor methods ReadField/WriteField and the record checks
// are thin frames around these.
//
// Layout relied on (store/vnCore.h): a field's null-indicator byte is at nullOffset, its data at
// offset, length data bytes; a string slot is units1 characters and a NUL; the length-prefixed
// types (varbytes, wide string) hold a u16 byte count and then at most units1 bytes.
//
// Invariant: no routine here reads or writes outside the field's slot in the record, whatever
// the slot or the host's value claims (a length prefix above units1 is cut to units1).
//
// Costs: every routine is O(field length).
#pragma once
#include <cstdint>
#include <vector>

#include "frame/vnTypes.h"

namespace vantle {

// The descriptor of fieldNo (1-based) in descs, or null when fieldNo is outside 1 .. count.
inline const DSFLDDesc* FieldOrNull(const DSFLDDescList& descs, uint32_t fieldNo) {
  return fieldNo >= 1 && fieldNo <= descs.size() ? &descs[fieldNo - 1] : nullptr;
}

// Reads field d of record. Returns the field's null indicator (0 value, 1 null, 2 not assigned).
// When it is 0, or the field is a blob (whose slot is copied whatever its state), and value is
// given, copies the value out: the u16 prefix and that many bytes for varbytes and wide strings;
// 8 bytes (the u32 value, then 4 zero bytes) for dates and times; the field's record length for
// every other type. Otherwise value is not touched.
uint8_t ReadFieldData(const DSFLDDesc& d, const uint8_t* record, void* value);

// Grows scratch to at least the field's length (never shrinks it) and converts value into the
// field's slot in record: straight for the common values (fixed values of 1, 2, 4 or 8 bytes,
// dates and times, strings that do not overlap the slot), else into scratch, from which the
// field's record length is copied, so that a value overlapping its own slot is read whole
// first. A string is cut to units1 characters and
// NUL-terminated; a length-prefixed value is cut to units1 bytes and stored with the length it
// got; a date or time takes the value's first u32; every other type takes the field's length
// from value unchanged. Bytes of the slot past the stored value are zero. The null indicator is
// not touched. REQUIRES: d is not a blob, value is not null.
void WriteFieldData(const DSFLDDesc& d, uint8_t* record, const void* value, std::vector<uint8_t>& scratch);

}  // namespace vantle
