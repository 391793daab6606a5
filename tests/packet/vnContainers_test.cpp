// Tests of the packet code's two containers: TvnBits (entry layout, storage sizes, overlays,
// range checks) and TvnMemoryStream (growth in 8192-byte multiples, reads at the end, the
// read-only view over foreign memory).
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "frame/vnErrors.h"
#include "packet/vnBits.h"
#include "packet/vnMemStream.h"
#include "platform/vnLargeMem.h"
#include "platform/vnMappings.h"

using namespace vantle;

namespace {

TEST(Bits, StorageSizesByWidth) {
  struct TCase {
    uint32_t width, count;  // the array
    size_t bytes;           // its storage
  };
  const TCase cases[] = {{2, 5, 2}, {2, 4, 1}, {1, 9, 2}, {3, 3, 2}, {8, 3, 3},
                         {9, 1, 2}, {9, 2, 4}, {16, 3, 6}, {17, 1, 4}, {31, 2, 8}, {2, 0, 0}};
  for (const TCase& c : cases)
    EXPECT_EQ(TvnBits::StorageBytes(c.width, c.count), c.bytes) << c.width << "x" << c.count;
}

TEST(Bits, EntriesAreLittleEndianBitStrings) {
  // w = 2, count 5: entry 4 is bits 0-1 of the second byte.
  uint8_t bitmap[2] = {0, 0xFC};
  TvnBits bits(2);
  bits.Overlay(bitmap, 5);
  bits.Set(0, 1);
  bits.Set(3, 2);
  bits.Set(4, 7);  // masked to 3
  EXPECT_EQ(bitmap[0], 0x81);
  EXPECT_EQ(bitmap[1], 0xFF);
  EXPECT_EQ(bits.Get(4), 3u);
  bits.Set(4, 0);
  EXPECT_EQ(bitmap[1], 0xFC);  // other bits of the byte untouched
  EXPECT_THROW(bits.Set(5, 0), std::out_of_range);
  EXPECT_THROW(bits.Get(5), std::out_of_range);

  // Widths that straddle bytes read and write exactly their bits; every width round-trips.
  for (uint32_t w = 1; w <= 31; ++w) {
    SCOPED_TRACE(w);
    TvnBits owned(w, 7);
    const uint32_t mask = (1u << w) - 1;
    for (uint32_t i = 0; i < 7; ++i) owned.Set(i, (0x5A5A5A5Au >> i) & mask);
    owned.Set(3, mask);
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(owned.Get(i), i == 3 ? mask : ((0x5A5A5A5Au >> i) & mask));
    // Bit i*w of the storage holds the least significant bit of entry i.
    const uint64_t bit = 3ull * w;
    EXPECT_EQ((owned.Memory()[bit / 8] >> (bit % 8)) & 1, 1);
  }
  TvnBits w3(3);
  std::vector<uint8_t> exact(TvnBits::StorageBytes(3, 3), 0);  // 2 bytes for 9 bits
  w3.Overlay(exact.data(), 3);
  w3.Set(2, 5);  // bits 6..8
  EXPECT_EQ(exact[0], 0x40);
  EXPECT_EQ(exact[1], 0x01);
  EXPECT_THROW(TvnBits(0), std::out_of_range);
  EXPECT_THROW(TvnBits(32), std::out_of_range);
}

TEST(MemoryStream, GrowsInMultiplesOf8192) {
  TvnMemoryStream s;
  EXPECT_EQ(s.Capacity(), 0u);
  s.WriteByte(1);
  EXPECT_EQ(s.Capacity(), 8192u);
  std::vector<uint8_t> block(8192, 7);
  s.WriteBuffer(block.data(), block.size());
  EXPECT_EQ(s.Capacity(), 16384u);
  EXPECT_EQ(s.Size(), 8193u);
  for (int i = 0; i < 300; ++i) s.WriteBuffer(block.data(), block.size());
  EXPECT_EQ(s.Capacity() % 8192, 0u);
  EXPECT_GE(s.Capacity(), s.Size());
  EXPECT_EQ(s.Memory()[0], 1);
  EXPECT_EQ(s.Memory()[s.Size() - 1], 7);
  // Size changes keep the capacity and zero what they add.
  const size_t cap = s.Capacity();
  s.SetSize(4);
  EXPECT_EQ(s.Position(), 4u);
  s.SetSize(10);
  EXPECT_EQ(s.Memory()[9], 0);
  EXPECT_EQ(s.Capacity(), cap);
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Capacity(), cap);
}

// Takes over whatever mapping an earlier stream left, so that the streams of a test start
// from mappings of their own.
struct THeldMapping {
  THeldMapping() { stream.SetSize(size_t{4} << 20); }
  TvnMemoryStream stream;  // the stream that took it, if there was one
};

// Past a few MiB the stream moves to its own mapping and grows by remapping it: every byte
// written before a growth step must survive it, and a read-only view of the result sees them.
TEST(MemoryStream, ContentsSurviveGrowthIntoLargeMappings) {
  THeldMapping held;
  TvnMemoryStream s;
  std::vector<uint8_t> block(65521);  // a prime size, so the steps never line up with pages
  uint32_t next = 0;
  auto fill = [&] {
    for (uint8_t& b : block) b = static_cast<uint8_t>(next++ * 2654435761u >> 24);
  };
  while (s.Size() < (40u << 20)) {
    fill();
    s.WriteBuffer(block.data(), block.size());
  }
  EXPECT_EQ(s.Capacity() % 8192, 0u);
  uint32_t check = 0;
  size_t bad = 0;
  for (size_t i = 0; i < s.Size(); ++i)
    if (s.Memory()[i] != static_cast<uint8_t>(check++ * 2654435761u >> 24)) ++bad;
  EXPECT_EQ(bad, 0u);
  TvnMemoryStream view(s.Memory(), s.Size());
  EXPECT_TRUE(view.IsReadOnly());
  EXPECT_EQ(view.Size(), s.Size());
  EXPECT_EQ(view.Memory()[s.Size() - 1], s.Memory()[s.Size() - 1]);
}

// A large stream that ends leaves its mapping for the next stream that grows large: that one
// must see none of the old bytes where it grows by zero-filling.
TEST(MemoryStream, ATakenOverMappingShowsNoneOfItsOldBytes) {
  constexpr size_t large = size_t{8} << 20;
  THeldMapping held;  // so that A's mapping is kept
  const std::vector<uint8_t> old(large, 0xAB);
  const uint8_t* oldMemory = nullptr;
  {
    TvnMemoryStream a;
    a.WriteBuffer(old.data(), old.size());
    oldMemory = a.Memory();
  }
  TvnMemoryStream b;
  b.WriteByte(5);
  b.SetSize(large);
  EXPECT_EQ(b.Memory(), oldMemory);  // the mapping A left
  EXPECT_GE(b.Capacity(), large);
  size_t nonZero = 0;
  for (size_t i = 1; i < b.Size(); ++i) nonZero += b.Memory()[i] != 0;
  EXPECT_EQ(nonZero, 0u);
  EXPECT_EQ(b.Memory()[0], 5);
}

// A stream may take over a kept mapping smaller than the size from which streams map their own
// (a record list's of 2 MiB): growing past it remaps it, with every byte written kept.
TEST(MemoryStream, GrowsPastASmallKeptMapping) {
  ReleaseKeptMappings();
  UnmapLarge(MapLarge(kLargePage), kLargePage);  // now the one kept mapping, of 2 MiB
  TvnMemoryStream s;
  std::vector<uint8_t> block(300000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  s.WriteBuffer(block.data(), block.size());
  EXPECT_EQ(s.Capacity(), kLargePage);  // the kept mapping, taken over
  for (int k = 0; k < 12; ++k) s.WriteBuffer(block.data(), block.size());
  ASSERT_EQ(s.Size(), 13 * block.size());
  size_t bad = 0;
  for (size_t i = 0; i < s.Size(); ++i) bad += s.Memory()[i] != block[i % block.size()];
  EXPECT_EQ(bad, 0u);
}

TEST(MemoryStream, ReservesZeroedAndFillsGaps) {
  TvnMemoryStream s;
  s.WriteU32(0xFFFFFFFF);
  s.SetSize(0);
  EXPECT_EQ(s.ReserveZeroed(3), 0u);  // the old bytes do not show through
  EXPECT_EQ(s.Memory()[1], 0);
  s.SetPosition(6);
  s.WriteByte(9);  // beyond the size: the gap reads as zero
  EXPECT_EQ(s.Size(), 7u);
  EXPECT_EQ(s.Memory()[4], 0);
  EXPECT_EQ(s.Memory()[6], 9);
}

TEST(MemoryStream, ReadsStopAtTheEnd) {
  TvnMemoryStream s;
  s.WriteU16(0x0201);
  s.SetPosition(0);
  uint8_t buf[4] = {};
  EXPECT_EQ(s.Read(buf, 4), 2u);
  EXPECT_EQ(buf[1], 2);
  s.SetPosition(1);
  try {
    s.ReadBuffer(buf, 2);
    ADD_FAILURE() << "read past the end";
  } catch (const EVDBError& e) {
    EXPECT_EQ(e.code, DBERR_DATAPACKETMISMATCH);
  }
  EXPECT_EQ(s.Position(), 1u);
  s.SetPosition(100);
  EXPECT_EQ(s.Read(buf, 1), 0u);
}

TEST(MemoryStream, ReadOnlyViewWritesNothing) {
  const uint8_t foreign[3] = {1, 2, 3};
  {
    TvnMemoryStream view(foreign, sizeof foreign);
    EXPECT_TRUE(view.IsReadOnly());
    EXPECT_EQ(view.Size(), 3u);
    uint8_t b = 0;
    view.ReadBuffer(&b, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(view.Write("x", 1), 0u);
    EXPECT_THROW(view.WriteByte(0), EVDBError);
    EXPECT_THROW(view.ReserveZeroed(1), EVDBError);
    view.SetSize(100);
    EXPECT_EQ(view.Size(), 3u);
    view.Clear();
    EXPECT_EQ(view.Size(), 3u);
    EXPECT_EQ(view.Position(), 0u);
  }  // the view does not free the memory (the sanitizer would report it)
  EXPECT_EQ(foreign[2], 3);
}

}  // namespace
