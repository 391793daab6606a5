// Packet: the type and sub-type tables, descriptor <-> column description with the derived
// parameters, parameter <-> variant, and the reserved names.
#include "packet/vnUtils.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "frame/vnErrors.h"
#include "platform/vnDateTime.h"
#include "platform/vnText.h"

namespace vantle {

namespace {

// Field type -> packet type and type name, for codes 1..25 (index = code).
struct TFieldTypeRow {
  // Row 0 exists only so that a field type can index the table without an offset; this flag is
  // what makes PacketTypeOfFieldType refuse it.
  bool listed;          // the code is in the table
  // Codes 16 and 17 are listed with packet type 0, so PacketTypeOfFieldType returns 0 for them
  // instead of raising.
  uint32_t packetType;  // packet type code
  // Names are never null, so they can go straight to strcmp. FieldTypeOfName turns away an empty
  // name before it searches, so the rows without a name cannot match.
  const char* name;     // type name, "" when the type has none
};
// A row's position is its field type code: inserting or removing a row in the middle would shift
// every code after it.
constexpr TFieldTypeRow fieldTypeRows[26] = {
    {false, 0, ""},                        // 0
    {true, pftString, "string"},           // 1
    {true, pftDate, "date"},               // 2
    {true, pftBytes, "blob"},              // 3
    {true, pftBool, "boolean"},            // 4
    {true, pftInt, "i2"},                  // 5
    {true, pftInt, "i4"},                  // 6
    {true, pftFloat, "r8"},                // 7
    {true, pftBcd, "bcd"},                 // 8
    {true, pftBytes, "bytes"},             // 9
    {true, pftTime, "time"},               // 10
    {true, pftDateTime, "datetime"},       // 11
    {true, pftUInt, "ui2"},                // 12
    {true, pftUInt, "ui4"},                // 13
    {true, pftFloat, ""},                  // 14
    {true, pftBytes, "varbytes"},          // 15
    {true, 0, ""},                         // 16
    {true, 0, ""},                         // 17
    {true, pftInt, "i8"},                  // 18
    {true, pftUInt, "ui8"},                // 19
    {true, pftADT, ""},                    // 20
    {true, pftArray, ""},                  // 21
    {true, pftNested, ""},                 // 22 reference
    {true, pftNested, "nested"},           // 23
    {true, pftTimeStamp, "timestamp"},     // 24
    {true, pftFmtBcd, "fmtbcd"},           // 25
};
// The wide string type has no row in the table above, so each lookup tests for it before it
// indexes or searches the rows.
constexpr char wideStringName[] = "string.uni";  // type name of dsfWideString

// Packet type -> field type before refinement (index = packet type).
constexpr uint32_t fieldTypeOfPacket[19] = {0,  dsfInt32, dsfUInt32, dsfBoolean, dsfFloat, dsfBcd, dsfDate,
                                            dsfTime, dsfDateTime, dsfString, dsfWideString, dsfBlob, dsfADT,
                                            dsfArray, dsfNested, 22, 0, dsfTimeStamp, dsfFmtBcd};

// Sub-type names, in the order codes are looked up.
struct TSubTypeName {
  uint32_t code;     // sub-type code
  const char* name;  // its name in packets
};
// Every code listed in subTypesOfText and subTypesOfBlob needs an entry here, because FindSubType
// compares the looked-up name without a null check.
constexpr TSubTypeName subTypeNames[] = {
    {fldstMoney, "Money"},        {fldstMemo, "Text"},         {fldstBinary, "Binary"},
    {fldstFmtMemo, "Formatted"},  {fldstOleObj, "Ole"},        {fldstGraphic, "Graphics"},
    {fldstDbSOle, "dBASEOle"},    {fldstTypedBinary, "TypedBinary"}, {fldstAutoInc, "Autoinc"},
    {fldstFixed, "FixedChar"},    {fldstHMemo, "HMemo"},       {fldstADTNestedTable, "ADTNestedTable"},
    {fldstHBinary, "HBinary"},    {fldstGuid, "Guid"},         {fldstReference, "Reference"},
};

// The names recognised when reading, per field type the column becomes.
constexpr uint32_t subTypesOfText[] = {fldstFixed, fldstGuid};
// These lists decide what is recognised for a type: "Guid" is found for text and fixed bytes but
// not here, while "FixedChar" is in both lists.
constexpr uint32_t subTypesOfBlob[] = {fldstBinary, fldstMemo, fldstFmtMemo, fldstOleObj, fldstGraphic,
                                       fldstDbSOle, fldstTypedBinary, fldstFixed, fldstHMemo, fldstHBinary};

// Returns null for a code without an entry. SubTypeName passes that null on, and
// FieldDescToColumnDesc then writes no SUBTYPE parameter.
const char* NameOfSubTypeCode(uint32_t code) {
  for (const TSubTypeName& s : subTypeNames)
    if (s.code == code) return s.name;
  return nullptr;
}

// Takes the list by reference to keep its length N. The comparison is case-sensitive, and 0 means
// that the name is not one of the listed codes' names.
template <size_t N>
uint32_t FindSubType(const uint32_t (&codes)[N], const char* name) {
  for (uint32_t code : codes)
    if (std::strcmp(NameOfSubTypeCode(code), name) == 0) return code;
  return 0;
}

// Folds only a to z and does not depend on the locale, so bytes above 127 compare exactly as they
// are.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The type T fixes how many bytes are appended, in the machine's own byte order. Callers therefore
// cast to the stored width first; an uncast argument would change the layout of the value.
template <class T>
void AppendRaw(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// The bytes of one scalar variant as a parameter stores it; false for kinds without a form.
bool ScalarBytes(const TvnVariant& v, std::vector<uint8_t>& out) {
  // The stored width follows the variant kind, not the magnitude: 5 as SmallInt takes two bytes,
  // as Integer four. A signed kind and its unsigned partner share a case because the cast leaves
  // the same low bytes for both. Nothing is appended when the result is false.
  switch (v.type) {
    case TvnVarType::ShortInt:
    case TvnVarType::Byte: AppendRaw(out, static_cast<uint8_t>(v.integer)); return true;
    case TvnVarType::SmallInt:
    case TvnVarType::Word: AppendRaw(out, static_cast<uint16_t>(v.integer)); return true;
    case TvnVarType::Integer:
    case TvnVarType::LongWord: AppendRaw(out, static_cast<uint32_t>(v.integer)); return true;
    case TvnVarType::Int64:
    // A currency travels as its integer scaled by 10000, so 12.5 is stored as 125000 in eight
    // bytes.
    case TvnVarType::Currency: AppendRaw(out, v.integer); return true;
    // True is stored as the 16-bit value -1, both bytes 0xFF. ParamToVariant accepts any non-zero
    // 16-bit value as true.
    case TvnVarType::Boolean: AppendRaw(out, static_cast<int16_t>(v.integer ? -1 : 0)); return true;
    case TvnVarType::Single: AppendRaw(out, static_cast<float>(v.real)); return true;
    case TvnVarType::Double: AppendRaw(out, v.real); return true;
    case TvnVarType::Date:
      // Days since 1899-12-30 -> milliseconds since the start of day 0.
      AppendRaw(out, std::round((v.real + dtDay1899) * dtMsPerDay));
      return true;
    default:
      return false;
  }
}

// Packet type of a scalar variant kind (0 for kinds without one).
uint32_t PacketTypeOfVar(TvnVarType t) {
  // Signedness is dropped here: an unsigned kind gets the signed integer packet type too, and only
  // the size in the properties tells integers apart.
  if (VarIsInteger(t)) return pftInt;
  switch (t) {
    case TvnVarType::Single:
    case TvnVarType::Double: return pftFloat;
    case TvnVarType::Currency: return pftBcd;
    case TvnVarType::Date: return pftDateTime;
    case TvnVarType::Boolean: return pftBool;
    case TvnVarType::OleStr: return pftString;
    default: return 0;
  }
}

// Variant kind of an integer of size 1, 2, 4 or 8 bytes: the signed kinds, or the unsigned
// ones that array parameters use (Int64 for 8); Empty for other sizes.
TvnVarType IntegerKindOfSize(uint32_t size, bool unsignedKinds) {
  switch (size) {
    case 1: return unsignedKinds ? TvnVarType::Byte : TvnVarType::ShortInt;
    case 2: return unsignedKinds ? TvnVarType::Word : TvnVarType::SmallInt;
    case 4: return unsignedKinds ? TvnVarType::LongWord : TvnVarType::Integer;
    case 8: return TvnVarType::Int64;
    default: return TvnVarType::Empty;
  }
}

// A signed integer of size bytes at p.
int64_t SignedAt(const uint8_t* p, uint32_t size) {
  // Sign-extends, so the single byte 0xFF gives -1. Any size other than 1, 2 or 4 reads eight
  // bytes, so the caller must have checked both the size and the available length.
  switch (size) {
    case 1: return LoadAt<int8_t>(p);
    case 2: return LoadAt<int16_t>(p);
    case 4: return LoadAt<int32_t>(p);
    default: return LoadAt<int64_t>(p);
  }
}

// Whole-number value of a variant for WIDTH and DECIMALS; false when it has none.
bool VariantToInt(const TvnVariant& v, int64_t& out) {
  if (VarIsInteger(v.type) || v.type == TvnVarType::Boolean) {
    out = v.integer;
    return true;
  }
  switch (v.type) {
    case TvnVarType::Single:
    case TvnVarType::Double:
    case TvnVarType::Date:
      // Infinities and NaN have no whole-number value, and converting them to an integer is
      // undefined, so they are refused first. The conversion then drops the fraction: 7.9 gives 7
      // and -7.9 gives -7.
      if (!std::isfinite(v.real)) return false;
      out = static_cast<int64_t>(v.real);
      return true;
    case TvnVarType::Currency:
      // Undoes the scale of 10000 and drops the decimals: 123456, which is 12.3456, gives 12.
      out = v.integer / 10000;
      return true;
    case TvnVarType::OleStr: {
      const std::string s = Utf16ToCodePage(v.text);
      const char* end = s.data() + s.size();
      auto r = std::from_chars(s.data(), end, out);
      // The whole text has to be a number: "12" gives 12, while "12 ", "+12" and an empty text
      // fail. The end pointer check is what rejects trailing characters after valid digits.
      return r.ec == std::errc() && r.ptr == end;
    }
    default:
      return false;
  }
}

void AddDerived(TAttrInfos& params, uint32_t fieldNo, const char* name, int32_t value) {
  params.ReplaceOrAppend(fieldNo, name, propsDerivedInt, 4, &value);
}

// Size bits, refusing sizes that do not fit them.
uint32_t SizeBits(uint64_t size) {
  // Raises rather than masking, because a cut size would describe a different column. The limit
  // applies to sizes given by the caller as well as to computed BCD sizes.
  if (size > propsSizeMask) RaiseCode(DBERR_NOTSUPPORTED2);
  return static_cast<uint32_t>(size);
}

}  // namespace

// Null counts as an empty name, so null and "" are equal. The loop ends at the shorter name's
// terminator, and the last comparison is true only if both ended there: "ab" against "ABC"
// compares the terminator with C and fails.
bool SameNameIgnoreCase(const char* a, const char* b) {
  a = a ? a : "";
  b = b ? b : "";
  for (; *a && *b; ++a, ++b)
    if (AsciiUpper(*a) != AsciiUpper(*b)) return false;
  return *a == *b;
}

bool IsReservedIndexName(const char* name) {
  return SameNameIgnoreCase(name, rnDefaultOrder) || SameNameIgnoreCase(name, rnChangeIndex);
}

// Raises for code 0 and for codes beyond the table. Several field types share one packet type (i2,
// i4 and i8 all give pftInt), so the way back also needs the column's size.
uint32_t PacketTypeOfFieldType(uint32_t fieldType) {
  if (fieldType == dsfWideString) return pftWString;
  if (fieldType >= std::size(fieldTypeRows) || !fieldTypeRows[fieldType].listed) RaiseCode(DBERR_NOTSUPPORTED2);
  return fieldTypeRows[fieldType].packetType;
}

// Gives the general type of a family, such as dsfInt32 for integers of every size;
// ColumnDescToFieldDesc refines it. Unlike PacketTypeOfFieldType it does not raise: an unknown
// packet type gives 0, and the caller decides.
uint32_t FieldTypeOfPacketType(uint32_t packetType) {
  return packetType < std::size(fieldTypeOfPacket) ? fieldTypeOfPacket[packetType] : 0;
}

const char* FieldTypeName(uint32_t fieldType) {
  if (fieldType == dsfWideString) return wideStringName;
  return fieldType < std::size(fieldTypeRows) ? fieldTypeRows[fieldType].name : "";
}

// An exact, case-sensitive match; null, empty and unknown names give 0, which is no valid field
// type.
uint32_t FieldTypeOfName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  if (std::strcmp(name, wideStringName) == 0) return dsfWideString;
  for (uint32_t t = 1; t < std::size(fieldTypeRows); ++t)
    if (std::strcmp(fieldTypeRows[t].name, name) == 0) return t;
  return 0;
}

const char* SubTypeName(uint32_t subType) {
  // Answered ahead of the table. Read back through SubTypeOfName, the text "FixedChar" becomes
  // fldstFixed for the text and blob types.
  if (subType == 1) return "FixedChar";
  if (subType == fldstReference) return nullptr;  // recognised when read, never written
  return NameOfSubTypeCode(subType);
}

// The field type narrows the search, so a name is accepted only where it makes sense: "Money" is
// found for dsfFloat and gives 0 for dsfString. An unknown name is no error, just sub-type 0.
uint32_t SubTypeOfName(uint32_t fieldType, const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  switch (fieldType) {
    case dsfString:
    case dsfWideString:
    case dsfBytes: return FindSubType(subTypesOfText, name);
    case dsfVarBytes:
    case dsfBlob: return FindSubType(subTypesOfBlob, name);
    case dsfInt32: return std::strcmp(name, "Autoinc") == 0 ? fldstAutoInc : 0;
    case dsfFloat: return std::strcmp(name, "Money") == 0 ? fldstMoney : 0;
    case dsfNested: return std::strcmp(name, "Reference") == 0 ? fldstReference : 0;
    default: return 0;
  }
}

// Lays text out as a 16-bit count that includes the terminator, then the characters, then a zero:
// "abc" becomes the count 4, three characters and a zero, six bytes in all. The count limits the
// text to 65534 characters. ParamToVariant takes these three extra bytes off again.
std::vector<uint8_t> TextParamValue(const char* text, size_t length) {
  if (length + 1 > 0xFFFF) RaiseCode(DBERR_INVALIDOPTPARAM);
  std::vector<uint8_t> out;
  out.reserve(length + 3);
  AppendRaw(out, static_cast<uint16_t>(length + 1));
  out.insert(out.end(), text, text + length);
  out.push_back(0);
  return out;
}

// Packs type, size and flags into the property word and puts what that word cannot hold (WIDTH,
// DECIMALS, SUBTYPE) into params under fieldNo. ColumnDescToFieldDesc needs both to rebuild the
// field. If a size is refused, the exception leaves before any parameter is added.
DSColumnDesc FieldDescToColumnDesc(const DSFLDDesc& field, uint32_t fieldNo, TAttrInfos& params) {
  DSColumnDesc c{};
  // The source name may fill its array without a terminator, so its length is bounded first and
  // the temporary string supplies the zero.
  CopyName(c.name, sizeof c.name, std::string(field.name, strnlen(field.name, sizeof field.name)).c_str());
  c.attributes = static_cast<uint16_t>(field.attributes);
  const uint32_t t = PacketTypeOfFieldType(field.fieldType);
  const uint32_t u1 = field.units1, u2 = field.units2;
  uint32_t width = 0;
  switch (field.fieldType) {
    case dsfString:
    case dsfVarBytes:
    case dsfWideString:
      // For variable-length columns the size bits hold the width of the length prefix, not the
      // data size: a maximum of 254 gives a 1-byte prefix, 255 already gives 2. The maximum itself
      // survives only in WIDTH.
      c.props = MakeProps(t, u1 < 255 ? 1 : 2, propsVarLen);
      width = u1;
      break;
    case dsfBlob:
      // The 4-byte prefix is what separates a blob from dsfVarBytes, which has the same packet
      // type but a prefix of 1 or 2.
      c.props = MakeProps(t, 4, propsVarLen);
      width = u1;
      break;
    case dsfBcd:
    case dsfFmtBcd:
      c.props = MakeProps(t, SizeBits(BcdColumnSize(u1)));
      width = u1;
      // Zero decimals are not written; reading finds no parameter and leaves units2 at 0, which is
      // the same value.
      if (u2 != 0) AddDerived(params, fieldNo, rnDecimals, static_cast<int32_t>(u2));
      break;
    case dsfADT:
      c.props = MakeProps(t, SizeBits(u1), propsComposite);
      break;
    case dsfArray:
      c.props = MakeProps(t, SizeBits(u1), propsArrayColumn);
      break;
    case 22:  // reference
    case dsfNested:
      // A nested column takes its size from units2, where the other types use units1; the reverse
      // conversion puts it back into units2.
      c.props = MakeProps(t, SizeBits(u2), propsNestedColumn);
      break;
    default:
      c.props = MakeProps(t, SizeBits(u1));
      break;
  }
  // DECIMALS is added with the type word (above), WIDTH and SUBTYPE after it: that is the order
  // in which a streamed packet carries them.
  if (width > 0) AddDerived(params, fieldNo, rnWidth, static_cast<int32_t>(width));
  if (const char* sub = SubTypeName(field.subType)) {
    const std::vector<uint8_t> v = TextParamValue(sub, std::strlen(sub));
    params.ReplaceOrAppend(fieldNo, rnSubType, propsDerivedText, static_cast<uint32_t>(v.size()), v.data());
  }
  return c;
}

// Starts from the general type of the packet type, then refines it by size and flags, and looks up
// the sub-type last, since that depends on the refined type.
DSFLDDesc ColumnDescToFieldDesc(const DSColumnDesc& column, uint32_t columnNo, const TAttrInfos& params) {
  DSFLDDesc f{};
  std::memcpy(f.name, column.name, sizeof column.name);
  // The column name may fill its whole array, so the last byte copied is overwritten with a
  // terminator.
  f.name[sizeof column.name - 1] = '\0';
  f.attributes = column.attributes;
  const uint32_t size = PropsSize(column.props);
  uint32_t type = FieldTypeOfPacketType(PropsType(column.props));

  // A missing WIDTH gives 0. One that is present must be usable: GetParamVariant raises when its
  // bytes cannot be read, and this raises when the value is no whole number.
  auto width = [&]() -> uint32_t {
    int64_t w = 0;
    const TvnVariant v = GetParamVariant(params, columnNo, rnWidth, true);
    if (!v.IsEmpty() && !VariantToInt(v, w)) RaiseCode(DBERR_REQOPTPARAM);
    return static_cast<uint32_t>(w);
  };
  // Captures type by reference, so it must be called after the switch below has refined it. A
  // fixed bytes column shows why: "Guid" is found for dsfBytes, but would give 0 while type is
  // still dsfBlob.
  auto subType = [&]() -> uint32_t {
    const TvnVariant v = GetParamVariant(params, columnNo, rnSubType, false);
    if (v.type != TvnVarType::OleStr) return 0;
    return SubTypeOfName(type, Utf16ToCodePage(v.text).c_str());
  };

  switch (type) {
    case 0:
      RaiseCode(DBERR_NOTSUPPORTED2);
    case dsfString:
    case dsfWideString:
      f.units1 = width();
      break;
    case dsfDate:
    case dsfBoolean:
    case dsfTime:
    case dsfDateTime:
      break;
    // Three field types arrive here as one. A fixed size means dsfBytes; with a length prefix, 1
    // or 2 bytes mean dsfVarBytes and 4 bytes keep dsfBlob. Other prefix widths are refused.
    case dsfBlob:
      if (!PropsIsVarLen(column.props)) {
        type = dsfBytes;
        f.units1 = size;
      } else {
        f.units1 = width();
        if (size == 1 || size == 2)
          type = dsfVarBytes;
        else if (size != 4)
          RaiseCode(DBERR_NOTSUPPORTED2);
      }
      break;
    case dsfInt32:
      if (size == 2) type = dsfInt16;
      if (size == 8) type = dsfInt64;
      break;
    case dsfFloat:
      break;
    case dsfBcd:
    case dsfFmtBcd: {
      f.units1 = width();
      int64_t places = 0;
      const TvnVariant v = GetParamVariant(params, columnNo, rnDecimals, false);
      // DECIMALS is optional, unlike a WIDTH that is present: if it is missing or unreadable,
      // units2 keeps its 0 and nothing is raised.
      if (VariantToInt(v, places)) f.units2 = static_cast<uint32_t>(places);
      break;
    }
    case dsfUInt32:
      if (size == 2) type = dsfUInt16;
      if (size == 8) type = dsfUInt64;
      break;
    case dsfADT:
    case dsfArray:
      f.units1 = size;
      break;
    case dsfNested:
      f.units2 = size;
      break;
    // Reached by the reference and timestamp types, which the packet table knows but this
    // conversion does not handle.
    default:
      RaiseCode(DBERR_NOTIMPLEMENTED);
  }
  f.fieldType = type;
  switch (type) {
    case dsfString: case dsfWideString: case dsfBytes: case dsfVarBytes: case dsfBlob:
    case dsfInt32: case dsfUInt32: case dsfUInt16: case dsfUInt64: case dsfFloat: case dsfNested:
      f.subType = subType();
      break;
    default:
      break;
  }
  return f;
}

// Builds the value bytes and a matching property word, then stores them. Text and arrays have
// their own layouts and other kinds are scalars. A kind without a stored form raises before params
// is touched.
void AddParamFromVariant(TAttrInfos& params, uint32_t fieldNo, const char* name, const TvnVariant& value,
                         bool replace, bool includeInDelta) {
  std::vector<uint8_t> bytes;
  uint32_t props;
  if (value.type == TvnVarType::OleStr) {
    const std::string text = Utf16ToCodePage(value.text);
    bytes = TextParamValue(text.data(), text.size());
    props = 0x490002u;
  } else if (value.type == TvnVarType::Array) {
    const uint32_t size = VarElementSize(value.elementType);
    if (size == 0) RaiseCode(DBERR_INVALIDOPTPARAM);
    props = (PacketTypeOfVar(value.elementType) == pftInt ? 0x820000u : 0x8B0000u) + size;
    // The element count comes first, as four bytes, and the elements follow without gaps: two Word
    // elements take 4 + 2 * 2 = 8 bytes.
    AppendRaw(bytes, static_cast<uint32_t>(value.elements.size()));
    for (const TvnVariant& e : value.elements) {
      // Every element is stored in the array's element kind.
      TvnVariant as = e;
      // Retyping the copy gives every element the same width, so a reader can find element i at 4
      // + i * size.
      as.type = value.elementType;
      if (!ScalarBytes(as, bytes)) RaiseCode(DBERR_INVALIDOPTPARAM);
    }
  } else {
    if (!ScalarBytes(value, bytes)) RaiseCode(DBERR_INVALIDOPTPARAM);
    props = MakeProps(PacketTypeOfVar(value.type), VarElementSize(value.type));
  }
  if (includeInDelta) props |= propsInDelta;
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  if (replace)
    params.ReplaceOrAppend(fieldNo, name, props, length, bytes.data());
  else
    params.Append(fieldNo, name, props, length, bytes.data());
}

// A value too short for its type gives an empty variant, not an error; GetParamVariant turns that
// into one when asked to. Only an integer array with an unusable element size raises here.
TvnVariant ParamToVariant(uint32_t props, uint32_t length, const void* value) {
  const auto* p = static_cast<const uint8_t*>(value);
  // With the length at 0, the length checks below return before p is read.
  if (p == nullptr) length = 0;
  const uint32_t type = PropsType(props);
  const uint32_t size = PropsSize(props);
  if (PropsIsArrayValued(props) && (type == pftInt || type == pftUInt)) {
    const TvnVarType kind = IntegerKindOfSize(size, true);
    if (kind == TvnVarType::Empty) RaiseCode(DBERR_NOTSUPPORTED2);
    if (length < 4) return {};
    const uint32_t count = LoadAt<uint32_t>(p);
    // The product is taken in 64 bits because count comes from the data: 0x40000001 elements of 4
    // bytes would wrap to 4 in 32 bits and pass for a value of 8 bytes. The check also stands
    // before reserve, so a false count cannot ask for a huge allocation.
    if (static_cast<uint64_t>(count) * size > length - 4) return {};
    std::vector<TvnVariant> elements;
    elements.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* e = p + 4 + static_cast<size_t>(i) * size;
      // Elements narrower than eight bytes are widened without sign, to suit the unsigned kinds
      // chosen above: the byte 0xFF gives 255, where a scalar pftInt would give -1.
      const int64_t v = size == 8 ? LoadAt<int64_t>(e) : size == 4 ? LoadAt<uint32_t>(e)
                                  : size == 2 ? LoadAt<uint16_t>(e) : *e;
      elements.push_back(TvnVariant::OfInteger(kind, v));
    }
    return TvnVariant::OfArray(kind, std::move(elements));
  }
  auto fits = [&](uint32_t n) { return length >= n; };
  switch (type) {
    case pftInt:
      // The size is checked before SignedAt, which would read eight bytes for a size it does not
      // know.
      if (IntegerKindOfSize(size, false) != TvnVarType::Empty && fits(size))
        return TvnVariant::OfInteger(IntegerKindOfSize(size, false), SignedAt(p, size));
      return {};
    case pftUInt:
      if (!fits(size)) return {};
      switch (size) {
        case 1: return TvnVariant::OfInteger(TvnVarType::Byte, *p);
        case 2: return TvnVariant::OfInteger(TvnVarType::Word, LoadAt<uint16_t>(p));
        case 4: return TvnVariant::OfInteger(TvnVarType::Integer, LoadAt<int32_t>(p));
        case 8: return TvnVariant::OfInteger(TvnVarType::Int64, LoadAt<int64_t>(p));
        default: return {};
      }
    case pftBool:
      return fits(2) ? TvnVariant::OfBoolean(LoadAt<uint16_t>(p) != 0) : TvnVariant{};
    case pftFloat:
      if (size == 8 && fits(8)) return TvnVariant::OfReal(TvnVarType::Double, LoadAt<double>(p));
      if (size == 4 && fits(4)) return TvnVariant::OfReal(TvnVarType::Single, LoadAt<float>(p));
      return {};
    case pftBcd:
      return fits(8) ? TvnVariant::OfCurrency(LoadAt<int64_t>(p)) : TvnVariant{};
    case pftDate:
      // Shifts the stored day number to days since 1899-12-30, the day count that date variants
      // use, but returns it as an integer.
      return fits(4) ? TvnVariant::OfInteger(TvnVarType::Integer, static_cast<int64_t>(LoadAt<int32_t>(p)) - dtDay1899)
                     : TvnVariant{};
    case pftTime:
      // Turns milliseconds since midnight into a fraction of a day: 43200000 gives 0.5. The cast
      // keeps the division from being done in integers.
      return fits(4) ? TvnVariant::OfReal(TvnVarType::Double, LoadAt<int32_t>(p) / static_cast<double>(dtMsPerDay))
                     : TvnVariant{};
    case pftDateTime:
      // The reverse of the Date case in ScalarBytes: divide to get days, then subtract the offset
      // that was added there.
      return fits(8) ? TvnVariant::OfReal(TvnVarType::Double, LoadAt<double>(p) / dtMsPerDay - dtDay1899)
                     : TvnVariant{};
    case pftString: {
      if (!fits(3)) return {};
      // Skips the 2-byte count and leaves out the terminator. The text length comes from the
      // parameter's length, not from the stored count: length 6 gives three characters, length 3
      // an empty text.
      std::string text(reinterpret_cast<const char*>(p + 2), length - 3);
      return TvnVariant::OfText(CodePageToUtf16(text));
    }
    case pftBytes: {
      if (!fits(4)) return {};
      std::vector<TvnVariant> elements;
      elements.reserve(length - 4);
      // The first four bytes are not part of the result, so a value of length 4 gives an empty
      // array, not an empty variant.
      for (uint32_t i = 4; i < length; ++i) elements.push_back(TvnVariant::OfInteger(TvnVarType::Byte, p[i]));
      return TvnVariant::OfArray(TvnVarType::Byte, std::move(elements));
    }
    default:
      return {};
  }
}

// The required flag covers only a parameter that exists but cannot be read. A missing one gives an
// empty variant either way, so callers such as the WIDTH lookup must test for it.
TvnVariant GetParamVariant(const TAttrInfos& params, uint32_t fieldNo, const char* name, bool required) {
  const int32_t k = params.Find(fieldNo, name);
  if (k < 0) return {};
  const TAttrInfo& e = params.At(static_cast<uint32_t>(k));
  TvnVariant v = ParamToVariant(e.props, e.length, e.value.get());
  if (v.IsEmpty() && required) RaiseCode(DBERR_REQOPTPARAM);
  return v;
}

const TAttrInfo& ParamAt(const TAttrInfos& params, uint32_t k) {
  // Here k counts from 1, while the list counts from 0: k equal to Count() is the last entry, and
  // 0 is refused before k - 1 could wrap.
  if (k == 0 || k > params.Count()) RaiseCode(DBERR_INVALIDOPTPARAM);
  return params.At(k - 1);
}

// Raises for a missing name, where GetParamVariant would return an empty variant.
const TAttrInfo& ParamByName(const TAttrInfos& params, uint32_t fieldNo, const char* name) {
  const int32_t k = params.Find(fieldNo, name);
  if (k < 0) RaiseCode(DBERR_INVALIDOPTPARAM);
  return params.At(static_cast<uint32_t>(k));
}

// Sends the parameters of one field in list order, which becomes their order in the packet.
// TDSWriter appends each record at once, so call this at the point in the packet where the
// parameters belong. Field number 0 stands for the data set itself.
void WriteParams(const TAttrInfos& params, uint32_t fieldNo, IDSWriter* writer) {
  const uint32_t scope = fieldNo == 0 ? psDataSet : psColumn;
  for (uint32_t k = 0; k < params.Count(); ++k) {
    const TAttrInfo& e = params.At(k);
    if (e.fieldNo != fieldNo) continue;
    CheckCode(writer->AddAttribute(scope, e.name.get(), e.props, e.length, e.value.get()));
  }
}

}  // namespace vantle
