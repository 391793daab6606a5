// Orders, indexes, key search and ranges: field comparison by type, index definition and its
// failures, selecting and dropping indexes, ad-hoc field orders (descending, nulls, case),
// SeekKey / FindRecordByKey in every mode, and ranges with inclusive and exclusive ends.
#include <algorithm>
#include <random>

#include "platform/vnBcd.h"
#include "platform/vnText.h"
#include "tests/cursor/vnCursorFixture.h"

namespace vantle::test {
namespace {

TEST(CompareFieldValues, ByType) {
  TTable t;
  struct Case {
    uint32_t type;
    std::vector<uint8_t> a, b;
    int want;
  };
  auto bytes = [](auto v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  };
  auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
  auto bcd = [](const char* s) {
    DSBcd v = BcdFromText(s, '.');
    std::vector<uint8_t> out(34);
    std::memcpy(out.data(), &v, 34);
    return out;
  };
  std::vector<Case> cases = {
      {dsfInt32, bytes(int32_t{-5}), bytes(int32_t{3}), -1},
      {dsfUInt32, bytes(uint32_t{0xFFFFFFFF}), bytes(uint32_t{3}), 1},
      {dsfInt16, bytes(int16_t{-1}), bytes(int16_t{-1}), 0},
      {dsfUInt16, bytes(uint16_t{65535}), bytes(uint16_t{1}), 1},
      {dsfInt64, bytes(int64_t{-1}), bytes(int64_t{1}), -1},
      {dsfUInt64, bytes(uint64_t{~0ull}), bytes(uint64_t{1}), 1},
      {dsfBoolean, bytes(uint16_t{7}), bytes(uint16_t{1}), 0},
      {dsfBoolean, bytes(uint16_t{0}), bytes(uint16_t{1}), -1},
      {dsfFloat, bytes(1.5), bytes(-2.0), 1},
      {dsfDate, bytes(int32_t{700000}), bytes(int32_t{700001}), -1},
      {dsfBcd, bcd("1.50"), bcd("1.5"), 0},
      {dsfFmtBcd, bcd("-3"), bcd("2.25"), -1},
      {dsfString, text("abc"), text("abd"), -1},
      {dsfString, text("abc"), text("ABC"), -1},  // case-sensitive: lower case first
      {dsfBytes, {1, 2}, {1, 2}, 0},
      {dsfBytes, {2, 2}, {1, 2}, 1},
      {dsfBytes, {1, 2}, {2, 2}, 1},  // unequal bytes count as greater both ways
      {dsfVarBytes, {2, 0, 9, 9}, {2, 0, 9, 9}, 0},
      {dsfVarBytes, {1, 0, 9, 9}, {2, 0, 9, 9}, 1},
      {dsfBlob, {1}, {2}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, t.base()->CompareFieldValues(c.type, c.a.data(), c.b.data(),
                                                   static_cast<uint32_t>(c.a.size()),
                                                   static_cast<uint32_t>(c.b.size())))
        << "type " << c.type;
  }
  int32_t one = 1;
  EXPECT_EQ(-1, t.base()->CompareFieldValues(dsfInt32, nullptr, &one, 4, 4));  // null first
  EXPECT_EQ(1, t.base()->CompareFieldValues(dsfInt32, &one, nullptr, 4, 4));
  EXPECT_EQ(0, t.base()->CompareFieldValues(dsfInt32, nullptr, nullptr, 4, 4));
  EXPECT_EQ(0, CompareFieldData(0x400, dsfString, "abc", "ABC", 4, 4, true));
  // A wide string whose prefix claims more than its field holds is read within the field.
  uint8_t wa[6] = {200, 0, 'a', 0, 'b', 0}, wb[6] = {4, 0, 'a', 0, 'b', 0};
  EXPECT_EQ(0, CompareFieldData(0x400, dsfWideString, wa, wb, 6, 6, false));
}

TEST(Indexes, DefineSelectAndDrop) {
  TTable t;
  for (int k : {3, 1, 2}) ASSERT_EQ(0, t.Insert(k));
  EXPECT_EQ(DBERR_INDEXNAMEREQUIRED, t.AddIndex("", {1}));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, t.AddIndex("BAD", {4}));  // field number outside the list
  EXPECT_EQ(DBERR_NOTSUPPORTED2, t.AddIndex("BAD", {0}));
  // The first index moves the record list onto the large allocator: the same buffers, in order.
  EXPECT_FALSE(t.ds().records.get_allocator().large);
  const std::vector<uint8_t*> buffers(t.ds().records.begin(), t.ds().records.end());
  ASSERT_EQ(0, t.AddIndex("ByK", {1}, true));
  EXPECT_TRUE(t.ds().records.get_allocator().large);
  EXPECT_TRUE(std::equal(buffers.begin(), buffers.end(), t.ds().records.begin(), t.ds().records.end()));
  EXPECT_EQ(DBERR_NAMENOTUNIQUE, t.AddIndex("BYK", {2}));
  DSProps props{};
  ASSERT_EQ(0u, t.base()->GetDataSetProps(&props));
  uint32_t count = props.indexCount;
  ASSERT_EQ(3u, count);
  std::vector<DSIDXDesc> list(count);
  ASSERT_EQ(0u, t.base()->GetIndexList(list.data()));
  EXPECT_STREQ("DEFAULT_ORDER", list[0].name);
  EXPECT_STREQ("CHANGEINDEX", list[1].name);
  EXPECT_STREQ("ByK", list[2].name);
  uint32_t keyLength = list[2].keyLength;
  EXPECT_EQ(4u, keyLength);

  IDSCursor* c = t.Cursor();
  EXPECT_EQ(DBERR_NOSUCHINDEX, c->SelectIndex("NOPE"));
  ASSERT_EQ(0u, c->SelectIndex("byk"));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), t.Keys(c));
  ASSERT_EQ(0, t.Insert(0));  // maintained by events
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3}), t.Keys(c));
  DSIDXDesc cur{};
  ASSERT_EQ(0u, c->DescribeIndexes(1, &cur));
  EXPECT_STREQ("ByK", cur.name);
  EXPECT_EQ(DBERR_ACTIVEINDEX, t.base()->DropIndex("BYK"));
  ASSERT_EQ(0u, c->SelectIndex(nullptr));
  EXPECT_EQ((std::vector<int32_t>{3, 1, 2, 0}), t.Keys(c));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, t.base()->DropIndex("default_order"));
  EXPECT_EQ(0u, t.base()->DropIndex("byK"));
  EXPECT_EQ(DBERR_NOSUCHINDEX, t.base()->DropIndex("BYK"));

  // A unique index over equal keys: DBERR_KEYVIOL, and again when it is selected.
  ASSERT_EQ(0, t.Insert(2));
  EXPECT_EQ(DBERR_KEYVIOL, t.AddIndex("U", {1}, true));
  EXPECT_EQ(DBERR_KEYVIOL, c->SelectIndex("U"));

  // With a PRIMARY_KEY index the default order is that index.
  ASSERT_EQ(0, t.AddIndex("PRIMARY_KEY", {1}, false, {1}));
  IDSCursor* p = t.Cursor();
  EXPECT_EQ((std::vector<int32_t>{3, 2, 2, 1, 0}), t.Keys(p));
  ASSERT_EQ(0u, p->DescribeIndexes(1, &cur));
  EXPECT_STREQ("PRIMARY_KEY", cur.name);
}

TEST(Indexes, FieldOrdersNullsDescendingAndCase) {
  TTable t;
  ASSERT_EQ(0, t.Insert(2, "abc"));
  ASSERT_EQ(0, t.Insert(kNull, "ABC"));
  ASSERT_EQ(0, t.Insert(1, "abd"));
  ASSERT_EQ(0, t.Insert(3, "Abc"));
  IDSCursor* c = t.Cursor();
  uint32_t k = 1, s = 2;
  ASSERT_EQ(0u, c->OrderOnFields(1, &k, nullptr, nullptr));
  EXPECT_EQ((std::vector<int32_t>{kNull, 1, 2, 3}), t.Keys(c));
  int32_t yes = vnTrue;
  ASSERT_EQ(0u, c->OrderOnFields(1, &k, &yes, nullptr));
  EXPECT_EQ((std::vector<int32_t>{3, 2, 1, kNull}), t.Keys(c));
  // Case-insensitive: the three spellings of abc are equal and keep insertion order.
  ASSERT_EQ(0u, c->OrderOnFields(1, &s, nullptr, &yes));
  EXPECT_EQ((std::vector<int32_t>{2, kNull, 3, 1}), t.Keys(c));
  ASSERT_EQ(0u, c->OrderOnFields(1, &s, nullptr, nullptr));
  std::vector<int32_t> cs = t.Keys(c);
  EXPECT_EQ(1, cs.back());  // abd after every abc
  EXPECT_NE((std::vector<int32_t>{2, kNull, 3, 1}), cs);

  std::vector<uint32_t> many(17, 1);
  EXPECT_EQ(DBERR_MAXFLDCOUNT, c->OrderOnFields(17, many.data(), nullptr, nullptr));
  uint32_t bad = 9;
  EXPECT_EQ(DBERR_NOTSUPPORTED2, c->OrderOnFields(1, &bad, nullptr, nullptr));
  EXPECT_EQ(1, cs.back());
}

TEST(Keys, SeekModesAndFetch) {
  TTable t;
  for (int k : {20, 30, 10, 20}) ASSERT_EQ(0, t.Insert(k, k == 20 ? "x" : "y"));
  IDSCursor* c = t.Cursor();
  std::vector<uint8_t> key = t.KeyOf(20);
  EXPECT_EQ(DBERR_NOASSOCINDEX, c->SeekKey(0, 0, 0, key.data()));
  EXPECT_EQ(DBERR_NOASSOCINDEX, c->BuildKey(key.data(), key.data()));
  ASSERT_EQ(0, t.AddIndex("K", {1}));
  ASSERT_EQ(0u, c->SelectIndex("K"));
  struct Case {
    uint32_t mode;
    int32_t key;
    uint16_t code;
    uint32_t seq;
  } cases[] = {{0, 20, 0, 2}, {1, 20, 0, 4}, {2, 15, 0, 2}, {0, 15, DBERR_RECNOTFOUND, 0},
               {1, 30, DBERR_RECNOTFOUND, 0}, {2, 5, 0, 1}, {2, 31, DBERR_RECNOTFOUND, 0}};
  for (const Case& k : cases) {
    ASSERT_EQ(0u, c->MoveToPosition(1));
    std::vector<uint8_t> kb = t.KeyOf(k.key);
    EXPECT_EQ(k.code, c->SeekKey(k.mode, 0, 0, kb.data())) << k.mode << " " << k.key;
    uint32_t seq = 0;
    ASSERT_EQ(0u, c->GetSeqNo(&seq));
    EXPECT_EQ(k.code ? 1u : k.seq, seq) << k.mode << " " << k.key;
  }
  std::vector<uint8_t> out(t.ds().recordSize, 0);
  ASSERT_EQ(0u, c->MoveToStart());
  EXPECT_EQ(0u, c->FindRecordByKey(0, 0, key.data(), out.data()));
  EXPECT_STREQ("x", reinterpret_cast<const char*>(out.data() + t.ds().fieldDescs[1].offset));
  EXPECT_EQ(DBERR_BOF, TDSCursor::FromInterface(c)->CheckCurrent(1));  // did not move

  // BuildKey copies the key fields only.
  std::vector<uint8_t> rec = t.Record(30, "zz", 2.5), built(t.ds().recordSize, 0xAA);
  ASSERT_EQ(0u, c->BuildKey(rec.data(), built.data()));
  EXPECT_EQ(30, LoadAt<int32_t>(built.data() + t.ds().fieldDescs[0].offset));
  EXPECT_EQ(nullBlank, built[t.ds().fieldDescs[1].nullOffset]);

  // A two-field order searched on its first field lands on the first match.
  ASSERT_EQ(0, t.AddIndex("KS", {1, 2}));
  ASSERT_EQ(0u, c->SelectIndex("KS"));
  std::vector<uint8_t> k20 = t.KeyOf(20);
  ASSERT_EQ(0u, c->SeekKey(0, 1, 0, k20.data()));
  uint32_t seq = 0;
  ASSERT_EQ(0u, c->GetSeqNo(&seq));
  EXPECT_EQ(2u, seq);
}

TEST(Keys, Ranges) {
  TTable t;
  for (int k : {25, 5, 15, 10, 20}) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, t.AddIndex("K", {1}, true));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("K"));
  std::vector<uint8_t> lo = t.KeyOf(10), hi = t.KeyOf(20);
  struct Case {
    uint32_t li, hi;
    std::vector<int32_t> want;
  } cases[] = {{1, 1, {10, 15, 20}}, {0, 0, {15}}, {0, 1, {15, 20}}, {1, 0, {10, 15}}};
  for (const Case& r : cases) {
    ASSERT_EQ(0u, c->RestrictToRange(1, lo.data(), r.li, hi.data(), r.hi));
    EXPECT_EQ(r.want, t.Keys(c)) << r.li << r.hi;
  }
  int32_t n = 0;
  ASSERT_EQ(0u, c->RestrictToRange(1, lo.data(), 1, hi.data(), 1));
  ASSERT_EQ(0u, c->CountRecords(&n));
  EXPECT_EQ(3, n);
  ASSERT_EQ(0, t.Insert(12));  // inside: shows
  ASSERT_EQ(0, t.Insert(22));  // outside: does not
  EXPECT_EQ((std::vector<int32_t>{10, 12, 15, 20}), t.Keys(c));
  ASSERT_EQ(0u, c->MoveToPosition(2));
  ASSERT_EQ(0u, c->ClearRange());
  EXPECT_EQ(12, t.Key(c));  // still on its record
  EXPECT_EQ((std::vector<int32_t>{5, 10, 12, 15, 20, 22, 25}), t.Keys(c));

  std::vector<uint8_t> a = t.KeyOf(30), b = t.KeyOf(40);
  EXPECT_EQ(0u, c->RestrictToRange(1, a.data(), 1, b.data(), 1));
  EXPECT_EQ((std::vector<int32_t>{}), t.Keys(c));
  // An order change drops the range.
  uint32_t f = 1;
  ASSERT_EQ(0u, c->OrderOnFields(1, &f, nullptr, nullptr));
  EXPECT_EQ(7u, t.Keys(c).size());
}

}  // namespace
}  // namespace vantle::test

namespace vantle::test {
namespace {

// In a nested dataset every order leads with the link field, so the details of one master
// record stand together and a key finds only that master's details.
TEST(Keys, NestedOrdersLeadWithTheLinkField) {
  TDSBase* m = new TDSBase(NewEngineHooks());
  m->AddRef();
  DSFLDDesc f[3]{};
  std::strcpy(f[0].name, "ID");
  f[0].fieldType = dsfInt32;
  std::strcpy(f[1].name, "DET");
  f[1].fieldType = dsfNested;
  f[1].units1 = 1;
  std::strcpy(f[2].name, "V");
  f[2].fieldType = dsfInt32;
  ASSERT_EQ(0u, m->DefineDataSet(3, f, "M"));
  IDSBase* childRef = nullptr;
  ASSERT_EQ(0u, m->GetNestedDataSet(2, &childRef));
  ASSERT_NE(nullptr, childRef);
  TDSBase& d = *TDSBase::FromInterface(childRef);
  ASSERT_EQ(2u, d.linkField);
  d.logChanges = false;
  const DSFLDDesc& v = d.fieldDescs[0];
  const DSFLDDesc& link = d.fieldDescs[1];
  auto detail = [&](uint32_t master, int32_t value) {
    std::vector<uint8_t> r(d.recordSize);
    d.BlankRecord(r.data());
    r[v.nullOffset] = nullValue;
    StoreAt<int32_t>(r.data() + v.offset, value);
    r[link.nullOffset] = nullValue;
    StoreAt<uint32_t>(r.data() + link.offset, master);
    return r;
  };
  for (auto [mid, val] : {std::pair<uint32_t, int32_t>{1, 30}, {0, 20}, {1, 10}, {0, 40}}) {
    std::vector<uint8_t> r = detail(mid, val);
    d.InsertRecord(r.data());
  }

  DSIDXDesc idx{};
  std::strcpy(idx.name, "BYV");
  idx.fieldCount = 1;
  idx.fields[0] = 1;
  ASSERT_EQ(0u, d.AddIndex(&idx));
  DSIDXDesc listed = d.indexes.back();
  uint32_t count = listed.fieldCount, first = listed.fields[0], second = listed.fields[1];
  uint32_t ci = listed.caseInsensitive[0];
  EXPECT_EQ(2u, count);
  EXPECT_EQ(2u, first);  // the link field moved in front
  EXPECT_EQ(1u, second);
  EXPECT_NE(0u, ci);

  TDSCursor* c = new TDSCursor;
  c->AddRef();
  ASSERT_EQ(0u, c->AttachDataSet(childRef));
  std::vector<uint32_t> sixteen(16, 1);
  EXPECT_EQ(DBERR_MAXFLDCOUNT, c->OrderOnFields(16, sixteen.data(), nullptr, nullptr));
  ASSERT_EQ(0u, c->SelectIndex("BYV"));
  std::vector<int32_t> order;
  c->MoveToStart();
  while (c->MoveBy(1) == 0) order.push_back(LoadAt<int32_t>(c->CurrentRecord() + v.offset));
  EXPECT_EQ((std::vector<int32_t>{20, 40, 10, 30}), order);  // master 0's details, then master 1's

  // A one-field seek compares the link field and V; the key carries the master's id.
  std::vector<uint8_t> key = detail(1, 10), built(d.recordSize);
  ASSERT_EQ(0u, c->BuildKey(key.data(), built.data()));
  EXPECT_EQ(1u, LoadAt<uint32_t>(built.data() + link.offset));
  ASSERT_EQ(0u, c->SeekKey(0, 1, 0, built.data()));
  EXPECT_EQ(10, LoadAt<int32_t>(c->CurrentRecord() + v.offset));
  std::vector<uint8_t> other = detail(0, 10);
  EXPECT_EQ(DBERR_RECNOTFOUND, c->SeekKey(0, 1, 0, other.data()));

  // Events sent to the master with recursion reach the detail's cursors, within the kind set;
  // suspension counters never go below 0.
  m->Hooks().Notify(*m, TDSEventArgs::Bracket(evNotifySuspend, true), ksAll, true);
  EXPECT_EQ(1, c->notifyDepth);
  m->Hooks().Notify(*m, TDSEventArgs::Bracket(evNotifySuspend, true), ksIndex, true);
  EXPECT_EQ(1, c->notifyDepth);
  EXPECT_EQ(2, TDSCursor::FromInterface(CursorLayer(d).indexCursors[0])->notifyDepth);
  m->Hooks().Notify(*m, TDSEventArgs::Bracket(evNotifySuspend, false));
  EXPECT_EQ(1, c->notifyDepth);
  for (int i = 0; i < 3; ++i) m->Hooks().Notify(*m, TDSEventArgs::Bracket(evNotifySuspend, false), ksAll, true);
  EXPECT_EQ(0, c->notifyDepth);
  c->Release();
  childRef->Release();
  m->Release();
}

}  // namespace
}  // namespace vantle::test

namespace vantle::test {
namespace {

// Views keep images of the first key field beside their entries and sorts carry key bytes; for
// every key type, direction and null mix the resulting order must be exactly the record
// comparison's order, after a sort, after inserts placed one by one, and for key searches.
// Text orders use a sort-key prefix as the entries' image: texts that differ only after it
// (case, accents, punctuation, equal texts) must still come in the order of the locale
// comparison, ties by record id, whether sorted at once, placed one by one or searched.
TEST(Indexes, TextOrdersFollowTheLocaleComparisonPastTheImage) {
  const char* texts[] = {"aaaaaaaaaa", "aaaaaaaaaA", "aaaaaaaaa-a", "aaaaaaaa\xE9", "aaaaaaaae",  "AAAAAAAAAA",
                         "aaaaaaaaab", "",           "co-op",       "coop",         "aaaaaaaaaa", "\xC4rger",
                         "Arger",      "Zebra",      "M\xFCr",      "Muer",         "Muf",        "aaaaaaaa\xC9"};
  const size_t n = std::size(texts);
  for (uint32_t lcid : {0x409u, 0x41Du, 0x10407u})
    for (int32_t desc : {0, vnTrue})
      for (int32_t ci : {0, vnTrue}) {
        TTable t;
        t.ds().localeId = lcid;
        for (size_t i = 0; i < n / 2; ++i) ASSERT_EQ(0, t.Insert(static_cast<int32_t>(i), texts[i]));
        IDSCursor* c = t.Cursor();
        uint32_t s = 2;
        ASSERT_EQ(0u, c->OrderOnFields(1, &s, &desc, &ci));
        for (size_t i = n / 2; i < n; ++i) ASSERT_EQ(0, t.Insert(static_cast<int32_t>(i), texts[i]));
        IDSCursor* sorted = t.Cursor();
        ASSERT_EQ(0u, sorted->OrderOnFields(1, &s, &desc, &ci));
        std::vector<int32_t> expected(n);
        for (size_t i = 0; i < n; ++i) expected[i] = static_cast<int32_t>(i);
        const uint32_t flags = ci ? (cmpStringSort | cmpIgnoreCase) : cmpStringSort;
        std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
          int r = CompareTextA(lcid, flags, texts[a], texts[b]);
          return (desc ? -r : r) < 0;
        });
        EXPECT_EQ(expected, t.Keys(c)) << std::hex << lcid << " " << desc << " " << ci;
        EXPECT_EQ(expected, t.Keys(sorted)) << std::hex << lcid << " " << desc << " " << ci;
        // Every text is found at the first of its equals.
        for (size_t i = 0; i < n; ++i) {
          std::vector<uint8_t> key = t.Record(kNull, texts[i]);
          ASSERT_EQ(0u, sorted->SeekKey(smEqual, 1, 0, key.data())) << texts[i];
          int32_t at = TDSCursor::FromInterface(sorted)->viewPos;
          ASSERT_EQ(0, CompareTextA(lcid, flags, texts[expected[static_cast<size_t>(at)]], texts[i])) << texts[i];
          if (at > 0) {
            EXPECT_NE(0, CompareTextA(lcid, flags, texts[expected[static_cast<size_t>(at) - 1]], texts[i]))
                << texts[i];
          }
        }
      }
}

TEST(Indexes, OrdersAgreeWithRecordComparisonForEveryKeyType) {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const uint32_t types[] = {dsfInt16, dsfUInt32, dsfBoolean, dsfString, dsfInt32, dsfFloat, dsfUInt16, dsfDate};
  DSFLDDesc f[8]{};
  for (uint32_t i = 0; i < 8; ++i) {
    f[i].name[0] = static_cast<char>('A' + i);
    f[i].fieldType = types[i];
    f[i].units1 = types[i] == dsfString ? 6 : 0;
  }
  ASSERT_EQ(0u, ds->DefineDataSet(8, f, "TYPES"));
  ds->logChanges = false;
  std::mt19937 rng(5);
  auto insert = [&](int count) {
    std::vector<uint8_t> r(ds->recordSize);
    for (int n = 0; n < count; ++n) {
      ds->BlankRecord(r.data());
      for (const DSFLDDesc& d : ds->fieldDescs) {
        if (rng() % 6 == 0) continue;  // null
        r[d.nullOffset] = nullValue;
        uint8_t* v = r.data() + d.offset;
        switch (d.fieldType) {
          case dsfString: {
            const char* words[] = {"ab", "Ab", "abc", "b-a", "ba", "", "B"};
            std::strcpy(reinterpret_cast<char*>(v), words[rng() % 7]);
            break;
          }
          case dsfFloat:
            StoreAt<double>(v, static_cast<double>(static_cast<int>(rng() % 7) - 3) / 2);
            break;
          default: {
            uint32_t x = rng() % 5;
            int32_t s = static_cast<int32_t>(x) - 2;
            std::memcpy(v, d.fieldType == dsfUInt32 || d.fieldType == dsfUInt16 ? static_cast<const void*>(&x)
                                                                                 : static_cast<const void*>(&s),
                        d.length);
          }
        }
      }
      ds->InsertRecord(r.data());
    }
  };
  insert(300);
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  ASSERT_EQ(0u, c->AttachDataSet(ds));
  auto expectOrdered = [&](const char* what) {
    TKeyPlan plain = c->Plan();
    for (int32_t i = 1; i < c->view.Count(); ++i)
      ASSERT_LT(CompareRecordsByPlan(plain, 0, c->RecAt(i - 1), c->RecAt(i), false, true), 0) << what << " at " << i;
  };
  for (uint32_t field = 1; field <= 8; ++field)
    for (int32_t desc : {0, vnTrue})
      for (int32_t ci : {0, vnTrue}) {
        uint32_t fields[2] = {field, field % 8 + 1};
        int32_t descs[2] = {desc, 0}, cis[2] = {ci, ci};
        ASSERT_EQ(0u, c->OrderOnFields(2, fields, descs, cis));
        expectOrdered("sorted");
        // Every record is found by a one-field equality search, at the first of its equals.
        for (int32_t i = 0; i < c->view.Count(); i += 17) {
          int32_t at = -1;
          ASSERT_EQ(0, c->SearchView(smEqual, 0, 1, c->RecAt(i), nullptr, at, false, false));
          ASSERT_LE(at, i);
          ASSERT_EQ(0, c->CompareRecs(c->RecAt(at), c->RecAt(i), 1, false, false));
          if (at > 0) {
            ASSERT_NE(0, c->CompareRecs(c->RecAt(at - 1), c->RecAt(i), 1, false, false));
          }
        }
      }
  insert(200);  // placed one by one into the last order
  expectOrdered("placed");
  EXPECT_EQ(500, c->view.Count());
  c->Release();
  ds->Release();
}

}  // namespace
}  // namespace vantle::test

namespace vantle::test {
namespace {

// A unique index that receives an equal key while unique checks are active breaks: the dataset's
// duplicate-key flag is set, the index cursor stops following events, cursors rebuilding through
// it see DBERR_INDEXCORRUPT, and selecting it again rebuilds it (DBERR_KEYVIOL while the duplicate lasts).
TEST(Indexes, DuplicateKeyBreaksAUniqueIndex) {
  TTable t;
  for (int k : {1, 2, 3}) ASSERT_EQ(0, t.Insert(k));
  ASSERT_EQ(0, t.AddIndex("U", {1}, true));
  IDSCursor* c = t.Cursor();
  ASSERT_EQ(0u, c->SelectIndex("U"));
  TDSCursor* ic = TDSCursor::FromInterface(CursorLayer(t.ds()).indexCursors[0]);
  // Record 2 (key 3) takes key 1 in place, then the dataset announces the change.
  StoreAt<int32_t>(t.ds().records[2] + t.ds().fieldDescs[0].offset, 1);
  t.ds().Hooks().Notify(t.ds(), TDSEventArgs::Modified(2, -1));
  EXPECT_TRUE(t.ds().duplicateKey);
  EXPECT_EQ(1, ic->orderBroken);
  EXPECT_EQ(DBERR_INDEXCORRUPT, c->SeekKey(0, 0, 0, t.KeyOf(1).data()));
  EXPECT_EQ(DBERR_INDEXCORRUPT, TDSCursor::FromInterface(c)->RebuildView(false, false, false));
  EXPECT_EQ(0, t.Insert(7));  // a broken index is not maintained
  EXPECT_EQ(3, ic->view.Count());
  IDSCursor* other = t.Cursor();
  EXPECT_EQ(DBERR_KEYVIOL, other->SelectIndex("U"));
  // Once the duplicate is gone, selecting the index rebuilds it whole.
  StoreAt<int32_t>(t.ds().records[2] + t.ds().fieldDescs[0].offset, 3);
  ASSERT_EQ(0u, other->SelectIndex("DEFAULT_ORDER"));
  ASSERT_EQ(0u, other->SelectIndex("U"));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 7}), t.Keys(other));
  EXPECT_EQ(0, ic->orderBroken);
}

}  // namespace
}  // namespace vantle::test
