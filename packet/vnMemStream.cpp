// Packet: TvnMemoryStream growth, reads and the read-only view. The fast paths are inline in
// the header; this file holds what runs when the capacity is exceeded or bytes are read. Below
// 4 MiB the bytes are a heap block grown with realloc; from 4 MiB on they are an anonymous
// mapping of their own, grown with mremap, which keeps the pages already written (no copy, no
// second round of page faults). A mapping given back by a stream that ends (or by the safe array
// it was handed out in) is kept by the platform (platform/vnMappings.h) for the next stream that
// grows past 256 KiB, which moves into it from its heap block.
#include "packet/vnMemStream.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "frame/vnErrors.h"
#include "platform/vnLargeMem.h"
#include "platform/vnMappings.h"

namespace vantle {

namespace {
constexpr size_t largeBuffer = 2 * kLargePage;    // from this size on, buffers ask for huge pages
constexpr size_t takeOverSize = size_t{256} << 10;  // from this size on, a stream takes the kept mapping
}  // namespace

TvnMemoryStream::TvnMemoryStream(const void* data, size_t size)
    : data_(static_cast<uint8_t*>(const_cast<void*>(data))), size_(size), readOnly_(true) {}

TvnMemoryStream::~TvnMemoryStream() {
  if (readOnly_) return;
  if (mapped_) {
    GiveBackMapping(data_, capacity_);
  } else {
    std::free(data_);
  }
}

void TvnMemoryStream::RaiseWriteError() { RaiseCode(DBERR_NOMEMORY); }

namespace {

// Grows the mapping of oldSize bytes at old to size bytes, keeping its pages: in place when the
// address space after it is free, else moved (page tables only, no copy) to a new huge-page
// aligned place. Null when the kernel refuses (the old mapping is then unchanged).
void* RemapAligned(void* old, size_t oldSize, size_t size) {
  void* p = mremap(old, oldSize, size, 0);
  if (p != MAP_FAILED) {
    madvise(p, size, MADV_HUGEPAGE);
    return p;
  }
  void* target = MapLarge(size);
  if (target == nullptr) return nullptr;
  p = mremap(old, oldSize, size, MREMAP_MAYMOVE | MREMAP_FIXED, target);
  if (p == MAP_FAILED) {
    munmap(target, size);
    return nullptr;
  }
  madvise(p, size, MADV_HUGEPAGE);
  return p;
}

}  // namespace

void TvnMemoryStream::Grow(size_t needed) {
  // Half again as much while small; twice as much once large.
  size_t target = capacity_ >= largeBuffer ? capacity_ * 2 : capacity_ + capacity_ / 2;
  if (target < needed) target = needed;
  target = (target + growthStep - 1) / growthStep * growthStep;
  void* p = nullptr;
  if (!mapped_ && target >= takeOverSize) {
    // The largest kept mapping when it is large enough (its whole size becomes the capacity):
    // its pages need no clearing, no heap block has to be filled and copied first, and the
    // stream grows into fresh pages as late as it can.
    size_t size = LargeSize(target);
    p = TakeLargestKeptMapping(size);
    if (p != nullptr) target = size;
  }
  if (p == nullptr && (mapped_ || target >= largeBuffer)) {
    // A large stream lives in its own huge-page aligned mapping, so that filling it takes a few
    // hundred page faults in place of thousands, and growing it moves page tables, not bytes.
    // A stream in a mapping (a kept one may be small) grows as a mapping, never on the heap.
    target = LargeSize(target);
    p = mapped_ ? RemapAligned(data_, capacity_, target) : MapLarge(target);
    if (p == nullptr) throw std::bad_alloc();
  }
  if (p == nullptr) {
    p = std::realloc(data_, target);
    if (p == nullptr) throw std::bad_alloc();
  } else if (!mapped_) {
    // From the heap block into the mapping.
    if (size_) std::memcpy(p, data_, size_);
    std::free(data_);
    mapped_ = true;
  }
  data_ = static_cast<uint8_t*>(p);
  capacity_ = target;
}

size_t TvnMemoryStream::WriteSlow(const void* src, size_t n) {
  if (readOnly_) return 0;
  const size_t end = position_ + n;
  if (end > capacity_) Grow(end);
  // A position beyond the size leaves a gap that reads as zero.
  if (position_ > size_) std::memset(data_ + size_, 0, position_ - size_);
  if (n) {
    if (src)
      std::memcpy(data_ + position_, src, n);
    else
      std::memset(data_ + position_, 0, n);
  }
  Advance(n);
  SyncLimit();
  return n;
}

uint8_t* TvnMemoryStream::ExtendSlow(size_t n) {
  const size_t at = position_;
  if (WriteSlow(nullptr, n) != n) RaiseWriteError();
  return data_ + at;
}

void TvnMemoryStream::SetSize(size_t size) {
  if (readOnly_) return;
  if (size > capacity_) Grow(size);
  if (size > size_) std::memset(data_ + size_, 0, size - size_);
  size_ = size;
  if (position_ > size_) position_ = size_;
  SyncLimit();
}

size_t TvnMemoryStream::Read(void* dst, size_t n) {
  if (position_ >= size_) return 0;
  const size_t avail = size_ - position_;
  if (n > avail) n = avail;
  if (n) std::memcpy(dst, data_ + position_, n);
  position_ += n;
  return n;
}

void TvnMemoryStream::ReadBuffer(void* dst, size_t n) {
  if (position_ > size_ || size_ - position_ < n) RaiseCode(DBERR_DATAPACKETMISMATCH);
  Read(dst, n);
}

bool TvnMemoryStream::DetachMapping(void*& data, size_t& capacity) {
  if (!mapped_ || readOnly_) return false;
  data = data_;
  capacity = capacity_;
  data_ = nullptr;
  size_ = position_ = capacity_ = writeLimit_ = 0;
  mapped_ = false;
  return true;
}

void TvnMemoryStream::Clear() {
  position_ = 0;
  if (!readOnly_) size_ = 0;
  SyncLimit();
}

}  // namespace vantle
