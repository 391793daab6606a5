// Streaming a dataset into a packet and loading it back: round trips of every field type,
// nested levels, arrays and ADTs, blobs, parameters, properties and change logs; appending
// twice, metadata-less packets, key indexes; and malformed packets, which leave the dataset as
// it was.
#include <gtest/gtest.h>

#include <functional>

#include "cursor/vnCursor.h"
#include "packet/vnPacketHooks.h"
#include "packet/vnPacketReader.h"
#include "packet/vnPacketStages.h"
#include "packet/vnStream.h"
#include "packet/vnUtils.h"
#include "platform/vnWorkers.h"
#include "store/vnRecMM.h"
#include "tests/packet/vnSaveLoad_test.h"

namespace vantle::testing {
namespace {

// Every scalar field type, in field order.
std::vector<DSFLDDesc> ScalarFields() {
  return {MakeFieldDesc("S", dsfString, 20),       MakeFieldDesc("D", dsfDate),
          MakeFieldDesc("BL", dsfBlob),            MakeFieldDesc("B", dsfBoolean),
          MakeFieldDesc("I2", dsfInt16),           MakeFieldDesc("I4", dsfInt32),
          MakeFieldDesc("R8", dsfFloat),           MakeFieldDesc("BCD", dsfBcd, 10, 2),
          MakeFieldDesc("BY", dsfBytes, 4),        MakeFieldDesc("T", dsfTime),
          MakeFieldDesc("DT", dsfDateTime),        MakeFieldDesc("U2", dsfUInt16),
          MakeFieldDesc("U4", dsfUInt32),          MakeFieldDesc("VB", dsfVarBytes, 10),
          MakeFieldDesc("I8", dsfInt64),           MakeFieldDesc("U8", dsfUInt64),
          MakeFieldDesc("FB", dsfFmtBcd, 8, 3),    MakeFieldDesc("W", dsfWideString, 12),
          MakeFieldDesc("LONG", dsfString, 300)};
}

// Fills a dataset of ScalarFields with three records: every value, every null state, blanks.
void FillScalars(TDSBase& ds) {
  TRec(ds).Str(1, "alpha").Set<int32_t>(2, 738000).Blob(3, "blob bytes").Set<int16_t>(4, -1)
      .Set<int16_t>(5, -7).Set<int32_t>(6, 123456).Set<double>(7, 2.5).Bcd(8, "-1234.56")
      .Str(9, "abcd").Set<int32_t>(10, 3600000).Set<double>(11, 6.3e13).Set<uint16_t>(12, 65535)
      .Set<uint32_t>(13, 4000000000u).Var(14, std::string("\0\1\2", 3)).Set<int64_t>(15, -5000000000LL)
      .Set<uint64_t>(16, 18000000000000000000ULL).Bcd(17, "12.345").Var(18, std::string("h\0i\0", 4))
      .Str(19, std::string(290, 'x')).Insert();
  TRec(ds).Null(1).Null(3).Null(6).Str(9, "wxyz").Insert();  // the rest never assigned
  TRec(ds).Str(1, "").Blob(3, "").Set<int32_t>(6, 0).Var(14, "").Var(18, "").Str(19, "").Insert();
}

// Loads p into a new dataset and expects the same packet from it.
void ExpectRoundTrip(const TByteVec& p) {
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  EXPECT_EQ(Hex(p), Hex(Save(*copy)));
}

TEST(SaveLoad, EveryScalarTypeRoundTrips) {
  TDs ds(ScalarFields());
  FillScalars(*ds);
  const TByteVec p = Save(*ds);
  ExpectRoundTrip(p);

  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  ASSERT_EQ(ds->FieldCount(), copy->FieldCount());
  for (uint32_t f = 1; f <= ds->FieldCount(); ++f) {
    const DSFLDDesc& a = ds->FieldDesc(f);
    const DSFLDDesc& b = copy->FieldDesc(f);
    EXPECT_EQ(a.fieldType, b.fieldType) << a.name;
    EXPECT_EQ(a.units1, b.units1) << a.name;
    EXPECT_EQ(a.units2, b.units2) << a.name;
  }
  ASSERT_EQ(3u, copy->RecordCount());
  EXPECT_EQ(Statuses(*ds), Statuses(*copy));
  // Every field but the blob slots (handles) holds the same bytes.
  for (uint32_t n = 0; n < 3; ++n)
    for (uint32_t f = 1; f <= ds->FieldCount(); ++f) {
      const DSFLDDesc& d = ds->FieldDesc(f);
      const uint8_t* a = ds->RecordByNumber(n);
      const uint8_t* b = copy->RecordByNumber(n);
      EXPECT_EQ(a[d.nullOffset], b[d.nullOffset]) << "record " << n << " field " << d.name;
      if (a[d.nullOffset] != nullValue || d.fieldType == dsfBlob) continue;
      if (d.fieldType == dsfBcd || d.fieldType == dsfFmtBcd)  // the packet's digit count
        EXPECT_EQ(0, BcdCompare(LoadAt<DSBcd>(a + d.offset), LoadAt<DSBcd>(b + d.offset))) << d.name;
      else
        EXPECT_EQ(0, std::memcmp(a + d.offset, b + d.offset, d.length)) << "record " << n << " field " << d.name;
    }
  uint32_t length = 0;
  ASSERT_EQ(0u, copy->ReadBlobSize(copy->RecordByNumber(0), 3, &length));
  std::string blob(length, '\0');
  ASSERT_EQ(0u, copy->ReadBlob(copy->RecordByNumber(0), 3, 0, blob.data(), &length));
  EXPECT_EQ("blob bytes", blob);
}

// Rows of plain fields are written a whole row at a time and read back in place: the bytes are
// those of the value-by-value walk (the packet copied through the stages into a writer), across
// the stream's growth steps, with nulls, blanks and strings of every length; loading them gives
// the same records again.
TEST(SaveLoad, WholeRowsGiveTheBytesOfTheValueWalk) {
  TDs ds({MakeFieldDesc("I", dsfInt32), MakeFieldDesc("S", dsfString, 20), MakeFieldDesc("R", dsfFloat),
          MakeFieldDesc("B", dsfBoolean)});
  for (int32_t i = 0; i < 5000; ++i) {
    TRec r(*ds);
    if (i % 7 == 3) r.Null(1); else r.Set<int32_t>(1, i);
    if (i % 11 != 5) r.Str(2, std::string(static_cast<size_t>(i % 21), static_cast<char>('a' + i % 26)));
    r.Set<double>(3, i * 0.5);
    if (i % 5 == 0) r.Set<int16_t>(4, -1);  // never assigned otherwise
    r.Insert();
  }
  const TByteVec p = Save(*ds);
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(0u, MethodGuard([&] {
              const std::unique_ptr<TPacketStages> in = OpenPacketStages(p.data(), p.size());
              CopyPacket(*in, w);
              CheckCode(w->GetDataPacket(&sa));
            }));
  w->Release();
  EXPECT_EQ(Hex(TakePacket(sa)), Hex(p));

  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  ASSERT_EQ(5000u, copy->RecordCount());
  for (uint32_t n = 0; n < 5000; n += 499)
    EXPECT_EQ(0, std::memcmp(ds->RecordByNumber(n) + dsRecHeaderSize, copy->RecordByNumber(n) + dsRecHeaderSize,
                             ds->recordSize - dsRecHeaderSize)) << "record " << n;
  EXPECT_EQ(Hex(p), Hex(Save(*copy)));
}

TEST(SaveLoad, DatasetWithoutFieldsIsHeaderAndEnd) {
  TDs ds;
  TByteVec expect = TBytes().Header(1, 0).U8(pmEnd).Bytes();
  EXPECT_EQ(Hex(expect), Hex(Save(*ds)));
  TDs copy;
  EXPECT_EQ(0u, Load(*copy, expect));
  EXPECT_EQ(0u, copy->FieldCount());
}

// A master with an id, a nested detail dataset (number, text) and a trailing i4 column.
struct TMasterDetail {
  TDs master{{MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("DETAILS", dsfNested, 2),
              MakeFieldDesc("N", dsfInt32), MakeFieldDesc("TXT", dsfString, 10),
              MakeFieldDesc("AFTER", dsfInt32)}};
  TDSBase& detail() { return *master->children.at(0); }

  // A detail row of master record id masterId.
  uint32_t AddDetail(uint32_t masterId, int32_t n, const char* text) {
    TRec r(detail());
    r.Set<int32_t>(1, n).Str(2, text).Set<uint32_t>(detail().linkField, masterId);
    return r.Insert();
  }
};

TEST(SaveLoad, NestedRowsGoUnderTheirMastersAndRoundTrip) {
  TMasterDetail t;
  for (int32_t k = 0; k < 3; ++k) TRec(*t.master).Set<int32_t>(1, k).Set<int32_t>(3, 100 + k).Insert();
  // Details in an order other than their masters', one orphan that goes nowhere.
  t.AddDetail(2, 20, "two-a");
  t.AddDetail(0, 1, "zero-a");
  t.AddDetail(2, 21, "two-b");
  t.AddDetail(0, 2, "zero-b");
  t.AddDetail(77, 9, "orphan");
  const TByteVec p = Save(*t.master);

  // The nested column counts the two descriptions of its subtree in its size bits.
  TvnPacketReader r(p.data(), p.size());
  r.DetectFormat();
  EXPECT_EQ(5u, r.ReadHeader().columnCount);
  uint32_t nestedSize = 0;
  for (uint8_t m = r.ReadMetadataMarker(); m == pmColumn || m == pmParam; m = r.ReadMetadataMarker()) {
    if (m == pmParam) {
      r.ReadParam();
      continue;
    }
    const DSColumnDesc c = r.ReadColumn();
    if (PropsType(c.props) == pftNested) nestedSize = PropsSize(c.props);
  }
  EXPECT_EQ(2u, nestedSize);

  TMasterDetail copy;
  TDs loaded;
  ASSERT_EQ(0u, Load(*loaded, p));
  ExpectRoundTrip(p);
  ASSERT_EQ(1u, loaded->children.size());
  TDSBase& d = *loaded->children[0];
  ASSERT_EQ(4u, d.RecordCount());  // the orphan is not written
  // Grouped under masters 0 and 2 in master order, each group in list order.
  const int32_t expectN[] = {1, 2, 20, 21};
  const uint32_t expectMaster[] = {0, 0, 2, 2};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(expectN[k], I4(d, k, 1));
    EXPECT_EQ(expectMaster[k], d.LinkValue(d.RecordByNumber(k)));
  }
  EXPECT_EQ(102, I4(*loaded, 2, 3));  // the column after the nested one
}

TEST(SaveLoad, NestedDetailWordNotFetchedAndNullNested) {
  TMasterDetail t;
  TRec(*t.master).Set<int32_t>(1, 1).Set<uint32_t>(2, 0x80000005u).Insert();  // details not fetched
  const uint32_t n = TRec(*t.master).Set<int32_t>(1, 2).Insert();
  t.master->RecordByNumber(n)[t.master->FieldDesc(2).nullOffset] = nullNull;  // a null nested field
  t.AddDetail(0, 5, "hidden");
  t.AddDetail(1, 6, "hidden too");
  const TByteVec p = Save(*t.master);
  TDs loaded;
  ASSERT_EQ(0u, Load(*loaded, p));
  const DSFLDDesc& nested = loaded->FieldDesc(2);
  EXPECT_EQ(0x80000005u, LoadAt<uint32_t>(loaded->RecordByNumber(0) + nested.offset));
  EXPECT_EQ(nullNull, loaded->RecordByNumber(1)[nested.nullOffset]);
  EXPECT_EQ(0u, loaded->children[0]->RecordCount());
  ExpectRoundTrip(p);
}

TEST(SaveLoad, AdtAndArrayRoundTrip) {
  TDs ds({MakeFieldDesc("A", dsfADT, 2), MakeFieldDesc("X", dsfInt32), MakeFieldDesc("Y", dsfString, 8),
          MakeFieldDesc("ARR", dsfArray, 3), MakeFieldDesc("E", dsfInt32), MakeFieldDesc("Z", dsfInt16)});
  // Fields: 1 A, 2 X, 3 Y, 4 ARR, 5-7 elements, 8 Z.
  ASSERT_EQ(8u, ds->FieldCount());
  TRec(*ds).Set<int32_t>(2, 7).Str(3, "why").Set<int32_t>(5, 10).Set<int32_t>(6, 11).Set<int32_t>(7, 12)
      .Set<int16_t>(8, 3).Insert();
  TRec(*ds).Null(1).Set<int32_t>(6, 99).Insert();
  const TByteVec p = Save(*ds);
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  ASSERT_EQ(8u, copy->FieldCount());
  EXPECT_EQ(dsfArray, copy->FieldDesc(4).fieldType);
  EXPECT_EQ(3u, copy->FieldDesc(4).units1);
  for (uint32_t f = 5; f <= 7; ++f) EXPECT_EQ(4u, copy->FieldDesc(f).parentField);
  EXPECT_EQ(1u, copy->FieldDesc(2).parentField);
  EXPECT_EQ(12, I4(*copy, 0, 7));
  EXPECT_EQ(99, I4(*copy, 1, 6));
  EXPECT_EQ(INT32_MIN, I4(*copy, 1, 5));
  ExpectRoundTrip(p);
}

// Calculated fields are not streamed; a load into a dataset with a calculated-field handler
// runs it for every loaded record.
TEST(SaveLoad, CalculatedFieldsAreLeftOutAndComputedOnLoad) {
  std::vector<DSFLDDesc> fields = {MakeFieldDesc("K", dsfInt32), MakeFieldDesc("TWICE", dsfInt32)};
  fields[1].calculated = 1;
  TDs ds(fields);
  TRec(*ds).Set<int32_t>(1, 21).Set<int32_t>(2, 0).Insert();
  const TByteVec p = Save(*ds);
  TvnPacketReader r(p.data(), p.size());
  r.DetectFormat();
  EXPECT_EQ(1u, r.ReadHeader().columnCount);
  TDs target(fields);
  static TDSBase* handled = nullptr;
  handled = &*target;
  const CalcFieldsFn twice = [](uintptr_t, void* record) {
    auto* rec = static_cast<uint8_t*>(record);
    const DSFLDDesc* f = handled->fieldDescs.data();
    StoreAt<int32_t>(rec + f[1].offset, 2 * LoadAt<int32_t>(rec + f[0].offset));
    rec[f[1].nullOffset] = nullValue;
  };
  ASSERT_EQ(0u, target->SetCalcFieldsHandler(0, twice));
  ASSERT_EQ(0u, Load(*target, p));
  EXPECT_EQ(42, I4(*target, 0, 2));
}

TEST(SaveLoad, ArrayOfAdtIsRefusedOnBothSides) {
  TDs ds({MakeFieldDesc("ARR", dsfArray, 2), MakeFieldDesc("A", dsfADT, 1), MakeFieldDesc("X", dsfInt32)});
  EXPECT_EQ(DBERR_NOTSUPPORTED2, SaveCode(*ds));
  const TByteVec p = TBytes().Header(1, 3).Column("ARR", MakeProps(pftArray, 2, propsArrayColumn))
                         .Column("A", MakeProps(pftADT, 1, propsComposite)).Column("X", MakeProps(pftInt, 4))
                         .U8(pmEnd).Bytes();
  TDs copy;
  EXPECT_EQ(DBERR_NOTSUPPORTED2, Load(*copy, p));
  EXPECT_EQ(0u, copy->FieldCount());
}

TEST(SaveLoad, BlobsEmptyNullAndNotFetchedRoundTrip) {
  TDs ds({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("B", dsfBlob, 0)});
  TRec(*ds).Set<int32_t>(1, 1).Blob(2, std::string(5000, 'q')).Insert();
  TRec(*ds).Set<int32_t>(1, 2).Blob(2, "", notFetchedBit).Insert();
  TRec(*ds).Set<int32_t>(1, 3).Null(2).Insert();
  TRec(*ds).Set<int32_t>(1, 4).Blob(2, "").Insert();
  const TByteVec p = Save(*ds);
  ExpectRoundTrip(p);
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  uint32_t length = 0;
  EXPECT_EQ(0u, copy->ReadBlobSize(copy->RecordByNumber(0), 2, &length));
  EXPECT_EQ(5000u, length);
  EXPECT_EQ(DBERR_BLOBNOTFETCHED, copy->ReadBlobSize(copy->RecordByNumber(1), 2, &length));
}

TEST(SaveLoad, ParametersOfEveryScopeAndPropertiesRoundTrip) {
  TDs ds({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 30)});
  const char text[] = "a text";
  ASSERT_EQ(0u, ds->AddOptParam(0, "NOTE", MakeProps(pftString, 2, propsVarLen), sizeof text, text));
  const int32_t answer = 42;
  ASSERT_EQ(0u, ds->AddOptParam(1, "ANSWER", MakeProps(pftInt, 4), 4, &answer));
  const int32_t width = 12;  // replaces the derived WIDTH of field 2
  ASSERT_EQ(0u, ds->AddOptParam(2, "WIDTH", MakeProps(pftInt, 4), 4, &width));
  ASSERT_EQ(0u, ds->SetProperty(dspReadOnly, 1));
  ASSERT_EQ(0u, ds->SetProperty(dspConstraints, 1));
  ASSERT_EQ(0u, ds->SetProperty(dspMDSemantics, 3));
  ds->localeId = 1033;
  TRec(*ds).Set<int32_t>(1, 5).Str(2, "five").Insert();
  const TByteVec p = Save(*ds);
  const std::string bytes(p.begin(), p.end());
  EXPECT_EQ(bytes.find("WIDTH"), bytes.rfind("WIDTH"));  // written once
  EXPECT_NE(std::string::npos, bytes.find("LCID"));

  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  EXPECT_TRUE(copy->readOnly);
  EXPECT_TRUE(copy->constraints);
  EXPECT_EQ(3u, copy->mdSemantics);
  EXPECT_EQ(1033u, copy->localeId);
  // The text parameter keeps its stored bytes: the host reads back exactly what it gave.
  char* name = const_cast<char*>("NOTE");
  uint32_t props = 0, length = 0;
  void* value = nullptr;
  ASSERT_EQ(0u, copy->GetOptParam(0, 0, &name, &props, &length, &value));
  ASSERT_EQ(sizeof text, length);
  EXPECT_STREQ(text, static_cast<const char*>(value));
  EXPECT_EQ(12u, copy->FieldDesc(2).units1);
  EXPECT_EQ(Hex(p), Hex(Save(*copy)));
}

TEST(SaveLoad, LocaleOfTheDefaultIsNotWritten) {
  TDs ds({MakeFieldDesc("K", dsfInt32)});
  const TByteVec p = Save(*ds);
  EXPECT_EQ(std::string::npos, std::string(p.begin(), p.end()).find("LCID"));
}

// Edits of every kind, several per record: the loaded log is the same, entry for entry, and
// undoing it gives the same records as undoing the original.
TEST(SaveLoad, ChangeLogWithSeveralEntriesPerRecordRoundTripsAndUndoes) {
  TDs ds({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("V", dsfInt32)});
  TRec(*ds).Set<int32_t>(1, 1).Set<int32_t>(2, 10).Insert();
  TRec(*ds).Set<int32_t>(1, 2).Set<int32_t>(2, 20).Insert();
  uint32_t n = TRec(*ds, 0).Set<int32_t>(2, 11).Modify(0);
  n = TRec(*ds, n).Set<int32_t>(2, 12).Modify(n);
  ds->DeleteRecord(n);
  ds->DeleteRecord(1);
  ASSERT_GE(ds->ownChanges.size(), 5u);
  const TByteVec p = Save(*ds);
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  EXPECT_EQ(OwnLog(*ds), OwnLog(*copy));
  EXPECT_EQ(Statuses(*ds), Statuses(*copy));
  for (uint32_t k = 0; k < ds->RecordCount(); ++k)
    EXPECT_EQ(RecId(ds->RecordByNumber(k)), RecId(copy->RecordByNumber(k))) << k;
  EXPECT_EQ(Hex(p), Hex(Save(*copy)));

  // Undo step by step on both: the same records at every step.
  for (;;) {
    int32_t a = -1, b = -1;
    const uint16_t ca = ds->UndoNewest(a);
    const uint16_t cb = copy->UndoNewest(b);
    ASSERT_EQ(ca, cb);
    if (ca != 0) break;
    ASSERT_EQ(Statuses(*ds), Statuses(*copy));
    for (uint32_t k = 0; k < ds->RecordCount(); ++k) EXPECT_EQ(I4(*ds, k, 2), I4(*copy, k, 2));
  }
}

TEST(SaveLoad, NestedLevelsWriteTheirOwnChangesByPacketRow) {
  TMasterDetail t;
  t.master->logChanges = false;
  t.detail().logChanges = false;
  for (int32_t k = 0; k < 2; ++k) TRec(*t.master).Set<int32_t>(1, k).Insert();
  t.detail().logChanges = true;
  t.master->logChanges = true;
  t.AddDetail(1, 10, "b");  // detail record 0, master 1
  t.AddDetail(0, 20, "a");  // detail record 1, master 0
  uint32_t n = TRec(t.detail(), 0).Set<int32_t>(1, 11).Modify(0);
  ASSERT_EQ(2u, n);
  // The master's log holds a marker before each detail entry; the detail its own three.
  ASSERT_EQ(3u, t.detail().ownChanges.size());
  const TByteVec p = Save(*t.master);
  TDs loaded;
  ASSERT_EQ(0u, Load(*loaded, p));
  TDSBase& d = *loaded->children[0];
  // Packet order: master 0's detail (was record 1), then master 1's two versions.
  ASSERT_EQ(3u, d.RecordCount());
  EXPECT_EQ(20, I4(d, 0, 1));
  EXPECT_EQ(10, I4(d, 1, 1));
  EXPECT_EQ(11, I4(d, 2, 1));
  const std::vector<std::vector<uint32_t>> log = {{chkInsert, 1, 1}, {chkInsert, 0, 0}, {chkModify, 1, 2}};
  EXPECT_EQ(log, OwnLog(d));
  EXPECT_EQ(RecId(d.RecordByNumber(1)), RecId(d.RecordByNumber(2)));
  EXPECT_EQ(Hex(p), Hex(Save(*loaded)));
  // The master's log names no entry of its own but the markers of its details.
  for (const TChangeEntry* e : loaded->ownChanges) EXPECT_EQ(chkDetail, e->info.kind);
}

TEST(SaveLoad, OnlyMarkersWriteNoChangeLog) {
  TMasterDetail t;
  t.master->logChanges = false;
  TRec(*t.master).Set<int32_t>(1, 0).Insert();
  t.AddDetail(0, 1, "x");
  ASSERT_EQ(1u, t.master->ownChanges.size());  // the marker of the detail's entry
  const TByteVec p = Save(*t.master);
  const std::string bytes(p.begin(), p.end());
  // One CHANGE_LOG: the detail's own; the master has only the marker.
  ASSERT_NE(std::string::npos, bytes.find("CHANGE_LOG"));
  EXPECT_EQ(bytes.find("CHANGE_LOG"), bytes.rfind("CHANGE_LOG"));
  EXPECT_GT(bytes.find("CHANGE_LOG"), bytes.find("TXT"));
}

TEST(SaveLoad, AppendingTwiceOffsetsTheLogAndReportsDuplicateKeys) {
  TDs ds({MakeFieldDesc("K", dsfInt32)});
  const TByteVec key = FieldNumbers({1});
  ASSERT_EQ(0u, ds->AddOptParam(0, "Primary_Key", propsFieldNumbers, static_cast<uint32_t>(key.size()), key.data()));
  TRec(*ds).Set<int32_t>(1, 1).Insert();
  TRec(*ds).Set<int32_t>(1, 2).Insert();
  const TByteVec p = Save(*ds);
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  ASSERT_EQ(3u, copy->indexes.size());
  EXPECT_STREQ("PRIMARY_KEY", copy->indexes[2].name);
  EXPECT_EQ(DBERR_INDEXCORRUPT, Load(*copy, p));
  ASSERT_EQ(4u, copy->RecordCount());
  const std::vector<std::vector<uint32_t>> log = {{chkInsert, 0, 0}, {chkInsert, 1, 1}, {chkInsert, 2, 2}, {chkInsert, 3, 3}};
  EXPECT_EQ(log, OwnLog(*copy));
}

TEST(SaveLoad, UniqueKeyIndexIsNamedByItsFields) {
  TDs ds({MakeFieldDesc("A", dsfInt32), MakeFieldDesc("B", dsfInt32)});
  const TByteVec key = FieldNumbers({2, 1});
  ASSERT_EQ(0u, ds->AddOptParam(0, "unique_key", propsFieldNumbers, static_cast<uint32_t>(key.size()), key.data()));
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, Save(*ds)));
  ASSERT_EQ(3u, copy->indexes.size());
  EXPECT_STREQ("B;A", copy->indexes[2].name);
  EXPECT_EQ(2u, copy->indexes[2].fields[0]);
}

TEST(SaveLoad, MetadataLessPacketNeedsFields) {
  TDs ds({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 5)});
  TRec(*ds).Set<int32_t>(1, 7).Str(2, "seven").Insert();
  ASSERT_EQ(0u, ds->SetProperty(dspOmitMetadata, 1));
  const TByteVec p = Save(*ds);
  TDs empty;
  EXPECT_EQ(DBERR_NOMETADATA, Load(*empty, p));
  EXPECT_EQ(0u, empty->FieldCount());
  TDs same({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 5)});
  ASSERT_EQ(0u, Load(*same, p));
  ASSERT_EQ(1u, same->RecordCount());
  EXPECT_EQ(7, I4(*same, 0, 1));
}

TEST(SaveLoad, DeltaLoadRunsNoInsertChecks) {
  // One required column and a row where it is null.
  auto packet = [](bool delta) {
    TBytes b;
    b.Header(1, 1).Column("R", MakeProps(pftInt, 4), fldAttrRequired);
    if (delta) b.Param(psDataSet, "DATASET_DELTA", MakeProps(pftBool, 2), TBytes().U16(0xFFFF).Bytes());
    return b.U8(pmRowData).U8(dsRecNew).U8(pstNull).U8(pmEnd).Bytes();
  };
  TDs delta;
  EXPECT_EQ(0u, Load(*delta, packet(true)));
  EXPECT_EQ(1u, delta->RecordCount());
  EXPECT_TRUE(delta->isDelta);
  TDs plain;
  EXPECT_EQ(DBERR_REQDERR, Load(*plain, packet(false)));
  EXPECT_EQ(0u, plain->FieldCount());
  EXPECT_EQ(0u, plain->RecordCount());
}

// ---- malformed packets ----

// The packet of a master-detail dataset with every kind of value, parameters and a change log,
// in binary or (xmlMode 1) XML.
TByteVec RichPacket(uint32_t xmlMode = 0) {
  TMasterDetail t;
  const char note[] = "n";
  t.master->AddOptParam(0, "NOTE", MakeProps(pftString, 2, propsVarLen), sizeof note, note);
  for (int32_t k = 0; k < 2; ++k) TRec(*t.master).Set<int32_t>(1, k).Set<int32_t>(3, k).Insert();
  t.AddDetail(0, 1, "one");
  t.AddDetail(1, 2, "two");
  TRec(t.detail(), 0).Set<int32_t>(1, 3).Modify(0);
  EXPECT_EQ(0u, t.master->SetProperty(dspXMLMode, xmlMode));
  return Save(*t.master);
}

// A dataset with fields, records, a unique index and a nested level, and the packet it saves.
struct TTarget {
  TMasterDetail t;
  TByteVec before;
  TTarget() {
    const TByteVec key = FieldNumbers({1});
    t.master->AddOptParam(0, "PRIMARY_KEY", propsFieldNumbers, static_cast<uint32_t>(key.size()), key.data());
    EXPECT_EQ(0u, Load(*t.master, RichPacket()));  // fields were there: only rows and log come
    DSIDXDesc x{};
    CopyName(x.name, sizeof x.name, "BYID");
    x.fieldCount = 1;
    x.fields[0] = 1;
    x.unique = 1;
    EXPECT_EQ(0u, t.master->AddIndex(&x));
    before = Save(*t.master);
    indexCount = t.master->indexes.size();
  }
  size_t indexCount = 0;
};

// Loads p into an empty dataset and into a filled one; a failure must leave each as it was.
void ExpectFailureChangesNothing(const TByteVec& p, const std::string& what) {
  TDs empty;
  const TByteVec emptyBefore = Save(*empty);
  const uint32_t a = Load(*empty, p);
  if (a != 0 && a != DBERR_INDEXCORRUPT) {
    EXPECT_EQ(Hex(emptyBefore), Hex(Save(*empty))) << what;
    EXPECT_EQ(0u, empty->FieldCount()) << what;
    EXPECT_TRUE(empty->children.empty()) << what;
    EXPECT_EQ(2u, empty->indexes.size()) << what;
    EXPECT_EQ(0u, empty->optParams.Count()) << what;
  }
  TTarget target;
  const uint32_t b = Load(*target.t.master, p);
  if (b != 0 && b != DBERR_INDEXCORRUPT) {
    EXPECT_EQ(Hex(target.before), Hex(Save(*target.t.master))) << what;
    EXPECT_EQ(target.indexCount, target.t.master->indexes.size()) << what;
  }
}

TEST(SaveLoadMalformed, EveryCutGivesACodeAndChangesNothing) {
  const TByteVec p = RichPacket();
  for (size_t n = 0; n < p.size(); ++n) {
    const TByteVec cut(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    TDs ds;
    EXPECT_NE(0u, Load(*ds, cut)) << n;
    ExpectFailureChangesNothing(cut, "cut at " + std::to_string(n));
  }
}

TEST(SaveLoadMalformed, FlippedBytesLeaveFailedLoadsWithoutATrace) {
  const TByteVec p = RichPacket();
  for (size_t i = 0; i < p.size(); ++i)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      TByteVec bad = p;
      bad[i] ^= mask;
      ExpectFailureChangesNothing(bad, "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
    }
}

// A flat packet, whose rows are checked in place and decoded straight into records, long enough
// for rows read with one bounds check each and rows near the end read value by value, with
// values, nulls and blanks: every cut and flipped byte gives a code or a whole load, and a
// failed load leaves an empty dataset, and one holding the same rows, as they were.
TEST(SaveLoadMalformed, FlatRowsCutOrFlippedLeaveNoTrace) {
  const auto fields = [] {
    return std::vector<DSFLDDesc>{MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("NAME", dsfString, 20),
                                  MakeFieldDesc("AMOUNT", dsfFloat)};
  };
  TDs source(fields());
  for (int32_t k = 0; k < 40; ++k) {
    TRec r(*source);
    r.Set<int32_t>(1, k);
    if (k % 5 != 0) r.Str(2, std::string(static_cast<size_t>(k % 21), static_cast<char>('a' + k % 26)));
    if (k % 7 != 0) r.Set<double>(3, k * 0.5);
    r.Insert();
  }
  source->records[3][source->fieldDescs[1].nullOffset] = nullNull;  // a null beside the blanks
  const TByteVec p = Save(*source);
  ASSERT_GT(p.size(), 600u);
  const auto expectNoTrace = [&](const TByteVec& bad, const std::string& what) {
    TDs empty;
    const TByteVec emptyBefore = Save(*empty);
    if (Load(*empty, bad) != 0) {
      EXPECT_EQ(Hex(emptyBefore), Hex(Save(*empty))) << what;
      EXPECT_EQ(0u, empty->FieldCount()) << what;
    }
    TDs filled(fields());
    ASSERT_EQ(0u, Load(*filled, p));
    const TByteVec before = Save(*filled);
    if (Load(*filled, bad) != 0) {
      EXPECT_EQ(Hex(before), Hex(Save(*filled))) << what;
    }
  };
  for (size_t n = 0; n < p.size(); ++n) {
    const TByteVec cut(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    TDs ds;
    EXPECT_NE(0u, Load(*ds, cut)) << n;
    expectNoTrace(cut, "cut at " + std::to_string(n));
  }
  for (size_t i = 0; i < p.size(); ++i)
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      TByteVec bad = p;
      bad[i] ^= mask;
      expectNoTrace(bad, "byte " + std::to_string(i) + " ^ " + std::to_string(mask));
    }
}

// A large flat load is decoded in parts on worker threads: a text too long for its field in a
// late part fails the load with the code a one-thread load gives, every buffer taken goes back
// to the pool, and the dataset takes the next packet as if nothing had happened.
TEST(SaveLoadMalformed, LargeLoadFailingInALatePartLeavesNoTrace) {
  constexpr int32_t rows = 70000;  // parts of two marks of rows each: the bad row is in the second
  const auto fields = [](uint32_t width) {
    return std::vector<DSFLDDesc>{MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("NAME", dsfString, width)};
  };
  const auto packet = [&](int32_t longRow) {
    TDs source(fields(20));
    for (int32_t k = 0; k < rows; ++k) {
      TRec r(*source);
      r.Set<int32_t>(1, k);
      r.Str(2, k == longRow ? "abcdefghijklmno" : "abc");
      r.Insert();
    }
    return Save(*source);
  };
  const TByteVec bad = packet(60000), good = packet(-1);
  for (unsigned workers : {1u, 0u}) {  // one thread, then the default
    TWorkerLimit limit(workers);
    TDs ds(fields(10));
    EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*ds, bad)) << workers;
    EXPECT_EQ(0u, ds->RecordCount()) << workers;
    TPoolStats stats;
    ASSERT_TRUE(GetPoolStats(ds->poolKey, stats));
    EXPECT_EQ(0u, stats.liveBlocks) << workers;
    ASSERT_EQ(0u, Load(*ds, good)) << workers;
    ASSERT_EQ(static_cast<uint32_t>(rows), ds->RecordCount());
    EXPECT_EQ(static_cast<uint32_t>(rows), GetPoolStats(ds->poolKey, stats) ? stats.liveBlocks : 0u);
    for (int32_t k : {0, 32767, 32768, 60000, rows - 1}) {
      const uint8_t* rec = ds->records[static_cast<size_t>(k)];
      EXPECT_EQ(k, LoadAt<int32_t>(rec + ds->fieldDescs[0].offset)) << k;
      EXPECT_STREQ("abc", reinterpret_cast<const char*>(rec + ds->fieldDescs[1].offset)) << k;
      EXPECT_EQ(static_cast<uint32_t>(k), RecId(rec)) << k;  // the failed load took no identifiers
    }
  }
}

// A decimal with more integer digits than its field's packed form holds (here a column larger
// than its WIDTH gives) would make a record no packet can carry: the load refuses it and changes
// nothing; a field wide enough takes it and saves it.
TEST(SaveLoadMalformed, DecimalTooLongForItsFieldIsRefused) {
  uint8_t packed[34];
  PackBcdValue(BcdFromText("123456.78", '.'), sizeof packed, packed);
  const auto packet = [&](uint32_t width) {
    return TBytes().Header(1, 1).Column("D", MakeProps(pftBcd, sizeof packed))
        .Param(psColumn, "WIDTH", propsDerivedInt, TBytes().U32(width).Bytes())
        .Param(psColumn, "DECIMALS", propsDerivedInt, TBytes().U32(2).Bytes())
        .U8(pmRowData).U8(0).U8(0).Raw(packed, sizeof packed).U8(pmEnd).Bytes();
  };
  TDs narrow;
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*narrow, packet(3)));  // 4 digits packed
  EXPECT_EQ(0u, narrow->FieldCount());
  TDs wide;
  ASSERT_EQ(0u, Load(*wide, packet(8)));
  EXPECT_EQ(0u, SaveCode(*wide));
}

TEST(SaveLoadMalformed, ApplyFailuresRollBackWhatWasApplied) {
  // A text longer than its WIDTH: found only while the records are built, after the fields.
  const TByteVec tooLong = TBytes().Header(1, 2).Column("K", MakeProps(pftInt, 4))
                               .Column("S", MakeProps(pftString, 1, propsVarLen))
                               .Param(psColumn, "WIDTH", propsDerivedInt, TBytes().U32(3).Bytes())
                               .Param(psDataSet, "NOTE", MakeProps(pftInt, 4), TBytes().U32(1).Bytes())
                               .Param(psDataSet, "READONLY", MakeProps(pftBool, 2), TBytes().U16(1).Bytes())
                               .U8(pmRowData)
                               .U8(0).U8(0).U32(1).U8(2).Text("ab")
                               .U8(0).U8(0).U32(2).U8(6).Text("abcdef").U8(pmEnd).Bytes();
  TDs ds;
  ASSERT_EQ(0u, ds->AddOptParam(0, "KEEP", MakeProps(pftInt, 4), 4, "\1\0\0\0"));
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*ds, tooLong));
  EXPECT_EQ(0u, ds->FieldCount());
  EXPECT_EQ(0u, ds->RecordCount());
  EXPECT_FALSE(ds->readOnly);
  ASSERT_EQ(1u, ds->optParams.Count());
  EXPECT_STREQ("KEEP", ds->optParams.At(0).name.get());
  // The dataset is usable afterwards: the next append reads its own packet's metadata.
  TDs good({MakeFieldDesc("K", dsfInt32)});
  TRec(*good).Set<int32_t>(1, 4).Insert();
  ASSERT_EQ(0u, Load(*ds, Save(*good)));
  EXPECT_EQ(1u, ds->FieldCount());
  EXPECT_EQ(4, I4(*ds, 0, 1));

  // Into a dataset with fields and records: the first row is in before the second fails.
  TDs filled({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 3)});
  TRec(*filled).Set<int32_t>(1, 9).Str(2, "abc").Insert();
  const TByteVec before = Save(*filled);
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*filled, tooLong));
  EXPECT_EQ(Hex(before), Hex(Save(*filled)));
}

TEST(SaveLoadMalformed, BadParametersAndCountsAreRefused) {
  const auto withParam = [](uint32_t props, const TByteVec& value, const char* name = "P") {
    return TBytes().Header(1, 1).Column("K", MakeProps(pftInt, 4)).Param(psDataSet, name, props, value)
        .U8(pmEnd).Bytes();
  };
  const std::pair<const char*, TByteVec> cases[] = {
      {"text of one byte", withParam(MakeProps(pftString, 2, propsVarLen), TBytes().U8(1).Bytes())},
      {"empty text", withParam(MakeProps(pftString, 2, propsVarLen), {})},
      {"log count beyond its bytes", withParam(0x8B000C, TBytes().U32(2).Raw("123456789012", 12).Bytes(), "CHANGE_LOG")},
      {"log shorter than its count", withParam(0x8B000C, TBytes().U16(0).Bytes(), "change_log")},
      {"log naming a missing row", withParam(0x8B000C, TBytes().U32(1).U8(chkInsert).U8(0).U16(0).U32(0).U32(0).Bytes(), "CHANGE_LOG")},
      {"short property", withParam(MakeProps(pftBool, 2), TBytes().U8(1).Bytes(), "readonly")},
      {"short locale", withParam(MakeProps(pftInt, 4), TBytes().U16(1).Bytes(), "LCID")},
      {"end of nested at the top", withParam(0, {}, "")},
  };
  for (const auto& [what, p] : cases) {
    TDs ds;
    EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*ds, p)) << what;
    EXPECT_EQ(0u, ds->FieldCount()) << what;
  }
  TDs ds;
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*ds, TBytes().Text("not a packet at all, not even close").Bytes()));
  EXPECT_EQ(DBERR_NOMETADATA, Load(*ds, TBytes().Header(1, 0).U8(pmRowData).U8(0).U8(pmEnd).Bytes()));
  EXPECT_EQ(DBERR_NOTIMPLEMENTED,
            Load(*ds, TBytes().Header(1, 1).Column("TS", MakeProps(pftTimeStamp, 8)).U8(pmEnd).Bytes()));
  // A row-state byte with bits no record status has.
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH,
            Load(*ds, TBytes().Header(1, 1).Column("K", MakeProps(pftInt, 4)).U8(pmRowData).U8(0x40).U8(1).U8(pmEnd).Bytes()));
  EXPECT_EQ(0u, ds->FieldCount());
}


// Decimals with more digits than their column: the fraction rounds half away from zero; an
// integer part that does not fit is refused and nothing is written.
TEST(DecimalPacking, RoundsTheFractionAndRefusesTooManyIntegerDigits) {
  struct TCase {
    const char* value;
    uint32_t size;       // column bytes: (size - 2) * 2 digits
    const char* packed;  // the value read back, or null when refused
  } const cases[] = {
      {"12.345", 4, "12.35"},    {"-12.345", 4, "-12.35"},  {"12.344", 4, "12.34"},
      {"99.995", 4, "100.0"},    {"9999.5", 4, nullptr},    {"123456.78", 4, nullptr},
      {"0.00005", 4, "0.0001"},  {"1.23456789012", 4, "1.235"}, {"1234", 4, "1234"},
      {"-0.5", 4, "-0.5"},       {"5.55", 3, "5.6"},           {"123456.78", 6, "123456.78"},
  };
  for (const TCase& c : cases) {
    uint8_t out[sizeof(DSBcd)];
    std::memset(out, 0xEE, sizeof out);
    if (!c.packed) {
      EXPECT_THROW(PackBcdValue(BcdFromText(c.value, '.'), c.size, out), EVDBError) << c.value;
      EXPECT_EQ(0xEE, out[0]) << c.value;
      continue;
    }
    PackBcdValue(BcdFromText(c.value, '.'), c.size, out);
    EXPECT_EQ(c.packed, BcdToText(UnpackBcdValue({out, c.size}), '.')) << c.value << " in " << c.size;
  }
}


// A record already at its column's digits (as a provider packs one) takes the short path's copy:
// the bytes are the ones full packing writes, a zero loses its sign, and a record whose digits are
// not all digits is left to full packing.
TEST(DecimalPacking, ShortPathWritesWhatPackingWrites) {
  struct TCase {
    const char* value;
    uint32_t size;
    uint32_t places;
  } const cases[] = {
      {"12.34", 4, 2}, {"-12.34", 4, 2}, {"0", 4, 2},      {"-7", 3, 0},        {"99999999.9999", 10, 4},
      {"-0.000001", 6, 6}, {"1234567890123456", 10, 0}, {"12345678901234567.5", 11, 1},  // 9 digit bytes: normalised
  };
  for (const TCase& c : cases) {
    DSBcd record;
    ASSERT_TRUE(BcdNormalise(BcdFromText(c.value, '.'), (c.size - 2) * 2, c.places, record)) << c.value;
    uint8_t shortOut[sizeof(DSBcd)] = {}, fullOut[sizeof(DSBcd)] = {};
    ASSERT_TRUE(PackBcdShort(record, c.size, shortOut)) << c.value;
    PackBcdValue(record, c.size, fullOut);
    EXPECT_EQ(0, std::memcmp(shortOut, fullOut, c.size)) << c.value << " in " << c.size;
  }
  DSBcd zero;
  ASSERT_TRUE(BcdNormalise(BcdFromText("0.00", '.'), 4, 2, zero));
  zero.signPlaces |= bcdSignBit;
  uint8_t out[sizeof(DSBcd)] = {};
  ASSERT_TRUE(PackBcdShort(zero, 4, out));
  EXPECT_EQ(2, out[1]) << "a zero is written without its sign";
  DSBcd bad = zero;
  bad.fraction[1] = 0x1A;
  EXPECT_FALSE(PackBcdShort(bad, 4, out));
}

// A nested column whose size bits say 0 while columns are described below it: its detail rows
// are refused as a format error, the count is never used to place values.
TEST(WriterNestedCount, ZeroSizeWithColumnsBelowIsAFormatError) {
  TDSWriter* w = new TDSWriter;
  w->AddRef();
  const DSColumnDesc cols[] = {Col("N", MakeProps(pftNested, 0, propsNestedColumn)), Col("C", MakeProps(pftInt, 4))};
  ASSERT_EQ(0u, w->InitWithColumns(1, 2, cols));
  const uint8_t state = 0;
  const uint32_t word = detailAll;
  ASSERT_EQ(0u, w->PutField(pstValue, 1, &state));
  ASSERT_EQ(0u, w->PutField(pstValue, 4, &word));
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, w->PutField(pstValue, 1, &state));
  w->Release();
}


// ---- XML ----

// p loaded into a new dataset saves as p again, in the dataset's own XML mode.
void ExpectXmlRoundTrip(const TByteVec& p) {
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  ASSERT_EQ(0u, copy->SetProperty(dspXMLMode, 1));
  EXPECT_EQ(std::string(p.begin(), p.end()), [&] {
    const TByteVec q = Save(*copy);
    return std::string(q.begin(), q.end());
  }());
}

TEST(SaveLoadXml, ScalarTypesNestedRowsAndChangeLogRoundTrip) {
  std::vector<DSFLDDesc> fields = ScalarFields();
  fields[16] = MakeFieldDesc("FB", dsfBcd, 8, 3);  // XML has no formatted decimals
  TDs ds(fields);
  FillScalars(*ds);
  ASSERT_EQ(0u, ds->SetProperty(dspXMLMode, 1));
  const TByteVec p = Save(*ds);
  ASSERT_GT(p.size(), xmlPacketDeclarationSize);
  EXPECT_EQ(0, std::memcmp(p.data(), xmlPacketDeclaration, xmlPacketDeclarationSize));
  ExpectXmlRoundTrip(p);
  // XML tells a null from a value, not from a field never assigned: both come back null.
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, p));
  EXPECT_EQ(123456, I4(*copy, 0, 6));
  EXPECT_EQ(nullNull, copy->RecordByNumber(1)[copy->FieldDesc(2).nullOffset]);

  TMasterDetail t;
  for (int32_t k = 0; k < 2; ++k) TRec(*t.master).Set<int32_t>(1, k).Insert();
  t.AddDetail(1, 10, "b & <c>");
  t.AddDetail(0, 20, "a");
  TRec(t.detail(), 0).Set<int32_t>(1, 11).Modify(0);
  ASSERT_EQ(0u, t.master->SetProperty(dspXMLMode, 1));
  const TByteVec nested = Save(*t.master);
  ExpectXmlRoundTrip(nested);
}

TEST(SaveLoadXml, AdtAndArrayColumnsAreRefused) {
  TDs ds({MakeFieldDesc("A", dsfADT, 1), MakeFieldDesc("X", dsfInt32)});
  ASSERT_EQ(0u, ds->SetProperty(dspXMLMode, 1));
  EXPECT_EQ(DBERR_DATATYPENOTSUPPORTED, SaveCode(*ds));
}

TEST(SaveLoadXml, AnXmlLoadLeavesNoColumnListForTheNextAppend) {
  TDs ds({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 5)});
  TRec(*ds).Set<int32_t>(1, 1).Str(2, "one").Insert();
  ASSERT_EQ(0u, ds->SetProperty(dspXMLMode, 1));
  const TByteVec xml = Save(*ds);
  ASSERT_EQ(0u, ds->SetProperty(dspXMLMode, 0));
  const TByteVec binary = Save(*ds);
  TDs copy;
  ASSERT_EQ(0u, Load(*copy, xml));
  EXPECT_FALSE(PacketLayer(*copy).loaderColumns);
  ASSERT_EQ(0u, Load(*copy, binary));
  ASSERT_EQ(0u, Load(*copy, xml));
  EXPECT_EQ(3u, copy->RecordCount());
  EXPECT_EQ(1, I4(*copy, 2, 1));
}

TEST(SaveLoadXml, EveryCutAndFlipLeavesFailedLoadsWithoutATrace) {
  const TByteVec p = RichPacket(1);
  ASSERT_EQ(0, std::memcmp(p.data(), xmlPacketDeclaration, xmlPacketDeclarationSize));
  for (size_t n = 0; n < p.size(); ++n) {
    const TByteVec cut(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
    ExpectFailureChangesNothing(cut, "cut at " + std::to_string(n));
  }
  for (size_t i = 0; i < p.size(); ++i) {
    TByteVec bad = p;
    bad[i] ^= 0x20;
    ExpectFailureChangesNothing(bad, "byte " + std::to_string(i));
  }
}

// A load into a dataset that has a unique index but no records builds the index's view from
// all the records at once: keys that came in any order show in key order, a later load places
// its records among them, and equal keys keep the records and answer DBERR_INDEXCORRUPT.
TEST(SaveLoadIndexes, IndexOfAnEmptyDatasetIsBuiltFromTheLoadedRecords) {
  std::vector<int32_t> keys, sorted;
  for (int32_t i = 0; i < 5000; ++i) keys.push_back(i * 7919 % 5000);  // every key once, scrambled
  for (int32_t i = 0; i < 5000; ++i) sorted.push_back(i);
  TDs ds(KeyedFields());
  const DSIDXDesc byK = MakeIndexDesc("BYK", {1}, true);
  ASSERT_EQ(0u, ds->AddIndex(&byK));
  ASSERT_EQ(0u, Load(*ds, KeyedRows(keys)));
  EXPECT_EQ(sorted, KeysInIndexOrder(*ds, "BYK"));
  ASSERT_EQ(0u, Load(*ds, KeyedRows({7000, -1})));
  sorted.insert(sorted.begin(), -1);
  sorted.push_back(7000);
  EXPECT_EQ(sorted, KeysInIndexOrder(*ds, "BYK"));

  TDs equal(KeyedFields());
  ASSERT_EQ(0u, equal->AddIndex(&byK));
  EXPECT_EQ(DBERR_INDEXCORRUPT, Load(*equal, KeyedRows({3, 1, 3})));
  EXPECT_EQ(3u, equal->RecordCount());
}

// A cursor on an index of the dataset follows a load, and a failed load leaves its view as
// it was: the records the load had announced before it failed leave the view again.
TEST(SaveLoadMalformed, CursorsSeeLoadsAndNothingOfFailedOnes) {
  TDs ds({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 3)});
  for (int32_t k : {5, 1}) TRec(*ds).Set<int32_t>(1, k).Str(2, "ab").Insert();
  DSIDXDesc x{};
  CopyName(x.name, sizeof x.name, "BYK");
  x.fieldCount = 1;
  x.fields[0] = 1;
  x.unique = 1;
  ASSERT_EQ(0u, ds->AddIndex(&x));
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  ASSERT_EQ(0u, c->AttachDataSet(&*ds));
  ASSERT_EQ(0u, c->SelectIndex("BYK"));
  ASSERT_EQ(0u, c->MoveToStart());
  ASSERT_EQ(0u, c->MoveBy(2));  // on K = 5
  const auto count = [&] {
    int32_t n = -1;
    EXPECT_EQ(0u, c->CountRecords(&n));
    return n;
  };
  const auto current = [&] {
    std::vector<uint8_t> r(ds->recordSize);
    EXPECT_EQ(0u, c->ReadCurrentRecord(r.data()));
    return LoadAt<int32_t>(r.data() + ds->FieldDesc(1).offset);
  };
  ASSERT_EQ(5, current());
  const auto rows = [](bool bad) {
    return TBytes().Header(1, 2).Column("K", MakeProps(pftInt, 4)).Column("S", MakeProps(pftString, 1, propsVarLen))
        .U8(pmRowData).U8(0).U8(0).U32(3).U8(1).Text("c").U8(0).U8(0).U32(0).U8(bad ? 4 : 1).Text(bad ? "long" : "d")
        .U8(pmEnd).Bytes();
  };
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*ds, rows(true)));
  EXPECT_EQ(2, count());
  EXPECT_EQ(5, current());
  EXPECT_EQ(2u, ds->RecordCount());
  ASSERT_EQ(0u, Load(*ds, rows(false)));
  EXPECT_EQ(4, count());
  EXPECT_EQ(5, current());
  ASSERT_EQ(0u, c->MoveToStart());
  ASSERT_EQ(0u, c->MoveBy(1));
  EXPECT_EQ(0, current());  // the index orders the loaded records too
  EXPECT_EQ(DBERR_INDEXCORRUPT, Load(*ds, rows(false)));
  c->Release();
}

// A detail value that does not fit fails the load after the master rows went in and were
// announced: they leave the master's cursor again.
TEST(SaveLoadMalformed, AFailingNestedLevelTakesBackItsMastersRows) {
  TMasterDetail source;
  TRec(*source.master).Set<int32_t>(1, 7).Insert();
  source.AddDetail(0, 1, "0123456789");
  const TByteVec p = Save(*source.master);
  TDs target({MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("DETAILS", dsfNested, 2), MakeFieldDesc("N", dsfInt32),
              MakeFieldDesc("TXT", dsfString, 5), MakeFieldDesc("AFTER", dsfInt32)});
  TRec(*target).Set<int32_t>(1, 1).Insert();
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  ASSERT_EQ(0u, c->AttachDataSet(&*target));
  const TByteVec before = Save(*target);
  EXPECT_EQ(DBERR_DATAPACKETMISMATCH, Load(*target, p));
  int32_t n = -1;
  ASSERT_EQ(0u, c->CountRecords(&n));
  EXPECT_EQ(1, n);
  EXPECT_EQ(Hex(before), Hex(Save(*target)));
  c->Release();
}
}  // namespace
}  // namespace vantle::testing
