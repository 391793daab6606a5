// The packet bytes of tests, benchmarks and fuzz targets as safe arrays and back: no test
// framework needed, so every one of them can use it.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "vantle/vnSafeArray.h"

namespace vantle {

// The bytes of a one-dimensional byte array; the array is destroyed. Null gives no bytes.
inline std::vector<uint8_t> TakeArrayBytes(SAFEARRAY* sa) {
  std::vector<uint8_t> out;
  if (!sa) return out;
  int32_t ub = -1;
  SafeArrayGetUBound(sa, 1, &ub);
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + ub + 1);
  SafeArrayUnaccessData(sa);
  SafeArrayDestroy(sa);
  return out;
}

// A new byte array (lower bound 0) holding bytes; the caller destroys it.
inline SAFEARRAY* NewByteArray(const std::vector<uint8_t>& bytes) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(bytes.size()));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  SafeArrayUnaccessData(sa);
  return sa;
}

}  // namespace vantle
