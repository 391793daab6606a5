// Platform: the one-dimensional byte safe array that carries packets, exported with C linkage
// from libvnplatform.so.
//
// One allocation holds the descriptor and, right after it, the zero-filled data, so creation is
// one calloc and destruction one free. The lock count guards destruction: a locked array is not
// freed. Every function is O(1) but creation, which is O(n) for the zero fill.
#include "vantle/vnSafeArray.h"

#include <cstdlib>
#include <cstddef>
#include <limits>

static constexpr HRESULT kDispBadIndex = static_cast<HRESULT>(0x8002000Bu);  // DISP_E_BADINDEX
static constexpr HRESULT kDispOverflow = static_cast<HRESULT>(0x8002000Au);  // DISP_E_OVERFLOW

// Descriptor and data in one block; the data starts at a 16-byte boundary after the descriptor.
static constexpr size_t kDataOffset = (sizeof(SAFEARRAY) + 15) & ~static_cast<size_t>(15);

extern "C" {

SAFEARRAY* VN_CALL SafeArrayCreateVector(uint16_t vt, int32_t lLbound, uint32_t cElements) {
  if (vt != VT_UI1) return nullptr;
  void* block = std::calloc(1, kDataOffset + static_cast<size_t>(cElements));
  if (block == nullptr) return nullptr;
  auto* sa = static_cast<SAFEARRAY*>(block);
  sa->cDims = 1;
  sa->fFeatures = 0;
  sa->cbElements = 1;
  sa->cLocks = 0;
  sa->pvData = static_cast<unsigned char*>(block) + kDataOffset;
  sa->rgsabound[0].cElements = cElements;
  sa->rgsabound[0].lLbound = lLbound;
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
  std::free(sa);
  return S_OK;
}

}  // extern "C"
