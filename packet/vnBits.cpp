// Packet: TvnBits storage and the entries that straddle bytes. An entry of up to 31 bits at bit
// offset o spans at most 5 bytes; only the bytes it covers are read and written, so overlaid
// storage of exactly StorageBytes bytes is never overrun.
#include "packet/vnBits.h"

#include <stdexcept>

namespace vantle {

TvnBits::TvnBits(uint32_t width, uint32_t count)
    : width_(width), mask_(0), byteAligned_(false) {
  if (width < 1 || width > 31) throw std::out_of_range("TvnBits: width out of range");
  mask_ = (1u << width) - 1;
  byteAligned_ = (8 % width) == 0;
  Own(count);
}

size_t TvnBits::StorageBytes(uint32_t width, uint32_t count) {
  const uint64_t bits = static_cast<uint64_t>(width) * count;
  if (width <= 8) return static_cast<size_t>((bits + 7) / 8);
  if (width <= 16) return static_cast<size_t>((bits + 15) / 16 * 2);
  return static_cast<size_t>((bits + 31) / 32 * 4);
}

void TvnBits::Own(uint32_t count) {
  owned_.assign(StorageBytes(width_, count), 0);
  memory_ = owned_.data();
  count_ = count;
  overlaid_ = false;
}

void TvnBits::RaiseIndex() { throw std::out_of_range("TvnBits: index out of range"); }

// The bytes that entry i covers, read as one little-endian word.
TvnBits::TSpan TvnBits::SpanOf(uint32_t i) const {
  const uint64_t bit = static_cast<uint64_t>(i) * width_;
  TSpan span;
  span.first = static_cast<size_t>(bit >> 3);
  span.shift = static_cast<uint32_t>(bit & 7);
  span.bytes = (span.shift + width_ + 7) / 8;
  span.word = 0;
  for (size_t k = 0; k < span.bytes; ++k)
    span.word |= static_cast<uint64_t>(memory_[span.first + k]) << (8 * k);
  return span;
}

uint32_t TvnBits::GetSlow(uint32_t i) const {
  const TSpan span = SpanOf(i);
  return static_cast<uint32_t>(span.word >> span.shift) & mask_;
}

void TvnBits::SetSlow(uint32_t i, uint32_t value) {
  TSpan span = SpanOf(i);
  const uint64_t m = static_cast<uint64_t>(mask_) << span.shift;
  span.word = (span.word & ~m) | ((static_cast<uint64_t>(value & mask_) << span.shift) & m);
  for (size_t k = 0; k < span.bytes; ++k) memory_[span.first + k] = static_cast<uint8_t>(span.word >> (8 * k));
}

}  // namespace vantle
