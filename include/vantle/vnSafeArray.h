// Vantle public header: the one-dimensional byte safe array that carries data packets, and the
// functions of libvnplatform.so that create, lock and free it (C linkage).
//
// Packets the engine returns are new arrays owned by the caller, who frees them with
// SafeArrayDestroy. Packets the caller passes in stay the caller's; the engine reads
// upper bound + 1 bytes and never keeps the array.
#pragma once
#include <cstdint>
#include "vantle/vnBase.h"

struct SAFEARRAYBOUND {
  uint32_t cElements;
  int32_t lLbound;
};

struct SAFEARRAY {  // natural alignment
  uint16_t cDims;
  uint16_t fFeatures;
  uint32_t cbElements;
  uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];
};

constexpr uint16_t VT_UI1 = 17;

extern "C" {
// vt must be 17 (unsigned byte). Returns a zero-filled array, or null when out of memory or vt is
// unsupported.
__attribute__((visibility("default"))) SAFEARRAY* VN_CALL SafeArrayCreateVector(uint16_t vt, int32_t lLbound,
                                                                       uint32_t cElements);
// Locks the array (cLocks + 1) and yields pvData.
__attribute__((visibility("default"))) int32_t VN_CALL SafeArrayAccessData(SAFEARRAY* sa, void** data);
// Unlocks; E_UNEXPECTED when the array is not locked.
__attribute__((visibility("default"))) int32_t VN_CALL SafeArrayUnaccessData(SAFEARRAY* sa);
// Dimension 1 only.
__attribute__((visibility("default"))) int32_t VN_CALL SafeArrayGetUBound(SAFEARRAY* sa, uint32_t dim, int32_t* ub);
__attribute__((visibility("default"))) int32_t VN_CALL SafeArrayGetLBound(SAFEARRAY* sa, uint32_t dim, int32_t* lb);
// Frees the array; DISP_E_ARRAYISLOCKED (0x8002000D) when locked; null is S_OK.
__attribute__((visibility("default"))) int32_t VN_CALL SafeArrayDestroy(SAFEARRAY* sa);
}
