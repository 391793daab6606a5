// Test support for the packet tests: a builder of expected packet bytes, column descriptions,
// and a helper that takes a writer's packet out of its safe array.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packet/vnPacketFormat.h"
#include "vantle/vnInterfaces.h"

namespace vantle::testing {

using TByteVec = std::vector<uint8_t>;

// Appends little-endian items to a byte vector: the bytes a packet is expected to hold.
class TBytes {
 public:
  TBytes& U8(uint32_t v) { bytes_.push_back(static_cast<uint8_t>(v)); return *this; }
  TBytes& U16(uint32_t v) { return Raw(&v, 2); }
  TBytes& U32(uint32_t v) { return Raw(&v, 4); }
  TBytes& U64(uint64_t v) { return Raw(&v, 8); }
  TBytes& F64(double v) { return Raw(&v, 8); }
  TBytes& Text(const std::string& s) { return Raw(s.data(), s.size()); }
  TBytes& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
    return *this;
  }
  // The 27-byte header.
  TBytes& Header(uint32_t version, uint32_t columns) {
    Raw(packetSignature, packetSignatureSize);
    return U32(version).U16(columns);
  }
  // 0xFB and the 38-byte description.
  TBytes& Column(const char* name, uint32_t props, uint32_t attributes = 0) {
    char n[32] = {};
    std::strncpy(n, name, 31);
    return U8(pmColumn).Raw(n, 32).U32(props).U16(attributes);
  }
  // 0xFC and a parameter record; a null name writes the empty name.
  TBytes& Param(uint32_t scope, const char* name, uint32_t props, const TByteVec& value) {
    const std::string n = name ? name : "";
    U8(pmParam).U32(scope).U32(props).U32(static_cast<uint32_t>(n.size() + 1)).Text(n).U8(0);
    return U32(static_cast<uint32_t>(value.size())).Raw(value.data(), value.size());
  }
  const TByteVec& Bytes() const { return bytes_; }

 private:
  TByteVec bytes_;  // what was appended
};

// A column description.
inline DSColumnDesc Col(const char* name, uint32_t props, uint16_t attributes = 0) {
  DSColumnDesc c{};
  std::strncpy(c.name, name, 31);
  c.props = props;
  c.attributes = attributes;
  return c;
}

// The bytes of a safe array, which is then destroyed.
inline TByteVec TakePacket(SAFEARRAY* sa) {
  TByteVec out;
  if (sa == nullptr) return out;
  int32_t ub = -1;
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &ub), 0);
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(sa, &data), 0);
  out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + (ub + 1));
  SafeArrayUnaccessData(sa);
  SafeArrayDestroy(sa);
  return out;
}

// Hex dump for failure messages.
inline std::string Hex(const TByteVec& v) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += (i % 16 == 0) ? '\n' : ' ';
    s += digits[v[i] >> 4];
    s += digits[v[i] & 15];
  }
  return s;
}

}  // namespace vantle::testing
