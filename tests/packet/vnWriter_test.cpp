// Tests of TDSWriter in binary mode: the exact bytes of small packets driven through IDSWriter,
// the repeatable GetDataPacket, Reset, the mode word, and the refusals that keep a malformed
// call sequence from corrupting memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "packet/vnPacketBytes.h"
#include "packet/vnStream.h"
#include "platform/vnBcd.h"

using namespace vantle;
using namespace vantle::testing;

namespace {

// Type words shared by the cases. For a fixed-length type the second argument is the value's own
// size in bytes, so kI2 puts 2 bytes in a row and kI4 puts 4.
constexpr uint32_t kI2 = MakeProps(pftInt, 2);
constexpr uint32_t kI4 = MakeProps(pftInt, 4);
// With propsVarLen the second argument is the width of the length prefix, not a limit on the
// value: kStr1 writes one prefix byte, kStr2 two and kBlob four, followed by as many bytes as the
// prefix says.
constexpr uint32_t kStr1 = MakeProps(pftString, 1, propsVarLen);
constexpr uint32_t kStr2 = MakeProps(pftString, 2, propsVarLen);
constexpr uint32_t kBlob = MakeProps(pftBytes, 4, propsVarLen);

// A writer held by one reference for the length of a test.
class TWriterHolder {
 public:
  // The reference taken here is the one the destructor releases. The holder does not delete the
  // writer itself, so its lifetime stays with the reference count.
  TWriterHolder() : w_(new TDSWriter) { w_->AddRef(); }
  ~TWriterHolder() { w_->Release(); }
  IDSWriter* operator->() { return w_; }
  IDSWriter* get() { return w_; }
  // The concrete class, needed to reach the Do* operations and PacketSize; get() and -> go through
  // the IDSWriter interface instead.
  TDSWriter* writer() { return w_; }

 private:
  TDSWriter* w_;  // the writer under test
};

// Opens a row. The first PutField of a row must be exactly one byte, the row state; the calls
// after it are taken as values in column order.
uint32_t PutState(IDSWriter* w, uint8_t state) { return w->PutField(0, 1, &state); }
// The value's C++ type sets the length passed, so callers spell it out: PutValue<int16_t>(w, 1)
// sends 2 bytes, where a plain 1 would send 4.
template <class T>
uint32_t PutValue(IDSWriter* w, T v) { return w->PutField(0, sizeof(T), &v); }
// Sends the bytes without a terminator. An empty string goes out with length 0 and status 0, which
// is stored as an empty value and not as a null.
uint32_t PutText(IDSWriter* w, const std::string& s) {
  return w->PutField(0, static_cast<uint32_t>(s.size()), s.data());
}
// A nonzero status marks the entry in the row's bitmap and adds no value bytes; 1 stands for null
// and 2 for blank.
uint32_t PutNull(IDSWriter* w, uint32_t status = 1) { return w->PutField(status, 0, nullptr); }

// GetDataPacket adds the end byte but does not reset the writer, so a test may call this
// repeatedly and go on adding rows between calls.
TByteVec Packet(IDSWriter* w) {
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(w->GetDataPacket(&sa), 0u);
  return TakePacket(sa);
}

DSBcd Bcd(const char* text) { return BcdFromText(text, '.'); }

// Every call of a case must succeed; the packet must equal the expected bytes.
struct TPacketCase {
  const char* name;                         // what the case shows
  std::function<void(IDSWriter*)> drive;    // the calls
  TByteVec expected;                        // the packet
};

// ASSERT_EQ returns from the enclosing function, so this works only in functions and lambdas that
// return void. In a case's drive it leaves just that lambda, and the caller has to check for a
// fatal failure.
#define OK(call) ASSERT_EQ((call), 0u) << #call

// Builds the table that ExactBytes runs. The expected bytes are composed with TBytes independently
// of the writer. Bitmaps in them hold two bits per entry, the first entry in the lowest bits,
// rounded up to whole bytes.
std::vector<TPacketCase> PacketCases() {
  std::vector<TPacketCase> cases;

  // With no columns and no rows, neither a column description nor a row marker may appear between
  // the header and the end byte.
  cases.push_back({"no columns: header and end byte",
                   [](IDSWriter* w) { OK(w->Init(1, 0)); },
                   TBytes().Header(1, 0).U8(pmEnd).Bytes()});

  cases.push_back({"columns and parameters, no rows: no row marker",
                   [](IDSWriter* w) {
                     OK(w->Init(2, 1));
                     DSColumnDesc c = Col("ID", kI4, fldAttrRequired);
                     OK(w->AddColumnDesc(&c));
                     int32_t width = 9;
                     // A psColumn parameter belongs to the column described just before it, so it
                     // has to follow AddColumnDesc directly; a psDataSet parameter belongs to the
                     // whole packet. The scope is written as 0 or 1 in front of the name.
                     OK(w->AddAttribute(psColumn, "WIDTH", kI4 | propsInDelta, 4, &width));
                     int16_t ro = -1;
                     OK(w->AddAttribute(psDataSet, "READONLY", MakeProps(pftBool, 2), 2, &ro));
                   },
                   TBytes().Header(2, 1).Column("ID", kI4, 4)
                       .Param(0, "WIDTH", kI4 | propsInDelta, {9, 0, 0, 0})
                       .Param(1, "READONLY", MakeProps(pftBool, 2), {0xFF, 0xFF})
                       .U8(pmEnd).Bytes()});

  // One value of every packet type that carries bytes.
  cases.push_back({"every value encoding",
                   [](IDSWriter* w) {
                     // Seventeen columns need 34 status bits, hence the 5 bitmap bytes after the
                     // row state. The order of the PutField calls below must match this list.
                     const DSColumnDesc cols[] = {
                         Col("a", MakeProps(pftInt, 1)),  Col("b", kI2), Col("c", kI4),
                         Col("d", MakeProps(pftInt, 8)),  Col("e", MakeProps(pftUInt, 4)),
                         Col("f", MakeProps(pftBool, 2)), Col("g", MakeProps(pftFloat, 8)),
                         Col("h", MakeProps(pftDate, 4)), Col("i", MakeProps(pftTime, 4)),
                         Col("j", MakeProps(pftDateTime, 8)), Col("k", kStr1),
                         Col("l", MakeProps(pftWString, 1, propsVarLen)),
                         Col("m", MakeProps(pftBytes, 3)), Col("n", MakeProps(pftBytes, 2, propsVarLen)),
                         Col("o", kBlob), Col("p", MakeProps(pftBcd, 6)),
                         Col("q", MakeProps(pftFmtBcd, 4))};
                     // Describes all columns in one call. The resulting bytes are the same as
                     // those of Init followed by one AddColumnDesc per column.
                     OK(w->InitWithColumns(1, 17, cols));
                     OK(PutState(w, 0));
                     OK(PutValue<int8_t>(w, -2));
                     OK(PutValue<int16_t>(w, -3));
                     OK(PutValue<int32_t>(w, 0x01020304));
                     OK(PutValue<int64_t>(w, -1));
                     OK(PutValue<uint32_t>(w, 0xA0B0C0D0));
                     OK(PutValue<int16_t>(w, -1));
                     OK(PutValue<double>(w, 1.5));
                     OK(PutValue<int32_t>(w, 693594));
                     OK(PutValue<int32_t>(w, 1000));
                     OK(PutValue<double>(w, 2.0));
                     OK(PutText(w, "hey"));
                     // The prefix of a wide string counts bytes, not characters: one UTF-16 unit
                     // gives a prefix of 2, then 0x03A9. The array's terminator is left out by
                     // passing length 2.
                     const char16_t wide[] = u"Ω";
                     OK(w->PutField(0, 2, wide));
                     // Column "m" has a fixed size of 3, so its bytes go in without a prefix. The
                     // next value has a 2-byte prefix and the blob after it a 4-byte one.
                     OK(PutText(w, "xyz"));
                     OK(PutText(w, "\x01\x02"));
                     OK(PutText(w, "blob!"));
                     // A packed decimal of size 6 is a precision byte, a byte for sign and places,
                     // and 4 bytes of digits, two to a byte. That makes 8 digits: 123.45 becomes
                     // 00 01 23 45 with 2 places.
                     DSBcd p = Bcd("123.45");
                     OK(w->PutField(0, sizeof p, &p));
                     // Size 4 leaves 2 digit bytes, so 4 digits. The second byte is 0x81: 0x80 for
                     // the minus sign plus 1 decimal place, followed by 00 15.
                     DSBcd q = Bcd("-1.5");
                     OK(w->PutField(0, sizeof q, &q));
                   },
                   TBytes().Header(1, 17)
                       .Column("a", MakeProps(pftInt, 1)).Column("b", kI2).Column("c", kI4)
                       .Column("d", MakeProps(pftInt, 8)).Column("e", MakeProps(pftUInt, 4))
                       .Column("f", MakeProps(pftBool, 2)).Column("g", MakeProps(pftFloat, 8))
                       .Column("h", MakeProps(pftDate, 4)).Column("i", MakeProps(pftTime, 4))
                       .Column("j", MakeProps(pftDateTime, 8)).Column("k", kStr1)
                       .Column("l", MakeProps(pftWString, 1, propsVarLen))
                       .Column("m", MakeProps(pftBytes, 3)).Column("n", MakeProps(pftBytes, 2, propsVarLen))
                       .Column("o", kBlob).Column("p", MakeProps(pftBcd, 6))
                       .Column("q", MakeProps(pftFmtBcd, 4))
                       .U8(pmRowData).U8(0).U8(0).U8(0).U8(0).U8(0).U8(0)  // state, 5 bitmap bytes
                       .U8(0xFE).U16(0xFFFD).U32(0x01020304).U64(~0ull).U32(0xA0B0C0D0)
                       .U16(0xFFFF).F64(1.5).U32(693594).U32(1000).F64(2.0)
                       .U8(3).Text("hey").U8(2).U16(0x03A9).Text("xyz").U16(2).U8(1).U8(2)
                       .U32(5).Text("blob!")
                       .U8(8).U8(2).U8(0x00).U8(0x01).U8(0x23).U8(0x45)  // 00012345, 2 places
                       .U8(4).U8(0x81).U8(0x00).U8(0x15)                  // -001.5 in 4 digits
                       .U8(pmEnd).Bytes()});

  cases.push_back({"null and blank statuses, empty string, all-null row",
                   [](IDSWriter* w) {
                     // Three entries fit in one bitmap byte. Statuses 1, 0 and 2 give 01 + 00
                     // shifted by 2 + 10 shifted by 4, which is 0x21; three nulls give 0x15.
                     const DSColumnDesc cols[] = {Col("a", kI4), Col("b", kStr1), Col("c", kI2)};
                     OK(w->InitWithColumns(1, 3, cols));
                     OK(PutState(w, 4));
                     OK(PutNull(w, 1));
                     // Status 0 with no bytes: the entry counts as present, and its prefix byte 0
                     // is written, while the null and the blank around it leave nothing but their
                     // bitmap bits.
                     OK(PutText(w, ""));
                     OK(PutNull(w, 2));
                     OK(PutState(w, 8));
                     OK(PutNull(w, 1));
                     OK(PutNull(w, 1));
                     OK(PutNull(w, 1));
                   },
                   TBytes().Header(1, 3).Column("a", kI4).Column("b", kStr1).Column("c", kI2)
                       .U8(pmRowData).U8(4).U8(0x21).U8(0)   // statuses 1, 0, 2; empty text
                       .U8(8).U8(0x15)                        // all null: state and bitmap only
                       .U8(pmEnd).Bytes()});

  cases.push_back({"array of 3 elements then a plain column: entries 0 array, 1-3 elements, 4 plain",
                   [](IDSWriter* w) {
                     // The header counts 3 columns, but a row has 5 entries, because the element
                     // column is repeated 3 times. Ten status bits take 2 bitmap bytes, and "x"
                     // lands in the second one.
                     const DSColumnDesc cols[] = {Col("arr", MakeProps(pftArray, 3, propsArrayColumn)),
                                                  Col("el", kI2), Col("x", kI2)};
                     OK(w->InitWithColumns(1, 3, cols));
                     for (int row = 0; row < 2; ++row) {
                       OK(PutState(w, 0));
                       // The array column has an entry of its own ahead of its elements, so it
                       // takes a PutField too, with status 0, no length and no data. Left out, the
                       // first element's value would be taken for the array.
                       OK(w->PutField(0, 0, nullptr));
                       OK(PutValue<int16_t>(w, 1));
                       // Entry 2 is null in both rows: 01 shifted by 4 is the 0x10 in the first
                       // bitmap byte.
                       OK(PutNull(w));
                       OK(PutValue<int16_t>(w, 3));
                       // The plain column after the array is null in the first row and 9 in the
                       // second, which shows that the walk leaves the array after exactly 3
                       // elements. As entry 4 its null is 0x01 in the second bitmap byte.
                       if (row == 0) {
                         OK(PutNull(w));
                       } else {
                         OK(PutValue<int16_t>(w, 9));
                       }
                     }
                   },
                   TBytes().Header(1, 3).Column("arr", MakeProps(pftArray, 3, propsArrayColumn))
                       .Column("el", kI2).Column("x", kI2).U8(pmRowData)
                       .U8(0).U8(0x10).U8(0x01).U16(1).U16(3)
                       .U8(0).U8(0x10).U8(0x00).U16(1).U16(3).U16(9)
                       .U8(pmEnd).Bytes()});

  cases.push_back({"ADT column: no bytes of its own, its children follow as columns",
                   [](IDSWriter* w) {
                     // Unlike an array, the composite's size of 2 counts the child columns that
                     // follow it, each with one entry. The row therefore has 4 entries and one
                     // bitmap byte, and the null "b" at entry 2 gives 0x10.
                     const DSColumnDesc cols[] = {Col("adt", MakeProps(pftADT, 2, propsComposite)),
                                                  Col("a", kI2), Col("b", kI2), Col("z", kI2)};
                     OK(w->InitWithColumns(1, 4, cols));
                     OK(PutState(w, 0));
                     // The composite's own entry must still be given, although it adds no bytes to
                     // the row.
                     OK(w->PutField(0, 0, nullptr));
                     OK(PutValue<int16_t>(w, 1));
                     OK(PutNull(w));
                     OK(PutValue<int16_t>(w, 3));
                   },
                   TBytes().Header(1, 4).Column("adt", MakeProps(pftADT, 2, propsComposite))
                       .Column("a", kI2).Column("b", kI2).Column("z", kI2).U8(pmRowData)
                       .U8(0).U8(0x10).U16(1).U16(3).U8(pmEnd).Bytes()});

  // ID, nested D (one child X), AFTER. Row 1 has two detail rows, row 2 none, row 3 delayed
  // details, row 4 a null nested value.
  cases.push_back({"nested level with, without, delayed and null details",
                   [](IDSWriter* w) {
                     OK(w->Init(1, 4));
                     // The 1 in D's type word is the number of columns inside it. Rows of the
                     // outer level have the entries ID, D and AFTER; X is counted in the bitmaps
                     // of the detail rows instead.
                     DSColumnDesc id = Col("ID", kI4), d = Col("D", MakeProps(pftNested, 1, propsNestedColumn)),
                                  x = Col("X", kI2), after = Col("AFTER", kI2);
                     OK(w->AddColumnDesc(&id));
                     OK(w->AddColumnDesc(&d));
                     OK(w->AddColumnDesc(&x));
                     // A dataset parameter without a name, type or value marks the end of the
                     // nested columns in the metadata, so AFTER belongs to the outer level again.
                     // It is written to the packet between X and AFTER.
                     OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
                     OK(w->AddColumnDesc(&after));
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 1));
                     // The value of a nested column is a 4-byte detail word. With detailAll the
                     // writer goes down a level, so the next PutField is the state of a detail row
                     // and not the value of AFTER.
                     OK(PutValue<uint32_t>(w, detailAll));
                     OK(PutState(w, 0));
                     OK(PutValue<int16_t>(w, 10));
                     OK(PutState(w, 4));
                     OK(PutNull(w));
                     // Writes the pmEndNested byte and returns to the outer row, whose next entry
                     // is AFTER. Without it the 7 would be taken as part of the detail rows.
                     OK(w->EndNestedRows());
                     OK(PutValue<int16_t>(w, 7));
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 2));
                     // A detail word of 0 still opens the level: EndNestedRows has to follow at
                     // once and its byte is written even though there are no detail rows.
                     OK(PutValue<uint32_t>(w, 0));
                     OK(w->EndNestedRows());
                     // AFTER is entry 2 of the outer row, so its null shows as 0x10. The bit goes
                     // into the outer row's bitmap although a nested level was opened and closed
                     // since that row began.
                     OK(PutNull(w));
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 3));
                     // The high bit marks delayed details: the word is written, but no level
                     // opens, so there is no EndNestedRows and AFTER comes next.
                     OK(PutValue<uint32_t>(w, 0x80000001));
                     OK(PutValue<int16_t>(w, 8));
                     OK(PutState(w, 0));
                     OK(PutValue<int32_t>(w, 4));
                     // A null nested value has neither a detail word nor an end byte, just status
                     // 1 at entry 1, which is 0x04 in the bitmap.
                     OK(PutNull(w));
                     OK(PutValue<int16_t>(w, 5));
                   },
                   TBytes().Header(1, 4).Column("ID", kI4)
                       .Column("D", MakeProps(pftNested, 1, propsNestedColumn)).Column("X", kI2)
                       .Param(1, nullptr, 0, {}).Column("AFTER", kI2).U8(pmRowData)
                       .U8(0).U8(0).U32(1).U32(detailAll)
                       .U8(0).U8(0).U16(10).U8(4).U8(1).U8(pmEndNested).U16(7)
                       .U8(0).U8(0x10).U32(2).U32(0).U8(pmEndNested)
                       .U8(0).U8(0).U32(3).U32(0x80000001).U16(8)
                       .U8(0).U8(0x04).U32(4).U16(5)
                       .U8(pmEnd).Bytes()});

  // A nested level inside a nested level: A(nested: B(nested: C), Y), Z.
  cases.push_back({"two nested levels",
                   [](IDSWriter* w) {
                     // The size is left at 0 here so that each column can combine the type word
                     // with its own count in the low bits.
                     const uint32_t nested = MakeProps(pftNested, 0, propsNestedColumn);
                     OK(w->Init(1, 5));
                     // A's count takes in columns at all depths below it: B, C and Y make 3. B's
                     // count of 1 is C alone.
                     DSColumnDesc a = Col("A", nested | 3), b = Col("B", nested | 1), c = Col("C", kI2),
                                  y = Col("Y", kI2), z = Col("Z", kI2);
                     OK(w->AddColumnDesc(&a));
                     OK(w->AddColumnDesc(&b));
                     OK(w->AddColumnDesc(&c));
                     // The first marker ends B, so Y is again a column of A; the second one, after
                     // Y, ends A, so Z is an outer column.
                     OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
                     OK(w->AddColumnDesc(&y));
                     OK(w->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
                     OK(w->AddColumnDesc(&z));
                     OK(PutState(w, 0));
                     // Each detail word opens one more level, and each EndNestedRows closes the
                     // innermost open one. After C the first call returns to A's row for Y, the
                     // second to the outer row for Z. The three rows have their own state and
                     // bitmap bytes.
                     OK(PutValue<uint32_t>(w, detailAll));   // A
                     OK(PutState(w, 0));
                     OK(PutValue<uint32_t>(w, detailAll));   //  B
                     OK(PutState(w, 0));
                     OK(PutValue<int16_t>(w, 1));            //   C
                     OK(w->EndNestedRows());
                     OK(PutValue<int16_t>(w, 2));            //  Y
                     OK(w->EndNestedRows());
                     OK(PutValue<int16_t>(w, 3));            // Z
                   },
                   TBytes().Header(1, 5).Column("A", MakeProps(pftNested, 3, propsNestedColumn))
                       .Column("B", MakeProps(pftNested, 1, propsNestedColumn)).Column("C", kI2)
                       .Param(1, nullptr, 0, {}).Column("Y", kI2).Param(1, nullptr, 0, {})
                       .Column("Z", kI2).U8(pmRowData)
                       .U8(0).U8(0).U32(detailAll)
                       .U8(0).U8(0).U32(detailAll)
                       .U8(0).U8(0).U16(1).U8(pmEndNested)
                       .U16(2).U8(pmEndNested).U16(3)
                       .U8(pmEnd).Bytes()});

  cases.push_back({"blob not fetched: its 4-byte length only",
                   [](IDSWriter* w) {
                     const DSColumnDesc cols[] = {Col("b", kBlob), Col("c", kBlob)};
                     OK(w->InitWithColumns(1, 2, cols));
                     OK(PutState(w, 0));
                     // No data is passed, and the null pointer is accepted because of the bit in
                     // the length. The packet gets the word 0x80000000 without the low bits, so
                     // the 7 does not reach the reader. The entry's status stays 0.
                     OK(w->PutField(0, notFetchedBit | 7, nullptr));
                     // An empty blob that was fetched has a length word of 0, which keeps it apart
                     // from both an unfetched blob and a null.
                     OK(PutText(w, ""));
                   },
                   TBytes().Header(1, 2).Column("b", kBlob).Column("c", kBlob).U8(pmRowData)
                       .U8(0).U8(0).U32(0x80000000).U32(0).U8(pmEnd).Bytes()});

  cases.push_back({"prefix widths: 255 bytes in a 1-byte prefix, 300 in a 2-byte prefix",
                   [](IDSWriter* w) {
                     // 255 is the longest text a 1-byte prefix can state;
                     // RefusedCallsLeaveThePacketIntact shows 256 being refused for the same type
                     // word.
                     const DSColumnDesc cols[] = {Col("s", kStr1), Col("t", kStr2)};
                     OK(w->InitWithColumns(1, 2, cols));
                     OK(PutState(w, 0));
                     OK(PutText(w, std::string(255, 'a')));
                     OK(PutText(w, std::string(300, 'b')));
                   },
                   TBytes().Header(1, 2).Column("s", kStr1).Column("t", kStr2).U8(pmRowData)
                       .U8(0).U8(0).U8(255).Text(std::string(255, 'a'))
                       .U16(300).Text(std::string(300, 'b')).U8(pmEnd).Bytes()});

  // Decimal sizes: 2 (the zero), 4 (4 digits, a fraction rounded to fit), 18 (precision 32).
  cases.push_back({"packed decimals by column size",
                   [](IDSWriter* w) {
                     // The digits a column holds are twice its size less the 2 leading bytes: size
                     // 2 has none, size 4 has 4, and size 18 has the 32 asked of BcdColumnSize.
                     const DSColumnDesc cols[] = {Col("z", MakeProps(pftBcd, 2)), Col("c", MakeProps(pftBcd, 4)),
                                                  Col("w", MakeProps(pftBcd, BcdColumnSize(32)))};
                     OK(w->InitWithColumns(1, 3, cols));
                     OK(PutState(w, 0));
                     // In four digits 1.23456789012 keeps 3 places and rounds up to 1.235, bytes
                     // 12 35. The -7 is padded on the left: 0x80 for the sign, 15 zero bytes, then
                     // 07. In the column without digit bytes 987.6 leaves just the two bytes 1 and
                     // 0.
                     DSBcd a = Bcd("987.6"), b = Bcd("1.23456789012"), c = Bcd("-7");
                     OK(w->PutField(0, sizeof a, &a));
                     OK(w->PutField(0, sizeof b, &b));
                     OK(w->PutField(0, sizeof c, &c));
                   },
                   TBytes().Header(1, 3).Column("z", MakeProps(pftBcd, 2)).Column("c", MakeProps(pftBcd, 4))
                       .Column("w", MakeProps(pftBcd, 18)).U8(pmRowData).U8(0).U8(0)
                       .U8(1).U8(0)
                       .U8(4).U8(3).U8(0x12).U8(0x35)
                       .U8(32).U8(0x80).Raw(std::string(15, '\0').data(), 15).U8(0x07)
                       .U8(pmEnd).Bytes()});

  cases.push_back({"parameters of each kind, column and dataset scope",
                   [](IDSWriter* w) {
                     OK(w->Init(1, 1));
                     DSColumnDesc c = Col("c", kI4);
                     OK(w->AddColumnDesc(&c));
                     // The caller supplies the length prefix as part of a variable-length
                     // parameter: 2 bytes holding 5, then the text with its terminator. The 7
                     // passed to AddAttribute covers all of it, and the bytes are written as they
                     // stand.
                     const uint8_t sub[] = {5, 0, 'T', 'e', 'x', 't', 0};
                     OK(w->AddAttribute(psColumn, "SUBTYPE", MakeProps(pftString, 2, propsVarLen | propsInDelta), 7, sub));
                     // This type word has a size of 0, yet the data starts with a 4-byte length:
                     // 2, then the two bytes, 6 in total.
                     const uint8_t bytes[] = {2, 0, 0, 0, 0xAB, 0xCD};
                     OK(w->AddAttribute(psDataSet, "B", MakeProps(pftBytes, 0, propsVarLen), 6, bytes));
                     // An array-valued parameter starts with a 4-byte element count. Here it is 2,
                     // followed by the 4-byte elements 1 and 3, which makes the 12 bytes passed.
                     const uint8_t keys[] = {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
                     OK(w->AddAttribute(psDataSet, "PRIMARY_KEY", MakeProps(pftUInt, 4, propsArrayValued), 12, keys));
                     OK(w->AddAttribute(psDataSet, "", 0, 0, nullptr));
                   },
                   TBytes().Header(1, 1).Column("c", kI4)
                       .Param(0, "SUBTYPE", 0x80490002, {5, 0, 'T', 'e', 'x', 't', 0})
                       .Param(1, "B", 0x4B0000, {2, 0, 0, 0, 0xAB, 0xCD})
                       .Param(1, "PRIMARY_KEY", 0x820004, {2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0})
                       .Param(1, "", 0, {})
                       .U8(pmEnd).Bytes()});

  // Reset after the metadata keeps the columns for the walk: the packet is header, rows, end.
  cases.push_back({"Reset after metadata",
                   [](IDSWriter* w) {
                     const DSColumnDesc cols[] = {Col("arr", MakeProps(pftArray, 2, propsArrayColumn)),
                                                  Col("el", kI2), Col("x", kI4)};
                     OK(w->InitWithColumns(1, 3, cols));
                     // The parameter is there to be dropped: after Reset neither it nor the column
                     // descriptions are in the packet, though the header still says 3 columns. The
                     // length of 4 leaves out the literal's own terminator.
                     OK(w->AddAttribute(psDataSet, "P", kI4, 4, "\1\0\0\0"));
                     OK(w->Reset());
                     // The row is walked as array, two elements, then "x". This would fail if
                     // Reset had cleared the column list along with the bytes.
                     OK(PutState(w, 0));
                     OK(w->PutField(0, 0, nullptr));
                     OK(PutValue<int16_t>(w, 1));
                     OK(PutValue<int16_t>(w, 2));
                     OK(PutValue<int32_t>(w, 3));
                   },
                   TBytes().Header(1, 3).U8(pmRowData).U8(0).U8(0)
                       .U16(1).U16(2).U32(3).U8(pmEnd).Bytes()});

  return cases;
}

// Runs each case on a writer of its own, then compares the packet with the expected bytes and
// checks that taking it changes neither the bytes nor the size.
TEST(WriterPacket, ExactBytes) {
  for (const TPacketCase& c : PacketCases()) {
    SCOPED_TRACE(c.name);
    TWriterHolder w;
    c.drive(w.get());
    // A failed OK returns only from the case's lambda. Without this check the test would go on to
    // compare a packet that was left half built.
    if (::testing::Test::HasFatalFailure()) return;
    uint32_t size = 0;
    // Asked before the end byte has been written by GetDataPacket, the size must already include
    // it; the comparison with packet.size() below depends on that.
    ASSERT_EQ(w->GetSize(&size), 0u);
    const TByteVec packet = Packet(w.get());
    EXPECT_EQ(packet, c.expected) << "got:\n" << Hex(packet) << "\nexpected:\n" << Hex(c.expected);
    EXPECT_EQ(size, packet.size());
    // The writer is not reset: the same packet again, and the same size.
    EXPECT_EQ(Packet(w.get()), packet);
    // The size is asked again after two packets were taken, so an end byte counted or added twice
    // would show here.
    ASSERT_EQ(w->GetSize(&size), 0u);
    EXPECT_EQ(size, packet.size());
  }
}

// Many rows of varying size cross the stream's growth steps at every offset: the bytes must be
// those of the row layout, whichever way each value was placed.
TEST(WriterPacket, ManyRowsAcrossGrowthSteps) {
  // Drives 3000 rows and builds the expected bytes beside them. The text length runs from 0 to 36
  // and the second text is twice as long, so row sizes keep changing: row 1 takes 20 bytes and row
  // 36 takes 125.
  TWriterHolder w;
  const DSColumnDesc cols[] = {Col("i", kI4), Col("s", kStr1), Col("d", MakeProps(pftFloat, 8)), Col("t", kStr2)};
  ASSERT_EQ(w->InitWithColumns(1, 4, cols), 0u);
  TBytes expected;
  expected.Header(1, 4).Column("i", kI4).Column("s", kStr1).Column("d", MakeProps(pftFloat, 8)).Column("t", kStr2);
  expected.U8(pmRowData);
  for (int32_t r = 0; r < 3000; ++r) {
    const std::string text(static_cast<size_t>(r % 37), static_cast<char>('a' + r % 26));
    const double d = r * 1.5;
    // Every fifth row has a blank first text. It is entry 1, so status 2 gives 0x08 in the bitmap,
    // and the expected bytes then leave out the prefix as well as the text.
    const bool nullText = r % 5 == 0;
    ASSERT_EQ(PutState(w.get(), static_cast<uint8_t>(r % 3)), 0u);
    ASSERT_EQ(PutValue<int32_t>(w.get(), r), 0u);
    ASSERT_EQ(nullText ? PutNull(w.get(), 2) : PutText(w.get(), text), 0u);
    ASSERT_EQ(PutValue<double>(w.get(), d), 0u);
    ASSERT_EQ(PutText(w.get(), text + text), 0u);
    expected.U8(r % 3).U8(nullText ? 0x08 : 0).U32(static_cast<uint32_t>(r));
    if (!nullText) expected.U8(static_cast<uint32_t>(text.size())).Text(text);
    expected.F64(d).U16(static_cast<uint32_t>(2 * text.size())).Text(text + text);
  }
  expected.U8(pmEnd);
  const TByteVec packet = Packet(w.get());
  // The sizes are compared first, since a failure here reports two numbers, while the comparison
  // of the contents below reports just true or false.
  ASSERT_EQ(packet.size(), expected.Bytes().size());
  EXPECT_TRUE(packet == expected.Bytes());
}

// A packet large enough to be handed out in a mapping of its own: GetDataPacket copies it, so
// it may be taken again and rows may follow; the engine's own hand-over gives the same bytes
// without a copy and leaves its writer empty.
TEST(WriterPacket, LargePacketsAreCopiedOrHandedOver) {
  const DSColumnDesc cols[] = {Col("i", kI4), Col("s", kStr1)};
  const std::string text(20, 'x');
  // The assertions leave only this lambda when they fail. It starts with InitWithColumns, so it
  // can also be used on a writer that has been emptied.
  const auto fill = [&](IDSWriter* w) {
    ASSERT_EQ(w->InitWithColumns(1, 2, cols), 0u);
    // A row is 1 state byte, 1 bitmap byte, 4 for the integer, 1 prefix byte and 20 of text: 27
    // bytes, 5,400,000 for all rows, above the 5,242,880 checked below.
    for (int32_t r = 0; r < 200000; ++r) {  // 27 bytes a row: over 5 MB
      ASSERT_EQ(PutState(w, 0), 0u);
      ASSERT_EQ(PutValue<int32_t>(w, r), 0u);
      ASSERT_EQ(PutText(w, text), 0u);
    }
  };
  TWriterHolder copied, handed;
  fill(copied.get());
  fill(handed.get());
  const TByteVec first = Packet(copied.get());
  ASSERT_GT(first.size(), size_t{5} << 20);
  EXPECT_EQ(first.back(), pmEnd);
  EXPECT_TRUE(Packet(copied.get()) == first);
  // Adds one row after two packets were taken. The packet must grow by exactly 27 bytes, because
  // the end byte moves and is not repeated.
  ASSERT_EQ(PutState(copied.get(), 0), 0u);
  ASSERT_EQ(PutValue<int32_t>(copied.get(), -1), 0u);
  ASSERT_EQ(PutText(copied.get(), text), 0u);
  const TByteVec more = Packet(copied.get());
  ASSERT_EQ(more.size(), first.size() + 27);
  // Compares all of the first packet but its end byte, whose place in the longer packet is now
  // taken by the state of the added row.
  EXPECT_TRUE(std::equal(first.begin(), first.end() - 1, more.begin()));

  EXPECT_TRUE(TakePacket(handed.writer()->DoHandOverPacket()) == first);
  // Starts at a value the call must overwrite, so the 0 below is known to come from the writer,
  // which has no columns left after the hand-over.
  uint32_t count = 99;
  EXPECT_EQ(handed->GetColumnCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  // Started again, the writer builds the same packet (in a kept mapping, or a new one).
  fill(handed.get());
  EXPECT_TRUE(TakePacket(handed.writer()->DoHandOverPacket()) == first);
}

// Takes a packet, adds a row and takes another. The second has one row marker and one end byte,
// and is longer by 4 bytes: state, bitmap and a 2-byte value.
TEST(WriterPacket, RowsAfterGetDataPacketOverwriteTheEndByte) {
  TWriterHolder w;
  DSColumnDesc c = Col("x", kI2);
  ASSERT_EQ(w->InitWithColumns(1, 1, &c), 0u);
  ASSERT_EQ(PutState(w.get(), 0), 0u);
  ASSERT_EQ(PutValue<int16_t>(w.get(), 1), 0u);
  const TByteVec first = Packet(w.get());
  ASSERT_EQ(PutState(w.get(), 0), 0u);
  ASSERT_EQ(PutValue<int16_t>(w.get(), 2), 0u);
  const TByteVec second = Packet(w.get());
  EXPECT_EQ(second, TBytes().Header(1, 1).Column("x", kI2).U8(pmRowData)
                        .U8(0).U8(0).U16(1).U8(0).U8(0).U16(2).U8(pmEnd).Bytes())
      << Hex(second);
  EXPECT_EQ(first.size() + 4, second.size());
}

// Checks the descriptions the writer gives back for two levels of nesting, then that a new Init
// drops them.
TEST(WriterPacket, ColumnListKeepsNestingAndInitStartsAfresh) {
  TWriterHolder w;
  const uint32_t nested = MakeProps(pftNested, 0, propsNestedColumn);
  // All three columns are given attributes 7, so a changed value in the output can be told from
  // one that was passed through.
  const DSColumnDesc cols[] = {Col("A", nested | 2, 7), Col("B", nested | 1, 7), Col("C", kI2, 7)};
  ASSERT_EQ(w->InitWithColumns(1, 3, cols), 0u);
  uint32_t count = 0;
  ASSERT_EQ(w->GetColumnCount(&count), 0u);
  ASSERT_EQ(count, 3u);
  DSColumnDesc out[3];
  // No array size is passed, so the caller must have asked GetColumnCount first and provide room
  // for that many descriptions.
  ASSERT_EQ(w->GetColumnDescs(out), 0u);
  // Nested columns carry the index of their enclosing nested column in place of the attributes.
  EXPECT_EQ(out[0].attributes, 0xFFFF);
  // B lies inside A, which is column 0. A itself has no enclosing column and gets 0xFFFF, while C
  // is not a nested column and keeps its 7.
  EXPECT_EQ(out[1].attributes, 0);
  EXPECT_EQ(out[2].attributes, 7);
  EXPECT_STREQ(out[1].name, "B");
  ASSERT_EQ(w->Init(1, 0), 0u);
  ASSERT_EQ(w->GetColumnCount(&count), 0u);
  EXPECT_EQ(count, 0u);
  // With no columns, values are ignored.
  EXPECT_EQ(PutState(w.get(), 0), 0u);
  EXPECT_EQ(Packet(w.get()), TBytes().Header(1, 0).U8(pmEnd).Bytes());
}

// Checks which bits of the mode word are kept, that GetSize refuses a mode it does not support,
// and that the writer can be set back to binary.
TEST(WriterPacket, ModeWord) {
  TWriterHolder w;
  EXPECT_EQ(w->GetXMLMode(), 0u);
  // Only the bits of 5 survive: 0xFF reads back as 5, and 2, which shares no bit with 5, reads
  // back as 0 below.
  EXPECT_EQ(w->SetXMLMode(0xFF), 0u);
  EXPECT_EQ(w->GetXMLMode(), 5u);
  uint32_t size = 0;
  EXPECT_EQ(w->GetSize(&size), DBERR_NOTSUPPORTED);
  EXPECT_EQ(w->SetXMLMode(2), 0u);
  EXPECT_EQ(w->GetXMLMode(), 0u);
  EXPECT_EQ(w->Init(1, 0), 0u);
  // GetErrorString is told nothing about the buffer's length, so the caller has to provide enough
  // room for the message and its terminator.
  char text[256];
  EXPECT_EQ(w->GetErrorString(0x14005, text), 0u);
  EXPECT_STREQ(text, "Mismatch in datapacket");
}

// Calls that do not fit the columns get a code, leave the stream as it was, and the writer
// stays usable.
TEST(WriterPacket, RefusedCallsLeaveThePacketIntact) {
  TWriterHolder w;
  // Each column is chosen for one kind of refusal: a text too long for its prefix, a type whose
  // values are not implemented, a prefix width that is not accepted, and a decimal with too few
  // digits.
  const DSColumnDesc cols[] = {Col("s", kStr1), Col("t", MakeProps(pftTimeStamp, 8)),
                               Col("v", MakeProps(pftString, 3, propsVarLen)),
                               Col("d", MakeProps(pftBcd, 4))};
  ASSERT_EQ(w->InitWithColumns(1, 4, cols), 0u);
  ASSERT_EQ(PutState(w.get(), 0), 0u);
  uint32_t before = 0, after = 0;
  ASSERT_EQ(w->GetSize(&before), 0u);
  // A refusal does not move on to the next column. The two refused calls here leave the row
  // waiting for "s", which then takes "ok"; the later refusals are each followed by a null for the
  // same column.
  EXPECT_EQ(PutText(w.get(), std::string(256, 'x')), DBERR_DATAPACKETMISMATCH);
  // With status 0 and a length, the data pointer is required; the null pointer gives the handle
  // code and not the mismatch code.
  EXPECT_EQ(w->PutField(0, 5, nullptr), DBERR_INVALIDHNDL);
  ASSERT_EQ(w->GetSize(&after), 0u);
  EXPECT_EQ(before, after);
  ASSERT_EQ(PutText(w.get(), "ok"), 0u);
  EXPECT_EQ(PutValue<double>(w.get(), 1.0), DBERR_NOTIMPLEMENTED);
  ASSERT_EQ(PutNull(w.get()), 0u);  // a null timestamp has no value to fail
  EXPECT_EQ(PutText(w.get(), "abc"), DBERR_DATAPACKETMISMATCH);  // prefix width 3
  ASSERT_EQ(PutNull(w.get()), 0u);
  DSBcd big = Bcd("123456");  // 6 integer digits do not fit in 4
  EXPECT_EQ(w->PutField(0, sizeof big, &big), DBERR_DATAPACKETMISMATCH);
  // This null completes the row. The next calls therefore meet a writer that expects a row state
  // and has no nested level open.
  ASSERT_EQ(PutNull(w.get()), 0u);
  EXPECT_EQ(w->EndNestedRows(), DBERR_DATAPACKETMISMATCH);
  EXPECT_EQ(w->PutField(0, 2, "\0\0"), DBERR_DATAPACKETMISMATCH);  // a row opens with one byte
  EXPECT_EQ(w->PutField(0, 1, nullptr), DBERR_INVALIDHNDL);
  EXPECT_EQ(w->AddAttribute(psDataSet, "X", kI4, 4, nullptr), DBERR_INVALIDHNDL);
  EXPECT_EQ(w->GetDataPacket(nullptr), DBERR_INVALIDHNDL);
  EXPECT_EQ(w->AddColumnDesc(nullptr), DBERR_INVALIDHNDL);
  EXPECT_EQ(w->GetErrorString(1, nullptr), DBERR_INVALIDHNDL);
  // The one finished row is all that remains. Its bitmap 0x54 holds status 0 for "s" and 1 for the
  // other three; the refused calls after it did not start another row.
  const TByteVec packet = Packet(w.get());
  EXPECT_EQ(packet, TBytes().Header(1, 4).Column("s", kStr1).Column("t", MakeProps(pftTimeStamp, 8))
                        .Column("v", MakeProps(pftString, 3, propsVarLen)).Column("d", MakeProps(pftBcd, 4))
                        .U8(pmRowData).U8(0).U8(0x54).U8(2).Text("ok").U8(pmEnd).Bytes())
      << Hex(packet);
}

// A column count that disagrees with the columns described must not walk past the list.
TEST(WriterPacket, CountsThatDisagreeWithTheColumnsAreRefused) {
  {
    TWriterHolder w;  // count 0, one column described: every value completes a row
    DSColumnDesc c = Col("x", kI2);
    ASSERT_EQ(w->Init(1, 0), 0u);
    ASSERT_EQ(w->AddColumnDesc(&c), 0u);
    ASSERT_EQ(PutState(w.get(), 0), 0u);
    ASSERT_EQ(PutValue<int16_t>(w.get(), 1), 0u);
    // The count of 0 makes the writer treat the row as finished after one value, so this byte
    // opens a second row. That row gets its state and bitmap byte at once, and GetDataPacket ends
    // the packet there without asking for its value.
    ASSERT_EQ(PutState(w.get(), 4), 0u);
    EXPECT_EQ(Packet(w.get()), TBytes().Header(1, 0).Column("x", kI2).U8(pmRowData)
                                   .U8(0).U8(0).U16(1).U8(4).U8(0).U8(pmEnd).Bytes());
  }
  {
    TWriterHolder w;
    DSColumnDesc c = Col("x", kI2);
    ASSERT_EQ(w->InitWithColumns(1, 1, &c), 0u);
    // Init starts again, so the column from the call above no longer counts and the list has a
    // single entry against the five announced.
    ASSERT_EQ(w->Init(1, 5), 0u);  // five announced, one described
    ASSERT_EQ(w->AddColumnDesc(&c), 0u);
    ASSERT_EQ(PutState(w.get(), 0), 0u);
    EXPECT_EQ(PutValue<int16_t>(w.get(), 1), 0u);
    // The announced count says more values are due, but the list has ended, so the call is refused
    // and not matched to a column that does not exist.
    EXPECT_EQ(PutValue<int16_t>(w.get(), 2), DBERR_DATAPACKETMISMATCH);
  }
  {
    TWriterHolder w;  // a nested column without children announcing rows
    // Its count is 0 and no column follows, so a detail row can be opened but has nothing to hold.
    // The state is accepted, a value is refused, and EndNestedRows still closes the level.
    DSColumnDesc n = Col("N", MakeProps(pftNested, 0, propsNestedColumn));
    ASSERT_EQ(w->InitWithColumns(1, 1, &n), 0u);
    ASSERT_EQ(PutState(w.get(), 0), 0u);
    ASSERT_EQ(PutValue<uint32_t>(w.get(), detailAll), 0u);
    ASSERT_EQ(PutState(w.get(), 0), 0u);
    EXPECT_EQ(PutValue<int16_t>(w.get(), 1), DBERR_DATAPACKETMISMATCH);
    EXPECT_EQ(w->EndNestedRows(), 0u);
  }
}

// Random call sequences (columns of random type words, random statuses, lengths, nesting and
// order) must never touch memory outside the writer's own, and the packet handed out must
// always be as long as GetSize said.
TEST(WriterPacket, RandomCallSequencesStaySafe) {
  // The fixed seed makes a failing sequence come back when the same build runs again.
  std::mt19937 rng(7);
  // Holds 300 bytes, the longest ordinary length passed below; elements without an initializer are
  // 0.
  const uint8_t payload[300] = {1, 2, 3};
  const uint32_t props[] = {kI2, kI4, kStr1, kStr2, kBlob, MakeProps(pftBcd, 6), MakeProps(pftBcd, 40),
                            MakeProps(pftArray, 3, propsArrayColumn), MakeProps(pftADT, 2, propsComposite),
                            MakeProps(pftNested, 2, propsNestedColumn), MakeProps(pftNested, 0, propsNestedColumn),
                            MakeProps(pftTimeStamp, 8), MakeProps(pftString, 3, propsVarLen), MakeProps(pftBytes, 7)};
  for (int sequence = 0; sequence < 3000; ++sequence) {
    TWriterHolder w;
    // The announced count of 0 to 7 is drawn independently of the columns described later. Result
    // codes are ignored throughout the sequence, since many of these calls are meant to be
    // refused.
    w->Init(1, rng() % 8);
    for (int call = 0; call < 40; ++call) {
      // Two picks in ten describe a column, one adds a parameter and one ends a nested level. Pick
      // 4 resets one time in eight and otherwise falls through to PutField, like picks 5 to 9.
      const uint32_t pick = rng() % 10;
      if (pick < 2) {
        DSColumnDesc c = Col("c", props[rng() % std::size(props)]);
        w->AddColumnDesc(&c);
      } else if (pick == 2) {
        w->AddAttribute(rng() % 2, rng() % 2 ? "P" : nullptr, kI4, 4, payload);
      } else if (pick == 3) {
        w->EndNestedRows();
      } else if (pick == 4 && rng() % 8 == 0) {
        w->Reset();
      } else {
        const uint32_t lengths[] = {0, 1, 2, 4, 8, 34, 255, 256, 300, notFetchedBit, 0xFFFFFFFF};
        const uint32_t length = lengths[rng() % std::size(lengths)];
        // A 4-byte value may meet a nested column, so it is pointed at a real detail word, which
        // either opens a level or marks delayed details.
        const uint32_t detail = rng() % 2 ? detailAll : 0x80000001;
        const void* data = length == 4 ? static_cast<const void*>(&detail) : payload;
        // Ordinary lengths stay within the payload: those up to 300 are unchanged by % 301, and
        // 0xFFFFFFFF becomes 101. The not-fetched length is passed whole, so the writer has to
        // recognise it without reading that many bytes.
        w->PutField(rng() % 5, length > sizeof payload && length != 0xFFFFFFFF ? length : length % 301,
                    rng() % 16 == 0 ? nullptr : data);
      }
    }
    uint32_t size = 0;
    // Whatever was refused before, both calls must still succeed, even with a row or a nested
    // level left open.
    ASSERT_EQ(w->GetSize(&size), 0u);
    const TByteVec packet = Packet(w.get());
    ASSERT_EQ(packet.size(), size);
    ASSERT_EQ(packet.back(), pmEnd);
  }
}

// The short path (through IDSWriter) against the general walk (the Do* operations called
// directly, which never enter fast mode): random sequences of mostly plain rows, with every
// kind of call that leaves and enters fast mode in between (GetSize, GetDataPacket, Reset,
// parameters, columns described mid-row, refused values, nested and array columns, now and
// then a direct operation on the writer under test), long enough to cross the stream's growth
// steps, must give the same result codes, sizes and bytes.
TEST(WriterPacket, ShortPathGivesTheBytesOfTheGeneralWalk) {
  // Both writers must get identical arguments, so random values are drawn before a pair of calls
  // is made and not inside the lambdas that make them.
  std::mt19937 rng(11);
  const uint8_t payload[300] = {9, 8, 7, 6, 5};
  // Drawn for some 4-byte values below, so that nested columns get words that open a level as well
  // as words that do not.
  const uint32_t detailRows = detailAll, detailNone = 0x80000001;
  // kStr1 is listed twice to be drawn twice as often as the others. Columns from the second list
  // are used one time in six.
  const uint32_t plain[] = {kI2, kI4, MakeProps(pftFloat, 8), kStr1, kStr1, kStr2};
  const uint32_t other[] = {kBlob, MakeProps(pftBcd, 6), MakeProps(pftArray, 2, propsArrayColumn),
                            MakeProps(pftNested, 1, propsNestedColumn), MakeProps(pftTimeStamp, 8)};
  for (int sequence = 0; sequence < 300; ++sequence) {
    TWriterHolder fast, reference;
    TDSWriter* slow = reference.writer();
    // One call on both writers: the same result code.
    const auto both = [&](const std::function<uint32_t(IDSWriter*)>& viaInterface,
                          const std::function<void(TDSWriter*)>& direct) {
      const uint32_t expected = MethodGuard([&] { direct(slow); });
      // One call in sixteen goes past the interface on the writer under test too, so the short
      // path must cope with a state that was changed behind it.
      const bool directly = rng() % 16 == 0;
      ASSERT_EQ(directly ? MethodGuard([&] { direct(fast.writer()); }) : viaInterface(fast.get()), expected);
    };
    const uint32_t count = 1 + rng() % 6;
    both([&](IDSWriter* w) { return w->Init(1, count); }, [&](TDSWriter* w) { w->DoInit(1, count); });
    const auto describe = [&](uint32_t props) {
      const DSColumnDesc c = Col("c", props);
      both([&](IDSWriter* w) { return w->AddColumnDesc(&c); }, [&](TDSWriter* w) { w->DoAddColumnDesc(c); });
    };
    // One column fewer than announced, the same number, or one more: a count of 3 gives 2, 3 or 4.
    // With a count of 1 the subtraction is skipped, so at least one column is described.
    const uint32_t described = count + rng() % 2 - (count > 1 ? rng() % 2 : 0);
    for (uint32_t i = 0; i < described; ++i)
      describe(rng() % 6 == 0 ? other[rng() % std::size(other)] : plain[rng() % std::size(plain)]);
    const int calls = 200 + static_cast<int>(rng() % 1500);
    for (int call = 0; call < calls && !::testing::Test::HasFatalFailure(); ++call) {
      // About 93 picks in 100 go straight to a value. A condition that fails its second draw falls
      // to a later branch: pick 3 without a reset adds a parameter, and pick 5 without a new
      // column ends a nested level.
      const uint32_t pick = rng() % 100;
      if (pick < 2) {
        uint32_t a = 0;
        ASSERT_EQ(fast->GetSize(&a), 0u);
        ASSERT_EQ(a, slow->PacketSize());
      } else if (pick < 3) {
        // Taking the packet from both writers in the middle of a sequence also puts both through
        // the same return to adding rows over the end byte.
        const TByteVec viaInterface = Packet(fast.get());
        ASSERT_EQ(viaInterface, TakePacket(slow->DoGetDataPacket()));
      } else if (pick < 4 && rng() % 4 == 0) {
        both([](IDSWriter* w) { return w->Reset(); }, [](TDSWriter* w) { w->DoReset(); });
      } else if (pick < 5) {
        both([&](IDSWriter* w) { return w->AddAttribute(1, "P", kI4, 4, payload); },
             [&](TDSWriter* w) { w->DoAddAttribute(1, "P", kI4, 4, payload); });
      } else if (pick < 6 && rng() % 4 == 0) {
        describe(plain[rng() % std::size(plain)]);
      } else if (pick < 7) {
        both([](IDSWriter* w) { return w->EndNestedRows(); }, [](TDSWriter* w) { w->DoEndNestedRows(); });
      } else {
        // Mostly values that fit; now and then a null, a blank, a refusal or a detail word.
        const uint32_t lengths[] = {1, 2, 4, 8, 20, 33, 0, 255, 256, notFetchedBit};
        // Nine times in ten one of the first six lengths is used, which can fit the plain columns;
        // otherwise it is 0, 255, 256 or the not-fetched bit.
        const uint32_t length = lengths[rng() % 100 < 90 ? rng() % 6 : 6 + rng() % 4];
        const uint32_t status = rng() % 10 == 0 ? 1 + rng() % 4 : 0;
        const void* data = rng() % 50 == 0 ? nullptr : payload;
        // A third of the 4-byte values become detail words; the rest send the first 4 payload
        // bytes, also to nested columns.
        if (length == 4 && rng() % 3 == 0) data = rng() % 2 ? &detailRows : &detailNone;
        const uint32_t n = length == notFetchedBit ? length : length % 301;
        both([&](IDSWriter* w) { return w->PutField(status, n, data); },
             [&](TDSWriter* w) { w->DoPutField(status, n, data); });
      }
    }
    if (!::testing::Test::HasFatalFailure()) {
      uint32_t size = 0;
      ASSERT_EQ(fast->GetSize(&size), 0u);
      const TByteVec packet = Packet(fast.get());
      EXPECT_EQ(size, packet.size());
      ASSERT_EQ(packet, TakePacket(slow->DoGetDataPacket())) << "sequence " << sequence;
    }
    // Ends the whole test at the first sequence that fails, since the failure may have left the
    // two writers out of step.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Columns described after a row began do not widen that row's bitmap: their entries are refused
// in that row (rather than set past its bitmap), and the next row has room for them.
TEST(WriterPacket, ColumnsDescribedMidRowDoNotWidenItsBitmap) {
  TWriterHolder w;
  const DSColumnDesc first = Col("a", kI2);
  // Announces three columns but describes one, so the row opened below gets a bitmap of a single
  // byte with one entry in use.
  ASSERT_EQ(w->Init(1, 3), 0u);
  ASSERT_EQ(w->AddColumnDesc(&first), 0u);
  ASSERT_EQ(PutState(w.get(), 0), 0u);
  ASSERT_EQ(PutValue<int16_t>(w.get(), 1), 0u);
  // The largest element count 16 bits can hold. Array and elements together come to 0x10000
  // entries, the number of refusals counted below.
  const DSColumnDesc array = Col("arr", MakeProps(pftArray, 0xFFFF, propsArrayColumn));
  const DSColumnDesc element = Col("el", kI2);
  ASSERT_EQ(w->AddColumnDesc(&array), 0u);
  ASSERT_EQ(w->AddColumnDesc(&element), 0u);
  // The row's bitmap has one entry, taken by "a": the array column and every element are
  // refused (set, they would lie up to 16 KiB past the bitmap, beyond the stream's capacity).
  int refused = 0;
  for (int i = 0; i < 0x10000; ++i) refused += PutNull(w.get()) == DBERR_DATAPACKETMISMATCH;
  EXPECT_EQ(refused, 0x10000);
  // Drops the unfinished row and the metadata bytes but keeps all three columns, so the next row
  // is sized for the full list.
  ASSERT_EQ(w->Reset(), 0u);
  ASSERT_EQ(PutState(w.get(), 0), 0u);  // a row of 2 + 65535 entries
  ASSERT_EQ(PutValue<int16_t>(w.get(), 1), 0u);
  // A null array column does not excuse its elements: each of the 65535 still takes a call and an
  // entry of its own.
  ASSERT_EQ(PutNull(w.get()), 0u);
  for (int i = 0; i < 0xFFFF; ++i) ASSERT_EQ(PutNull(w.get(), 2), 0u);
  const TByteVec packet = Packet(w.get());
  TBytes expected;
  // Entry 0 a value, 1 null, 2 to 65536 blank (binary 10).
  expected.Header(1, 3).U8(pmRowData).U8(0).U8(0xA4);
  // 65537 entries of 2 bits need 16385 bytes: 0xA4 for entries 0 to 3, 16383 bytes of four blanks
  // each, and 0x02 for the last blank alone. The single 2-byte value follows the bitmap.
  for (int i = 0; i < 16383; ++i) expected.U8(0xAA);
  expected.U8(0x02).U16(1).U8(pmEnd);
  EXPECT_TRUE(packet == expected.Bytes()) << packet.size() << " bytes";
}

}  // namespace
