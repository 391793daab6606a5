// Separate datasets on separate threads at once: each thread defines its own dataset with a
// blob, a decimal and a string, adds, modifies, deletes and undoes records, adds a unique index,
// orders and filters a cursor, saves binary and XML packets and loads them into a second
// dataset, many times over. The threads share only what the engine shares (the record pool
// registry, the class objects, the collation and code-page services, GMP, the error texts). Each
// thread's packets must be the bytes the same work gives on one thread. And a large load that
// decodes its rows on worker threads must give the dataset a one-thread load gives. Run under
// ThreadSanitizer too (./dev test builds this test alone with it).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "expr/vnCanExpr.h"
#include "platform/vnBcd.h"
#include "platform/vnWorkers.h"
#include "tests/support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnIntfTable.h"
#include "tests/support/vnPacketArray.h"

namespace vantle::test {
namespace {

std::vector<uint8_t> Save(IDSBase* ds, uint32_t xml) {
  EXPECT_EQ(ds->SetProperty(dspXMLMode, xml), 0u);
  SAFEARRAY* sa = nullptr;
  EXPECT_EQ(ds->SaveToPacket(&sa), 0u);
  return sa ? TakeArrayBytes(sa) : std::vector<uint8_t>{};
}

// One round of a thread's work; returns what it saved (binary, XML, the reload's binary, the
// filtered keys in the index order).
std::string Work(int seed) {
  IDSBase* ds = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 20),
                            MakeFieldDesc("P", dsfBcd, 12, 2), MakeFieldDesc("B", dsfBlob)});
  const uint32_t size = RecordSizeOf(ds);
  IDSCursor* c = NewCursor(ds);
  for (int32_t i = 0; i < 60; ++i) {
    const int32_t k = (i * 37 + seed) % 101;
    std::vector<uint8_t> r(size);
    EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
    EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
    const std::string s = "Ähnlich " + std::to_string(k % 7) + (i % 2 ? " zebra" : " Apfel");
    EXPECT_EQ(c->WriteField(r.data(), 2, s.c_str()), 0u);
    const DSBcd p = BcdMultiply(BcdFromText(std::to_string(k) + ".25", '.'), BcdFromText("3.5", '.'));
    EXPECT_EQ(c->WriteField(r.data(), 3, &p), 0u);
    const std::string blob(static_cast<size_t>(k * 3), static_cast<char>('a' + k % 26));
    EXPECT_EQ(c->WriteBlob(r.data(), 4, 0, blob.data(), static_cast<uint32_t>(blob.size())), 0u);
    EXPECT_EQ(c->AddRecord(r.data()), 0u);
  }
  EXPECT_EQ(c->MoveToStart(), 0u);
  EXPECT_EQ(c->MoveBy(5), 0u);
  EXPECT_EQ(UpdateK(c, size, 1000 + seed), 0u);
  EXPECT_EQ(c->MoveBy(3), 0u);
  EXPECT_EQ(c->RemoveCurrent(), 0u);
  EXPECT_EQ(c->UndoNewestChange(1), 0u);
  DSIDXDesc idx = MakeIndexDesc("KS", {1, 2}, true);
  EXPECT_EQ(ds->AddIndex(&idx), 0u);
  const uint32_t byText[] = {2, 1};
  const int32_t noCase[] = {1, 0};
  EXPECT_EQ(c->OrderOnFields(2, byText, nullptr, noCase), 0u);
  EXPECT_EQ(c->SelectIndex("KS"), 0u);
  TExprBuilder b;
  const std::vector<uint8_t> filter = b.Build(b.Binary(opGT, b.Field(1, "K"), b.Int32(50)));
  uint32_t h = 0;
  EXPECT_EQ(c->SetFilterExpr(filter.data(), static_cast<uint32_t>(filter.size()), &h), 0u);
  std::string out;
  for (const int32_t k : ShownKeys(c, size)) out += std::to_string(k) + ",";
  const std::vector<uint8_t> bin = Save(ds, 0);
  const std::vector<uint8_t> xml = Save(ds, 1);
  IDSBase* back = nullptr;
  EXPECT_EQ(CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&back)), 0);
  SAFEARRAY* sa = NewByteArray(xml);
  EXPECT_EQ(back->AppendPacket(sa, 0), 0u);
  SafeArrayDestroy(sa);
  const std::vector<uint8_t> again = Save(back, 0);
  back->Release();
  c->Release();
  ds->Release();
  out += std::string(bin.begin(), bin.end()) + std::string(xml.begin(), xml.end()) +
         std::string(again.begin(), again.end());
  return out;
}

TEST(Threads, SeparateDatasetsOnSeparateThreadsAtOnce) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  std::vector<std::string> expected(kThreads);
  for (int t = 0; t < kThreads; ++t) expected[t] = Work(t);
  std::vector<std::vector<std::string>> got(kThreads, std::vector<std::string>(kRounds));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &got] {
      for (int r = 0; r < kRounds; ++r) got[t][r] = Work(t);
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) EXPECT_TRUE(got[t][r] == expected[t]) << "thread " << t << " round " << r;
}

// A large binary load decoded on worker threads (parts of its rows at once) gives the dataset a
// one-thread load gives: both save the packet they loaded, rows with nulls and blanks among them.
TEST(Threads, LargeLoadOnWorkersGivesTheOneThreadDataset) {
  IDSBase* ds = NewDataSet({MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 20),
                            MakeFieldDesc("F", dsfFloat)});
  const uint32_t size = RecordSizeOf(ds);
  IDSCursor* c = NewCursor(ds);
  for (int32_t k = 0; k < 80000; ++k) {
    std::vector<uint8_t> r(size);
    EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
    EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
    const std::string s = std::string(static_cast<size_t>(k % 19), static_cast<char>('a' + k % 26));
    if (k % 1000 != 7) {
      EXPECT_EQ(c->WriteField(r.data(), 2, s.c_str()), 0u);
    }
    const double f = k * 0.5;
    if (k % 3000 != 11) {
      EXPECT_EQ(c->WriteField(r.data(), 3, &f), 0u);
    }
    EXPECT_EQ(c->AddRecord(r.data()), 0u);
  }
  c->Release();
  const std::vector<uint8_t> packet = Save(ds, 0);
  ds->Release();
  for (unsigned workers : {0u, 1u}) {
    TWorkerLimit limit(workers);
    IDSBase* back = nullptr;
    ASSERT_EQ(CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&back)), 0);
    SAFEARRAY* sa = NewByteArray(packet);
    EXPECT_EQ(back->AppendPacket(sa, 0), 0u);
    SafeArrayDestroy(sa);
    EXPECT_TRUE(Save(back, 0) == packet) << "worker limit " << workers;
    back->Release();
  }
}

}  // namespace
}  // namespace vantle::test
