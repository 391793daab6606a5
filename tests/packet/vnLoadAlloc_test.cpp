// Out-of-memory during a load: the n-th allocation of AppendPacket fails, for every n until a
// load goes through, and each failed load must leave the dataset saving the bytes it saved
// before. The global operator new of this test executable fails on request (tests/support/vnAllocHook.h); not built under the sanitizers, whose runtime owns
// operator new.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/vnAllocHook.h"

#ifdef VN_ALLOC_HOOK
#include "tests/packet/vnSaveLoad_test.h"

namespace vantle::testing {
namespace {

using test::FailAllocation;

// A master-detail packet with parameters, a key index, blobs and a change log, binary or XML.
TByteVec PacketWithEverything(uint32_t xml = 0) {
  TDs ds({MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("DETAILS", dsfNested, 2), MakeFieldDesc("N", dsfInt32),
          MakeFieldDesc("TXT", dsfString, 10), MakeFieldDesc("B", dsfBlob)});
  const TByteVec key = FieldNumbers({1});
  ds->AddOptParam(0, "PRIMARY_KEY", propsFieldNumbers, static_cast<uint32_t>(key.size()), key.data());
  TDSBase& detail = *ds->children[0];
  for (int32_t k = 0; k < 3; ++k) {
    TRec(*ds).Set<int32_t>(1, k).Blob(3, "bytes").Insert();
    TRec(detail).Set<int32_t>(1, k).Str(2, "d").Set<uint32_t>(detail.linkField, static_cast<uint32_t>(k)).Insert();
  }
  TRec(detail, 0).Set<int32_t>(1, 9).Modify(0);
  EXPECT_EQ(0u, ds->SetProperty(dspXMLMode, xml));
  return Save(*ds);
}

// Loads p with the n-th allocation failing, for n = 1, 2, ... until the load succeeds; every
// failure leaves the dataset that make() gives as it was.
template <class Make>
void FailEveryAllocation(const TByteVec& p, Make make) {
  uint32_t expected = 0;  // the code of the load when nothing fails
  TByteVec loaded;        // and what the dataset saves after it
  {
    auto ds = make();
    expected = Load(**ds, p);
    loaded = Save(**ds);
  }
  for (long n = 1;; ++n) {
    auto ds = make();
    const TByteVec before = Save(**ds);
    FailAllocation(n);
    const uint32_t code = Load(**ds, p);
    const bool failed = FailAllocation(0);  // the armed allocation was reached
    if (!failed) {
      EXPECT_EQ(expected, code);
      EXPECT_GT(n, 10);  // the load allocates, and each of its allocations was made to fail once
      std::printf("load of %zu bytes: %ld allocation points swept\n", p.size(), n - 1);
      return;
    }
    if (code == expected) {  // the failure was absorbed on the way: the load is whole
      EXPECT_EQ(Hex(loaded), Hex(Save(**ds))) << "allocation " << n;
      continue;
    }
    EXPECT_EQ(DBERR_NOMEMORY, code) << "allocation " << n;
    EXPECT_EQ(Hex(before), Hex(Save(**ds))) << "allocation " << n;
    ASSERT_LT(n, 100000);
  }
}

// A flat packet (plain columns only, with nulls), of enough rows to take record buffers from
// several pool chunks: its rows are decoded straight into records.
TByteVec FlatPacket() {
  TDs ds({MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("NAME", dsfString, 20), MakeFieldDesc("AMOUNT", dsfFloat)});
  for (int32_t k = 0; k < 300; ++k) {
    TRec r(*ds);
    r.Set<int32_t>(1, k);
    if (k % 7 != 0) r.Str(2, "name");
    r.Set<double>(3, k * 0.5).Insert();
  }
  return Save(*ds);
}

// A flat packet large enough to be decoded in parts on worker threads.
TByteVec LargeFlatPacket() {
  TDs ds({MakeFieldDesc("ID", dsfInt32), MakeFieldDesc("NAME", dsfString, 12)});
  EXPECT_EQ(0u, ds->SetProperty(dspLogChanges, 0));
  for (int32_t k = 0; k < 70000; ++k) {
    TRec r(*ds);
    r.Set<int32_t>(1, k);
    if (k % 9 != 0) r.Str(2, "n" + std::to_string(k % 1000));
    r.Insert();
  }
  return Save(*ds);
}

TEST(LoadOutOfMemory, EveryFailedAllocationLeavesTheDatasetAsItWas) {
  for (const uint32_t xml : {0u, 1u}) {
    SCOPED_TRACE(xml ? "XML" : "binary");
    const TByteVec p = PacketWithEverything(xml);
    FailEveryAllocation(p, [] { return std::make_unique<TDs>(); });
    FailEveryAllocation(p, [&] {
      auto ds = std::make_unique<TDs>();
      EXPECT_EQ(0u, Load(**ds, p));  // fields, records and an index already there
      return ds;
    });
  }
  SCOPED_TRACE("flat");
  const TByteVec flat = FlatPacket();
  FailEveryAllocation(flat, [] { return std::make_unique<TDs>(); });
  FailEveryAllocation(LargeFlatPacket(), [] { return std::make_unique<TDs>(); });
  FailEveryAllocation(flat, [&] {
    auto ds = std::make_unique<TDs>();
    EXPECT_EQ(0u, Load(**ds, flat));
    return ds;
  });
}

// A load into a dataset with a unique index and no records builds the index's view after the
// records: whichever allocation fails, the view is empty again with the records gone, and the
// next load builds it whole.
TEST(LoadOutOfMemory, IndexBuiltAfterTheRecordsIsEmptyAgainAfterAFailure) {
  std::vector<int32_t> keys, sorted;
  for (int32_t i = 0; i < 600; ++i) keys.push_back(i * 37 % 600);
  for (int32_t i = 0; i < 600; ++i) sorted.push_back(i);
  const TByteVec p = KeyedRows(keys);
  const DSIDXDesc byK = MakeIndexDesc("BYK", {1}, true);
  for (long n = 1;; ++n) {
    TDs ds(KeyedFields());
    ASSERT_EQ(0u, ds->AddIndex(&byK));
    FailAllocation(n);
    const uint32_t code = Load(*ds, p);
    const bool failed = FailAllocation(0);
    if (code == 0) {
      EXPECT_EQ(sorted, KeysInIndexOrder(*ds, "BYK")) << "allocation " << n;
      if (!failed) break;
      continue;
    }
    EXPECT_EQ(DBERR_NOMEMORY, code) << "allocation " << n;
    EXPECT_EQ(0u, ds->RecordCount()) << "allocation " << n;
    EXPECT_TRUE(KeysInIndexOrder(*ds, "BYK").empty()) << "allocation " << n;
    ASSERT_EQ(0u, Load(*ds, p)) << "allocation " << n;
    EXPECT_EQ(sorted, KeysInIndexOrder(*ds, "BYK")) << "allocation " << n;
    ASSERT_LT(n, 100000);
  }
}

// Streaming with the n-th allocation failing, for every n: a code and no packet, or the whole
// packet; the dataset saves the same bytes afterwards.
TEST(SaveOutOfMemory, EveryFailedAllocationGivesACodeAndNoPacket) {
  for (const uint32_t xml : {0u, 1u}) {
    TDs ds;
    ASSERT_EQ(0u, Load(*ds, PacketWithEverything()));
    ASSERT_EQ(0u, ds->SetProperty(dspXMLMode, xml));
    const TByteVec expected = Save(*ds);
    for (long n = 1;; ++n) {
      SAFEARRAY* sa = nullptr;
      FailAllocation(n);
      const uint32_t code = ds->SaveToPacket(&sa);
      const bool failed = FailAllocation(0);
      if (code == 0) {
        EXPECT_EQ(Hex(expected), Hex(TakePacket(sa))) << "allocation " << n;
      } else {
        EXPECT_EQ(DBERR_NOMEMORY, code) << "allocation " << n;
        EXPECT_EQ(nullptr, sa) << "allocation " << n;
      }
      EXPECT_EQ(Hex(expected), Hex(Save(*ds))) << "allocation " << n;
      if (!failed) break;
      ASSERT_LT(n, 100000);
    }
  }
}
}  // namespace
}  // namespace vantle::testing

#endif  // VN_ALLOC_HOOK
