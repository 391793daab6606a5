// Frame: the shared records and constants of the engine (the public ones hosts see, plus the
// list types used inside), and the typed accessors through which record buffers are read and
// written. Record buffers carry no alignment, so every access goes through memcpy.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "vantle/vnRecords.h"

namespace vantle {

using DSFLDDescList = std::vector<DSFLDDesc>;
using DSIDXDescList = std::vector<DSIDXDesc>;
using TChangeInfos = std::vector<DSChangeInfo>;

// The engine's own link field: "LINK_FIELD", type u32, attribute link, everything else 0.
inline DSFLDDesc LinkFieldDesc() {
  DSFLDDesc d{};
  std::memcpy(d.name, "LINK_FIELD", 11);
  d.fieldType = dsfUInt32;
  d.attributes = fldAttrLink;
  return d;
}

// Unaligned typed read of a T at p.
template <class T>
inline T LoadAt(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Unaligned typed write of a T at p.
template <class T>
inline void StoreAt(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// Record header accessors.
inline uint8_t RecStatus(const void* rec) { return static_cast<const uint8_t*>(rec)[0]; }
inline void SetRecStatus(void* rec, uint8_t s) { static_cast<uint8_t*>(rec)[0] = s; }
inline uint32_t RecId(const void* rec) { return LoadAt<uint32_t>(static_cast<const uint8_t*>(rec) + 1); }
inline void SetRecId(void* rec, uint32_t id) { StoreAt<uint32_t>(static_cast<uint8_t*>(rec) + 1, id); }

// Copies a NUL-terminated name into a fixed field of n bytes, cut to n-1 characters, NUL-padded.
inline void CopyName(char* dst, size_t n, const char* src) {
  size_t len = src ? std::strlen(src) : 0;
  if (len > n - 1) len = n - 1;
  std::memset(dst, 0, n);
  if (len) std::memcpy(dst, src, len);
}

}  // namespace vantle
