// Platform: the one-dimensional byte safe array that carries packets, exported with C linkage
// from libvnplatform.so, and the kept large mappings that big packets are handed out in
// (platform/vnMappings.h).
//
// One allocation holds a hidden header, the descriptor and, right after it, the zero-filled
// data, so creation is one calloc and destruction one free. An array laid over a mapping
// (SafeArrayAdoptMapping) holds the header and descriptor alone; its header names the mapping,
// which destruction gives back. The lock count guards destruction: a locked array is not freed.
// Every function is O(1) but creation, which is O(n) for the zero fill.
#include "vantle/vnSafeArray.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstddef>
#include <limits>
#include <mutex>

#include "platform/vnMappings.h"

static constexpr HRESULT kDispBadIndex = static_cast<HRESULT>(0x8002000Bu);  // DISP_E_BADINDEX
static constexpr HRESULT kDispOverflow = static_cast<HRESULT>(0x8002000Au);  // DISP_E_OVERFLOW

// What precedes every descriptor: the mapping an adopted array's data lives in (size 0: the
// data follows the descriptor in the same block).
struct TArrayHeader {
  void* mapping;
  size_t mappingBytes;
};
static_assert(sizeof(TArrayHeader) % alignof(SAFEARRAY) == 0);

// Header, descriptor and data in one block; the data starts at a 16-byte boundary after the
// descriptor.
static constexpr size_t kDescriptorOffset = sizeof(TArrayHeader);
static constexpr size_t kDataOffset = (kDescriptorOffset + sizeof(SAFEARRAY) + 15) & ~static_cast<size_t>(15);

static TArrayHeader* HeaderOf(SAFEARRAY* sa) {
  return reinterpret_cast<TArrayHeader*>(reinterpret_cast<unsigned char*>(sa) - kDescriptorOffset);
}

// A new block of the header and descriptor and extra bytes after them (zero-filled), the
// descriptor set for cElements bytes with lower bound lLbound; the data pointer is the caller's.
static SAFEARRAY* NewDescriptor(int32_t lLbound, uint32_t cElements, size_t blockBytes) {
  void* block = std::calloc(1, blockBytes);
  if (block == nullptr) return nullptr;
  auto* sa = reinterpret_cast<SAFEARRAY*>(static_cast<unsigned char*>(block) + kDescriptorOffset);
  sa->cDims = 1;
  sa->fFeatures = 0;
  sa->cbElements = 1;
  sa->cLocks = 0;
  sa->rgsabound[0].cElements = cElements;
  sa->rgsabound[0].lLbound = lLbound;
  return sa;
}

extern "C" {

SAFEARRAY* VN_CALL SafeArrayCreateVector(uint16_t vt, int32_t lLbound, uint32_t cElements) {
  if (vt != VT_UI1) return nullptr;
  SAFEARRAY* sa = NewDescriptor(lLbound, cElements, kDataOffset + static_cast<size_t>(cElements));
  if (sa == nullptr) return nullptr;
  sa->pvData = reinterpret_cast<unsigned char*>(HeaderOf(sa)) + kDataOffset;
  return sa;
}

int32_t VN_CALL SafeArrayAccessData(SAFEARRAY* sa, void** data) {
  if (sa == nullptr || data == nullptr) return E_INVALIDARG;
  if (sa->cLocks == std::numeric_limits<uint32_t>::max()) {
    *data = nullptr;
    return E_UNEXPECTED;
  }
  ++sa->cLocks;
  *data = sa->pvData;
  return S_OK;
}

int32_t VN_CALL SafeArrayUnaccessData(SAFEARRAY* sa) {
  if (sa == nullptr) return E_INVALIDARG;
  if (sa->cLocks == 0) return E_UNEXPECTED;
  --sa->cLocks;
  return S_OK;
}

int32_t VN_CALL SafeArrayGetUBound(SAFEARRAY* sa, uint32_t dim, int32_t* ub) {
  if (sa == nullptr || ub == nullptr) return E_INVALIDARG;
  if (dim != 1 || sa->cDims != 1) return kDispBadIndex;
  int64_t upper = static_cast<int64_t>(sa->rgsabound[0].lLbound) + sa->rgsabound[0].cElements - 1;
  if (upper > std::numeric_limits<int32_t>::max() || upper < std::numeric_limits<int32_t>::min())
    return kDispOverflow;
  *ub = static_cast<int32_t>(upper);
  return S_OK;
}

int32_t VN_CALL SafeArrayGetLBound(SAFEARRAY* sa, uint32_t dim, int32_t* lb) {
  if (sa == nullptr || lb == nullptr) return E_INVALIDARG;
  if (dim != 1 || sa->cDims != 1) return kDispBadIndex;
  *lb = sa->rgsabound[0].lLbound;
  return S_OK;
}

int32_t VN_CALL SafeArrayDestroy(SAFEARRAY* sa) {
  if (sa == nullptr) return S_OK;
  if (sa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  TArrayHeader* header = HeaderOf(sa);
  vantle::GiveBackMapping(header->mapping, header->mappingBytes);
  std::free(header);
  return S_OK;
}

}  // extern "C"

namespace vantle {

namespace {

// The kept mappings: at most keptCount, each of at most keepLimit bytes and keptTotal bytes in
// all, for the whole process. Enough for the large structures of a big dataset (its record chunks
// and record list) and a packet or two, so that a dataset loaded after another one is released
// writes into pages that are already there.
constexpr size_t keepLimit = size_t{128} << 20;  // room for an XML packet of 1,000,000 rows
constexpr size_t keptTotal = size_t{256} << 20;  // what the kept mappings may hold together
constexpr int keptCount = 8;
struct TKept {
  void* data;
  size_t size;
};
constinit std::mutex keptLock;           // guards kept and keptBytes
constinit TKept kept[keptCount] = {};    // data null: the place is free
constinit size_t keptBytes = 0;          // the sizes of the kept mappings added up

// Gives the kept mappings back when the library is unloaded or the process ends, so that an
// unloaded platform leaves no mapping behind.
struct TKeptMappingsRelease {
  ~TKeptMappingsRelease() { ReleaseKeptMappings(); }
} keptMappingsRelease;

}  // namespace

namespace {

// The kept mapping of at least size bytes that is the smallest (or the largest) such one,
// given to the caller with its size in size; null (size unchanged) when none is that large.
void* TakeKept(size_t& size, bool largest) noexcept {
  std::lock_guard<std::mutex> hold(keptLock);
  TKept* best = nullptr;
  for (TKept& k : kept)
    if (k.data != nullptr && k.size >= size &&
        (best == nullptr || (largest ? k.size > best->size : k.size < best->size)))
      best = &k;
  if (best == nullptr) return nullptr;
  void* data = best->data;
  size = best->size;
  keptBytes -= best->size;
  *best = {};
  return data;
}

}  // namespace

void* TakeKeptMapping(size_t& size) noexcept { return TakeKept(size, false); }

void ReleaseKeptMappings() noexcept {
  size_t size = 0;
  while (void* p = TakeKept(size, false)) {
    munmap(p, size);
    size = 0;
  }
}

void* TakeLargestKeptMapping(size_t& size) noexcept { return TakeKept(size, true); }

void GiveBackMapping(void* data, size_t size) noexcept {
  if (data == nullptr) return;
  if (size <= keepLimit) {
    std::lock_guard<std::mutex> hold(keptLock);
    for (TKept& k : kept) {
      if (k.data != nullptr || keptBytes + size > keptTotal) continue;
      madvise(data, size, MADV_FREE);
      k = {data, size};
      keptBytes += size;
      return;
    }
  }
  munmap(data, size);
}

SAFEARRAY* SafeArrayAdoptMapping(void* data, size_t mappingBytes, uint32_t cElements) noexcept {
  SAFEARRAY* sa = NewDescriptor(0, cElements, kDescriptorOffset + sizeof(SAFEARRAY));
  if (sa == nullptr) return nullptr;
  sa->pvData = data;
  TArrayHeader* header = HeaderOf(sa);
  header->mapping = data;
  header->mappingBytes = mappingBytes;
  return sa;
}

}  // namespace vantle
