// Packet: TvnPacketReader, checked reading of a binary packet held in memory, for the loader.
//
// The reader walks the packet's bytes front to back without copying them: header, markers and
// parameter fields come through stream reads, row values are handed out in place as pointers
// into the packet. Every read is bounds-checked: a packet that ends early, or whose lengths run
// past its end, fails with DBERR_DATAPACKETMISMATCH ("Mismatch in datapacket") and nothing beyond the last byte is
// ever touched. The reader never seeks backwards except to give back one marker byte.
//
// The memory must remain live and unchanged while the reader is used. Costs: every operation is
// O(1) except Read, which copies the bytes asked for.
#pragma once
#include <cstddef>
#include <cstdint>

#include "packet/vnMemStream.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnStream.h"

namespace vantle {

enum class TPacketFormat {
  Binary,  // began with the 21-byte signature
  Xml,     // began with the 38-byte XML declaration
};

// The 38 characters an XML packet begins with.
constexpr char xmlPacketDeclaration[] = "<?xml version=\"1.0\" standalone=\"yes\"?>";
constexpr uint32_t xmlPacketDeclarationSize = 38;
static_assert(sizeof(xmlPacketDeclaration) == xmlPacketDeclarationSize + 1, "declaration is 38 characters");

// Header fields after the signature.
struct TPacketHeader {
  uint32_t version;      // 0..3
  uint16_t columnCount;  // total column records; the reader does not need it
};

// One optional-parameter record, its name and value in place.
struct TParamRecord {
  uint32_t scope;          // 0 column, 1 dataset, others ignored by the loader
  uint32_t props;          // type word of the value
  const char* name;        // NUL-terminated name inside the packet
  uint32_t nameLength;     // characters before the terminating NUL
  uint32_t length;         // value bytes
  const uint8_t* value;    // the value inside the packet (length bytes)
  // The empty-named record that ends a nested dataset's metadata.
  bool IsEndOfNested() const { return nameLength == 0; }
};

// A row value in place.
struct TPacketValue {
  const uint8_t* data;  // first byte of the value inside the packet (null when it has none)
  uint32_t length;      // bytes at data; a blob that was not fetched keeps bit 31 and has none
};

// The null statuses of one row, in place.
class TRowStatuses {
 public:
  TRowStatuses(const uint8_t* bitmap, uint32_t count) : bitmap_(bitmap), count_(count) {}
  uint32_t Count() const { return count_; }
  // Status of value i: 0 value, 1 null, 2 blank (3 is not produced). Raises DBERR_DATAPACKETMISMATCH for i >= count.
  uint32_t At(uint32_t i) const;

 private:
  const uint8_t* bitmap_;  // ceil(count / 4) bytes inside the packet
  uint32_t count_;         // values of the row's level
};

class TvnPacketReader {
 public:
  // Reads size bytes at data, which must remain live while the reader is used.
  TvnPacketReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}
  // Reads the memory of a stream (from its start); the stream must not change meanwhile.
  explicit TvnPacketReader(const TvnMemoryStream& stream)
      : TvnPacketReader(stream.Memory(), stream.Size()) {}

  size_t Position() const { return position_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - position_; }

  uint8_t ReadByte() {
    if (position_ >= size_) Fail();
    return data_[position_++];
  }
  uint16_t ReadU16() { return Load<uint16_t>(); }
  uint32_t ReadU32() { return Load<uint32_t>(); }
  // Copies n bytes out.
  void Read(void* dst, size_t n);
  // The next n bytes in place; the reader moves past them.
  const uint8_t* Take(size_t n) {
    if (n > size_ - position_) Fail();
    const uint8_t* p = data_ + position_;
    position_ += n;
    return p;
  }
  // Gives back the byte read last (a marker). REQUIRES: at least one byte was read.
  void StepBack();
  // Moves to an absolute position; raises DBERR_DATAPACKETMISMATCH beyond the end.
  void SetPosition(size_t position);

  // Format detection at the start: the binary signature (the reader then stands after it) or
  // the XML declaration (the reader stands after it). Anything else, or fewer bytes: DBERR_DATAPACKETMISMATCH.
  TPacketFormat DetectFormat();
  // The version and column count after the signature; a version above 3 (as a signed value) is
  // refused with DBERR_DATAPACKETMISMATCH.
  TPacketHeader ReadHeader();
  // The next metadata marker: 0xFB, 0xFC, 0xFD (given back, so that the rows start with it) or
  // 0xFF; any other byte: DBERR_DATAPACKETMISMATCH.
  uint8_t ReadMetadataMarker();
  // The 38-byte column description after 0xFB.
  DSColumnDesc ReadColumn();
  // The parameter record after 0xFC. A name length of 0 or a name without its NUL: DBERR_DATAPACKETMISMATCH.
  TParamRecord ReadParam();
  // At a row start: 0xFE, 0xFF, or a row-state byte (below 0xFE).
  uint8_t ReadRowStart() { return ReadByte(); }
  // The null-status bitmap of a row of a level with count values.
  TRowStatuses TakeRowStatuses(uint32_t count) { return TRowStatuses(Take(BitmapBytes(count)), count); }
  // One value of a column with the type word props (call only for status pstValue). Raises DBERR_DATAPACKETMISMATCH for a
  // prefix width other than 1, 2, 4 and for unknown packet types, DBERR_NOTIMPLEMENTED for reference and
  // timestamp values, DBERR_NOTSUPPORTED2 for type 16. ADT and array values have no bytes; a nested value is
  // its 4-byte detail word.
  TPacketValue TakeValue(uint32_t props);

 private:
  template <class T>
  T Load() {
    const uint8_t* p = Take(sizeof(T));
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
  }
  [[noreturn]] static void Fail();

  const uint8_t* data_;    // the packet (not owned)
  size_t size_;            // its length
  size_t position_ = 0;    // next byte
};

// The decimal record of a packed-decimal value of size bytes: zeros with the bytes copied over
// its start. Raises DBERR_DATAPACKETMISMATCH for a size above 34.
DSBcd UnpackBcdValue(const TPacketValue& value);

// Values in one row of a level whose direct columns are given: each column counts 1, an array
// element description its element count.
uint32_t LevelValueCount(const TFldInfo* columns, size_t count);

}  // namespace vantle
