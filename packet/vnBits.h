// Packet: TvnBits, an array of `count` entries of a fixed width w (1 to 31 bits).
//
// Entry i occupies bits i*w .. i*w + w - 1 of the storage read as a little-endian bit string
// (bit 0 is the least significant bit of the first byte). Storage bytes: ceil(count*w / 8) for
// w <= 8; count*w rounded up to 16 bits for 9 <= w <= 16; rounded up to 32 bits above. The array
// owns its storage, or is laid over foreign memory (a row's null-status bitmap inside a packet)
// which it then neither owns nor frees. Reading or writing entry i >= count, and a width outside
// 1..31, raise std::out_of_range (a plain error, not a result code). Writing masks the value to
// w bits. Costs: Get/Set O(1); widths that divide 8 never straddle a byte and take a fast path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantle {

class TvnBits {
 public:
  // An owning array of count zero entries. Raises for a width outside 1..31.
  explicit TvnBits(uint32_t width, uint32_t count = 0);
  TvnBits(const TvnBits&) = delete;
  TvnBits& operator=(const TvnBits&) = delete;

  // Storage bytes of count entries of the width.
  static size_t StorageBytes(uint32_t width, uint32_t count);

  // Lays the array over foreign memory holding StorageBytes(width, count) bytes, which must
  // remain live while the array is used this way. Owned storage is kept for a later Own().
  void Overlay(uint8_t* memory, uint32_t count) {
    memory_ = memory;
    count_ = count;
    overlaid_ = true;
  }
  // Goes back to owned storage of count zero entries.
  void Own(uint32_t count);

  uint32_t Width() const { return width_; }
  uint32_t Count() const { return count_; }
  const uint8_t* Memory() const { return memory_; }

  uint32_t Get(uint32_t i) const {
    if (i >= count_) RaiseIndex();
    if (byteAligned_) {
      const uint32_t bit = i * width_;
      return (memory_[bit >> 3] >> (bit & 7)) & mask_;
    }
    return GetSlow(i);
  }
  void Set(uint32_t i, uint32_t value) {
    if (i >= count_) RaiseIndex();
    if (byteAligned_) {
      const uint32_t bit = i * width_;
      const uint32_t shift = bit & 7;
      uint8_t& b = memory_[bit >> 3];
      b = static_cast<uint8_t>((b & ~(mask_ << shift)) | ((value & mask_) << shift));
      return;
    }
    SetSlow(i, value);
  }

 private:
  // The storage bytes an entry covers.
  struct TSpan {
    size_t first;    // index of the first byte
    uint32_t shift;  // bit offset of the entry in that byte
    size_t bytes;    // bytes covered, 1..5
    uint64_t word;   // those bytes, little-endian
  };
  TSpan SpanOf(uint32_t i) const;
  uint32_t GetSlow(uint32_t i) const;
  void SetSlow(uint32_t i, uint32_t value);
  [[noreturn]] static void RaiseIndex();

  uint32_t width_;              // bits per entry, 1..31
  uint32_t mask_;               // (1 << width_) - 1
  bool byteAligned_;            // width divides 8: no entry straddles a byte
  uint32_t count_ = 0;          // number of entries
  uint8_t* memory_ = nullptr;   // the storage read and written (owned_ or foreign)
  bool overlaid_ = false;       // memory_ is foreign
  std::vector<uint8_t> owned_;  // owned storage
};

}  // namespace vantle
