// Tests of the type tables, descriptor <-> column description with the derived parameters,
// parameter <-> variant conversions, writing parameters to a writer, and the reserved names.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frame/vnErrors.h"
#include "packet/vnPacketBytes.h"
#include "packet/vnStream.h"
#include "packet/vnUtils.h"

using namespace vantle;
using namespace vantle::testing;

namespace {

// Checks the conversions that a packet's columns and parameters go through, mostly by tables of
// cases with fixed expected words and bytes. A descriptor built here is turned into a column type
// word plus derived entries in a TAttrInfos list, and the way back reads both, so list and field
// number must travel together. CodeOf turns a raised EVDBError into a number that can be compared,
// and Derived renders the list as text. The variant tests take values into parameter bytes and
// back, and the last test sends parameters through a TDSWriter and compares the finished packet
// byte for byte.
DSFLDDesc Field(const char* name, uint32_t type, uint32_t u1, uint32_t u2 = 0, uint32_t sub = 0,
                uint32_t attributes = 0) {
  DSFLDDesc f{};
  // strncpy writes no terminator when the name has 31 or more characters; the zero left by the
  // value-initialisation above ends the string.
  std::strncpy(f.name, name, 31);
  f.fieldType = type;
  f.units1 = u1;
  f.units2 = u2;
  f.subType = sub;
  f.attributes = attributes;
  return f;
}

// Gives 0 when nothing is raised, so a test expecting a non-zero code also fails if the call
// succeeds. Exceptions of other types pass through to the test framework.
uint32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBError& e) {
    return e.code;
  }
  return 0;
}

// The derived parameters of one field, as "NAME=value" joined by spaces.
std::string Derived(const TAttrInfos& params, uint32_t fieldNo) {
  std::string out;
  for (uint32_t k = 0; k < params.Count(); ++k) {
    const TAttrInfo& e = params.At(k);
    // The list holds parameters of several fields. The matching ones are joined in list order, so
    // the expected strings also fix the order in which they are derived: DECIMALS, then WIDTH,
    // then SUBTYPE.
    if (e.fieldNo != fieldNo) continue;
    if (!out.empty()) out += ' ';
    out += e.name.get();
    out += '=';
    // The value is decoded by ParamToVariant, so a fault in that conversion shows up in the type
    // table tests too.
    const TvnVariant v = ParamToVariant(e.props, e.length, e.value.get());
    if (v.type == TvnVarType::OleStr)
      out += std::string(v.text.begin(), v.text.end());
    else
      out += std::to_string(v.integer);
    // Derived parameters must carry the propsInDelta flag; the check sits here so that each
    // rendered entry is covered without a column in the tables.
    EXPECT_TRUE(e.props & propsInDelta) << e.name.get();
  }
  return out;
}

// The type word has the packet type above bit 16 and a size in the low 16 bits. For strings the
// size is that of the length prefix: width 254 gives 0x490001, width 255 already needs 0x490002.
// For fixed bytes it is the width itself, 16 giving 0xB0010, and for ADT, array and nested fields
// it is a count, as in 0x10C0003.
TEST(TypeTables, DescriptorToColumnDescription) {
  struct TCase {
    DSFLDDesc field;       // the descriptor
    uint32_t props;        // expected type word
    const char* derived;   // expected derived parameters
  };
  // An empty last column means that nothing may be derived, and a BCD field with 0 decimals gets
  // WIDTH but no DECIMALS.
  const TCase cases[] = {
      {Field("s", dsfString, 254), 0x490001, "WIDTH=254"},
      {Field("s", dsfString, 255), 0x490002, "WIDTH=255"},
      {Field("s", dsfString, 10, 0, 1), 0x490001, "WIDTH=10 SUBTYPE=FixedChar"},
      {Field("w", dsfWideString, 40, 0, fldstGuid), 0x4A0001, "WIDTH=40 SUBTYPE=Guid"},
      {Field("v", dsfVarBytes, 300), 0x4B0002, "WIDTH=300"},
      {Field("b", dsfBlob, 0, 0, fldstMemo), 0x4B0004, "SUBTYPE=Text"},
      {Field("y", dsfBytes, 16), 0xB0010, ""},
      {Field("d", dsfBcd, 5, 2), 0x50006, "DECIMALS=2 WIDTH=5"},
      {Field("d", dsfBcd, 32, 0), 0x50012, "WIDTH=32"},
      {Field("d", dsfFmtBcd, 10, 3), 0x120008, "DECIMALS=3 WIDTH=10"},
      {Field("i", dsfInt32, 4, 0, fldstAutoInc), 0x10004, "SUBTYPE=Autoinc"},
      {Field("i", dsfInt16, 2), 0x10002, ""},
      {Field("i", dsfInt64, 8), 0x10008, ""},
      {Field("u", dsfUInt64, 8), 0x20008, ""},
      {Field("u", dsfUInt16, 2), 0x20002, ""},
      {Field("r", dsfFloat, 8, 0, fldstMoney), 0x40008, "SUBTYPE=Money"},
      {Field("o", dsfBoolean, 2), 0x30002, ""},
      {Field("t", dsfDate, 4), 0x60004, ""},
      {Field("t", dsfTime, 4), 0x70004, ""},
      {Field("t", dsfDateTime, 8), 0x80008, ""},
      {Field("a", dsfADT, 3, 0, fldstADTNestedTable), 0x10C0003, "SUBTYPE=ADTNestedTable"},
      {Field("a", dsfArray, 4), 0x30D0004, ""},
      {Field("n", dsfNested, 2, 5, fldstReference), 0x50E0005, ""},  // Reference is never written
      {Field("t", dsfTimeStamp, 8), 0x110008, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.field.fieldType) + "/" + std::to_string(c.field.units1));
    TAttrInfos params;
    const DSColumnDesc col = FieldDescToColumnDesc(c.field, 3, params);
    EXPECT_EQ(col.props, c.props);
    EXPECT_STREQ(col.name, c.field.name);
    EXPECT_EQ(Derived(params, 3), c.derived);
  }
  TAttrInfos params;
  // The attribute bit above the low 16 does not reach the column: 0x10005 arrives as 5.
  EXPECT_EQ(FieldDescToColumnDesc(Field("x", dsfInt32, 4, 0, 0, 0x10005), 1, params).attributes, 5);
  EXPECT_EQ(CodeOf([&] { FieldDescToColumnDesc(Field("x", 30, 4), 1, params); }), DBERR_NOTSUPPORTED2);
  // The width of a bytes field has to fit the low 16 bits of the type word; 70000 is above 65535
  // and would run into the type bits, so it is refused.
  EXPECT_EQ(CodeOf([&] { FieldDescToColumnDesc(Field("x", dsfBytes, 70000), 1, params); }), DBERR_NOTSUPPORTED2);
  // The derived parameters replace entries of the same field and name, and leave others.
  TAttrInfos kept;
  const int32_t old = 99;
  kept.Append(2, "WIDTH", propsDerivedInt, 4, &old);
  kept.Append(1, "WIDTH", propsDerivedInt, 4, &old);
  // Of the two WIDTH entries holding 99, the one of field 2 becomes 20. The count staying at 2
  // proves that it was replaced and not added a second time.
  FieldDescToColumnDesc(Field("s", dsfString, 20), 2, kept);
  EXPECT_EQ(kept.Count(), 2u);
  EXPECT_EQ(Derived(kept, 2), "WIDTH=20");
  EXPECT_EQ(Derived(kept, 1), "WIDTH=99");
}

// A round trip that shows what a column can't carry. Fixed-size types come back with units1 0,
// since no WIDTH is derived for them and their size is given by the type alone. A nested field
// written with units 2 and 5 keeps just the 5, which is in the low word of its type word.
TEST(TypeTables, ColumnDescriptionBackToDescriptor) {
  struct TCase {
    DSFLDDesc field;          // written as a column, then read back
    uint32_t type, u1, u2, sub;  // expected descriptor
  };
  const TCase cases[] = {
      {Field("s", dsfString, 20, 0, 1), dsfString, 20, 0, fldstFixed},  // sub-type 1 comes back as 31
      {Field("w", dsfWideString, 300, 0, fldstGuid), dsfWideString, 300, 0, fldstGuid},
      {Field("y", dsfBytes, 16, 0, fldstGuid), dsfBytes, 16, 0, fldstGuid},
      {Field("v", dsfVarBytes, 10, 0, fldstHBinary), dsfVarBytes, 10, 0, fldstHBinary},
      {Field("b", dsfBlob, 0, 0, fldstGraphic), dsfBlob, 0, 0, fldstGraphic},
      {Field("b", dsfBlob, 0, 0, fldstMoney), dsfBlob, 0, 0, 0},  // Money is not read for blobs
      {Field("d", dsfBcd, 5, 2), dsfBcd, 5, 2, 0},
      {Field("d", dsfFmtBcd, 12), dsfFmtBcd, 12, 0, 0},
      {Field("i", dsfInt32, 4, 0, fldstAutoInc), dsfInt32, 0, 0, fldstAutoInc},
      {Field("i", dsfInt16, 2, 0, fldstAutoInc), dsfInt16, 0, 0, 0},  // Autoinc only for i4
      {Field("i", dsfInt64, 8), dsfInt64, 0, 0, 0},
      {Field("u", dsfUInt16, 2), dsfUInt16, 0, 0, 0},
      {Field("u", dsfUInt64, 8), dsfUInt64, 0, 0, 0},
      {Field("u", dsfUInt32, 4), dsfUInt32, 0, 0, 0},
      {Field("r", dsfFloat, 8, 0, fldstMoney), dsfFloat, 0, 0, fldstMoney},
      {Field("o", dsfBoolean, 2), dsfBoolean, 0, 0, 0},
      {Field("t", dsfDateTime, 8), dsfDateTime, 0, 0, 0},
      {Field("a", dsfADT, 3), dsfADT, 3, 0, 0},
      {Field("a", dsfArray, 4), dsfArray, 4, 0, 0},
      {Field("n", dsfNested, 2, 5), dsfNested, 0, 5, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.field.fieldType) + "/" + std::to_string(c.field.subType));
    TAttrInfos params;
    const DSColumnDesc col = FieldDescToColumnDesc(c.field, 4, params);
    // The same list and the same field number 4 as in the call above are needed: WIDTH, DECIMALS
    // and SUBTYPE are looked up there and are not part of the column description.
    const DSFLDDesc f = ColumnDescToFieldDesc(col, 4, params);
    EXPECT_EQ(f.fieldType, c.type);
    EXPECT_EQ(f.units1, c.u1);
    EXPECT_EQ(f.units2, c.u2);
    EXPECT_EQ(f.subType, c.sub);
    EXPECT_STREQ(f.name, c.field.name);
  }
  TAttrInfos none;
  // A Reference name is recognised for nested tables although it is never written.
  TAttrInfos ref;
  const std::vector<uint8_t> refName = TextParamValue("Reference", 9);
  // Added by hand because FieldDescToColumnDesc derives no such entry, so a round trip could not
  // reach this case.
  ref.Append(1, "SUBTYPE", propsDerivedText, static_cast<uint32_t>(refName.size()), refName.data());
  EXPECT_EQ(ColumnDescToFieldDesc(Col("n", 0x50E0001), 1, ref).subType, fldstReference);
  // No WIDTH: width 0. A WIDTH that does not convert: DBERR_REQOPTPARAM.
  EXPECT_EQ(ColumnDescToFieldDesc(Col("s", 0x490001), 1, none).units1, 0u);
  TAttrInfos bad;
  // The props announce a 4-byte integer but the entry holds 2 bytes, so the parameter exists and
  // still has no value. That is an error, unlike a missing WIDTH.
  bad.Append(1, "WIDTH", MakeProps(pftInt, 4), 2, "\1\0");
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("s", 0x490001), 1, bad); }), DBERR_REQOPTPARAM);
  // Refused packet types.
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("t", 0x110008), 1, none); }), DBERR_NOTIMPLEMENTED);
  // Types 17 and 15 have field types in the packet type table, yet reading a column of them is
  // refused with a code of its own, DBERR_NOTIMPLEMENTED. A dsfTimeStamp field can therefore be
  // written as a column but not read back.
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("r", 0x50F0001), 1, none); }), DBERR_NOTIMPLEMENTED);
  // Packet types 16 and 0 map to no field type, and 63 (0x3F) lies past the end of the table;
  // these get DBERR_NOTSUPPORTED2.
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("x", 0x100004), 1, none); }), DBERR_NOTSUPPORTED2);
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("x", 0x004), 1, none); }), DBERR_NOTSUPPORTED2);
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("x", 0x3F0004), 1, none); }), DBERR_NOTSUPPORTED2);
  // For varying bytes the prefix size picks the field type: 1 or 2 is read as dsfVarBytes and 4 as
  // dsfBlob. A size of 3 fits neither.
  EXPECT_EQ(CodeOf([&] { ColumnDescToFieldDesc(Col("v", 0x4B0003), 1, none); }), DBERR_NOTSUPPORTED2);
  // A 32-byte name without NUL is cut to 31 characters.
  DSColumnDesc longName = Col("", 0x10004);
  std::memset(longName.name, 'N', 32);
  EXPECT_EQ(std::strlen(ColumnDescToFieldDesc(longName, 1, none).name), 31u);
}

TEST(TypeTables, NamesBothWays) {
  const std::pair<uint32_t, const char*> types[] = {
      {1, "string"}, {2, "date"},  {3, "blob"},  {4, "boolean"}, {5, "i2"},  {6, "i4"},   {7, "r8"},
      {8, "bcd"},    {9, "bytes"}, {10, "time"}, {11, "datetime"}, {12, "ui2"}, {13, "ui4"}, {15, "varbytes"},
      {18, "i8"},    {19, "ui8"},  {23, "nested"}, {24, "timestamp"}, {25, "fmtbcd"}, {4103, "string.uni"}};
  for (const auto& [code, name] : types) {
    EXPECT_STREQ(FieldTypeName(code), name);
    EXPECT_EQ(FieldTypeOfName(name), code);
  }
  // An unknown field type gives an empty string, whereas SubTypeName gives a null pointer; callers
  // must test for the right one.
  EXPECT_STREQ(FieldTypeName(20), "");
  EXPECT_STREQ(FieldTypeName(9999), "");
  // Type names are matched with their case, so "I4" is unknown, and 0 stands for unknown.
  EXPECT_EQ(FieldTypeOfName("I4"), 0u);
  // The mapping is many to one: field types 22 and 23 both become packet type 14, which reads back
  // as 23.
  const std::pair<uint32_t, uint32_t> packet[] = {{dsfString, 9}, {dsfNested, 14}, {22, 14}, {14, 4},
                                                  {16, 0}, {dsfWideString, 10}, {dsfTimeStamp, 17}};
  for (const auto& [field, pkt] : packet) EXPECT_EQ(PacketTypeOfFieldType(field), pkt) << field;
  // The index is the packet type, and 0 marks types without a field type. Sizes play no part here:
  // type 1 gives 6 (i4) for integers of any length, and the choice of i2 or i8 is left to the
  // column conversion.
  const uint32_t back[] = {0, 6, 13, 4, 7, 8, 2, 10, 11, 1, 4103, 3, 20, 21, 23, 22, 0, 24, 25};
  for (uint32_t p = 0; p < 19; ++p) EXPECT_EQ(FieldTypeOfPacketType(p), back[p]) << p;

  struct TSub {
    uint32_t code;       // sub-type
    const char* name;    // written name
    uint32_t readAs;     // a field type that reads the name back
  };
  const TSub subs[] = {{31, "FixedChar", dsfString}, {21, "Money", dsfFloat},   {22, "Text", dsfBlob},
                       {23, "Binary", dsfVarBytes},  {24, "Formatted", dsfBlob}, {25, "Ole", dsfBlob},
                       {26, "Graphics", dsfBlob},    {27, "dBASEOle", dsfBlob}, {28, "TypedBinary", dsfBlob},
                       {29, "Autoinc", dsfInt32},    {33, "HMemo", dsfBlob},    {36, "HBinary", dsfBlob},
                       {38, "Guid", dsfBytes}};
  for (const TSub& s : subs) {
    EXPECT_STREQ(SubTypeName(s.code), s.name);
    EXPECT_EQ(SubTypeOfName(s.readAs, s.name), s.code) << s.name;
    // Reading a name depends on the field type. An i2 field accepts none of these, which is why
    // its Autoinc sub-type is lost in the round trip.
    EXPECT_EQ(SubTypeOfName(dsfInt16, s.name), 0u) << s.name;
  }
  // Codes 1 and 31 share this written name, and reading it gives 31.
  EXPECT_STREQ(SubTypeName(1), "FixedChar");
  EXPECT_STREQ(SubTypeName(35), "ADTNestedTable");
  // Null means that there is no name to write, for an unknown code as well as for sub-type 0.
  EXPECT_EQ(SubTypeName(70), nullptr);
  EXPECT_EQ(SubTypeName(0), nullptr);
  // This name is written for ADT fields but not recognised on reading.
  EXPECT_EQ(SubTypeOfName(dsfADT, "ADTNestedTable"), 0u);
  EXPECT_EQ(SubTypeOfName(dsfString, "fixedchar"), 0u);
  // "Text" is a known name, but it belongs to blobs and is ignored for a string.
  EXPECT_EQ(SubTypeOfName(dsfString, "Text"), 0u);
}

TEST(ReservedNames, IndexNamesInAnyCase) {
  EXPECT_TRUE(IsReservedIndexName("DEFAULT_ORDER"));
  EXPECT_TRUE(IsReservedIndexName("default_Order"));
  EXPECT_TRUE(IsReservedIndexName("ChangeIndex"));
  // The whole name must match; neither a longer name nor a leading part of a reserved one counts.
  EXPECT_FALSE(IsReservedIndexName("DEFAULT_ORDERS"));
  EXPECT_FALSE(IsReservedIndexName("CHANGE"));
  EXPECT_FALSE(IsReservedIndexName(nullptr));
  const DSFLDDesc link = LinkFieldDesc();
  EXPECT_STREQ(link.name, rnLinkField);
}

// The bytes of the one entry a conversion added.
TByteVec OnlyValue(const TAttrInfos& params, uint32_t* props) {
  EXPECT_EQ(params.Count(), 1u);
  // The expectation above does not stop the function, and entry 0 may be read only if it exists.
  // On this path the caller's props stay unchanged.
  if (params.Count() != 1) return {};
  *props = params.At(0).props;
  const uint8_t* v = params.At(0).value.get();
  return TByteVec(v, v + params.At(0).length);
}

// The way back starts from the stored props and bytes alone, so the variant kind may change.
// Signedness of a byte is not kept: 200 is stored as 0xC8 and returns as -56. A LongWord returns
// as Integer, and a Date as a plain Double.
TEST(ParamVariants, FromVariantAndBack) {
  using V = TvnVariant;
  using K = TvnVarType;
  struct TCase {
    const char* what;       // the case
    TvnVariant in;          // the variant
    uint32_t props;         // the parameter's props
    TByteVec bytes;         // its value bytes
    TvnVariant back;        // what it converts back to
  };
  // Dates are stored as milliseconds on a day count shifted by 693594: 1.5 becomes 693595.5 days,
  // or 59926651200000 ms. That is a whole number a double holds exactly, so the bytes can be
  // compared.
  const double ms = (1.5 + 693594) * 86400000.0;
  // Values are little-endian, 70000 (0x11170) being 70 11 01 00. A text's 2-byte length counts its
  // closing NUL, so two characters give 3. An array starts with a 4-byte count of elements.
  const TCase cases[] = {
      {"smallint", V::OfInteger(K::SmallInt, -2), 0x10002, {0xFE, 0xFF}, V::OfInteger(K::SmallInt, -2)},
      {"integer", V::OfInteger(K::Integer, 70000), 0x10004, {0x70, 0x11, 1, 0}, V::OfInteger(K::Integer, 70000)},
      {"int64", V::OfInteger(K::Int64, -1), 0x10008, TByteVec(8, 0xFF), V::OfInteger(K::Int64, -1)},
      {"byte reads back signed", V::OfInteger(K::Byte, 200), 0x10001, {200}, V::OfInteger(K::ShortInt, -56)},
      {"longword", V::OfInteger(K::LongWord, 5), 0x10004, {5, 0, 0, 0}, V::OfInteger(K::Integer, 5)},
      {"single", V::OfReal(K::Single, 0.5), 0x40004, TBytes().Raw("\0\0\0\x3f", 4).Bytes(), V::OfReal(K::Single, 0.5)},
      {"double", V::OfReal(K::Double, 2.5), 0x40008, TBytes().F64(2.5).Bytes(), V::OfReal(K::Double, 2.5)},
      {"currency", V::OfCurrency(12345), 0x50008, TBytes().U64(12345).Bytes(), V::OfCurrency(12345)},
      {"date", V::OfReal(K::Date, 1.5), 0x80008, TBytes().F64(ms).Bytes(), V::OfReal(K::Double, 1.5)},
      {"boolean", V::OfBoolean(true), 0x30002, {0xFF, 0xFF}, V::OfBoolean(true)},
      {"text", V::OfText(u"h\u00e9"), 0x490002, {3, 0, 'h', 0xE9, 0}, V::OfText(u"h\u00e9")},
      {"integer array", V::OfArray(K::Integer, {V::OfInteger(K::Integer, 1), V::OfInteger(K::Integer, 3)}),
       0x820004, {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0},
       V::OfArray(K::LongWord, {V::OfInteger(K::LongWord, 1), V::OfInteger(K::LongWord, 3)})},
      {"byte array", V::OfArray(K::Byte, {V::OfInteger(K::Byte, 9)}), 0x820001, {1, 0, 0, 0, 9},
       V::OfArray(K::Byte, {V::OfInteger(K::Byte, 9)})},
      {"double array", V::OfArray(K::Double, {V::OfReal(K::Double, 1.0)}), 0x8B0008,
       TBytes().U32(1).F64(1.0).Bytes(),
       // bytes-typed arrays come back as their bytes after the count
       V::OfArray(K::Byte, {V::OfInteger(K::Byte, 0), V::OfInteger(K::Byte, 0), V::OfInteger(K::Byte, 0),
                            V::OfInteger(K::Byte, 0), V::OfInteger(K::Byte, 0), V::OfInteger(K::Byte, 0),
                            V::OfInteger(K::Byte, 0xF0), V::OfInteger(K::Byte, 0x3F)})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TAttrInfos params;
    AddParamFromVariant(params, 0, "P", c.in, false, false);
    uint32_t props = 0;
    const TByteVec bytes = OnlyValue(params, &props);
    EXPECT_EQ(props, c.props);
    EXPECT_EQ(bytes, c.bytes) << Hex(bytes);
    const TvnVariant back = ParamToVariant(props, static_cast<uint32_t>(bytes.size()), bytes.data());
    // Members that a kind does not use are compared as well, so they must keep their default
    // values.
    EXPECT_EQ(back.type, c.back.type);
    EXPECT_EQ(back.integer, c.back.integer);
    EXPECT_DOUBLE_EQ(back.real, c.back.real);
    EXPECT_TRUE(back.text == c.back.text);
    EXPECT_EQ(back.elementType, c.back.elementType);
    // Ends the test on a size mismatch, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(back.elements.size(), c.back.elements.size());
    for (size_t i = 0; i < back.elements.size(); ++i) {
      EXPECT_EQ(back.elements[i].type, c.back.elements[i].type);
      EXPECT_EQ(back.elements[i].integer, c.back.elements[i].integer);
    }
  }
}

TEST(ParamVariants, OptionsAndRefusals) {
  TAttrInfos params;
  AddParamFromVariant(params, 2, "P", TvnVariant::OfInteger(TvnVarType::Integer, 1), false, true);
  // The fifth argument asks for replacement of the entry with the same field and name. The new
  // entry takes its props afresh, so the top bit set through the sixth argument of the first call
  // is gone and 0x10002 remains.
  AddParamFromVariant(params, 2, "P", TvnVariant::OfInteger(TvnVarType::SmallInt, 2), true, false);
  ASSERT_EQ(params.Count(), 1u);  // replaced
  EXPECT_EQ(params.At(0).props, 0x10002u);
  // Without replacement a second entry of the same field and name is added; the list does not keep
  // names unique by itself.
  AddParamFromVariant(params, 2, "P", TvnVariant::OfBoolean(false), false, true);
  ASSERT_EQ(params.Count(), 2u);  // appended
  EXPECT_EQ(params.At(1).props, 0x80030002u);
  const uint32_t bad = DBERR_INVALIDOPTPARAM;
  EXPECT_EQ(CodeOf([&] { AddParamFromVariant(params, 0, "E", TvnVariant{}, false, false); }), bad);
  EXPECT_EQ(CodeOf([&] {
              AddParamFromVariant(params, 0, "A", TvnVariant::OfArray(TvnVarType::OleStr, {TvnVariant::OfText(u"x")}),
                                  false, false);
            }),
            bad);
  // The refused variants, an empty one and an array of texts, must leave the list as it was.
  EXPECT_EQ(params.Count(), 2u);
}

TEST(ParamVariants, ToVariantByPacketType) {
  auto conv = [](uint32_t props, const TByteVec& b) {
    return ParamToVariant(props, static_cast<uint32_t>(b.size()), b.data());
  };
  EXPECT_EQ(conv(0x60004, TBytes().U32(693595).Bytes()).integer, 1);                 // date: days
  EXPECT_EQ(conv(0x60004, TBytes().U32(693595).Bytes()).type, TvnVarType::Integer);
  EXPECT_DOUBLE_EQ(conv(0x70004, TBytes().U32(43200000).Bytes()).real, 0.5);          // time: day fraction
  EXPECT_EQ(conv(0x20004, TBytes().U32(0xFFFFFFFF).Bytes()).integer, -1);             // ui4 as integer
  EXPECT_EQ(conv(0x20002, TBytes().U16(0xFFFF).Bytes()).integer, 0xFFFF);             // word
  EXPECT_EQ(conv(0x30002, TBytes().U16(2).Bytes()).integer, -1);                      // non-zero = true
  // The element count comes from the length and not from the prefix: the prefix says 1, but 6
  // bytes less 4 leave 2 elements.
  EXPECT_EQ(conv(0xB0000, {1, 0, 0, 0, 7, 8}).elements.size(), 2u);                   // length - 4 bytes
  // Too few bytes for what the props say, and kinds without a variant: empty.
  EXPECT_TRUE(conv(0x10004, {1, 2}).IsEmpty());
  EXPECT_TRUE(conv(0x10003, {1, 2, 3}).IsEmpty());
  EXPECT_TRUE(conv(0x490002, {1, 0}).IsEmpty());
  // A count of 3 elements of 4 bytes needs 16 bytes with the prefix, and only 8 are given.
  EXPECT_TRUE(conv(0x820004, {3, 0, 0, 0, 1, 0, 0, 0}).IsEmpty());
  EXPECT_TRUE(conv(0x40002, {1, 2}).IsEmpty());
  EXPECT_TRUE(conv(0xC0000, {}).IsEmpty());
  EXPECT_TRUE(ParamToVariant(0x10004, 4, nullptr).IsEmpty());
  // The bytes are complete here, 4 for the count and 3 for one element, so it is the element size
  // that is refused. For an array this raises an error, where a single 3-byte integer gives an
  // empty variant.
  EXPECT_EQ(CodeOf([&] { conv(0x820003, {1, 0, 0, 0, 1, 2, 3}); }), DBERR_NOTSUPPORTED2);

  TAttrInfos params;
  // A 3-byte integer has no variant form, which makes an entry that exists but can't be converted.
  params.Append(1, "W", 0x10003, 3, "abc");
  // The last argument concerns conversion, not presence: a missing parameter gives an empty
  // variant even when it is true.
  EXPECT_TRUE(GetParamVariant(params, 1, "missing", true).IsEmpty());
  EXPECT_TRUE(GetParamVariant(params, 1, "W", false).IsEmpty());
  EXPECT_EQ(CodeOf([&] { GetParamVariant(params, 1, "W", true); }), DBERR_REQOPTPARAM);
  // Positions count from 1, so in a list of one entry both 0 and 2 are out of range.
  EXPECT_EQ(CodeOf([&] { ParamAt(params, 0); }), DBERR_INVALIDOPTPARAM);
  EXPECT_EQ(CodeOf([&] { ParamAt(params, 2); }), DBERR_INVALIDOPTPARAM);
  EXPECT_STREQ(ParamAt(params, 1).name.get(), "W");
  // The field number is part of the key; "W" belongs to field 1 and is not found under 0.
  EXPECT_EQ(CodeOf([&] { ParamByName(params, 0, "W"); }), DBERR_INVALIDOPTPARAM);
  EXPECT_EQ(ParamByName(params, 1, "W").length, 3u);
}

TEST(ParamVariants, WriteParamsByFieldNumber) {
  TAttrInfos params;
  params.Append(0, "DS", 0x10004, 4, "\1\0\0\0");
  params.Append(2, "COL", 0x10002, 2, "\2\0");
  // Appended after a parameter of field 2 so that the test can tell selection by field from plain
  // list order.
  params.Append(0, "DS2", 0x10002, 2, "\3\0");
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  ASSERT_EQ(w->Init(1, 0), 0u);
  // Each call writes the entries of one field in list order, so DS and DS2 come together and COL
  // follows. Field 5 has no entries and adds nothing to the packet.
  WriteParams(params, 0, w);
  WriteParams(params, 2, w);
  WriteParams(params, 5, w);
  SAFEARRAY* sa = nullptr;
  ASSERT_EQ(w->GetDataPacket(&sa), 0u);
  EXPECT_EQ(TakePacket(sa), TBytes().Header(1, 0).Param(1, "DS", 0x10004, {1, 0, 0, 0})
                                .Param(1, "DS2", 0x10002, {3, 0}).Param(0, "COL", 0x10002, {2, 0})
                                .U8(pmEnd).Bytes());
  // A writer failure is raised: XML has no form for an ADT-typed parameter.
  ASSERT_EQ(w->SetXMLMode(1), 0u);
  // Init starts a new packet on the same writer, now in XML mode, so that what was written before
  // does not affect the failure below.
  ASSERT_EQ(w->Init(1, 0), 0u);
  params.Append(0, "ADT", MakeProps(pftADT, 2), 2, "\3\0");
  EXPECT_EQ(CodeOf([&] { WriteParams(params, 0, w); }), DBERR_DATATYPENOTSUPPORTED);
  w->Release();
}

}  // namespace
