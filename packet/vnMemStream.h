// Packet: TvnMemoryStream, the byte stream packets are built in and read from.
//
// An owning stream keeps its bytes in one block (from the heap, or from 4 MiB on a mapping of
// its own) whose capacity is always a multiple of 8192 bytes; the size is the number of valid
// bytes and the position where the next read or write happens. A stream can instead be laid
// over memory it does not own, read-only: writing then writes nothing (WriteBuffer fails),
// changing the size does nothing, and the memory is not freed.
//
// Invariants: size <= capacity (owning); bytes between size and capacity are unspecified and
// never read; the write limit is the capacity while the position is within the size, else 0.
// Costs: Write/Read/Reserve are O(n) in the bytes moved with an inline fast path; growing is
// amortised O(1) per byte: the capacity grows to the larger of what is needed and 1.5 times
// the old capacity, rounded up to 8192 (so the first steps are 8192, 16384, 24576);
// from 4 MiB on it doubles, in 2 MiB multiples of a mapping of its own on huge pages where the
// kernel gives them, remapped in place of copied, so a large stream costs one copy (at 4 MiB,
// or at 256 KiB into a kept mapping, below) and few page faults (and at most twice its size in
// address space). The platform keeps mappings of at most 128 MiB that large streams gave back
// (platform/vnMappings.h), and the next stream that grows past 256 KiB takes one over whole
// (capacity = its size) when it is large enough: packets built one after another by new streams
// then write into pages that are already there, not into fresh ones the kernel must clear first.
// A mapped stream can hand its mapping out (DetachMapping), to a safe array that then owns it.
//
// Direct writing (WriteCursor/WriteEnd/CommitWrite) lets a writer fill the capacity through a
// pointer of its own and move the position once; until it commits, Position() and Size() lag.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantle {

class TvnMemoryStream {
 public:
  static constexpr size_t growthStep = 8192;  // capacity granularity in bytes

  // An empty owning stream.
  TvnMemoryStream() = default;
  // A read-only stream over size bytes at data, which must remain live while the stream is used.
  TvnMemoryStream(const void* data, size_t size);
  TvnMemoryStream(const TvnMemoryStream&) = delete;
  TvnMemoryStream& operator=(const TvnMemoryStream&) = delete;
  ~TvnMemoryStream();

  uint8_t* Memory() { return data_; }
  const uint8_t* Memory() const { return data_; }
  size_t Size() const { return size_; }
  size_t Position() const { return position_; }
  size_t Capacity() const { return capacity_; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsMapped() const { return mapped_; }

  // Owning: sets the size (growing the capacity as needed; new bytes are zero) and keeps the
  // position within it. Read-only: does nothing.
  void SetSize(size_t size);
  // Moves the position (may lie beyond the size; a write there extends the stream, zero-filling
  // the gap).
  void SetPosition(size_t position) {
    position_ = position;
    SyncLimit();
  }

  // Writes n bytes at the position and moves past them; returns the number written (0 for a
  // read-only stream).
  size_t Write(const void* src, size_t n) {
    if (position_ + n <= writeLimit_) {
      if (n) std::memcpy(data_ + position_, src, n);
      Advance(n);
      return n;
    }
    return WriteSlow(src, n);
  }
  // As Write; raises DBERR_NOMEMORY when the bytes cannot be written (read-only stream).
  void WriteBuffer(const void* src, size_t n) {
    if (Write(src, n) != n) RaiseWriteError();
  }
  void WriteByte(uint8_t b) { WriteBuffer(&b, 1); }
  void WriteU16(uint16_t v) { WriteBuffer(&v, 2); }   // little-endian host
  void WriteU32(uint32_t v) { WriteBuffer(&v, 4); }

  // Extends the stream by n zero bytes at the position, moves past them and returns the stream
  // offset where they start. Raises DBERR_NOMEMORY for a read-only stream.
  size_t ReserveZeroed(size_t n) {
    const size_t at = position_;
    if (position_ + n <= writeLimit_) {
      std::memset(data_ + position_, 0, n);
      Advance(n);
      return at;
    }
    if (WriteSlow(nullptr, n) != n) RaiseWriteError();
    return at;
  }

  // Makes room for n bytes at the position, moves past them and returns where they start; the
  // caller fills all n. Raises DBERR_NOMEMORY for a read-only stream.
  uint8_t* Extend(size_t n) {
    if (position_ + n <= writeLimit_) {
      uint8_t* p = data_ + position_;
      Advance(n);
      return p;
    }
    return ExtendSlow(n);
  }

  // Direct writing, for a writer that places many small values itself. REQUIRES:
  // Position() <= Size(). WriteCursor() is where the next byte goes; WriteEnd() is the end
  // of the bytes that may be filled in place without growing (equal to WriteCursor() for a view).
  // Bytes may be written anywhere in [WriteCursor(), WriteEnd()); once written up to p,
  // CommitWrite(p) moves the position to p and the size with it, as Write would have. Until then
  // Position() and Size() do not show them, and any other write, growth or Clear in between
  // makes both pointers stale.
  uint8_t* WriteCursor() { return data_ + position_; }
  uint8_t* WriteEnd() { return data_ + (writeLimit_ > position_ ? writeLimit_ : position_); }
  void CommitWrite(const uint8_t* p) { Advance(static_cast<size_t>(p - (data_ + position_))); }

  // Reads up to n bytes from the position into dst, moves past them and returns the count.
  size_t Read(void* dst, size_t n);
  // Reads exactly n bytes; raises DBERR_DATAPACKETMISMATCH ("Mismatch in datapacket") when fewer remain.
  void ReadBuffer(void* dst, size_t n);

  // Owning: size := 0, position := 0, the capacity is kept. Read-only: the position only.
  void Clear();

  // A stream in a mapping of its own gives it up: data and capacity receive it (its first Size()
  // bytes are the stream's), and the stream is left empty, as a new one. False, and nothing
  // changes, for a stream on the heap or a read-only one.
  bool DetachMapping(void*& data, size_t& capacity);

 private:
  void Advance(size_t n) {
    position_ += n;
    size_ = position_ > size_ ? position_ : size_;
  }
  void SyncLimit() { writeLimit_ = position_ <= size_ ? capacity_ : 0; }
  size_t WriteSlow(const void* src, size_t n);  // src null: zero bytes
  uint8_t* ExtendSlow(size_t n);
  void Grow(size_t needed);
  [[noreturn]] static void RaiseWriteError();

  uint8_t* data_ = nullptr;  // the bytes (owned unless readOnly_)
  size_t size_ = 0;          // valid bytes
  size_t position_ = 0;      // next read/write offset
  size_t capacity_ = 0;      // allocated bytes, a multiple of growthStep (0 for a view)
  size_t writeLimit_ = 0;    // capacity_ while position_ <= size_, else 0: the end of the bytes
                             // a write may fill in place (one comparison on the fast paths)
  bool readOnly_ = false;    // laid over foreign memory
  bool mapped_ = false;      // data_ is an anonymous mapping of capacity_ bytes (large streams)
};

}  // namespace vantle
