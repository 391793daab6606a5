// Tests of the reading side of both packet formats through TPacketStages: packets written by
// TDSWriter read back and written again give the same bytes (XML to XML, binary to binary, and
// binary to XML gives what the XML writer gives directly), the grammar's refusals, what the
// XML reader takes beyond what the writer produces, and documents cut or corrupted at every
// byte, which give a code and nothing else.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "packet/vnPacketBytes.h"
#include "packet/vnWriterCalls.h"
#include "packet/vnPacketStages.h"
#include "packet/vnStream.h"
#include "platform/vnBcd.h"

using namespace vantle;
using namespace vantle::testing;

namespace {

// The second argument is the value's size in bytes; with propsVarLen it is the size of the length
// prefix instead, so kStr1 is a string with a 1-byte prefix.
constexpr uint32_t kI2 = MakeProps(pftInt, 2);
constexpr uint32_t kI4 = MakeProps(pftInt, 4);
constexpr uint32_t kStr1 = MakeProps(pftString, 1, propsVarLen);
// Must match what the XML reader expects in full: the refusal cases below show that a declaration
// without standalone is rejected.
constexpr char kDecl[] = "<?xml version=\"1.0\" standalone=\"yes\"?>";

// ASSERT_EQ returns from the function it stands in, so within a scenario it ends the lambda and
// not the test. Callers that go on to use the packet have to ask gtest whether a fatal failure
// happened.
#define OK(call) ASSERT_EQ((call), 0u) << #call

// Writer call sequences that both formats carry.
struct TScenario {
  // Shown through SCOPED_TRACE, so a failure inside the loops tells which call sequence produced
  // the packet.
  const char* name;
  std::function<void(IDSWriter*)> drive;
};

// The corruption test takes the first two entries by index, so a new scenario belongs at the end
// unless that test is changed too.
std::vector<TScenario> Scenarios() {
  std::vector<TScenario> s;
  s.push_back({"every value type, nulls, row states", [](IDSWriter* w) {
                 const DSColumnDesc cols[] = {
                     Col("a", kI2, fldAttrRequired), Col("b", kI4), Col("c", MakeProps(pftInt, 8)),
                     Col("d", MakeProps(pftUInt, 4)), Col("e", MakeProps(pftUInt, 8)), Col("f", MakeProps(pftBool, 2)),
                     Col("g", MakeProps(pftFloat, 8)), Col("h", MakeProps(pftDate, 4)), Col("i", MakeProps(pftTime, 4)),
                     Col("j", MakeProps(pftDateTime, 8)), Col("k", kStr1), Col("l", MakeProps(pftWString, 2, propsVarLen)),
                     Col("m", MakeProps(pftBytes, 2)), Col("n", MakeProps(pftBytes, 2, propsVarLen)),
                     Col("o", MakeProps(pftBytes, 4, propsVarLen)), Col("p", MakeProps(pftBcd, 6))};
                 // The count has to equal the length of cols, and each row below then needs one
                 // status or value per column, in the order a to p.
                 OK(w->InitWithColumns(1, 16, cols));
                 OK(PutState(w, 0));
                 OK(PutValue<int16_t>(w, -3));
                 // Written as a subtraction because 2147483648 does not fit an int literal; the
                 // result is the smallest int32_t.
                 OK(PutValue<int32_t>(w, -2147483647 - 1));
                 OK(PutValue<int64_t>(w, -9000000000000));
                 OK(PutValue<uint32_t>(w, 4000000000u));
                 OK(PutValue<uint64_t>(w, 18446744073709551615ull));
                 OK(PutValue<int16_t>(w, -1));
                 OK(PutValue<double>(w, 0.1));
                 OK(PutValue<int32_t>(w, 1));
                 // The last millisecond of a day: 24 * 60 * 60 * 1000 - 1.
                 OK(PutValue<uint32_t>(w, 86399999));
                 // Days times 86400000 ms plus 6 * 3600 * 1000 ms gives 59926456800000, far below
                 // 2^53, so the double holds it exactly and the round trip can be compared byte
                 // for byte.
                 OK(PutValue<double>(w, 693593.0 * 86400000 + 21600000));  // 1899-12-29 06:00
                 // Holds the five characters that XML markup reserves, a byte above ASCII, a tab
                 // and a line break. The reader refuses a raw line break inside a value, so the
                 // XML round trip works only if the writer escapes it.
                 OK(PutText(w, "<\"&'>\xE9\t\n x"));
                 const char16_t wide[] = u"\u00E9\U0001F600\u20AC";
                 // The length is in bytes without the terminator: one UTF-16 unit for U+00E9, a
                 // surrogate pair for U+1F600 and one unit for U+20AC make 4 units, or 8 bytes.
                 OK(w->PutField(0, 8, wide));
                 OK(PutText(w, "\x01\xAB"));
                 OK(PutText(w, ""));
                 OK(w->PutField(0, 0x80000000u, nullptr));
                 DSBcd p = BcdFromText("-123.45", '.');
                 OK(w->PutField(0, sizeof p, &p));
                 OK(PutState(w, 4));
                 // Alternates the two statuses that come without value bytes, starting with 1 for
                 // column a. That column is declared fldAttrRequired, so this also checks that the
                 // writer accepts a missing value there.
                 for (int i = 0; i < 16; ++i) OK(w->PutField(i % 2 ? 2 : 1, 0, nullptr));
                 OK(PutState(w, 8));
                 OK(PutValue<int16_t>(w, 7));
                 // Starts at 1 because column a already has its value, 7.
                 for (int i = 1; i < 16; ++i) OK(w->PutField(1, 0, nullptr));
               }});
  s.push_back({"nested levels with details, none, delayed and null; parameters at each level",
               [](IDSWriter* w) {
                 // The 6 counts the columns of all levels: ID, D, X, E, Y and Z.
                 OK(w->Init(1, 6));
                 // The size of a nested column is the number of columns below it at any depth. D
                 // has 3 (X, E and Y), while E, declared below, has 1 (Y).
                 DSColumnDesc id = Col("ID", kI4), d = Col("D", MakeProps(pftNested, 3, propsNestedColumn));
                 DSColumnDesc z = Col("Z", kStr1);
                 DSColumnDesc x = Col("X", kStr1), e = Col("E", MakeProps(pftNested, 1, propsNestedColumn));
                 DSColumnDesc y = Col("Y", kI2);
                 OK(w->AddColumnDesc(&id));
                 int32_t width = 4;
                 // The call names no column, so its place directly after AddColumnDesc for ID is
                 // what ties the attribute to ID.
                 OK(w->AddAttribute(psColumn, "WIDTH", kI4 | propsInDelta, 4, &width));
                 OK(w->AddColumnDesc(&d));
                 OK(w->AddColumnDesc(&x));
                 OK(w->AddColumnDesc(&e));
                 OK(w->AddColumnDesc(&y));
                 // A psDataSet attribute with a null name closes the innermost open nested column.
                 // The order matters: LCID comes after E is closed and before D is, so it belongs
                 // to D's level, and Z after the second close is a top-level column.
                 OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));  // end of E
                 int32_t lcid = 1031;
                 OK(w->AddAttribute(psDataSet, "LCID", kI4, 4, &lcid));
                 OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));  // end of D
                 OK(w->AddColumnDesc(&z));  // a plain column after the nested one
                 int16_t yes = -1;
                 OK(w->AddAttribute(psDataSet, "DATASET_DELTA", MakeProps(pftBool, 2), 2, &yes));
                 const uint8_t log[] = {1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
                 OK(w->AddAttribute(psDataSet, "CHANGE_LOG", 0x8B000C, 16, log));
                 const uint8_t keys[] = {1, 0, 0, 0, 1, 0, 0, 0};
                 OK(w->AddAttribute(psDataSet, "PRIMARY_KEY", 0x820004 | propsInDelta, 8, keys));
                 const uint8_t note[] = {3, 0, 'h', 'i', 0};
                 OK(w->AddAttribute(psDataSet, "NOTE", 0x490002, 5, note));
                 const uint32_t all = detailAll, delayed = 0x80000005u;
                 // Values go in column order, and a nested column's detail rows are written at the
                 // point of its value. With detailAll the rows follow at once, and EndNestedRows
                 // must close them before the outer row can continue, here with Z.
                 OK(PutState(w, 0));
                 OK(PutValue<int32_t>(w, 1));
                 OK(PutValue<uint32_t>(w, all));
                 for (int detail = 0; detail < 2; ++detail) {
                   OK(PutState(w, detail ? 2 : 0));
                   OK(PutText(w, detail ? "two" : "one"));
                   OK(PutValue<uint32_t>(w, all));
                   // Only the first detail row gets a row in E. The second opens E with detailAll
                   // and closes it straight away, which covers an empty level inside a filled one.
                   if (detail == 0) {
                     OK(PutState(w, 0));
                     OK(PutValue<int16_t>(w, 5));
                   }
                   OK(w->EndNestedRows());
                 }
                 OK(w->EndNestedRows());
                 OK(PutText(w, "after <1>"));
                 OK(PutState(w, 0));
                 OK(PutValue<int32_t>(w, 2));
                 OK(PutValue<uint32_t>(w, all));
                 // Closes D without any detail rows; the level still has to be ended before Z is
                 // written.
                 OK(w->EndNestedRows());
                 OK(w->PutField(1, 0, nullptr));
                 OK(PutState(w, 0));
                 OK(PutValue<int32_t>(w, 3));
                 // Unlike detailAll, this value is followed by no detail rows and no
                 // EndNestedRows; the next call already writes Z.
                 OK(PutValue<uint32_t>(w, delayed));
                 OK(PutText(w, ""));
                 OK(PutState(w, 0));
                 OK(w->PutField(1, 0, nullptr));
                 // Here D itself is null, a third case beside empty and delayed, and again nothing
                 // is opened that would need closing.
                 OK(w->PutField(1, 0, nullptr));
                 OK(PutText(w, "4"));
               }});
  // No PutState call follows, so the packet consists of metadata alone and reading must get from
  // the columns to the end without any row.
  s.push_back({"columns without rows", [](IDSWriter* w) {
                 const DSColumnDesc cols[] = {Col("A", kI4), Col("B", MakeProps(pftBytes, 16, fldAttrHidden))};
                 OK(w->InitWithColumns(3, 2, cols));
               }});
  return s;
}

// Reads a packet through its stages and writes it again in mode; the code of the whole.
uint32_t Copy(const TByteVec& packet, uint32_t mode, TByteVec* out = nullptr) {
  // An exact-size copy, so that a read past the end is caught by the address checker.
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[packet.size() ? packet.size() : 1]);
  // An empty vector may return a null data pointer, which memcpy must not be given. The cut test
  // reaches this with a length of 0; the buffer then still has one allocated byte, so the stages
  // get a valid pointer.
  if (!packet.empty()) std::memcpy(bytes.get(), packet.data(), packet.size());
  // Mode 1 writes XML and mode 0 writes binary. The mode concerns the output alone:
  // OpenPacketStages is given just the bytes, which is why a binary packet can be copied with mode
  // 1.
  TModeWriter w(mode);
  // Opening and copying both run inside the guard, so a refusal comes back as a code whether it
  // happens at the header or in the last row.
  const uint32_t code = MethodGuard([&] {
    std::unique_ptr<TPacketStages> stages = OpenPacketStages(bytes.get(), packet.size());
    CopyPacket(*stages, w.get());
  });
  // A failed copy leaves the caller's vector with its earlier contents, so the code has to be
  // checked before the vector is used.
  if (code == 0 && out) *out = w.Packet();
  return code;
}

// If an OK inside drive fails, only the lambda ends and the unfinished packet is still returned.
TByteVec Written(const TScenario& s, uint32_t mode) {
  TModeWriter w(mode);
  s.drive(w.get());
  return w.Packet();
}

std::string Text(const TByteVec& v) { return {v.begin(), v.end()}; }

TEST(PacketStages, PacketsReadBackAndWrittenAgainAreTheSame) {
  for (const TScenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    const TByteVec xml = Written(s, 1), binary = Written(s, 0);
    // Needed because a failed OK in a scenario does not leave this function; going on would
    // compare incomplete packets and hide the first error.
    if (::testing::Test::HasFatalFailure()) return;
    TByteVec again;
    ASSERT_EQ(Copy(xml, 1, &again), 0u);
    EXPECT_EQ(Text(again), Text(xml));
    ASSERT_EQ(Copy(binary, 0, &again), 0u);
    EXPECT_EQ(again, binary) << Hex(again) << "\n--\n" << Hex(binary);
    ASSERT_EQ(Copy(binary, 1, &again), 0u);  // a binary packet converted to XML
    EXPECT_EQ(Text(again), Text(xml));
    TByteVec back;
    // The intermediate binary is not compared with the one written directly, since the reader may
    // describe columns differently: without a size in the FIELD, strings come back with a 2-byte
    // prefix, while kStr1 has 1 byte. Comparing the final XML checks the content instead.
    ASSERT_EQ(Copy(xml, 0, &back), 0u);  // and XML to binary and back to XML
    ASSERT_EQ(Copy(back, 1, &again), 0u);
    EXPECT_EQ(Text(again), Text(xml));
  }
}

TEST(PacketStages, CutAtEveryByteGivesACode) {
  for (const TScenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    for (uint32_t mode : {1u, 0u}) {
      const TByteVec packet = Written(s, mode);
      // Runs from the empty packet to one byte short of the whole; the complete packet is left out
      // because it must succeed.
      for (size_t n = 0; n < packet.size(); ++n) {
        const uint32_t code = Copy(TByteVec(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(n)), mode);
        // The XML end is the DATAPACKET end tag; white space before it may go, the tag may not.
        EXPECT_EQ(code, DBERR_DATAPACKETMISMATCH) << "mode " << mode << " cut at " << n;
      }
    }
  }
}

TEST(PacketStages, CorruptedBytesGiveACodeOrAPacket) {
  const std::vector<TScenario> all = Scenarios();
  // Pointers to the elements are taken, so the scenarios are kept in a named vector that outlives
  // the loop. These two carry rows, and between them flat values and nested levels.
  for (const TScenario* s : {&all[0], &all[1]}) {
    const TByteVec xml = Written(*s, 1);
    for (size_t i = 0; i < xml.size(); ++i) {
      // Markup characters break the structure, the digit changes numbers and names, the blank
      // splits tokens, and the zero byte checks that reading goes by length and not by a
      // terminator.
      for (uint8_t b : {uint8_t('<'), uint8_t('"'), uint8_t('/'), uint8_t('9'), uint8_t(' '), uint8_t(0)}) {
        TByteVec bad = xml;
        bad[i] = b;
        const uint32_t code = Copy(bad, 1);
        // Success is allowed because a changed byte can leave a valid document: -3 turned into -9
        // is still a fitting i2. DBERR_NOTSUPPORTED2 is what a damaged type name can give.
        EXPECT_TRUE(code == 0 || code == DBERR_DATAPACKETMISMATCH || code == DBERR_NOTSUPPORTED2 ||
                    code == DBERR_NOTIMPLEMENTED)
            << "byte " << i << " as " << int(b) << ": " << std::hex << code;
      }
    }
  }
}

// Reads the statuses and value bytes of the top-level rows of a flat document.
struct TFlatRead {
  // Filled from the metadata before any row is read; rows holds one pair per entry here, in the
  // same order.
  std::vector<TFldInfo> columns;
  std::vector<uint8_t> states;
  std::vector<std::vector<std::pair<uint32_t, std::string>>> rows;  // per value: status and bytes
};

// Calls the stages directly, without MethodGuard, so it suits documents that are expected to be
// accepted. It drives the order the stages need: metadata items up to Rows, then for each row its
// start, one ReadValue per column, and EndRow.
TFlatRead ReadFlat(const std::string& doc) {
  TFlatRead r;
  std::unique_ptr<TPacketStages> st = OpenPacketStages(doc.data(), doc.size());
  for (TMetaItem item = st->NextMetaItem(); item.kind != TMetaKind::Rows; item = st->NextMetaItem()) {
    // A document without rows reports End instead of Rows, and the result then has columns but no
    // rows.
    if (item.kind == TMetaKind::End) return r;
    // Items of other kinds, such as parameters, are passed over. Columns are appended to one list
    // whatever their level, which is why the helper is limited to flat documents.
    if (item.kind == TMetaKind::Column) r.columns.push_back({item.column, false, 0, 0, 0, 0, 0, 0});
  }
  for (TRowStart rs = st->ReadRowStart(nullptr, r.columns); rs.kind == TRowStartKind::Row;
       rs = st->ReadRowStart(nullptr, r.columns)) {
    r.states.push_back(rs.rowState);
    auto& row = r.rows.emplace_back();
    for (const TFldInfo& c : r.columns) {
      const TStageValue v = st->ReadValue(c);
      // The bytes are copied at once and by length, so zero bytes inside a number survive. A null
      // value and a value of no bytes both give an empty string here; the status tells them apart.
      row.emplace_back(v.status, v.value.data ? std::string(reinterpret_cast<const char*>(v.value.data), v.value.length)
                                              : std::string());
    }
    st->EndRow();
  }
  return r;
}

// Columns is always 3, even for callers that pass a single FIELD. The dropped-parameter test below
// succeeds that way, so the reader does not hold the number against the FIELD elements.
std::string Doc(const std::string& fields, const std::string& rows) {
  std::string d = std::string(kDecl) + "<DATAPACKET Version=\"1\" Columns=\"3\"><METADATA><FIELDS>" + fields +
                  "</FIELDS></METADATA>";
  // Without rows the ROWDATA element is left out altogether, not written empty.
  if (!rows.empty()) d += "<ROWDATA>" + rows + "</ROWDATA>";
  return d + "</DATAPACKET>";
}

// The order a, b, c matters, because row attributes must follow column order; a case below gives c
// before a and expects a refusal.
const std::string kThree = "<FIELD FieldName=\"a\" FieldType=\"i4\"/><FIELD FieldName=\"b\" FieldType=\"string\"/>"
                           "<FIELD FieldName=\"c\" FieldType=\"i2\"/>";

TEST(XMLPacketReader, AttributesSkippedAreNullAndValuesAreConverted) {
  // The first row skips b, the second gives b alone and the third gives nothing, so a gap in the
  // middle, at both ends and over the whole row is covered.
  const TFlatRead r = ReadFlat(Doc(kThree, "<ROW RowState=\"4\" a=\"-7\" c=\"3\"/><ROW b=\"x&amp;&#321;\"/><ROW/>"));
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.states, (std::vector<uint8_t>{4, 0, 0}));
  EXPECT_EQ(PropsSize(r.columns[1].desc.props), 2u);  // strings read with a 2-byte prefix
  const int32_t minus7 = -7;
  const int16_t three = 3;
  // Numbers arrive in the column's own binary form, so the expected strings are the raw memory of
  // an int32_t and an int16_t, 4 and 2 bytes long.
  EXPECT_EQ(r.rows[0][0], std::make_pair(0u, std::string(reinterpret_cast<const char*>(&minus7), 4)));
  EXPECT_EQ(r.rows[0][1].first, pstNull);
  EXPECT_EQ(r.rows[0][2], std::make_pair(0u, std::string(reinterpret_cast<const char*>(&three), 2)));
  EXPECT_EQ(r.rows[1][1], std::make_pair(0u, std::string("x&?")));  // U+0141 has no code-page byte
  for (const auto& v : r.rows[2]) EXPECT_EQ(v.first, pstNull);
}

TEST(XMLPacketReader, TakesWhatTheWriterLeftToTheReader) {
  // An empty DATAPACKET, parameters without columns, a nested column first in its row, an
  // empty nested element, PARAM elements inside a nested column's FIELDS.
  const std::string empty = std::string(kDecl) + "\r\n<DATAPACKET Version=\"1\" Columns=\"0\"/>\r\n";
  TByteVec out;
  EXPECT_EQ(Copy(TByteVec(empty.begin(), empty.end()), 1, &out), 0u);
  const std::string params = std::string(kDecl) + "<DATAPACKET Version=\"1\" Columns=\"0\"><PARAMS LCID=\"1033\">"
                             "<PARAM ParamName=\"P\" ParamType=\"i4\" ParamValue=\"5\"/></PARAMS></DATAPACKET>";
  EXPECT_EQ(Copy(TByteVec(params.begin(), params.end()), 1, &out), 0u);
  EXPECT_NE(Text(out).find("<PARAMS LCID=\"1033\">"), std::string::npos);
  // Columns is 2 because D and X both count, while D's FieldSize of 1 counts only X.
  const std::string nestedFirst =
      std::string(kDecl) +
      "<DATAPACKET Version=\"1\" Columns=\"2\"><METADATA><FIELDS><FIELD FieldName=\"D\" FieldType=\"nested\" "
      "FieldSize=\"1\"><FIELDS><PARAM ParamName=\"W\" ParamType=\"i4\" ParamValue=\"1\"/>"
      "<FIELD FieldName=\"X\" FieldType=\"i4\"/></FIELDS></FIELD></FIELDS></METADATA><ROWDATA>"
      "<ROW><D><ROWD X=\"1\"/></D></ROW><ROW><D/></ROW></ROWDATA></DATAPACKET>";
  ASSERT_EQ(Copy(TByteVec(nestedFirst.begin(), nestedFirst.end()), 1, &out), 0u);
  EXPECT_NE(Text(out).find("<ROWD X=\"1\"/>"), std::string::npos);
  // The second row's empty element has to come out as an empty level again, without detail rows.
  EXPECT_NE(Text(out).find("<D/>"), std::string::npos);
  // A PARAM whose value does not convert is dropped.
  const std::string dropped = Doc("<FIELD FieldName=\"a\" FieldType=\"i4\"><PARAM ParamName=\"W\" ParamType=\"i4\" "
                                  "ParamValue=\"x\"/></FIELD>", "");
  // The document as a whole must still be accepted, unlike a row value that does not convert,
  // which is refused.
  ASSERT_EQ(Copy(TByteVec(dropped.begin(), dropped.end()), 1, &out), 0u);
  // The blank after PARAM keeps the search from matching a PARAMS element.
  EXPECT_EQ(Text(out).find("PARAM "), std::string::npos);
}

TEST(XMLPacketReader, GrammarRefusals) {
  // Several values lie just past a limit: a name of 32 characters where 31 are allowed, 32768 for
  // an i2 that ends at 32767, AABBCC as 3 bytes for a 2-byte column, ABC with half a byte left
  // over, and 20010230 as 30 February.
  struct {
    const char* name;
    std::string doc;
    uint32_t code;
  } cases[] = {
      {"declaration differs", "<?xml version=\"1.0\"?><DATAPACKET Version=\"1\" Columns=\"0\"/>", DBERR_DATAPACKETMISMATCH},
      {"version above 3", std::string(kDecl) + "<DATAPACKET Version=\"4\" Columns=\"0\"/>", DBERR_DATAPACKETMISMATCH},
      {"attributes out of order", std::string(kDecl) + "<DATAPACKET Columns=\"0\" Version=\"1\"/>", DBERR_DATAPACKETMISMATCH},
      {"Columns not a number", std::string(kDecl) + "<DATAPACKET Version=\"1\" Columns=\"x\"/>", DBERR_DATAPACKETMISMATCH},
      {"something after the end", std::string(kDecl) + "<DATAPACKET Version=\"1\" Columns=\"0\"/><X/>", DBERR_DATAPACKETMISMATCH},
      {"unknown FIELD attribute", Doc("<FIELD FieldName=\"a\" FieldType=\"i4\" Width=\"3\"/>", ""), DBERR_DATAPACKETMISMATCH},
      {"FIELD without a type", Doc("<FIELD FieldName=\"a\"/>", ""), DBERR_DATAPACKETMISMATCH},
      {"unknown type name", Doc("<FIELD FieldName=\"a\" FieldType=\"i16\"/>", ""), DBERR_NOTSUPPORTED2},
      {"unknown suffix", Doc("<FIELD FieldName=\"a\" FieldType=\"i4.uni\"/>", ""), DBERR_NOTSUPPORTED2},
      {"name longer than 31", Doc("<FIELD FieldName=\"" + std::string(32, 'n') + "\" FieldType=\"i4\"/>", ""), DBERR_DATAPACKETMISMATCH},
      {"FieldName no name token", Doc("<FIELD FieldName=\"a b\" FieldType=\"i4\"/>", ""), DBERR_DATAPACKETMISMATCH},
      {"unknown PARAMS attribute", std::string(kDecl) + "<DATAPACKET Version=\"1\" Columns=\"0\"><PARAMS lcid=\"1\"/></DATAPACKET>", DBERR_DATAPACKETMISMATCH},
      {"Hidden not a boolean", Doc("<FIELD FieldName=\"a\" FieldType=\"i4\" Hidden=\"yes\"/>", ""), DBERR_DATAPACKETMISMATCH},
      {"integer text", Doc(kThree, "<ROW a=\"1x\"/>"), DBERR_DATAPACKETMISMATCH},
      {"huge number", Doc(kThree, "<ROW a=\"99999999999999999999999\"/>"), DBERR_DATAPACKETMISMATCH},
      {"number beyond the size", Doc(kThree, "<ROW c=\"32768\"/>"), DBERR_DATAPACKETMISMATCH},
      {"attribute of no column", Doc(kThree, "<ROW z=\"1\"/>"), DBERR_DATAPACKETMISMATCH},
      {"attributes out of column order", Doc(kThree, "<ROW c=\"1\" a=\"1\"/>"), DBERR_DATAPACKETMISMATCH},
      {"row state too large", Doc(kThree, "<ROW RowState=\"254\"/>"), DBERR_DATAPACKETMISMATCH},
      {"unterminated text", Doc(kThree, "<ROW a=\"1/>"), DBERR_DATAPACKETMISMATCH},
      {"line break in a value", Doc(kThree, "<ROW b=\"a\nb\"/>"), DBERR_DATAPACKETMISMATCH},
      {"a child where no nested column is", Doc(kThree, "<ROW a=\"1\"><X/></ROW>"), DBERR_DATAPACKETMISMATCH},
      {"rows end without ROWDATA end", Doc(kThree, "<ROW/>").substr(0, Doc(kThree, "<ROW/>").size() - 24) + "</DATAPACKET>", DBERR_DATAPACKETMISMATCH},
      {"IsNull with rows", std::string(kDecl) +
           "<DATAPACKET Version=\"1\" Columns=\"2\"><METADATA><FIELDS><FIELD FieldName=\"a\" FieldType=\"i4\"/>"
           "<FIELD FieldName=\"D\" FieldType=\"nested\" FieldSize=\"0\"><FIELDS/></FIELD></FIELDS></METADATA>"
           "<ROWDATA><ROW a=\"1\"><D IsNull=\"True\"></D></ROW></ROWDATA></DATAPACKET>", DBERR_DATAPACKETMISMATCH},
      {"bytes of the wrong size", Doc("<FIELD FieldName=\"a\" FieldType=\"bytes\" FieldSize=\"2\"/>", "<ROW a=\"AABBCC\"/>"), DBERR_DATAPACKETMISMATCH},
      {"odd hex", Doc("<FIELD FieldName=\"a\" FieldType=\"varbytes\"/>", "<ROW a=\"ABC\"/>"), DBERR_DATAPACKETMISMATCH},
      {"date that does not exist", Doc("<FIELD FieldName=\"a\" FieldType=\"date\"/>", "<ROW a=\"20010230\"/>"), DBERR_DATAPACKETMISMATCH},
      {"decimal text", Doc("<FIELD FieldName=\"a\" FieldType=\"bcd\"/>", "<ROW a=\"1.2.3\"/>"), DBERR_DATAPACKETMISMATCH},
  };
  // EXPECT_EQ and not ASSERT_EQ, so one wrong code does not stop the remaining cases, and the name
  // identifies the case that differs.
  for (const auto& c : cases) EXPECT_EQ(Copy(TByteVec(c.doc.begin(), c.doc.end()), 1), c.code) << c.name;
}

TEST(BinaryPacketStages, EndsThatDoNotMatchALevel) {
  // 0xFE at the top level, an end-of-nested record without a nested column, 0xFF inside
  // detail rows.
  const TByteVec topEnd = TBytes().Header(1, 1).Column("a", kI4).U8(pmRowData).U8(pmEndNested).Bytes();
  EXPECT_EQ(Copy(topEnd, 0), DBERR_DATAPACKETMISMATCH);
  // The Param without a name is the binary form of the writer's null-name attribute, which closes
  // a nested column; here only the plain column a has been declared.
  const TByteVec endNested = TBytes().Header(1, 1).Column("a", kI4).Param(1, nullptr, 0, {}).U8(pmEnd).Bytes();
  EXPECT_EQ(Copy(endNested, 0), DBERR_DATAPACKETMISMATCH);
  // The nameless Param is correct here, as it closes D. The row then has state 0, status 0 for D
  // and detailAll, so detail rows are open when pmEnd arrives in place of the nested end.
  const TByteVec open = TBytes().Header(1, 2).Column("D", MakeProps(pftNested, 1, propsNestedColumn))
                            .Column("x", kI4).Param(1, nullptr, 0, {}).U8(pmRowData).U8(0).U8(0).U32(detailAll)
                            .U8(pmEnd).Bytes();
  EXPECT_EQ(Copy(open, 0), DBERR_DATAPACKETMISMATCH);
  // The scenarios above write the statuses 0, 1 and 2; a status of 3 must be refused and not taken
  // for another kind of null.
  const TByteVec status3 = TBytes().Header(1, 1).Column("a", kI4).U8(pmRowData).U8(0).U8(3).U8(pmEnd).Bytes();
  EXPECT_EQ(Copy(status3, 0), DBERR_DATAPACKETMISMATCH);
}

}  // namespace
