// Optional parameters and clones, through the interface: ordered duplicates, text parameters and
// their length prefix, lookups that fail without writing, and CloneDataSet of every kind.
#include <gtest/gtest.h>

#include <string>

#include "store/vnCore.h"
#include "vnStoreFixture.h"

namespace vantle::test {
namespace {

constexpr uint32_t kText = 0x490000;  // props: packet type 9 (text) with the length-prefix flag
constexpr uint32_t kInt = 0x10004;    // props: packet type 1, 4 bytes

// Reads parameter (index, fieldNo, name) as text; "<code>" when it fails.
std::string Param(IDSBase* ds, uint32_t index, uint32_t fieldNo, const char* name, uint32_t* propsOut = nullptr) {
  char* n = const_cast<char*>(name);
  uint32_t props = 0, length = 0;
  void* value = nullptr;
  // The name goes in as the key and comes back as the stored one, so n is read again afterwards.
  // When the call fails, value is still null and must not be used.
  uint32_t code = ds->GetOptParam(index, fieldNo, &n, &props, &length, &value);
  if (code) return CodeText(code);
  if (propsOut) *propsOut = props;
  return std::string(n) + "=" + std::string(static_cast<const char*>(value), length);
}

TEST(StoreOptParams, OrderDuplicatesAndDrop) {
  TStoreTable t({Fld("I", dsfInt32)});
  IDSBase* ds = t.base();
  ASSERT_EQ(0u, ds->AddOptParam(0, "A", kInt, 4, "1111"));
  // Adding the same field and name again appends a second entry and does not replace the first.
  ASSERT_EQ(0u, ds->AddOptParam(0, "A", kInt, 4, "2222"));
  ASSERT_EQ(0u, ds->AddOptParam(1, "a", kInt, 4, "3333"));
  // Index 0 searches by field and name and finds the oldest match. Any other index is a position
  // counted from 1, and then field and name are ignored, as the lookup with 3 shows.
  EXPECT_EQ("A=1111", Param(ds, 0, 0, "A"));
  EXPECT_EQ("a=3333", Param(ds, 0, 1, "a"));
  EXPECT_EQ(CodeText(DBERR_INVALIDOPTPARAM), Param(ds, 0, 1, "A"));  // case counts
  EXPECT_EQ("a=3333", Param(ds, 3, 9, "ignored"));
  EXPECT_EQ(CodeText(DBERR_INVALIDOPTPARAM), Param(ds, 4, 0, "A"));
  DSProps p;
  ASSERT_EQ(0u, ds->GetDataSetProps(&p));
  EXPECT_EQ(3u, uint32_t{p.optParamCount});
  ASSERT_EQ(0u, ds->DropOptParam(0, "A"));
  // The drop removed just the first of the two, so the second now answers. Dropping a name that is
  // not there also returns 0.
  EXPECT_EQ("A=2222", Param(ds, 0, 0, "A"));
  ASSERT_EQ(0u, ds->DropOptParam(0, "missing"));
  EXPECT_EQ(2u, t.ds().optParams.Count());
}

TEST(StoreOptParams, FailedLookupWritesNothing) {
  TStoreTable t({Fld("I", dsfInt32)});
  char name[] = "nope";
  char* n = name;
  uint32_t props = 7, length = 8;
  // Any recognisable pointer will do here; it only has to come back unchanged.
  void* value = &props;
  EXPECT_EQ(DBERR_INVALIDOPTPARAM, t.base()->GetOptParam(0, 0, &n, &props, &length, &value));
  EXPECT_EQ(name, n);
  EXPECT_EQ(7u, props);
  EXPECT_EQ(8u, length);
  EXPECT_EQ(static_cast<void*>(&props), value);
}

TEST(StoreOptParams, TextKeepsTheHostsBytes) {
  TStoreTable t({Fld("I", dsfInt32)});
  ASSERT_EQ(0u, t.base()->AddOptParam(0, "FMT", kText, 6, "hello"));  // text and its NUL
  const TAttrInfo& e = t.ds().optParams.At(0);
  // The 6 bytes handed in are stored as 8, with the count 6 in front. Reading gives back length 6
  // and a pointer behind the prefix, so the caller never sees it.
  ASSERT_EQ(8u, e.length);  // stored behind a 2-byte prefix
  EXPECT_EQ(6u, LoadAt<uint16_t>(e.value.get()));
  char* n = nullptr;
  uint32_t props, length;
  void* value;
  ASSERT_EQ(0u, t.base()->GetOptParam(1, 0, &n, &props, &length, &value));
  EXPECT_EQ(6u, length);
  EXPECT_STREQ("hello", static_cast<const char*>(value));
  // The pointers stay valid while other entries come and go.
  for (int k = 0; k < 50; ++k) ASSERT_EQ(0u, t.base()->AddOptParam(0, "X", kInt, 4, "abcd"));
  // Fifty more entries make the list grow. The value must therefore stay in storage of its own and
  // not move with the list.
  EXPECT_STREQ("hello", static_cast<const char*>(value));
  EXPECT_STREQ("FMT", n);
}

TEST(StoreOptParams, ListOperations) {
  TAttrInfos l;
  l.Append(0, "W", kInt, 4, "aaaa");
  l.Append(2, "W", kInt, 4, "bbbb");
  l.Append(0, "W", kInt, 4, "cccc");
  EXPECT_EQ(0, l.Find(0, "W"));
  EXPECT_EQ(2, l.Find(0, "W", 1));
  EXPECT_EQ(-1, l.Find(0, "W", 3));
  // The new value is 2 bytes instead of 4, so the length changes along with the data, while the
  // entry keeps its place.
  l.ReplaceOrAppend(0, "W", kInt | attrIncludeInDelta, 2, "zz");  // the first match only
  EXPECT_EQ(3u, l.Count());
  EXPECT_EQ(2u, l.At(0).length);
  EXPECT_EQ(0, std::memcmp(l.At(0).value.get(), "zz", 2));
  EXPECT_EQ(0, std::memcmp(l.At(2).value.get(), "cccc", 4));
  // An entry without a value is allowed, and a key not found is appended as the fourth.
  l.ReplaceOrAppend(5, "NEW", kInt, 0, nullptr);
  EXPECT_EQ(4u, l.Count());
  const TAttrInfo* e = nullptr;
  EXPECT_EQ(0, l.Read(0, 2, "W", e));
  EXPECT_EQ(0, std::memcmp(e->value.get(), "bbbb", 4));
  // Read counts positions from 1, so 4 is the entry just added and 5 is past the end. With index 0
  // a name is required.
  EXPECT_EQ(0, l.Read(4, 0, nullptr, e));
  EXPECT_STREQ("NEW", e->name.get());
  EXPECT_EQ(DBERR_INVALIDOPTPARAM, l.Read(5, 0, nullptr, e));
  EXPECT_EQ(DBERR_INVALIDOPTPARAM, l.Read(0, 0, nullptr, e));
  // Delete counts from 0, unlike Read, and ignores a position outside the list.
  l.Delete(0);
  l.Delete(99);
  EXPECT_EQ(3u, l.Count());
  EXPECT_EQ(2u, l.At(0).fieldNo);
  l.Clear();
  EXPECT_EQ(0u, l.Count());
}

TEST(StoreClone, KindsAndParameters) {
  DSFLDDesc calc = Fld("C", dsfInt32);
  calc.calculated = 1;
  TStoreTable t({Fld("I", dsfInt32, 0, fldAttrRequired), calc, Fld("N", dsfNested, 1), Fld("a", dsfString, 5)});
  ASSERT_EQ(0u, t.base()->AddOptParam(0, "ALL", kInt, 4, "0000"));
  ASSERT_EQ(0u, t.base()->AddOptParam(1, "DELTA", kInt | attrIncludeInDelta, 4, "1111"));
  ASSERT_EQ(0u, t.ds().children[0]->AddOptParam(1, "CHILD", kInt | attrIncludeInDelta, 4, "2222"));
  ASSERT_EQ(0, t.Insert(1));

  IDSBase* c = nullptr;
  // Kind 0 copies the layout and all parameters but no records.
  ASSERT_EQ(0u, t.base()->CloneDataSet(0, 1, 1, &c));
  TDSBase& plain = *TDSBase::FromInterface(c);
  EXPECT_EQ(2u, plain.FieldCount());  // I and N: the calculated field is left out
  EXPECT_EQ(0u, plain.RecordCount());
  ASSERT_EQ(1u, plain.children.size());
  EXPECT_EQ(2u, plain.children[0]->FieldCount());  // a and a fresh link field
  EXPECT_EQ(2u, plain.optParams.Count());
  EXPECT_EQ(1u, plain.children[0]->optParams.Count());
  c->Release();

  ASSERT_EQ(0u, t.base()->CloneDataSet(1, 1, 1, &c));
  // Kind 1 keeps DELTA and leaves out ALL, which lacks the flag.
  EXPECT_EQ(1u, TDSBase::FromInterface(c)->optParams.Count());  // only include-in-delta ones
  EXPECT_STREQ("DELTA", TDSBase::FromInterface(c)->optParams.At(0).name.get());
  c->Release();

  ASSERT_EQ(0u, t.base()->CloneDataSet(2, 1, 1, &c));  // not a delta: a plain copy
  EXPECT_EQ(2u, TDSBase::FromInterface(c)->FieldCount());
  c->Release();

  // Kind 2 adds the error fields only when the source is a delta, so the same call is repeated
  // with the flag set.
  t.ds().isDelta = true;
  ASSERT_EQ(0u, t.base()->CloneDataSet(2, 1, 1, &c));
  TDSBase& err = *TDSBase::FromInterface(c);
  ASSERT_EQ(8u, err.FieldCount());
  uint32_t types[6] = {dsfInt32, dsfInt32, dsfString, dsfString, dsfInt32, dsfInt32};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(types[k], err.fieldDescs[k].fieldType);
  // 255 units and one byte more.
  EXPECT_EQ(256u, err.fieldDescs[2].length);
  EXPECT_EQ(0u, err.fieldDescs[6].attributes);  // required cleared
  ASSERT_EQ(1u, err.children.size());
  EXPECT_EQ(8u, err.children[0]->FieldCount());  // six error fields, a, link
  // The field number of a parameter is shifted by 6 so that it still names I, now field 7. The
  // shift also applies to ALL, whose number 0 becomes 6.
  EXPECT_EQ(7u, err.optParams.At(1).fieldNo);     // parameters move with the six fields
  EXPECT_EQ(6u, err.optParams.At(0).fieldNo);
  c->Release();
}

TEST(StoreClone, WithoutRecursionNestedFieldsHaveNoChildFields) {
  TStoreTable t({Fld("N", dsfNested, 2), Fld("a", dsfInt32), Fld("b", dsfInt32), Fld("I", dsfInt32)});
  IDSBase* c = nullptr;
  // The second argument is the recursion switch. The clone keeps N and I, and the child of N is
  // still made, but a and b do not reach it.
  ASSERT_EQ(0u, t.base()->CloneDataSet(0, 0, 0, &c));
  TDSBase& clone = *TDSBase::FromInterface(c);
  EXPECT_EQ(2u, clone.FieldCount());
  ASSERT_EQ(1u, clone.children.size());
  EXPECT_EQ(1u, clone.children[0]->FieldCount());  // only its link field
  c->Release();
}

}  // namespace
}  // namespace vantle::test
