// Packet: TvnMemoryStream growth, reads and the read-only view. The fast paths are inline in
// the header; this file holds what runs when the capacity is exceeded or bytes are read. Below
// 4 MiB the bytes are a heap block grown with realloc; from 4 MiB on they are an anonymous
// mapping of their own, grown with mremap, which keeps the pages already written (no copy, no
// second round of page faults). One such mapping, given back by a stream that ends, is kept for
// the next stream that grows past 256 KiB, which moves into it from its heap block (see
// KeepMapping).
#include "packet/vnMemStream.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#include "frame/vnErrors.h"
#include "platform/vnLargeMem.h"

namespace vantle {

namespace {
constexpr size_t largeBuffer = 2 * kLargePage;    // from this size on, buffers ask for huge pages
constexpr size_t takeOverSize = size_t{256} << 10;  // from this size on, a stream takes the kept mapping
}  // namespace

void AdviseLargeBuffer(void* data, size_t size) {
  constexpr uintptr_t hugePage = kLargePage;
  if (size < largeBuffer) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + hugePage - 1) & ~(hugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(hugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

TvnMemoryStream::TvnMemoryStream(const void* data, size_t size)
    : data_(static_cast<uint8_t*>(const_cast<void*>(data))), size_(size), readOnly_(true) {}

namespace {

// The mapping kept for the next large stream: at most one, of at most keepLimit bytes, for the
// whole process. Packets are often built one after another by new writers; taking the pages of
// the last one saves the kernel's zeroing of every page of the next (a page fault each 2 MiB,
// clearing it, about as long as writing it). While kept, its pages are the kernel's to take back
// under memory pressure (MADV_FREE): a page taken back reads as zero again, one not taken keeps
// its old bytes, and a stream never reads a byte it has not written or zeroed, so either does.
constexpr size_t keepLimit = size_t{128} << 20;  // room for an XML packet of 1,000,000 rows
constinit std::mutex keptLock;      // guards the two below
constinit void* keptData = nullptr; // the kept mapping, or null
constinit size_t keptSize = 0;      // its size in bytes, a multiple of the huge page

// Keeps the mapping (size bytes at data) when it is small enough and none is kept yet; false
// when the caller is to unmap it.
bool KeepMapping(void* data, size_t size) {
  if (size > keepLimit) return false;
  std::lock_guard<std::mutex> hold(keptLock);
  if (keptData != nullptr) return false;
  madvise(data, size, MADV_FREE);
  keptData = data;
  keptSize = size;
  return true;
}

// Gives the kept mapping back when the library is unloaded or the process ends, so that an
// unloaded engine leaves no mapping behind.
struct TKeptMappingRelease {
  ~TKeptMappingRelease() {
    std::lock_guard<std::mutex> hold(keptLock);
    if (keptData != nullptr) munmap(keptData, keptSize);
    keptData = nullptr;
    keptSize = 0;
  }
} keptMappingRelease;

// The kept mapping when it has at least size bytes (its size in size), else null.
void* TakeKeptMapping(size_t& size) {
  std::lock_guard<std::mutex> hold(keptLock);
  if (keptData == nullptr || keptSize < size) return nullptr;
  void* data = keptData;
  size = keptSize;
  keptData = nullptr;
  keptSize = 0;
  return data;
}

}  // namespace

TvnMemoryStream::~TvnMemoryStream() {
  if (readOnly_) return;
  if (mapped_) {
    if (!KeepMapping(data_, capacity_)) munmap(data_, capacity_);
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
    // The kept mapping when it is large enough (its whole size becomes the capacity): its
    // pages need no clearing, and no heap block has to be filled and copied first.
    size_t size = LargeSize(target);
    p = TakeKeptMapping(size);
    if (p != nullptr) target = size;
  }
  if (p == nullptr && target >= largeBuffer) {
    // A large stream lives in its own huge-page aligned mapping, so that filling it takes a few
    // hundred page faults in place of thousands, and growing it moves page tables, not bytes.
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

void TvnMemoryStream::Clear() {
  position_ = 0;
  if (!readOnly_) size_ = 0;
  SyncLimit();
}

}  // namespace vantle
