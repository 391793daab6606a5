// Packet: the XML packet format's vocabulary, shared by the writer's XML mode (vnStreamXML.cpp)
// and the XML packet reader (vnXMLPacket.cpp): element and attribute names, the type names of
// packet types with their suffixes, and the text form of every value in both directions.
//
// A document is the declaration, then DATAPACKET (Version, Columns) holding METADATA (FIELDS
// with one FIELD per column, a nested column holding an inner FIELDS, then PARAMS) and
// ROWDATA (one ROW per top-level row; plain values are attributes named after their columns,
// a nested column is a child element named after it holding ROW<name> detail rows; a plain
// value after a nested column, where the row's start tag is ended, is an empty element named
// after its column with the text in Value).
//
// Value texts: integers in decimal (unsigned ones unsigned, 8-byte ones too), booleans True /
// False, floats in the %.15g form with a full stop, decimals as their text with a full stop,
// dates and times in the forms of vnXML.h, single-byte strings converted from the code page to
// UTF-8 and escaped, wide strings as UTF-8 escaped, bytes as upper-case hex ('Delayed' for a
// blob that was not fetched). Costs: O(value bytes) per value; the Append functions allocate
// only when the output string must grow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "packet/vnPacketFormat.h"
#include "packet/vnXML.h"

namespace vantle {

// ---- element and attribute names ----
constexpr char xeDataPacket[] = "DATAPACKET";
constexpr char xeMetadata[] = "METADATA";
constexpr char xeFields[] = "FIELDS";
constexpr char xeField[] = "FIELD";
constexpr char xeParams[] = "PARAMS";
constexpr char xeParam[] = "PARAM";
constexpr char xeRowData[] = "ROWDATA";
constexpr char xeRow[] = "ROW";
constexpr char xaVersion[] = "Version";
constexpr char xaColumns[] = "Columns";
constexpr char xaFieldName[] = "FieldName";
constexpr char xaFieldType[] = "FieldType";
constexpr char xaHidden[] = "Hidden";
constexpr char xaReadonly[] = "Readonly";
constexpr char xaRequired[] = "Required";
constexpr char xaFieldSize[] = "FieldSize";
constexpr char xaParamName[] = "ParamName";
constexpr char xaParamType[] = "ParamType";
constexpr char xaParamValue[] = "ParamValue";
constexpr char xaElemSize[] = "ElemSize";
constexpr char xaIncInDelta[] = "IncInDelta";
constexpr char xaRowState[] = "RowState";
constexpr char xaIsNull[] = "IsNull";
constexpr char xaIsDelayed[] = "IsDelayed";
constexpr char xaValue[] = "Value";          // a value after a nested column, as an element
constexpr char xvTrue[] = "True";
constexpr char xvFalse[] = "False";
constexpr char xvDelayed[] = "'Delayed'";  // a blob that was not fetched, apostrophes included

// ---- type names ----

// The type name of a column's or parameter's props ("i4", "string.uni", "bytes.arr", ...):
// array-valued parameters carry the suffix .arr. Raises DBERR_DATATYPENOTSUPPORTED for ADT, array and reference
// types, DBERR_NOTIMPLEMENTED for timestamp and formatted BCD, DBERR_NOTSUPPORTED2 for types 0 and 16 (and unknown ones)
// and for a variable-length bytes type whose prefix width is not 1, 2 or 4.
std::string XmlTypeName(uint32_t props);
// Whether a FIELD carries FieldSize (fixed bytes, nested) and a PARAM carries ElemSize
// (array-valued bytes, integers of element size 1).
bool XmlFieldHasSize(uint32_t props);
bool XmlParamHasElemSize(uint32_t props);
// The props of a type name with its suffix (size bits as the name implies, 0 for bytes and
// nested, whose size comes from FieldSize or ElemSize). Raises DBERR_NOTSUPPORTED2 for an unknown name.
uint32_t XmlPropsOfTypeName(std::string_view name);

// True for a column name that can stand as an attribute and element name of a document: one
// or more of A-Z a-z 0-9 - . _ (a name the tokenizer reads as one name token).
bool IsXmlName(std::string_view name);

// The props a dataset property has as a PARAMS attribute (exact case): boolean of 2 bytes for
// DATASET_DELTA, READONLY and CONSTRAINTS, signed 4-byte integer for MD_SEMANTICS and LCID, an
// array of 12-byte elements for CHANGE_LOG; 0 for every other name. A parameter of such a name
// but other props is written as a PARAM element, so that it reads back as it was.
uint32_t XmlPropertyProps(std::string_view name);

// ---- value text ----

// The most bytes the text of a row value of a column with props and this length may take (0
// when the type has no text). WriteValueText writes the text at out, which has room for that
// many bytes, and returns its end, or null when the value has no text (as AppendValueText).
struct TTextBound {
  uint8_t fixed;    // bytes whatever the length
  uint8_t perByte;  // and per byte of the value
};
// By packet type: numbers and times a fixed room, texts a room per byte (an escaped code-page
// byte takes up to 6, a UTF-16 unit's two bytes up to 6, a byte two hex digits; 'Delayed' fits
// the bytes' fixed room); types without text 0.
inline constexpr TTextBound textBounds[64] = {
    {0, 0},  {24, 0}, {24, 0}, {24, 0}, {32, 0}, {72, 0}, {24, 0}, {24, 0}, {24, 0}, {8, 6}, {8, 3}, {10, 2}};
inline size_t ValueTextBound(uint32_t props, uint32_t length) {
  const TTextBound b = textBounds[PropsType(props)];
  if (b.perByte == 0) return b.fixed;
  return b.fixed + b.perByte * static_cast<size_t>(length & ~notFetchedBit);
}
char* WriteValueText(char* out, uint32_t props, uint32_t length, const void* data);

// Code-page text (n bytes at p) as escaped UTF-8 at q, which has room for 6 * n + 8 bytes;
// returns its end. The text of a string value.
char* WriteEscapedCodePage(char* q, const uint8_t* p, size_t n);

// What the packet writer keeps of a column to write its values as attributes of a row: the
// attribute's start, the column's props, the bound of its value texts, and which of the
// commonest types it has, whose texts Write builds inline.
struct TXMLColumnWrite {
  enum TKind : uint8_t { kOther, kInt32, kString, kFloat };
  TXMLAttributeStart start;
  uint32_t props;
  TTextBound bound;
  TKind kind;
  TXMLColumnWrite(std::string_view name, uint32_t columnProps)
      : start(name), props(columnProps), bound(textBounds[PropsType(columnProps)]), kind(KindOf(columnProps)) {}
  // ValueTextBound for a value of length bytes (without the not-fetched bit).
  size_t Bound(uint32_t length) const { return bound.fixed + static_cast<size_t>(bound.perByte) * length; }
  // WriteValueText for a value of the column. REQUIRES: data not null, no not-fetched bit.
  char* Write(char* q, uint32_t length, const void* data) const {
    switch (kind) {
      case kInt32: {
        int32_t v;
        if (length < 4) return nullptr;
        std::memcpy(&v, data, 4);
        return WriteSignedText(q, v);
      }
      case kString:
        return WriteEscapedCodePage(q, static_cast<const uint8_t*>(data), length);
      case kFloat: {
        double v;
        if (length < 8) return nullptr;
        std::memcpy(&v, data, 8);
        return WriteFloatText(q, v);
      }
      default:
        return WriteValueText(q, props, length, data);
    }
  }

 private:
  static TKind KindOf(uint32_t props) {
    switch (PropsType(props)) {
      case pftInt: return PropsSize(props) == 4 ? kInt32 : kOther;
      case pftString: return kString;
      case pftFloat: return kFloat;
      default: return kOther;
    }
  }
};

// Appends the text of a row value of a column with props (length bytes at data; a blob length
// with bit 31 gives 'Delayed'). False (out as it was) when the value has no text: types 12 and
// above, fewer bytes than the type needs, a date or time out of range.
bool AppendValueText(std::string& out, uint32_t props, uint32_t length, const void* data);

// Appends the text of a parameter value (the binary parameter layout); false when it has none.
bool AppendParamText(std::string& out, uint32_t props, uint32_t length, const void* value);

// Hex digits of bytes, two upper-case digits a byte.
void AppendHex(std::string& out, const uint8_t* bytes, size_t n);
// The bytes of a hex text; raises DBERR_DATAPACKETMISMATCH for an odd length or a character that is not a hex
// digit.
void HexToBytes(std::string& out, std::string_view hex);

// Converts a row value text into the bytes the binary reader would hand out for a column with
// props: integers in the column's size, booleans as 2 bytes, floats and date-times as 8, dates
// and times as 4, decimals as the 34-byte decimal record, strings as code-page bytes, wide
// strings as UTF-16LE, bytes as they are. out receives the bytes; the result is their length,
// or notFetchedBit for 'Delayed' in a variable-length bytes column. Raises DBERR_DATAPACKETMISMATCH for a text
// that does not convert, a number outside the column's size, a fixed-size bytes value of
// another length, and a value longer than the column's length prefix allows.
uint32_t ValueFromText(std::string& out, uint32_t props, std::string_view text);

// Converts a parameter value text into the binary parameter layout for props. Raises DBERR_DATAPACKETMISMATCH as
// ValueFromText.
void ParamFromText(std::string& out, uint32_t props, std::string_view text);

}  // namespace vantle
