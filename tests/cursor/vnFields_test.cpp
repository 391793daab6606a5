// Field conversions between host values and record slots: what a write stores (cutting, length
// prefixes, dates as 4 bytes), what a read hands back (dates as 8 bytes, prefixed values with
// their prefix), that reads of null fields leave the value alone, and that nothing is read or
// written outside the field's slot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cursor/vnFieldAccess.h"

namespace vantle {
namespace {

// One field laid out on its own in a record: header, null byte, slot, then guard bytes.
struct TOneField {
  // Value-initialised, so descriptor members that the constructor does not set are zero.
  DSFLDDesc d{};
  std::vector<uint8_t> rec;

  // Derives the slot length from the type. Strings get one byte for the terminator and prefixed
  // types two for the u16 count, so units1 = 6 gives a varbytes slot of 8 bytes. Blob and BCD
  // slots have a fixed size whatever units1 says.
  TOneField(uint32_t type, uint32_t units1) {
    d.fieldType = type;
    d.units1 = units1;
    switch (type) {
      case dsfString: d.length = units1 + 1; break;
      case dsfVarBytes:
      case dsfWideString: d.length = units1 + 2; break;
      case dsfBlob: d.length = dsBlobSlotSize; break;
      case dsfBcd:
      case dsfFmtBcd: d.length = 34; break;
      case dsfBytes: d.length = units1; break;
      default: d.length = units1; break;
    }
    d.nullOffset = dsRecHeaderSize;
    d.offset = dsRecHeaderSize + 1;
    // Header and slot are filled with the marker too, so zeros found in a slot after a write were
    // put there by that write.
    rec.assign(d.offset + d.length + 8, 0xEE);  // 0xEE marks bytes nobody may write
    // Starts as blank so that a write which changed the null indicator would show up. Tests that
    // read a value back must set nullValue themselves.
    rec[d.nullOffset] = nullBlank;
  }
  const uint8_t* Slot() const { return rec.data() + d.offset; }
  // The guard bytes after the slot are untouched.
  bool GuardIntact() const {
    for (size_t i = d.offset + d.length; i < rec.size(); ++i)
      if (rec[i] != 0xEE) return false;
    return true;
  }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int x : b) v.push_back(static_cast<uint8_t>(x));
  return v;
}

// A prefixed value: u16 count, then the bytes.
std::vector<uint8_t> Prefixed(uint16_t count, const std::string& data) {
  // The count is stored as given and need not match data.size(). It is copied in host byte order,
  // while the expected tables put the low byte first, as in {6, 0}, so they hold on little-endian
  // hosts.
  std::vector<uint8_t> v(2 + data.size());
  std::memcpy(v.data(), &count, 2);
  std::memcpy(v.data() + 2, data.data(), data.size());
  return v;
}

struct TWriteCase {
  const char* what;
  // For prefixed types units1 counts data bytes, not characters: a wide string with units1 = 4
  // holds two 2-byte characters, and an input count of 6 is stored as 4.
  uint32_t type, units1;
  std::vector<uint8_t> input;
  std::vector<uint8_t> slot;  // expected slot bytes after the write
};

TEST(FieldConversion, WriteStoresCutAndPrefixedValues) {
  const std::vector<TWriteCase> cases = {
      {"string cut to units1", dsfString, 4, Bytes({'a', 'b', 'c', 'd', 'e', 'f', 0}), Bytes({'a', 'b', 'c', 'd', 0})},
      {"short string zero-filled", dsfString, 4, Bytes({'x', 0, 'y', 'z'}), Bytes({'x', 0, 0, 0, 0})},
      {"empty string", dsfString, 3, Bytes({0}), Bytes({0, 0, 0, 0})},
      {"varbytes cut, prefix is stored length", dsfVarBytes, 6, Prefixed(10, "0123456789"),
       Bytes({6, 0, '0', '1', '2', '3', '4', '5'})},
      {"varbytes shorter than field", dsfVarBytes, 6, Prefixed(2, "ab"), Bytes({2, 0, 'a', 'b', 0, 0, 0, 0})},
      {"wide string cut in bytes", dsfWideString, 4, Prefixed(6, std::string("a\0b\0c\0", 6)),
       Bytes({4, 0, 'a', 0, 'b', 0})},
      {"date takes the first u32", dsfDate, 4, Bytes({1, 2, 3, 4, 9, 9, 9, 9}), Bytes({1, 2, 3, 4})},
      {"time takes the first u32", dsfTime, 4, Bytes({0x10, 0x20, 0, 0, 7, 7, 7, 7}), Bytes({0x10, 0x20, 0, 0})},
      {"int32 unchanged", dsfInt32, 4, Bytes({0xFF, 0xFF, 0xFF, 0x7F}), Bytes({0xFF, 0xFF, 0xFF, 0x7F})},
      {"int16 takes two bytes", dsfInt16, 2, Bytes({5, 0, 9, 9}), Bytes({5, 0})},
      {"bytes fixed length", dsfBytes, 3, Bytes({1, 2, 3, 4}), Bytes({1, 2, 3})},
      {"float unchanged", dsfFloat, 8, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    TOneField f(c.type, c.units1);
    // A new buffer for each case, so the size check at the end of the loop proves that this very
    // call grew it.
    std::vector<uint8_t> scratch;
    WriteFieldData(f.d, f.rec.data(), c.input.data(), scratch);
    // Checks the table row itself. An expected slot of full length means the comparison also
    // covers the zero fill behind short values.
    ASSERT_EQ(c.slot.size(), f.d.length);
    EXPECT_EQ(std::vector<uint8_t>(f.Slot(), f.Slot() + f.d.length), c.slot);
    EXPECT_TRUE(f.GuardIntact());
    EXPECT_EQ(f.rec[f.d.nullOffset], nullBlank) << "the null indicator is the caller's";
    EXPECT_GE(scratch.size(), f.d.length);
  }
}

TEST(FieldConversion, ScratchOnlyGrowsAndStaleBytesNeverReachTheRecord) {
  std::vector<uint8_t> scratch;
  TOneField wide(dsfString, 20);
  std::string longText(20, 'q');
  // The 20 characters and the terminator fill the 21-byte slot exactly, which leaves scratch full
  // of 'q' for the next write.
  WriteFieldData(wide.d, wide.rec.data(), longText.c_str(), scratch);
  const size_t grown = scratch.size();
  TOneField narrow(dsfString, 4);
  // Reuses the larger buffer for a 5-byte slot. If the conversion did not clear the part it uses,
  // a leftover 'q' would appear behind "ab".
  WriteFieldData(narrow.d, narrow.rec.data(), "ab", scratch);
  EXPECT_EQ(scratch.size(), grown);
  EXPECT_EQ(std::vector<uint8_t>(narrow.Slot(), narrow.Slot() + 5), Bytes({'a', 'b', 0, 0, 0}));
}

struct TReadCase {
  const char* what;
  uint32_t type, units1;
  std::vector<uint8_t> slot;      // slot contents before the read
  std::vector<uint8_t> expected;  // bytes the read writes to the value buffer
};

TEST(FieldConversion, ReadCopiesByType) {
  const std::vector<TReadCase> cases = {
      {"date read as 8 bytes, upper 4 zero", dsfDate, 4, Bytes({1, 2, 3, 4}), Bytes({1, 2, 3, 4, 0, 0, 0, 0})},
      {"time read as 8 bytes", dsfTime, 4, Bytes({9, 8, 7, 6}), Bytes({9, 8, 7, 6, 0, 0, 0, 0})},
      {"varbytes: prefix and that many bytes", dsfVarBytes, 6, Bytes({2, 0, 'a', 'b', 'x', 'x', 'x', 'x'}),
       Bytes({2, 0, 'a', 'b'})},
      {"wide string: prefix and bytes", dsfWideString, 4, Bytes({2, 0, 'z', 0, 'x', 'x'}), Bytes({2, 0, 'z', 0})},
      {"damaged prefix cut to the slot", dsfVarBytes, 3, Bytes({0xFF, 0xFF, 'a', 'b', 'c'}),
       Bytes({3, 0, 'a', 'b', 'c'})},
      {"string: the whole slot", dsfString, 3, Bytes({'a', 0, 'q', 'q'}), Bytes({'a', 0, 'q', 'q'})},
      {"int64 unchanged", dsfInt64, 8, Bytes({1, 2, 3, 4, 5, 6, 7, 8}), Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const TReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    TOneField f(c.type, c.units1);
    ASSERT_EQ(c.slot.size(), f.d.length);
    std::memcpy(f.rec.data() + f.d.offset, c.slot.data(), c.slot.size());
    // Without this the field would still be blank, and the read would leave the value buffer
    // alone.
    f.rec[f.d.nullOffset] = nullValue;
    // The 16 spare bytes catch a read that copies too much. With prefix 2 in a 6-byte varbytes
    // field, the trailing 'x' bytes must not show up from out[4] on. For the damaged prefix 0xFFFF
    // the count handed back is 3, the room in the slot, and not 65535.
    std::vector<uint8_t> out(c.expected.size() + 16, 0xAB);
    EXPECT_EQ(ReadFieldData(f.d, f.rec.data(), out.data()), nullValue);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(c.expected.size())), c.expected);
    for (size_t i = c.expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xAB) << "byte " << i;
  }
}

TEST(FieldConversion, NullOrBlankFieldLeavesValueUntouchedExceptBlobSlots) {
  for (uint8_t state : {nullNull, nullBlank}) {
    TOneField f(dsfInt32, 4);
    f.rec[f.d.nullOffset] = state;
    // A pattern that is neither zero nor the 0xEE filler, so both clearing the value and copying
    // the slot would be noticed.
    uint32_t value = 0x12345678;
    EXPECT_EQ(ReadFieldData(f.d, f.rec.data(), &value), state);
    EXPECT_EQ(value, 0x12345678u);

    // units1 can be 0 because a blob slot's length does not depend on it.
    TOneField b(dsfBlob, 0);
    std::memset(b.rec.data() + b.d.offset, 0x5A, dsBlobSlotSize);
    b.rec[b.d.nullOffset] = state;
    std::vector<uint8_t> slot(dsBlobSlotSize, 0);
    EXPECT_EQ(ReadFieldData(b.d, b.rec.data(), slot.data()), state);
    EXPECT_EQ(slot, std::vector<uint8_t>(dsBlobSlotSize, 0x5A)) << "a blob slot is copied in every state";
  }
  TOneField f(dsfInt32, 4);
  f.rec[f.d.nullOffset] = nullValue;
  EXPECT_EQ(ReadFieldData(f.d, f.rec.data(), nullptr), nullValue) << "no value buffer: only the state";
}

TEST(FieldConversion, WriteThenReadRoundTrips) {
  TOneField f(dsfDate, 4);
  std::vector<uint8_t> scratch;
  const int32_t day = 738000;
  uint8_t in[8];
  std::memcpy(in, &day, 4);
  // Junk in the upper half of the 8-byte host value. The slot takes only the first four bytes, so
  // none of it may come back.
  std::memset(in + 4, 0x77, 4);
  WriteFieldData(f.d, f.rec.data(), in, scratch);
  // The write leaves the indicator to its caller, so it has to be set between write and read, or
  // the read would skip the copy.
  f.rec[f.d.nullOffset] = nullValue;
  uint8_t out[8];
  // Filled with a non-zero byte so that the zero upper half checked below must come from the read
  // itself.
  std::memset(out, 0xCC, sizeof out);
  ReadFieldData(f.d, f.rec.data(), out);
  EXPECT_EQ(LoadAt<int32_t>(out), day);
  EXPECT_EQ(LoadAt<uint32_t>(out + 4), 0u);
}

// Field numbers start at 1, so number n maps to descs[n - 1]: with three descriptors, 1 and 3 are
// the valid ends, 0 and 4 the first invalid ones.
TEST(FieldConversion, FieldNumberOutsideTheListHasNoDescriptor) {
  DSFLDDescList descs(3);
  EXPECT_EQ(FieldOrNull(descs, 0), nullptr);
  EXPECT_EQ(FieldOrNull(descs, 4), nullptr);
  // The largest u32 guards against a range check that adds to the number and wraps round to a
  // small one.
  EXPECT_EQ(FieldOrNull(descs, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(FieldOrNull(descs, 1), &descs[0]);
  EXPECT_EQ(FieldOrNull(descs, 3), &descs[2]);
  // The temporary list is gone after this statement, which is harmless here because the expected
  // result is null and no pointer into it is kept.
  EXPECT_EQ(FieldOrNull(DSFLDDescList{}, 1), nullptr);
}

}  // namespace
}  // namespace vantle
