// Tests of TDSWriter in XML mode: the exact documents of a table of call sequences (every value
// type, nulls, nested rows, parameters of each kind, the dataset properties, the declaration),
// the types XML cannot carry, and the slots that answer differently in XML mode.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "packet/vnPacketBytes.h"
#include "packet/vnWriterCalls.h"
#include "packet/vnStream.h"
#include "packet/vnXMLFormat.h"
#include "platform/vnBcd.h"
#include "platform/vnText.h"

using namespace vantle;
using namespace vantle::testing;

namespace {

// The first argument picks the type and the second its width in bytes, so this word comes out as
// FieldType i4. Flags follow as a third argument or are joined on later, as propsInDelta is below.
constexpr uint32_t kI4 = MakeProps(pftInt, 4);
// With propsVarLen the number is not the length of the value: texts of different lengths are put
// under this one word, and each call passes its own length.
constexpr uint32_t kStr1 = MakeProps(pftString, 1, propsVarLen);
// The 1 comes out as FieldSize 1, and in both nested cases exactly one child column is described
// after the nested one.
constexpr uint32_t kNested1 = MakeProps(pftNested, 1, propsNestedColumn);
// Document returns this in front of every document, so the cases leave it out. Their expected
// texts start with a line break because the writer puts the break before an element, not after it.
constexpr char kDecl[] = "<?xml version=\"1.0\" standalone=\"yes\"?>";

// Asks the writer for its packet, which closes whatever elements are still open, and returns the
// bytes as text. The string is built from the byte range, so its length comes from the packet and
// not from a terminator. The check is an EXPECT because a fatal ASSERT can only stand in a
// function that returns void.
std::string Document(IDSWriter* w) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(w->GetDataPacket(&sa), 0u);
  const TByteVec bytes = TakePacket(sa);
  return {bytes.begin(), bytes.end()};
}

// A failed ASSERT returns from the function it stands in. Inside a drive that is only the lambda,
// so whoever calls a drive has to look for the failure afterwards. The call's own source text is
// added to the message to tell the many similar calls apart.
#define OK(call) ASSERT_EQ((call), 0u) << #call

// One row of the table. The drive gets a new writer in XML mode and stops before the packet is
// fetched, which the test does itself.
struct TDocCase {
  const char* name;                       // what the case shows
  std::function<void(IDSWriter*)> drive;  // the calls, each must succeed
  std::string expected;                   // the document after the declaration
};

// Builds the whole table. The lambdas capture nothing and keep their data in locals, so a case can
// be moved, added or removed without touching the others.
std::vector<TDocCase> DocCases() {
  std::vector<TDocCase> cases;
  // With no columns there is neither a METADATA nor a ROWDATA element, so DATAPACKET closes
  // itself.
  cases.push_back({"no columns: an empty DATAPACKET",
                   [](IDSWriter* w) { OK(w->Init(1, 0)); },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"0\"/>"});

  cases.push_back({"metadata with attributes and column parameters, no rows",
                   [](IDSWriter* w) {
                     // The first number comes out as Version and the second as Columns. The column
                     // count goes into the start tag, so it has to be known before any column is
                     // described.
                     OK(w->Init(2, 2));
                     // The flags come out as Hidden and then Required: the order of the attributes
                     // is the writer's and not that of this expression.
                     DSColumnDesc a = Col("ID", kI4, fldAttrRequired | fldAttrHidden);
                     OK(w->AddColumnDesc(&a));
                     int32_t width = 9;
                     // A psColumn attribute belongs to the column added last, so this call has to
                     // stand before B is added. ID's FIELD element stays open for it and gets an
                     // end tag of its own, while B, which has no parameters, closes itself. The 4
                     // is the length of the data in bytes.
                     OK(w->AddAttribute(psColumn, "WIDTH", kI4 | propsInDelta, 4, &width));
                     // Bytes of a fixed width carry that width as FieldSize. The i4 column above
                     // has none, as its type name already tells the width.
                     DSColumnDesc b = Col("B", MakeProps(pftBytes, 3), fldAttrReadOnly);
                     OK(w->AddColumnDesc(&b));
                   },
                   "\r\n<DATAPACKET Version=\"2\" Columns=\"2\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"ID\" FieldType=\"i4\" Hidden=\"True\" Required=\"True\">"
                   "\r\n        <PARAM ParamName=\"WIDTH\" ParamType=\"i4\" ParamValue=\"9\" IncInDelta=\"True\"/>"
                   "\r\n      </FIELD>"
                   "\r\n      <FIELD FieldName=\"B\" FieldType=\"bytes\" Readonly=\"True\" FieldSize=\"3\"/>"
                   "\r\n    </FIELDS>"
                   "\r\n  </METADATA>"
                   "\r\n</DATAPACKET>"});

  cases.push_back({"one value of every type XML carries",
                   [](IDSWriter* w) {
                     // The letters follow the order of the values put below. Bytes appear in three
                     // forms: a fixed width gives bytes with a FieldSize, propsVarLen with 2 gives
                     // varbytes, and propsVarLen with 4 gives blob.
                     const DSColumnDesc cols[] = {
                         Col("a", MakeProps(pftInt, 2)),  Col("b", kI4),
                         Col("c", MakeProps(pftInt, 8)),  Col("d", MakeProps(pftUInt, 4)),
                         Col("e", MakeProps(pftUInt, 8)), Col("f", MakeProps(pftBool, 2)),
                         Col("g", MakeProps(pftFloat, 8)), Col("h", MakeProps(pftDate, 4)),
                         Col("i", MakeProps(pftTime, 4)), Col("j", MakeProps(pftDateTime, 8)),
                         Col("k", kStr1),                 Col("l", MakeProps(pftWString, 2, propsVarLen)),
                         Col("m", MakeProps(pftBytes, 2)), Col("n", MakeProps(pftBytes, 2, propsVarLen)),
                         Col("o", MakeProps(pftBytes, 4, propsVarLen)), Col("p", MakeProps(pftBcd, 6)),
                         Col("q", MakeProps(pftBytes, 4, propsVarLen))};
                     // Describes all columns in one call in place of Init and a row of
                     // AddColumnDesc calls. The 17 must stay equal to the length of the array.
                     OK(w->InitWithColumns(1, 17, cols));
                     // Starts a row. After it comes one value for each column in column order,
                     // since no call names the column it fills. State 0 leaves no RowState
                     // attribute.
                     OK(PutState(w, 0));
                     OK(PutValue<int16_t>(w, -3));
                     OK(PutValue<int32_t>(w, 2147483647));
                     OK(PutValue<int64_t>(w, -9000000000000));
                     // Above the largest signed four-byte number: read as signed, these bits would
                     // come out as -294967296.
                     OK(PutValue<uint32_t>(w, 4000000000u));
                     OK(PutValue<uint64_t>(w, 18446744073709551615ull));  // unsigned, not -1
                     // A boolean is a two-byte number here, and -1, with all its bits set, is
                     // written as True.
                     OK(PutValue<int16_t>(w, -1));
                     OK(PutValue<double>(w, 1.5));
                     // A date is a day number in which 1 is 0001-01-01, so 730120 is 2000-01-01.
                     OK(PutValue<int32_t>(w, 730120));
                     // Milliseconds of the day: 3600000 for one hour, 120000 for two minutes, 3000
                     // for three seconds and 4 over. The text sets the milliseconds right behind
                     // the seconds as three digits, hence 01:02:03004.
                     OK(PutValue<uint32_t>(w, 3723004));
                     // The day number times the milliseconds of a day, plus the time of the day.
                     // It takes the same date and time as the two columns before, so the text is
                     // theirs joined by a T.
                     OK(PutValue<double>(w, 730120.0 * 86400000 + 3723004));
                     // The five markup characters become named references and the tab a numeric
                     // one. The code page's byte E9 becomes the two UTF-8 bytes C3 A9.
                     OK(PutText(w, "a<\"&'>\xE9\t"));
                     const char16_t wide[] = u"\u00E9\U0001F600";
                     // The length counts bytes: one unit for the accented letter and two for the
                     // surrogate pair make 6, without the terminator. The pair must come out as a
                     // single four-byte UTF-8 sequence.
                     OK(w->PutField(0, 6, wide));
                     OK(PutText(w, "\x01\xAB"));
                     // An empty value is not a null: it is written as an attribute with nothing
                     // between its quotes, where a null would leave no attribute at all.
                     OK(PutText(w, ""));
                     OK(PutText(w, "\xFF"));
                     DSBcd p = BcdFromText("-123.45", '.');
                     // The whole decimal record is passed, whatever the 6 in the column's props,
                     // and its text keeps the sign and both decimal places.
                     OK(w->PutField(0, sizeof p, &p));
                     // The high bit of the length, with no data, marks the blob as delayed. The
                     // word Delayed is written with plain apostrophes around it, whereas an
                     // apostrophe inside a text value is escaped.
                     OK(w->PutField(0, 0x80000000u, nullptr));  // a blob not fetched
                   },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"17\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"a\" FieldType=\"i2\"/>"
                   "\r\n      <FIELD FieldName=\"b\" FieldType=\"i4\"/>"
                   "\r\n      <FIELD FieldName=\"c\" FieldType=\"i8\"/>"
                   "\r\n      <FIELD FieldName=\"d\" FieldType=\"ui4\"/>"
                   "\r\n      <FIELD FieldName=\"e\" FieldType=\"ui8\"/>"
                   "\r\n      <FIELD FieldName=\"f\" FieldType=\"boolean\"/>"
                   "\r\n      <FIELD FieldName=\"g\" FieldType=\"r8\"/>"
                   "\r\n      <FIELD FieldName=\"h\" FieldType=\"date\"/>"
                   "\r\n      <FIELD FieldName=\"i\" FieldType=\"time\"/>"
                   "\r\n      <FIELD FieldName=\"j\" FieldType=\"datetime\"/>"
                   "\r\n      <FIELD FieldName=\"k\" FieldType=\"string\"/>"
                   "\r\n      <FIELD FieldName=\"l\" FieldType=\"string.uni\"/>"
                   "\r\n      <FIELD FieldName=\"m\" FieldType=\"bytes\" FieldSize=\"2\"/>"
                   "\r\n      <FIELD FieldName=\"n\" FieldType=\"varbytes\"/>"
                   "\r\n      <FIELD FieldName=\"o\" FieldType=\"blob\"/>"
                   "\r\n      <FIELD FieldName=\"p\" FieldType=\"bcd\"/>"
                   "\r\n      <FIELD FieldName=\"q\" FieldType=\"blob\"/>"
                   "\r\n    </FIELDS>"
                   "\r\n  </METADATA>"
                   "\r\n  <ROWDATA>"
                   "\r\n    <ROW a=\"-3\" b=\"2147483647\" c=\"-9000000000000\" d=\"4000000000\""
                   " e=\"18446744073709551615\" f=\"True\" g=\"1.5\" h=\"20000101\" i=\"01:02:03004\""
                   " j=\"20000101T01:02:03004\" k=\"a&lt;&quot;&amp;&apos;&gt;\xC3\xA9&#09;\""
                   " l=\"\xC3\xA9\xF0\x9F\x98\x80\" m=\"01AB\" n=\"\" o=\"FF\" p=\"-123.45\" q=\"'Delayed'\"/>"
                   "\r\n  </ROWDATA>"
                   "\r\n</DATAPACKET>"});

  cases.push_back({"row states, nulls and an all-null row",
                   [](IDSWriter* w) {
                     const DSColumnDesc cols[] = {Col("a", kI4), Col("b", kStr1)};
                     OK(w->InitWithColumns(1, 2, cols));
                     // A state other than 0 becomes the RowState attribute and stands before the
                     // values.
                     OK(PutState(w, 4));
                     // The first argument tells what kind of value follows: 0 is data, 1 a null
                     // and 2 a blank. Neither of the last two writes anything, so the reader
                     // learns of them by the missing attribute.
                     OK(w->PutField(1, 0, nullptr));
                     OK(PutText(w, "x"));
                     // With state 0 and no value written, nothing is left to put into the start
                     // tag, yet the row must still appear as an empty ROW element.
                     OK(PutState(w, 0));
                     OK(w->PutField(1, 0, nullptr));
                     OK(w->PutField(2, 0, nullptr));
                   },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"2\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"a\" FieldType=\"i4\"/>"
                   "\r\n      <FIELD FieldName=\"b\" FieldType=\"string\"/>"
                   "\r\n    </FIELDS>"
                   "\r\n  </METADATA>"
                   "\r\n  <ROWDATA>"
                   "\r\n    <ROW RowState=\"4\" b=\"x\"/>"
                   "\r\n    <ROW/>"
                   "\r\n  </ROWDATA>"
                   "\r\n</DATAPACKET>"});

  cases.push_back({"names around the widths an attribute's start is copied in; nulls and blanks with data",
                   [](IDSWriter* w) {
                     // The names are 13, 14 and 30 characters long. With the space before and the
                     // equals sign and quote after, the starts of their attributes take 16, 17 and
                     // 33 bytes, so a copy in fixed blocks is tried at a full block and one byte
                     // past it.
                     const DSColumnDesc cols[] = {Col("abcdefghijklm", kI4), Col("abcdefghijklmn", kStr1),
                                                  Col("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd", MakeProps(pftFloat, 8))};
                     OK(w->InitWithColumns(1, 3, cols));
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 7));
                     OK(PutText(w, "v"));
                     OK(PutValue<double>(w, 2.5));
                     // The first row has filled all three attributes. In the second only the last
                     // has a value, so text left over from a skipped attribute would show up here.
                     OK(PutState(w, 0));
                     const int32_t unused = 9;
                     OK(w->PutField(1, 4, &unused));  // null: the data is not looked at
                     OK(w->PutField(2, 1, "z"));      // blank
                     OK(PutValue<double>(w, -0.125));
                   },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"3\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"abcdefghijklm\" FieldType=\"i4\"/>"
                   "\r\n      <FIELD FieldName=\"abcdefghijklmn\" FieldType=\"string\"/>"
                   "\r\n      <FIELD FieldName=\"ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\" FieldType=\"r8\"/>"
                   "\r\n    </FIELDS>"
                   "\r\n  </METADATA>"
                   "\r\n  <ROWDATA>"
                   "\r\n    <ROW abcdefghijklm=\"7\" abcdefghijklmn=\"v\" ABCDEFGHIJKLMNOPQRSTUVWXYZabcd=\"2.5\"/>"
                   "\r\n    <ROW ABCDEFGHIJKLMNOPQRSTUVWXYZabcd=\"-0.125\"/>"
                   "\r\n  </ROWDATA>"
                   "\r\n</DATAPACKET>"});

  // ID, nested D (child X, dataset parameter P), then the top-level properties. Rows: two
  // details, none, delayed, null.
  cases.push_back({"nested rows, nested and top-level dataset parameters",
                   [](IDSWriter* w) {
                     // The count takes in the child column as well: ID, D and X make three.
                     OK(w->Init(1, 3));
                     DSColumnDesc id = Col("ID", kI4), d = Col("D", kNested1), x = Col("X", kI4);
                     OK(w->AddColumnDesc(&id));
                     OK(w->AddColumnDesc(&d));
                     // X comes right after D, whose props announce one child, and so its FIELD
                     // lands inside D's element and not beside it.
                     OK(w->AddColumnDesc(&x));
                     int32_t lcid = 1033;
                     // While D's description is open, a psDataSet attribute belongs to the nested
                     // dataset. This one therefore ends up in the PARAMS element inside D's FIELD.
                     OK(w->AddAttribute(psDataSet, "LCID", kI4, 4, &lcid));
                     // A call without name, type or data ends the description of the nested
                     // dataset. The psDataSet attributes after it go to the top-level PARAMS
                     // element.
                     OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
                     int16_t yes = -1;
                     OK(w->AddAttribute(psDataSet, "READONLY", MakeProps(pftBool, 2), 2, &yes));
                     // The first four bytes are the count 1, low byte first, and do not reach the
                     // text. The 12 bytes behind them, the numbers 1, 2 and 3, come out as 24 hex
                     // digits in stored order.
                     const uint8_t log[] = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
                     OK(w->AddAttribute(psDataSet, "CHANGE_LOG", 0x8B000C, 16, log));
                     // The two leading bytes hold the length 4, which counts the closing zero, but
                     // the text written is just abc. NOTE becomes a PARAM element with its name
                     // and type, unlike READONLY and CHANGE_LOG, which are attributes of PARAMS.
                     const uint8_t text[] = {4, 0, 'a', 'b', 'c', 0};
                     OK(w->AddAttribute(psDataSet, "NOTE", 0x490002, 6, text));
                     OK(w->AddAttribute(psDataSet, "LCID", kI4, 4, &lcid));  // after a PARAM: an element
                     // The value put into a nested column tells what follows it. After detailAll
                     // come the detail rows, closed by EndNestedRows; after the delayed marker
                     // comes nothing, and the next row of the parent can start.
                     const uint32_t all = detailAll, delayed = 0x80000001u;
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 1));
                     OK(PutValue<uint32_t>(w, all));
                     // D's value has opened a nested level, so this state starts a detail row. Its
                     // element is named ROW plus the column's name, which gives ROWD, and it takes
                     // a RowState by the same rule as a top-level row.
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 10));
                     OK(PutState(w, 2));
                     OK(PutValue<int32_t>(w, 11));
                     // Goes back to the parent's level. The next PutState then starts a top-level
                     // ROW and not a third detail.
                     OK(w->EndNestedRows());
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 2));
                     OK(PutValue<uint32_t>(w, all));
                     // Needed even when no detail row was put: the level was opened by the value,
                     // and it comes out as an empty D element.
                     OK(w->EndNestedRows());
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 3));
                     OK(PutValue<uint32_t>(w, delayed));
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 4));
                     // A null nested column does leave a trace, an element with IsNull, where a
                     // null in a plain column is left out. So it can be told from a detail set
                     // without rows.
                     OK(w->PutField(1, 0, nullptr));
                   },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"3\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"ID\" FieldType=\"i4\"/>"
                   "\r\n      <FIELD FieldName=\"D\" FieldType=\"nested\" FieldSize=\"1\">"
                   "\r\n        <FIELDS>"
                   "\r\n          <FIELD FieldName=\"X\" FieldType=\"i4\"/>"
                   "\r\n        </FIELDS>"
                   "\r\n        <PARAMS LCID=\"1033\"/>"
                   "\r\n      </FIELD>"
                   "\r\n    </FIELDS>"
                   "\r\n    <PARAMS READONLY=\"True\" CHANGE_LOG=\"010000000200000003000000\">"
                   "\r\n      <PARAM ParamName=\"NOTE\" ParamType=\"string\" ParamValue=\"abc\"/>"
                   "\r\n      <PARAM ParamName=\"LCID\" ParamType=\"i4\" ParamValue=\"1033\"/>"
                   "\r\n    </PARAMS>"
                   "\r\n  </METADATA>"
                   "\r\n  <ROWDATA>"
                   "\r\n    <ROW ID=\"1\">"
                   "\r\n      <D>"
                   "\r\n        <ROWD X=\"10\"/>"
                   "\r\n        <ROWD RowState=\"2\" X=\"11\"/>"
                   "\r\n      </D>"
                   "\r\n    </ROW>"
                   "\r\n    <ROW ID=\"2\">"
                   "\r\n      <D/>"
                   "\r\n    </ROW>"
                   "\r\n    <ROW ID=\"3\">"
                   "\r\n      <D IsDelayed=\"True\"/>"
                   "\r\n    </ROW>"
                   "\r\n    <ROW ID=\"4\">"
                   "\r\n      <D IsNull=\"True\"/>"
                   "\r\n    </ROW>"
                   "\r\n  </ROWDATA>"
                   "\r\n</DATAPACKET>"});

  cases.push_back({"a value after a nested column is an element of its own",
                   [](IDSWriter* w) {
                     OK(w->Init(1, 3));
                     DSColumnDesc d = Col("D", kNested1), x = Col("X", kI4), z = Col("Z", kStr1);
                     OK(w->AddColumnDesc(&d));
                     OK(w->AddColumnDesc(&x));
                     // Ends D's description so that Z, added next, comes out as D's neighbour and
                     // not as its child.
                     OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
                     OK(w->AddColumnDesc(&z));
                     const uint32_t all = detailAll;
                     OK(PutState(w, 0));
                     OK(PutValue<uint32_t>(w, all));
                     OK(w->EndNestedRows());
                     // D's element has already closed the start tag of ROW, so no further
                     // attribute fits there. The value goes into the Value attribute of an element
                     // named after the column, escaped like any other text.
                     OK(PutText(w, "a&b"));
                   },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"3\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"D\" FieldType=\"nested\" FieldSize=\"1\">"
                   "\r\n        <FIELDS>"
                   "\r\n          <FIELD FieldName=\"X\" FieldType=\"i4\"/>"
                   "\r\n        </FIELDS>"
                   "\r\n      </FIELD>"
                   "\r\n      <FIELD FieldName=\"Z\" FieldType=\"string\"/>"
                   "\r\n    </FIELDS>"
                   "\r\n  </METADATA>"
                   "\r\n  <ROWDATA>"
                   "\r\n    <ROW>"
                   "\r\n      <D/>"
                   "\r\n      <Z Value=\"a&amp;b\"/>"
                   "\r\n    </ROW>"
                   "\r\n  </ROWDATA>"
                   "\r\n</DATAPACKET>"});

  cases.push_back({"parameters of every kind; arrays carry .arr",
                   [](IDSWriter* w) {
                     OK(w->Init(1, 1));
                     DSColumnDesc a = Col("A", kI4);
                     OK(w->AddColumnDesc(&a));
                     // A count of 2 in four bytes and then two four-byte numbers, 12 bytes in all.
                     // The count is not written, and the elements are separated by a blank: 1 3.
                     const uint8_t keys[] = {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
                     OK(w->AddAttribute(psColumn, "K", 0x820004, 12, keys));
                     // Again a count of 2, here followed by two single bytes. They are written as
                     // one run of hex digits, so ElemSize is added to tell where an element ends.
                     const uint8_t small[] = {2, 0, 0, 0, 0xAB, 0x01};
                     OK(w->AddAttribute(psColumn, "S", 0x820001, 6, small));
                     // A parameter of type bytes carries its length in its first four bytes, and
                     // just the two bytes after it are written. It is no array, so it has neither
                     // the .arr ending nor an ElemSize.
                     const uint8_t bytes[] = {2, 0, 0, 0, 0xDE, 0xAD};
                     OK(w->AddAttribute(psColumn, "Y", MakeProps(pftBytes, 0), 6, bytes));
                     // The number counts ten-thousandths, and all four places are kept in the
                     // text: 12.3450.
                     const int64_t money = 123450;  // 12.345 as currency
                     OK(w->AddAttribute(psColumn, "M", MakeProps(pftBcd, 8), 8, &money));
                     const double f = -2.5;
                     OK(w->AddAttribute(psColumn, "F", MakeProps(pftFloat, 8) | propsInDelta, 8, &f));
                     // A missing name gives an empty ParamName, while missing data leaves
                     // ParamValue out altogether.
                     OK(w->AddAttribute(psColumn, nullptr, MakeProps(pftBool, 2), 0, nullptr));
                   },
                   "\r\n<DATAPACKET Version=\"1\" Columns=\"1\">"
                   "\r\n  <METADATA>"
                   "\r\n    <FIELDS>"
                   "\r\n      <FIELD FieldName=\"A\" FieldType=\"i4\">"
                   "\r\n        <PARAM ParamName=\"K\" ParamType=\"ui4.arr\" ParamValue=\"1 3\"/>"
                   "\r\n        <PARAM ParamName=\"S\" ParamType=\"bytes.arr\" ParamValue=\"AB01\" ElemSize=\"1\"/>"
                   "\r\n        <PARAM ParamName=\"Y\" ParamType=\"bytes\" ParamValue=\"DEAD\"/>"
                   "\r\n        <PARAM ParamName=\"M\" ParamType=\"bcd\" ParamValue=\"12.3450\"/>"
                   "\r\n        <PARAM ParamName=\"F\" ParamType=\"r8\" ParamValue=\"-2.5\" IncInDelta=\"True\"/>"
                   "\r\n        <PARAM ParamName=\"\" ParamType=\"boolean\"/>"
                   "\r\n      </FIELD>"
                   "\r\n    </FIELDS>"
                   "\r\n  </METADATA>"
                   "\r\n</DATAPACKET>"});
  return cases;
}

TEST(XMLWriterMode, DocumentsOfCallSequences) {
  for (const TDocCase& c : DocCases()) {
    SCOPED_TRACE(c.name);
    TModeWriter w(1);
    c.drive(w.get());
    // A failed call in the drive has only left the lambda. Without this check the test would go on
    // and compare a half-built document, hiding the first error behind a second one.
    if (::testing::Test::HasFatalFailure()) return;
    const std::string doc = Document(w.get());
    EXPECT_EQ(doc, kDecl + c.expected);
    EXPECT_EQ(Document(w.get()), doc);  // handed out again unchanged
  }
}

// A code-page string's text is the code page converted to UTF-8 and escaped, whatever its
// length and wherever its markup and high bytes stand (long runs of plain bytes go a faster way).
TEST(XMLWriterMode, StringTextIsEscapedUtf8OfTheCodePage) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 random(11);
  // The length of 25 takes in the literal's closing zero, so a zero byte is among the characters
  // tried. Built without the length, the string would end before it.
  const std::string alphabet = std::string("abcXYZ 019-.<>&\"'\t\n\x01\x7F\x80\xE9\xFF", 25);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 80, 'x');
    // About two characters in three are plain letters. That leaves runs long enough for the faster
    // way, broken at random places by bytes that need work.
    for (char& c : text)
      c = random() % 3 ? static_cast<char>('a' + random() % 26) : alphabet[random() % alphabet.size()];
    std::string got;
    ASSERT_TRUE(AppendValueText(got, MakeProps(pftString, 2, propsVarLen), static_cast<uint32_t>(text.size()), text.data()));
    // The expected text is made in three plain steps, each over the whole string: code page to
    // UTF-16, to UTF-8, then escaping.
    ASSERT_EQ(got, EscapeText(EncodeUtf8(CodePageToUtf16(text)))) << text;
  }
  // One byte to escape at every place of plain texts of every length around the widths the
  // plain runs are tested in (4, 8, 16 bytes and a last block that overlaps the one before).
  for (size_t length = 1; length <= 40; ++length) {
    for (size_t at = 0; at < length; ++at) {
      // One of each sort that ends a plain run: markup, a control character, a high byte that
      // grows to two in UTF-8, and an apostrophe.
      for (const char c : {'<', '\x01', '\xE9', '\''}) {
        std::string text(length, 'q');
        text[at] = c;
        std::string got;
        ASSERT_TRUE(AppendValueText(got, kStr1, static_cast<uint32_t>(length), text.data()));
        ASSERT_EQ(got, EscapeText(EncodeUtf8(CodePageToUtf16(text)))) << length << " " << at;
      }
    }
  }
}

// A decimal's text is built from its digits: the decimal service's text for records of every
// precision and number of places, either sign, zeros and leading zeros, and digits above 9
// (which go through the service).
// A wide string's text is its UTF-8 escaped, wherever its markup, non-ASCII units and surrogate
// pairs stand (runs of plain ASCII units go a faster way).
TEST(XMLWriterMode, WideStringTextIsEscapedUtf8) {
  std::mt19937 random(13);
  // The halves of the pair are separate entries, with a second low half besides. Random picks thus
  // give whole pairs as well as lone and swapped halves, which must come out just as EncodeUtf8
  // writes them.
  const std::u16string alphabet = u"ab Z9<>&\"'\t\x7F\x80\xE9\x20AC\xD83D\xDE00\xDC00";
  for (int round = 0; round < 3000; ++round) {
    std::u16string text(random() % 40, u'x');
    for (char16_t& c : text) c = random() % 3 ? static_cast<char16_t>(u'a' + random() % 26) : alphabet[random() % alphabet.size()];
    std::string got;
    // The length is passed in bytes, two for each unit.
    ASSERT_TRUE(AppendValueText(got, MakeProps(pftWString, 2, propsVarLen), static_cast<uint32_t>(2 * text.size()), text.data()));
    ASSERT_EQ(got, EscapeText(EncodeUtf8(text))) << round;
  }
}

TEST(XMLWriterMode, DecimalTextIsTheServicesText) {
  std::mt19937 random(5);
  for (int round = 0; round < 20000; ++round) {
    DSBcd v{};
    // The range up to 69 goes beyond the 64 digits that the 32 bytes can hold, so precisions that
    // cannot be right are tried too.
    v.precision = static_cast<uint8_t>(random() % 70);
    v.signPlaces = static_cast<uint8_t>(random() % 64 | (random() % 2 ? bcdSignBit : 0));
    // The values 32 and 33 both leave every digit byte at 0, which makes the value zero.
    const int zeros = static_cast<int>(random() % 34);  // digit bytes that stay 0 at the front
    // Each byte holds two decimal digits, the first of them in the upper half.
    for (int i = zeros; i < 32; ++i) v.fraction[i] = static_cast<uint8_t>((random() % 10) << 4 | random() % 10);
    // In one round out of forty a byte has both halves above 9, so neither is a decimal digit.
    if (round % 40 == 0) v.fraction[random() % 32] = 0xFA;
    std::string got;
    const bool written = AppendValueText(got, MakeProps(pftBcd, 34), sizeof v, &v);
    std::string want;
    bool wanted = true;
    try {
      // The service is the yardstick, and it may refuse a record by throwing. AppendValueText
      // reports the same refusal by returning false, so the exception is turned into a flag to
      // compare.
      want = BcdToText(v, '.');
    } catch (const EBcdError&) {
      wanted = false;
    }
    // A text of more than 72 characters must be refused as well, even where the service is able to
    // write it.
    ASSERT_EQ(written, wanted && want.size() <= 72) << round;
    if (written) {
      ASSERT_EQ(got, want) << round;
    }
  }
}

// Each type is tried as a column and as a parameter, and both must fail with the same code. The
// last case is bytes with a length width of 3, where 2 and 4 are carried.
TEST(XMLWriterMode, TypesXmlCannotCarry) {
  struct {
    uint32_t props;
    uint32_t code;
  } cases[] = {{MakeProps(pftADT, 1, propsComposite), DBERR_DATATYPENOTSUPPORTED},
               {MakeProps(pftArray, 2, propsArrayColumn), DBERR_DATATYPENOTSUPPORTED},
               {MakeProps(pftReference, 0), DBERR_DATATYPENOTSUPPORTED},
               {MakeProps(pftTimeStamp, 8), DBERR_NOTIMPLEMENTED},
               {MakeProps(pftFmtBcd, 6), DBERR_NOTIMPLEMENTED},
               {MakeProps(pftNone, 0), DBERR_NOTSUPPORTED2},
               {MakeProps(0, 4), DBERR_NOTSUPPORTED2},
               {MakeProps(pftBytes, 3, propsVarLen), DBERR_NOTSUPPORTED2}};
  for (const auto& c : cases) {
    TModeWriter w(1);
    OK(w->Init(1, 1));
    DSColumnDesc col = Col("X", c.props);
    EXPECT_EQ(w->AddColumnDesc(&col), c.code) << std::hex << c.props;
    uint32_t count = 0;
    OK(w->GetColumnCount(&count));
    EXPECT_EQ(count, 1u);  // listed before its element failed
    const uint8_t v[4] = {};
    EXPECT_EQ(w->AddAttribute(psColumn, "P", c.props, 4, v), c.code);
  }
}

// A column's name is written as the name of an attribute in each row, where nothing can be
// escaped. Blanks, quotes, angle brackets, bytes above ASCII and the empty name are therefore
// refused when the column is added.
TEST(XMLWriterMode, ColumnNamesMustBeNameTokens) {
  for (const char* name : {"a b", "", "x\"y", "caf\xE9", "<r>"}) {
    TModeWriter w(1);
    OK(w->Init(1, 1));
    DSColumnDesc col = Col(name, kI4);
    EXPECT_EQ(w->AddColumnDesc(&col), DBERR_DATATYPENOTSUPPORTED) << name;
  }
  TModeWriter w(1);
  OK(w->Init(1, 1));
  DSColumnDesc col = Col("A-1.b_C", kI4);
  EXPECT_EQ(w->AddColumnDesc(&col), 0u);
}

TEST(XMLWriterMode, SlotsThatAnswerDifferently) {
  TModeWriter w(1);
  EXPECT_EQ(w->GetXMLMode(), 1u);
  OK(w->SetXMLMode(0xFF));
  // Of the bits in 0xFF just those of 5 are kept, and the writer stays in XML mode, as the calls
  // below show.
  EXPECT_EQ(w->GetXMLMode(), 5u);
  OK(w->Init(1, 0));
  // The 7 is there to show that a refused call leaves the caller's variable alone.
  uint32_t size = 7;
  EXPECT_EQ(w->GetSize(&size), DBERR_NOTSUPPORTED);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(w->EndNestedRows(), DBERR_DATAPACKETMISMATCH);  // no nested level open
  EXPECT_EQ(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr), DBERR_DATAPACKETMISMATCH);  // nor described
  // Reset keeps the columns and writes the header again, without the metadata.
  OK(w->Init(1, 1));
  DSColumnDesc a = Col("A", kI4);
  OK(w->AddColumnDesc(&a));
  OK(w->Reset());
  OK(PutState(w.get(), 0));
  OK(PutValue<int32_t>(w.get(), 5));
  EXPECT_EQ(Document(w.get()), std::string(kDecl) +
                                   "\r\n<DATAPACKET Version=\"1\" Columns=\"1\">\r\n  <ROWDATA>\r\n    <ROW A=\"5\"/>"
                                   "\r\n  </ROWDATA>\r\n</DATAPACKET>");
  // Back in binary mode the next Init writes a binary packet.
  OK(w->SetXMLMode(0));
  OK(w->Init(1, 0));
  SAFEARRAY* sa = nullptr;
  OK(w->GetDataPacket(&sa));
  // With no columns the binary packet is just the header and the end mark, so nothing of the XML
  // document before it may remain.
  EXPECT_EQ(TakePacket(sa), TBytes().Header(1, 0).U8(pmEnd).Bytes());
}

}  // namespace
