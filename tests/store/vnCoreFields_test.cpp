// Dataset fields and layout: offsets and lengths, composite and nested trees, refused and
// malformed descriptor lists, null-state propagation, appending fields to stored records, the
// properties record and the property table.
#include <gtest/gtest.h>

#include "store/vnCore.h"
#include "vnStoreFixture.h"

namespace vantle::test {
namespace {

TEST(StoreFields, LayoutOfStringAndInteger) {
  TStoreTable t({Fld("S", dsfString, 10), Fld("I", dsfInt32)});
  const auto& f = t.ds().fieldDescs;
  EXPECT_EQ(22u, t.ds().recordSize);
  EXPECT_EQ(5u, f[0].nullOffset);
  EXPECT_EQ(6u, f[0].offset);
  EXPECT_EQ(11u, f[0].length);
  EXPECT_EQ(17u, f[1].nullOffset);
  EXPECT_EQ(18u, f[1].offset);
  // No units were given for the integer; the definition fills in its size.
  EXPECT_EQ(4u, f[1].units1);
}

TEST(StoreFields, LengthOfEveryType) {
  // Stored length against the units asked for: strings take one byte more (20 gives 21), variable
  // bytes and wide strings two more (9 gives 11, 8 gives 10), while blobs and both BCD types have
  // a fixed length whatever the units say.
  struct {
    uint32_t type, units1, length;
  } cases[] = {{dsfString, 20, 21},  {dsfDate, 0, 4},      {dsfBlob, 100, 17},    {dsfBoolean, 0, 2},
               {dsfInt16, 0, 2},     {dsfInt32, 0, 4},     {dsfFloat, 0, 8},      {dsfBcd, 10, 34},
               {dsfBytes, 7, 7},     {dsfTime, 0, 4},      {dsfDateTime, 0, 8},   {dsfUInt16, 0, 2},
               {dsfUInt32, 0, 4},    {dsfVarBytes, 9, 11}, {dsfInt64, 0, 8},      {dsfUInt64, 0, 8},
               {dsfFmtBcd, 5, 34},   {dsfWideString, 8, 10}};
  for (const auto& c : cases) {
    TStoreTable t({Fld("F", c.type, c.units1)});
    EXPECT_EQ(c.length, t.ds().fieldDescs[0].length) << c.type;
    EXPECT_EQ(5u + 1 + c.length, t.ds().recordSize) << c.type;
  }
}

TEST(StoreFields, RefusedTypesLeaveTheDatasetReset) {
  for (uint32_t type : {0u, 14u, 16u, 17u, 22u, 24u, 26u, 4104u}) {
    TStoreTable t({Fld("A", dsfInt32)});
    DSFLDDesc f[2] = {Fld("A", dsfInt32), Fld("B", type)};
    // The first field is valid, yet it must not remain when the second is refused. The size falls
    // back to the bare 5-byte header, and neither the old layout nor the new name is kept.
    EXPECT_EQ(DBERR_NOTSUPPORTED2, t.ds().DefineDataSet(2, f, "name")) << type;
    EXPECT_EQ(0u, t.ds().FieldCount());
    EXPECT_EQ(5u, t.ds().recordSize);
    EXPECT_TRUE(t.ds().name.empty());
  }
}

TEST(StoreFields, MalformedTreesAreRefused) {
  TStoreTable t({});
  // An ADT announcing 3 children with 1 given; an array without its element; a nested field
  // whose children run past the list; an array of 70000 elements (more fields than allowed).
  std::vector<std::vector<DSFLDDesc>> lists = {
      {Fld("A", dsfADT, 3), Fld("x", dsfInt32)},
      {Fld("R", dsfArray, 2)},
      {Fld("N", dsfNested, 2), Fld("x", dsfInt32)},
      {Fld("R", dsfArray, 70000), Fld("e", dsfInt16)},
      {Fld("S", dsfString, 0xFFFFFFFFu)},
  };
  // The last list has a string of 0xFFFFFFFF units, whose length plus one would wrap to 0 in 32
  // bits. All lists go to the same dataset, so each refusal has to leave it empty for the next.
  for (auto& l : lists) {
    EXPECT_EQ(DBERR_NOTSUPPORTED2, t.ds().DefineDataSet(static_cast<uint32_t>(l.size()), l.data(), "x"));
    EXPECT_EQ(0u, t.ds().FieldCount());
    EXPECT_TRUE(t.ds().children.empty());
  }
  // Composite nesting deeper than the limit.
  std::vector<DSFLDDesc> deep(400, Fld("A", dsfADT, 1));
  // 400 levels with one child each and a leaf at the bottom: the counts are right, so the depth
  // alone is what gets this list refused.
  deep.push_back(Fld("x", dsfInt32));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, t.ds().DefineDataSet(static_cast<uint32_t>(deep.size()), deep.data(), "x"));
}

TEST(StoreFields, ArrayElementsAreLaidOutPerElement) {
  TStoreTable t({Fld("R", dsfArray, 3), Fld("e", dsfInt16), Fld("after", dsfInt32)});
  // Three descriptors become five fields: the array, its three elements and "after". Parent
  // numbers count from 1, and 0 means top level.
  ASSERT_EQ(5u, t.ds().FieldCount());
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(1, t.ds().fieldDescs[k].parentField);
  EXPECT_EQ(0, t.ds().fieldDescs[4].parentField);
  DSProps p;
  ASSERT_EQ(0u, t.base()->GetDataSetProps(&p));
  // Outwards the array is folded again to one element descriptor, so the caller sizes its buffer
  // by fieldCount and not by the five fields held inside.
  EXPECT_EQ(3u, uint32_t{p.fieldCount});  // the array, its first element, "after"
  std::vector<DSFLDDesc> out(p.fieldCount);
  ASSERT_EQ(0u, t.base()->GetFieldList(out.data()));
  EXPECT_STREQ("after", out[2].name);
}

TEST(StoreFields, NestedFieldGetsAChildWithLinkField) {
  TStoreTable t({Fld("S", dsfString, 5), Fld("N", dsfNested, 2), Fld("a", dsfInt32), Fld("b", dsfString, 3),
                 Fld("I", dsfInt32), Fld("M", dsfNested, 1), Fld("c", dsfInt16)});
  ASSERT_EQ(4u, t.ds().FieldCount());
  ASSERT_EQ(2u, t.ds().children.size());
  TDSBase& c = *t.ds().children[0];
  ASSERT_EQ(3u, c.FieldCount());
  EXPECT_STREQ("LINK_FIELD", c.fieldDescs[2].name);
  EXPECT_EQ(dsfUInt32, c.fieldDescs[2].fieldType);
  EXPECT_EQ(fldAttrLink, c.fieldDescs[2].attributes);
  // Field numbers count from 1: the link follows a and b as number 3, and N and M are fields 2 and
  // 4 of the master.
  EXPECT_EQ(3u, c.linkField);
  EXPECT_EQ(&t.ds(), c.master);
  EXPECT_EQ(2u, c.masterField);
  EXPECT_EQ(4u, t.ds().children[1]->masterField);
  IDSBase* got = nullptr;
  ASSERT_EQ(0u, t.base()->GetNestedDataSet(2, &got));
  EXPECT_EQ(static_cast<IDSBase*>(&c), got);
  // Each dataset handed out carries a reference that the caller has to release.
  got->Release();
  ASSERT_EQ(0u, t.base()->GetNestedDataSet(4, &got));
  EXPECT_EQ(static_cast<IDSBase*>(t.ds().children[1]), got);
  got->Release();
  // Fields 1 and 3 are not nested and 9 does not exist. The call still succeeds, and it writes
  // null over the pointer left from the previous lookup.
  for (uint32_t n : {1u, 3u, 9u}) {
    ASSERT_EQ(0u, t.base()->GetNestedDataSet(n, &got));
    EXPECT_EQ(nullptr, got);
  }
  // An appended nested field gets a child with its link field too.
  DSFLDDesc n = Fld("L", dsfNested, 0);
  ASSERT_EQ(0u, t.base()->AppendField(&n));
  ASSERT_EQ(3u, t.ds().children.size());
  // A nested field without children still gets a dataset whose link is its only field, hence
  // number 1.
  EXPECT_EQ(1u, t.ds().children[2]->linkField);
}

TEST(StoreFields, NullStatePropagatesThroughComposites) {
  // 1 O(ADT 2) { 2 a, 3 P(ADT 2) { 4 b, 5 c } }
  TStoreTable t({Fld("O", dsfADT, 2), Fld("a", dsfInt32), Fld("P", dsfADT, 2), Fld("b", dsfInt32),
                 Fld("c", dsfInt32)});
  TDSBase& ds = t.ds();
  std::vector<uint8_t> r = t.Blank();
  // Takes a field number counted from 1, as SetNullState does.
  auto ind = [&](uint32_t f) { return r[ds.fieldDescs[f - 1].nullOffset]; };
  // Giving b a value must make the composites around it non-null as well, first P and then O.
  ds.SetNullState(r.data(), 4, 0);
  EXPECT_EQ(0, ind(3));
  EXPECT_EQ(0, ind(1));
  ds.SetNullState(r.data(), 4, 1);  // P's children are all null now: P null, O unchanged
  EXPECT_EQ(1, ind(3));
  EXPECT_EQ(0, ind(1));
  // With a and c set, P and O are non-null again, so nulling O has indicators to change at both
  // levels.
  ds.SetNullState(r.data(), 5, 0);
  ds.SetNullState(r.data(), 2, 0);
  ds.SetNullState(r.data(), 1, 1);  // downwards: every descendant
  for (uint32_t f = 1; f <= 5; ++f) EXPECT_EQ(1, ind(f)) << f;
  // Numbers outside 1 to 5 are refused: by an exception from the dataset's own method, by a
  // returned code through the interface.
  EXPECT_EQ(DBERR_NOTSUPPORTED2, CodeOf([&] { ds.SetNullState(r.data(), 6, 0); }));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, t.base()->SetFieldNull(r.data(), 0, 0, 1));
}

TEST(StoreFields, SetFieldNullOnStoredRecord) {
  TStoreTable t({Fld("I", dsfInt32)});
  ASSERT_EQ(0, t.Insert(5));
  // A null buffer makes the call work on the stored record at the given position. It writes in
  // place, without a new version or a log entry.
  ASSERT_EQ(0u, t.base()->SetFieldNull(nullptr, 0, 1, 1));
  EXPECT_EQ(INT32_MIN, t.I4(0, 1));
  EXPECT_EQ(1u, t.ds().SavePoint());  // only the insert: nothing logged
  EXPECT_EQ(DBERR_RECNOTFOUND, t.base()->SetFieldNull(nullptr, 1, 1, 1));
}

TEST(StoreFields, AppendFieldInitialisesStoredRecords) {
  TStoreTable t({Fld("I", dsfInt32)});
  for (int k = 0; k < 40; ++k) ASSERT_EQ(0, t.Insert(k));
  DSFLDDesc bcd = Fld("B", dsfBcd, 10);
  // The records grow from 10 to 45 bytes with the BCD field (1 + 34) and to 247 with the string (1
  // + 201), so all 40 stored ones have to be carried over into a larger layout.
  ASSERT_EQ(0u, t.base()->AppendField(&bcd));
  DSFLDDesc s = Fld("S", dsfString, 200);
  ASSERT_EQ(0u, t.base()->AppendField(&s));
  const DSFLDDesc& b = t.ds().fieldDescs[1];
  for (uint32_t n = 0; n < 40; ++n) {
    const uint8_t* r = t.ds().records[n];
    EXPECT_EQ(static_cast<int32_t>(n), t.I4(n, 1));
    EXPECT_EQ(nullBlank, r[b.nullOffset]);
    // A blank BCD value is not all zeros: its first four bytes hold 1. Clearing the new bytes
    // would not be enough.
    EXPECT_EQ(1u, LoadAt<uint32_t>(r + b.offset));
    EXPECT_EQ(nullBlank, r[t.ds().fieldDescs[2].nullOffset]);
  }
  ASSERT_EQ(0, t.Insert(99));  // the pool grew with the layout
  EXPECT_EQ(99, t.I4(40, 1));
  DSFLDDesc bad = Fld("X", dsfTimeStamp);
  EXPECT_EQ(DBERR_NOTSUPPORTED2, t.base()->AppendField(&bad));
  EXPECT_EQ(3u, t.ds().FieldCount());  // a refused field is not kept
}

TEST(StoreFields, BlankRecordMarksEveryFieldUnassigned) {
  TStoreTable t({Fld("I", dsfInt32), Fld("F", dsfFmtBcd, 8), Fld("S", dsfString, 4)});
  // The filler shows up any indicator or header byte that BlankRecord fails to write.
  std::vector<uint8_t> r(t.ds().recordSize, 0xAB);
  t.ds().BlankRecord(r.data());
  EXPECT_EQ(0, r[0]);
  EXPECT_EQ(0u, RecId(r.data()));
  for (const DSFLDDesc& d : t.ds().fieldDescs) EXPECT_EQ(nullBlank, r[d.nullOffset]);
  EXPECT_EQ(1u, LoadAt<uint32_t>(r.data() + t.ds().fieldDescs[1].offset));
  EXPECT_EQ(0u, LoadAt<uint32_t>(r.data() + t.ds().fieldDescs[0].offset));
}

TEST(StoreFields, ListFieldsFlags) {
  DSFLDDesc calc = Fld("C", dsfInt32);
  calc.calculated = 1;
  DSFLDDesc req = Fld("R", dsfInt32, 0, fldAttrRequired | fldAttrReadOnly | fldAttrHidden);
  // R, C, N { a, LINK }, M { b, LINK }
  TStoreTable t({req, calc, Fld("N", dsfNested, 1), Fld("a", dsfInt32), Fld("M", dsfNested, 1), Fld("b", dsfInt32)});
  TDSBase& ds = t.ds();
  // The second argument descends into nested datasets, the fourth takes calculated fields and the
  // fifth link fields. R, C, N, M make 4; without C there are 3; with a and LINK of both children
  // 8, and without the links 6.
  EXPECT_EQ(4u, ds.ListFields(nullptr, false, false, true, true, false));
  EXPECT_EQ(3u, ds.ListFields(nullptr, false, false, false, true, false));
  EXPECT_EQ(8u, ds.ListFields(nullptr, true, false, true, true, false));
  EXPECT_EQ(6u, ds.ListFields(nullptr, true, false, true, false, false));
  // Delta form: six error fields first at every level, required/read-only cleared, and each
  // nested descriptor counting its child's descriptors without the link fields.
  DSFLDDescList l;
  // Three levels of six error fields on top of the 8 descriptors make 26. Without the two link
  // fields it is 24.
  EXPECT_EQ(26u, ds.ListFields(&l, true, true, true, true, true));
  ASSERT_EQ(26u, l.size());
  EXPECT_STREQ("ERROR_RECORDNO", l[0].name);
  EXPECT_EQ(255u, l[2].units1);
  EXPECT_EQ(127u, l[3].units1);
  // R follows the six error fields at 6; of its three attributes just hidden is left.
  EXPECT_EQ(fldAttrHidden, l[6].attributes);
  ASSERT_STREQ("N", l[8].name);
  // N counts six error fields and a, which is 7. The link field at 16 is in the list but not in
  // this count.
  EXPECT_EQ(7u, l[8].units1);
  EXPECT_EQ(7u, l[8].units2);
  EXPECT_STREQ("ERROR_RECORDNO", l[9].name);
  EXPECT_STREQ("LINK_FIELD", l[16].name);
  DSFLDDescList noLink;
  EXPECT_EQ(24u, ds.ListFields(&noLink, true, true, true, false, true));
  EXPECT_EQ(7u, noLink[8].units2);
}

TEST(StoreFields, PropertiesRecordAndTable) {
  TStoreTable t({Fld("I", dsfInt32)}, "People");
  DSProps p;
  // The filler proves that the call writes the reserved bytes too.
  std::memset(&p, 0x5A, sizeof p);
  ASSERT_EQ(0u, t.base()->GetDataSetProps(&p));
  EXPECT_STREQ("People", p.name);
  EXPECT_EQ(1u, uint32_t{p.fieldCount});
  EXPECT_EQ(10u, uint32_t{p.recordSize});
  EXPECT_EQ(20u, uint32_t{p.bookmarkSize});
  // Two indexes are there although the test made none.
  EXPECT_EQ(2u, uint32_t{p.indexCount});
  EXPECT_EQ(0x400u, uint32_t{p.localeId});
  for (uint8_t b : p.reserved) EXPECT_EQ(0, b);

  EXPECT_EQ(0xFFFFFFFFu, t.Prop(dspLogChanges));
  ASSERT_EQ(0u, t.base()->SetProperty(dspLogChanges, 0x100));  // only the low byte counts
  EXPECT_EQ(0u, t.Prop(dspLogChanges));
  // Switches are stored as true or false and read back as all ones, so the 7 itself is not kept;
  // dspDeltaOption below keeps its number.
  ASSERT_EQ(0u, t.base()->SetProperty(dspReadOnly, 7));
  EXPECT_TRUE(t.ds().readOnly);
  ASSERT_EQ(0u, t.base()->GetDataSetProps(&p));
  EXPECT_EQ(0xFFFFFFFFu, uint32_t{p.readOnly});
  ASSERT_EQ(0u, t.base()->SetProperty(dspDeltaOption, 1000));
  EXPECT_EQ(1000u, t.Prop(dspDeltaOption));
  EXPECT_EQ(0xFFFFFFFFu, t.Prop(24));
  // The marker value is what the helper's slot held before the call.
  EXPECT_EQ(0xDEADBEEFu, t.Prop(4));    // no value: the slot is left alone
  EXPECT_EQ(0xDEADBEEFu, t.Prop(999));
  void* self = nullptr;
  ASSERT_EQ(0u, t.base()->GetProperty(dspSelf, &self));
  EXPECT_EQ(static_cast<void*>(&t.ds()), self);
  for (int32_t id : {-1, 2, 5, 7, 10, 17, 20, 21, 22, 25, 26, 1000})
    EXPECT_EQ(DBERR_NOTSUPPORTED2, t.base()->SetProperty(id, 1)) << id;
  for (int32_t id : {13, 14, 15, 18}) EXPECT_EQ(DBERR_NOTIMPLEMENTED, t.base()->SetProperty(id, 1)) << id;
  // These are accepted without an error, even 4, which has no value to read.
  for (int32_t id : {4, 11, 24}) EXPECT_EQ(0u, t.base()->SetProperty(id, 1)) << id;
}

TEST(StoreFields, ResetKeepsIndexesAndSomeProperties) {
  TStoreTable t({Fld("I", dsfInt32), Fld("N", dsfNested, 1), Fld("a", dsfInt32)}, "X");
  ASSERT_EQ(0u, t.base()->SetProperty(dspNoAutoIncrement, 1));
  ASSERT_EQ(0u, t.base()->SetProperty(dspReadOnly, 1));
  // Read-only does not stop an insert made directly on the store.
  ASSERT_EQ(0, t.Insert(1));
  DSFLDDesc f = Fld("J", dsfInt16);
  // Redefining drops records, log, children, name and the read-only switch. The indexes and the
  // auto-increment switch belong to the dataset and outlive its layout.
  ASSERT_EQ(0u, t.ds().DefineDataSet(1, &f, nullptr));
  EXPECT_EQ(0u, t.ds().RecordCount());
  EXPECT_TRUE(t.ds().children.empty());
  EXPECT_EQ(0u, t.ds().SavePoint());
  EXPECT_EQ(2u, t.ds().indexes.size());
  EXPECT_TRUE(t.ds().noAutoIncrement);
  EXPECT_FALSE(t.ds().readOnly);
  EXPECT_TRUE(t.ds().name.empty());
}

}  // namespace
}  // namespace vantle::test
