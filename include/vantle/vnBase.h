// Vantle public header: the component-object basics every host needs: GUID, result types,
// IUnknown, IClassFactory, ISupportErrorInfo, and the calling convention macro.
//
// An interface pointer points to an object whose first word points to a table of function
// pointers; slot k is entry k of that table. The interfaces below are C++ classes made only of
// pure virtual functions (no virtual destructor), which gives exactly that layout under the
// Itanium C++ ABI used by g++ and clang on Linux.
#pragma once
#include <cstdint>

#if defined(__i386__)
#define VN_CALL __attribute__((stdcall))
#else
#define VN_CALL
#endif

#define VN_EXPORT extern "C" __attribute__((visibility("default")))

using HRESULT = int32_t;

#pragma pack(push, 1)
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
#pragma pack(pop)
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);

// 00000000-0000-0000-C000-000000000046
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// 00000001-0000-0000-C000-000000000046
inline constexpr GUID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// DF0B3D60-548F-101B-8E65-08002B2BD119
inline constexpr GUID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B,
                                        {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

class IUnknown {
 public:
  // Slot 0: stores the requested interface in *out (null and E_NOINTERFACE when unknown).
  virtual HRESULT VN_CALL QueryInterface(const GUID* iid, void** out) = 0;
  // Slot 1: returns the new reference count.
  virtual uint32_t VN_CALL AddRef() = 0;
  // Slot 2: returns the new reference count; the object dies when it reaches 0.
  virtual uint32_t VN_CALL Release() = 0;
};

class IClassFactory : public IUnknown {
 public:
  // Slot 3: creates an instance (outer must be null: CLASS_E_NOAGGREGATION otherwise).
  virtual HRESULT VN_CALL CreateInstance(IUnknown* outer, const GUID* iid, void** out) = 0;
  // Slot 4: counts (non-zero) or uncounts (0) a lock on the server.
  virtual HRESULT VN_CALL LockServer(int32_t lock) = 0;
};

class ISupportErrorInfo : public IUnknown {
 public:
  // Slot 3: S_OK for an identifier the object answers, S_FALSE otherwise.
  virtual HRESULT VN_CALL InterfaceSupportsErrorInfo(const GUID* iid) = 0;
};
