// Packet: the binary data packet format, as the writer produces it and the reader takes it.
//
// A packet is: the 27-byte header (21-byte signature with its NUL, u32 version, u16 column
// count), the metadata section (0xFB + 38-byte column description, 0xFC + parameter record),
// then, when at least one row was written, 0xFD and the rows, and the end marker 0xFF. A row is
// its row-state byte (always below 0xFE), the null-status bitmap of its level (2 bits a value,
// ceil(n/4) bytes) and the values whose status is 0. All integers are little-endian.
//
// The type word `props` of a column or parameter packs the size (bits 0-15), the packet type
// (bits 16-21) and the flags below. This header holds the constants and the O(1) helpers on
// them; PackBcdValue (vnPacketFormat.cpp) is the one place where a decimal record becomes the
// bytes of a packed-decimal column.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vantle/vnRecords.h"

namespace vantle {

// ---- header ----
constexpr char packetSignature[] = "Vantle data stream\r\n";  // 20 characters; the NUL is written too
constexpr uint32_t packetSignatureSize = 21;                  // signature bytes, NUL included
constexpr uint32_t packetHeaderSize = 27;                     // signature + u32 version + u16 count
constexpr int32_t packetMaxVersion = 3;                       // the highest version a reader takes
constexpr uint32_t packetColumnDescSize = 38;                 // bytes of one DSColumnDesc
static_assert(sizeof(packetSignature) == packetSignatureSize, "signature is 21 bytes with its NUL");
static_assert(sizeof(DSColumnDesc) == packetColumnDescSize, "column description is 38 bytes");

// ---- markers ----
constexpr uint8_t pmColumn = 0xFB;      // a column record follows
constexpr uint8_t pmParam = 0xFC;       // an optional-parameter record follows
constexpr uint8_t pmRowData = 0xFD;     // the rows begin (written once)
constexpr uint8_t pmEndNested = 0xFE;   // end of the detail rows of the current nested column
constexpr uint8_t pmEnd = 0xFF;         // end of packet
constexpr uint8_t pmLowest = 0xFB;      // a metadata byte below this is a format error

// ---- packet type codes (bits 16-21 of props) ----
constexpr uint32_t pftInt = 1;          // signed integer of size 1, 2, 4 or 8
constexpr uint32_t pftUInt = 2;         // unsigned integer of size 1, 2, 4 or 8
constexpr uint32_t pftBool = 3;         // 2-byte boolean
constexpr uint32_t pftFloat = 4;        // 8-byte IEEE double
constexpr uint32_t pftBcd = 5;          // packed decimal of size bytes
constexpr uint32_t pftDate = 6;         // 4-byte day number
constexpr uint32_t pftTime = 7;         // 4-byte milliseconds of the day
constexpr uint32_t pftDateTime = 8;     // 8-byte double of milliseconds
constexpr uint32_t pftString = 9;       // length prefix, then single-byte text
constexpr uint32_t pftWString = 10;     // length prefix (bytes), then UTF-16LE
constexpr uint32_t pftBytes = 11;       // fixed bytes, or prefix + bytes (blob: 4-byte prefix)
constexpr uint32_t pftADT = 12;         // composite; its children follow
constexpr uint32_t pftArray = 13;       // composite; one element description follows
constexpr uint32_t pftNested = 14;      // 4-byte detail word, then the detail rows
constexpr uint32_t pftReference = 15;   // not produced; refused on load with DBERR_NOTIMPLEMENTED
constexpr uint32_t pftNone = 16;        // not produced; refused on load with DBERR_NOTSUPPORTED2
constexpr uint32_t pftTimeStamp = 17;   // described, but a value fails with DBERR_NOTIMPLEMENTED
constexpr uint32_t pftFmtBcd = 18;      // as pftBcd

// ---- props bits ----
constexpr uint32_t propsSizeMask = 0xFFFF;        // size / prefix width / child count
constexpr uint32_t propsTypeShift = 16;           // packet type position
constexpr uint32_t propsTypeMask = 0x3F;          // packet type width (6 bits)
constexpr uint32_t propsVarLen = 1u << 22;        // the value has a length prefix
constexpr uint32_t propsArrayValued = 1u << 23;   // optional parameters: an array of elements
constexpr uint32_t propsComposite = 1u << 24;     // ADT, array and nested columns
constexpr uint32_t propsArrayColumn = 3u << 24;   // the whole flag pair of an array column
constexpr uint32_t propsNestedColumn = 5u << 24;  // the whole flag pair of a nested column
constexpr uint32_t propsInDelta = 1u << 31;       // optional parameters: include in delta

inline constexpr uint32_t PropsSize(uint32_t props) { return props & propsSizeMask; }
inline constexpr uint32_t PropsType(uint32_t props) { return (props >> propsTypeShift) & propsTypeMask; }
inline constexpr bool PropsIsVarLen(uint32_t props) { return (props & propsVarLen) != 0; }
inline constexpr bool PropsIsArrayValued(uint32_t props) { return (props & propsArrayValued) != 0; }
// The type word of packet type `type`, size `size` and any flag bits.
inline constexpr uint32_t MakeProps(uint32_t type, uint32_t size, uint32_t flags = 0) {
  return ((type & propsTypeMask) << propsTypeShift) | (size & propsSizeMask) | flags;
}

// ---- parameter scopes ----
constexpr uint32_t psColumn = 0;   // the parameter belongs to the column described last
constexpr uint32_t psDataSet = 1;  // the parameter belongs to the dataset being described

// ---- null statuses (2-bit bitmap entries) ----
constexpr uint32_t pstValue = 0;   // the value is present
constexpr uint32_t pstNull = 1;    // null, no value
constexpr uint32_t pstBlank = 2;   // never assigned, no value

// ---- nested detail word and blob length ----
constexpr uint32_t detailAll = 0xFFFFFFFFu;       // details follow (as any word with bit 31 clear)
constexpr uint32_t notFetchedBit = 0x80000000u;   // blob length / detail word: not fetched

// True when a nested column's detail word announces detail rows (and a closing 0xFE).
inline constexpr bool DetailWordHasRows(uint32_t word) {
  return word == detailAll || (word & notFetchedBit) == 0;
}

// Bytes of the null-status bitmap of a level with n values.
inline constexpr size_t BitmapBytes(size_t n) { return (n + 3) / 4; }

// Packed-decimal column size for a precision: 2 + 2 * ceil(precision / 4).
inline constexpr uint32_t BcdColumnSize(uint32_t precision) { return 2 + 2 * ((precision + 3) / 4); }

// Writes the `size` bytes of a packed-decimal column for `value` into out: the value normalised
// to (size - 2) * 2 digits with its own places; when it does not fit, its fraction is rounded
// half away from zero to the digits the integer part leaves. Size 2 (and below) writes the
// decimal zero's two bytes. REQUIRES: out holds size bytes. Raises DBERR_DATAPACKETMISMATCH for a size above 34
// (no decimal record has more bytes), and when the integer part needs more digits than the
// column has: writing it would change the magnitude. Nothing is written when it raises.
void PackBcdValue(const DSBcd& value, uint32_t size, uint8_t* out);
// PackBcdValue for the values that need no rounding, raising nothing: true when the size bytes
// are written (the same bytes PackBcdValue writes), false, with nothing written, for every other
// value or size (PackBcdValue decides those).
bool PackBcdShort(const DSBcd& value, uint32_t size, uint8_t* out) noexcept;

}  // namespace vantle
