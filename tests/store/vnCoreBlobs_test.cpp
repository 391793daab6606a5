// Blob storage: reads and writes on edit buffers, commit into stored versions, release, delayed
// blobs, and the ownership faults: a reused edit buffer, stale and made-up handles.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "store/vnBlobHeap.h"
#include "store/vnCore.h"
#include "vnStoreFixture.h"

namespace vantle::test {
namespace {

// Exercises a dataset with an integer and a blob field at the level of raw record buffers. A write
// puts bytes in a pending buffer named by the edit record's slot, an insert or modify turns that
// into a buffer owned by the stored row, and a release frees what is still pending. Tests
// therefore build a blank record, write, commit or release, then look at the slot words, the
// dataset's pending list and the live buffer count. Those show who owns a buffer, which the blob's
// text alone cannot.
class StoreBlobs : public ::testing::Test {
 protected:
  TStoreTable t{{Fld("I", dsfInt32), Fld("B", dsfBlob)}};
  TDSBase& ds = t.ds();
  // Bound through ds, which is bound through t, so these three must stay declared in this order.
  // Index 1 here is field number 2 in the calls.
  const DSFLDDesc& bf = ds.fieldDescs[1];

  uint16_t Write(std::vector<uint8_t>& r, const std::string& s) {
    return ds.WriteBlob(r.data(), 2, 0, s.data(), static_cast<uint32_t>(s.size()));
  }
  // The whole current value of the blob of r ("<code>" on failure).
  std::string Read(const uint8_t* r) {
    // n is both input and output: the size asked for goes in and the bytes delivered come out,
    // hence the final resize.
    uint32_t n = 0;
    uint16_t c = ds.ReadBlobSize(r, 2, &n);
    if (c) return CodeText(c);
    std::string s(n, '\0');
    c = ds.ReadBlob(r, 2, 0, s.data(), &n);
    if (c) return CodeText(c);
    s.resize(n);
    return s;
  }
  // Reads one 32-bit word of the blob slot: 0 is the stored length, 4 the stored handle, 8 the
  // pending length and 12 the pending handle.
  uint32_t Word(const uint8_t* r, uint32_t at) { return LoadAt<uint32_t>(r + bf.offset + at); }
};

TEST_F(StoreBlobs, ReadWindowAndOffsets) {
  std::vector<uint8_t> r = t.Blank();
  ASSERT_EQ(0, Write(r, "0123456789"));
  uint32_t n = 0;
  ASSERT_EQ(0, ds.ReadBlobSize(r.data(), 2, &n));
  EXPECT_EQ(10u, n);
  char buf[100];
  n = 100;
  ASSERT_EQ(0, ds.ReadBlob(r.data(), 2, 4, buf, &n));
  EXPECT_EQ("456789", std::string(buf, n));
  // An offset equal to the length is valid and reads nothing; 11, one further, is an error and
  // leaves n as it was.
  n = 5;
  ASSERT_EQ(0, ds.ReadBlob(r.data(), 2, 10, buf, &n));
  EXPECT_EQ(0u, n);
  n = 5;
  EXPECT_EQ(DBERR_INVALIDBLOBOFFSET, ds.ReadBlob(r.data(), 2, 11, buf, &n));
  EXPECT_EQ(5u, n);
  // In 32 bits 3 + 0xFFFFFFFF wraps to 2, so the end must not be computed that way; the read is
  // cut to 10 - 3 = 7 bytes.
  n = 0xFFFFFFFFu;  // offset + length beyond 32 bits
  ASSERT_EQ(0, ds.ReadBlob(r.data(), 2, 3, buf, &n));
  EXPECT_EQ(7u, n);
  ASSERT_EQ(0u, ds.ReleaseBlobs(nullptr));
}

TEST_F(StoreBlobs, RewritesReuseOrReplaceThePendingBuffer) {
  std::vector<uint8_t> r = t.Blank();
  ASSERT_EQ(0, Write(r, "aaaa"));
  uint32_t first = Word(r.data(), 12);
  // Same length, so the pending buffer is overwritten in place; the two-byte write below gets a
  // new handle and the old one must be gone from both heap and pending list.
  ASSERT_EQ(0, Write(r, "bbbb"));
  EXPECT_EQ(first, Word(r.data(), 12));
  ASSERT_EQ(0, Write(r, "cc"));
  EXPECT_NE(first, Word(r.data(), 12));
  EXPECT_EQ(nullptr, BlobFind(first));
  EXPECT_EQ((std::vector<uint32_t>{Word(r.data(), 12)}), ds.pendingBlobs);
  EXPECT_EQ("cc", Read(r.data()));
  // Given a record, the release also sets its slot to null; given nullptr it has no record to
  // update, so an edit buffer may go on naming freed memory.
  ASSERT_EQ(0u, ds.ReleaseBlobs(r.data()));
  EXPECT_TRUE(ds.pendingBlobs.empty());
  EXPECT_EQ(nullNull, r[bf.nullOffset]);
  EXPECT_EQ(0u, ds.ReleaseBlobs(r.data()));  // nothing pending: nothing to do
}

TEST_F(StoreBlobs, CommitOnInsertAndModify) {
  std::vector<uint8_t> r = t.Blank();
  t.SetI4(r, 1, 1);
  ASSERT_EQ(0, Write(r, "hello"));
  ASSERT_EQ(0u, ds.InsertRecord(r.data()));
  EXPECT_TRUE(ds.pendingBlobs.empty());
  // The insert has taken the buffer off the pending list, so this release must leave the stored
  // row's text alone.
  ASSERT_EQ(0u, ds.ReleaseBlobs(nullptr));
  EXPECT_EQ("hello", Read(ds.records[0]));
  // Modify with an empty value: the new version's blob is null and owns no buffer.
  std::vector<uint8_t> e = t.Copy(0);
  ASSERT_EQ(0, Write(e, ""));
  EXPECT_EQ(nullNull, e[bf.nullOffset]);
  // The result 1 matches the new version's place, records[1]; the old version stays at records[0].
  ASSERT_EQ(1u, ds.ModifyRecord(0, e.data()));
  EXPECT_EQ(nullNull, ds.records[1][bf.nullOffset]);
  EXPECT_EQ(0u, Word(ds.records[1], 4));
  EXPECT_EQ("hello", Read(ds.records[0]));  // the old version keeps its own copy
  // Setting a blob null through SetFieldNull empties it first.
  std::vector<uint8_t> f = t.Copy(1);
  ASSERT_EQ(0, Write(f, "xyz"));
  ASSERT_EQ(0u, t.base()->SetFieldNull(f.data(), 0, 2, 1));
  EXPECT_TRUE(ds.pendingBlobs.empty());
  EXPECT_EQ(nullNull, f[bf.nullOffset]);
}

TEST_F(StoreBlobs, ReusedEditBufferNeverSharesAStoredBuffer) {
  // Counted relative to the start, so buffers that live elsewhere do not matter.
  uint32_t liveBefore = BlobLiveCount();
  {
    std::vector<uint8_t> r = t.Blank();
    t.SetI4(r, 1, 1);
    ASSERT_EQ(0, Write(r, "shared?"));
    ASSERT_EQ(0u, ds.InsertRecord(r.data()));
    // r still names the buffer that now belongs to records[0], so the second insert has to copy
    // the bytes into a buffer of its own.
    ASSERT_EQ(1u, ds.InsertRecord(r.data()));  // the same edit buffer again
    EXPECT_NE(Word(ds.records[0], 4), Word(ds.records[1], 4));
    EXPECT_EQ("shared?", Read(ds.records[1]));
    // Writing into the reused buffer must not touch the buffer the first record owns.
    ASSERT_EQ(0, Write(r, "changed"));
    EXPECT_EQ("shared?", Read(ds.records[0]));
    ASSERT_EQ(0u, ds.ReleaseBlobs(nullptr));
    EXPECT_EQ("shared?", Read(ds.records[0]));
  }
  ASSERT_EQ(0u, t.base()->ClearRecords());
  EXPECT_EQ(liveBefore, BlobLiveCount());  // nothing leaked, nothing freed twice
}

TEST_F(StoreBlobs, StaleAndMadeUpHandlesAreRefused) {
  std::vector<uint8_t> r = t.Blank();
  ASSERT_EQ(0, Write(r, "abc"));
  ASSERT_EQ(0u, ds.ReleaseBlobs(nullptr));  // r still names the freed buffer
  // Insert reports the bad handle by throwing, while the read and release below return the code;
  // the failed insert must add no row.
  EXPECT_EQ(DBERR_INVALIDBLOBHANDLE, CodeOf([&] { ds.InsertRecord(r.data()); }));
  EXPECT_EQ(0u, ds.RecordCount());
  EXPECT_EQ(CodeText(DBERR_INVALIDBLOBHANDLE), Read(r.data()));
  EXPECT_EQ(DBERR_INVALIDBLOBHANDLE, ds.ReleaseBlobs(r.data()));
  // A committed half with a made-up handle and a length larger than its buffer.
  std::vector<uint8_t> m = t.Blank();
  m[bf.nullOffset] = nullValue;
  // If the handle were accepted, this length would send a read far past any real data.
  StoreAt<uint32_t>(m.data() + bf.offset, 1000);
  StoreAt<uint32_t>(m.data() + bf.offset + 4, 0x01000001u);
  EXPECT_EQ(CodeText(DBERR_INVALIDBLOBHANDLE), Read(m.data()));
  EXPECT_EQ(DBERR_INVALIDBLOBHANDLE, CodeOf([&] { ds.InsertRecord(m.data()); }));
}

TEST(StoreBlobsOwnership, TwoFieldsNamingOnePendingBuffer) {
  TStoreTable t({Fld("A", dsfBlob), Fld("B", dsfBlob)});
  TDSBase& ds = t.ds();
  uint32_t liveBefore = BlobLiveCount();
  std::vector<uint8_t> r = t.Blank();
  ASSERT_EQ(0, ds.WriteBlob(r.data(), 1, 0, "twice", 5));
  const DSFLDDesc& a = ds.fieldDescs[0];
  const DSFLDDesc& b = ds.fieldDescs[1];
  // The copy starts at the null flag, so B counts as holding a value as well as naming A's pending
  // buffer.
  std::memcpy(r.data() + b.nullOffset, r.data() + a.nullOffset, 18);  // B's slot = A's slot
  ASSERT_EQ(0u, ds.InsertRecord(r.data()));
  const uint8_t* rec = ds.records[0];
  // Each field needs its own buffer after the commit, or clearing the row would free one buffer
  // twice.
  EXPECT_NE(LoadAt<uint32_t>(rec + a.offset + 4), LoadAt<uint32_t>(rec + b.offset + 4));
  char buf[8];
  uint32_t n = sizeof buf;
  ASSERT_EQ(0, ds.ReadBlob(rec, 2, 0, buf, &n));
  EXPECT_EQ("twice", std::string(buf, n));
  ASSERT_EQ(0u, t.base()->ClearRecords());
  EXPECT_EQ(liveBefore, BlobLiveCount());  // each buffer freed once
}

TEST_F(StoreBlobs, DelayedBlobs) {
  std::vector<uint8_t> r = t.Blank();
  // The top bit of the length with no data marks a blob whose bytes are still to be fetched; the
  // bit combined with a real length, 0x80000001, is refused.
  ASSERT_EQ(0, ds.WriteBlob(r.data(), 2, 0, nullptr, 0x80000000u));
  EXPECT_EQ(nullValue, r[bf.nullOffset]);
  EXPECT_EQ(0x80000000u, Word(r.data(), 8));
  EXPECT_EQ(DBERR_INVALIDBLOBLEN, ds.WriteBlob(r.data(), 2, 0, "x", 0x80000001u));
  t.SetI4(r, 1, 1);
  ASSERT_EQ(0u, ds.InsertRecord(r.data()));
  uint32_t n = 0;
  // The mark survives the insert, and reads report it instead of returning 0x80000000 as a size.
  EXPECT_EQ(DBERR_BLOBNOTFETCHED, ds.ReadBlobSize(ds.records[0], 2, &n));
  char c;
  n = 1;
  EXPECT_EQ(DBERR_BLOBNOTFETCHED, ds.ReadBlob(ds.records[0], 2, 0, &c, &n));
}

TEST_F(StoreBlobs, BadFieldsAndTypes) {
  std::vector<uint8_t> r = t.Blank();
  uint32_t n;
  EXPECT_EQ(DBERR_INVALIDMODIFYREQUEST, ds.WriteBlob(r.data(), 1, 0, "x", 1));
  // Field numbers run from 1 to 2 here, so 3 and 0 are out of range and throw; a valid field of
  // the wrong type returns its code.
  EXPECT_EQ(DBERR_NOTSUPPORTED2, CodeOf([&] { ds.WriteBlob(r.data(), 3, 0, "x", 1); }));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, CodeOf([&] { ds.ReadBlobSize(r.data(), 0, &n); }));
  EXPECT_EQ(DBERR_NOTSUPPORTED2, ds.ReadBlobSize(r.data(), 1, &n));
}

TEST_F(StoreBlobs, RepointingAnEditBufferAtTheStoredBlobs) {
  std::vector<uint8_t> r = t.Blank();
  t.SetI4(r, 1, 1);
  ASSERT_EQ(0, Write(r, "stored"));
  ASSERT_EQ(0u, ds.InsertRecord(r.data()));
  std::vector<uint8_t> e = t.Blank();
  // The record id is what links e to the stored row; the property call then fills e's blob slot
  // from that row.
  SetRecId(e.data(), RecId(ds.records[0]));
  ASSERT_EQ(0u, t.base()->GetProperty(dspResetBlobSlots, e.data()));
  EXPECT_EQ("stored", Read(e.data()));
  EXPECT_EQ(nullValue, e[bf.nullOffset]);
  SetRecId(e.data(), 999);  // no stored record: an empty slot
  ASSERT_EQ(0u, t.base()->GetProperty(dspResetBlobSlots, e.data()));
  EXPECT_EQ(nullNull, e[bf.nullOffset]);
}

TEST_F(StoreBlobs, ModifyComparesBlobBytes) {
  std::vector<uint8_t> r = t.Blank();
  t.SetI4(r, 1, 1);
  ASSERT_EQ(0, Write(r, "same"));
  ASSERT_EQ(0u, ds.InsertRecord(r.data()));
  std::vector<uint8_t> e = t.Copy(0);
  ASSERT_EQ(0, Write(e, "same"));
  // The pending handle differs from the stored one, so only comparing contents can find the values
  // equal. "diff" below has the same length as "same", so lengths alone would not do either.
  EXPECT_EQ(0u, ds.ModifyRecord(0, e.data()));  // equal: nothing stored, pending freed
  EXPECT_EQ(1u, ds.RecordCount());
  EXPECT_TRUE(ds.pendingBlobs.empty());
  ASSERT_EQ(0, Write(e, "diff"));
  EXPECT_EQ(1u, ds.ModifyRecord(0, e.data()));
  EXPECT_EQ("diff", Read(ds.records[1]));
}

// Datasets on different threads allocate and free blob buffers at the same time.
TEST(StoreBlobThreads, DatasetsOnSeparateThreads) {
  // Each thread has its own dataset and its own result flag, leaving the blob heap as what they
  // share. Results go through ok and are checked on the main thread.
  auto work = [](int seed, bool* ok) {
    TStoreTable t({Fld("I", dsfInt32), Fld("B", dsfBlob)});
    TDSBase& ds = t.ds();
    for (int k = 0; k < 2000; ++k) {
      std::vector<uint8_t> r = t.Blank();
      t.SetI4(r, 1, k);
      std::string v = std::to_string(seed) + ":" + std::to_string(k);
      ds.WriteBlob(r.data(), 2, 0, v.data(), static_cast<uint32_t>(v.size()));
      ds.InsertRecord(r.data());
      // Deletes the row just inserted for k = 0, 3, 6 and so on, mixing deletions with the other
      // threads' allocations.
      if (k % 3 == 0) ds.DeleteRecord(ds.RecordCount() - 1);
    }
    ds.MergeChanges();
    *ok = true;
    for (uint32_t n = 0; n < ds.RecordCount(); ++n) {
      // The expected text is rebuilt from the row's own key, so row order does not matter: seed 2
      // and key 7 give "2:7". The seed exposes bytes that came from another thread's dataset.
      int32_t k = TStoreTable::I4(ds, n, 1);
      std::string want = std::to_string(seed) + ":" + std::to_string(k);
      char buf[32];
      uint32_t len = sizeof buf;
      if (ds.ReadBlob(ds.records[n], 2, 0, buf, &len) != 0 || std::string(buf, len) != want) *ok = false;
    }
  };
  bool ok[4] = {false, false, false, false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(work, i, &ok[i]);
  // The flags may be read only after every thread has been joined.
  for (std::thread& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
}  // namespace vantle::test
