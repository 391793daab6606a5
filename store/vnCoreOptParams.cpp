// TDSBase: the interface to the optional parameters (GetOptParam, AddOptParam, DropOptParam).
// Text parameters (packet type 9) are stored behind a 2-byte length prefix and handed back
// without it, so the host reads exactly the bytes it gave. Costs: O(entries) per lookup.
#include <cstring>
#include <vector>

#include "store/vnCore.h"

namespace vantle {

R VN_CALL TDSBase::GetOptParam(uint32_t index, uint32_t fieldNo, char** name, uint32_t* props, uint32_t* length,
                               void** value) {
  return MethodGuard([&]() -> uint16_t {
    RequirePointer(props);
    RequirePointer(length);
    RequirePointer(value);
    const TAttrInfo* found = nullptr;
    if (uint16_t code = optParams.Read(index, fieldNo, name ? *name : nullptr, found)) return code;
    const TAttrInfo& e = *found;
    uint8_t* bytes = e.value.get();
    uint32_t n = e.length;
    if (AttrPacketType(e.props) == attrTypeString && n >= 2) {
      bytes += 2;
      n -= 2;
    }
    if (name) *name = e.name.get();
    *props = e.props;
    *length = n;
    *value = bytes;
    return 0;
  });
}

R VN_CALL TDSBase::AddOptParam(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length,
                               const void* value) {
  return MethodGuard([&] {
    if (AttrPacketType(props) != attrTypeString) {
      optParams.Append(fieldNo, name, props, length, value);
      return;
    }
    if (length > 0xFFFF) RaiseCode(DBERR_INVALIDOPTPARAM);  // the prefix holds 16 bits
    std::vector<uint8_t> scratch(size_t{length} + 2);
    StoreAt<uint16_t>(scratch.data(), static_cast<uint16_t>(length));
    if (length && value) std::memcpy(scratch.data() + 2, value, length);
    optParams.Append(fieldNo, name, props, length + 2, scratch.data());
  });
}

R VN_CALL TDSBase::DropOptParam(uint32_t fieldNo, const char* name) {
  return MethodGuard([&] {
    int32_t k = optParams.Find(fieldNo, name);
    if (k >= 0) optParams.Delete(static_cast<uint32_t>(k));
  });
}

}  // namespace vantle
