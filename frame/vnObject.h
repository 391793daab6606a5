// Frame: the common part of the three engine objects: IUnknown and ISupportErrorInfo over one
// of the engine interfaces, answered under the interface's two identifiers with one method
// table. The engine interface is the first base, so an interface pointer is the object address.
#pragma once
#include "frame/vnIntf.h"
#include "platform/vnCom.h"

namespace vantle {

template <class Intf, const GUID& IidNew, const GUID& IidOld>
class TComImpl : public Intf, public ISupportErrorInfo, public TComObject {
 public:
  HRESULT VN_CALL QueryInterface(const GUID* iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!iid) return E_INVALIDARG;
    if (*iid == IID_IUnknown || *iid == IidNew || *iid == IidOld) {
      *out = static_cast<Intf*>(this);
    } else if (*iid == IID_ISupportErrorInfo) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      return E_NOINTERFACE;
    }
    ComAddRef();
    return S_OK;
  }
  uint32_t VN_CALL AddRef() override { return ComAddRef(); }
  uint32_t VN_CALL Release() override { return ComRelease(); }
  HRESULT VN_CALL InterfaceSupportsErrorInfo(const GUID* iid) override {
    if (iid && (*iid == IID_IUnknown || *iid == IidNew || *iid == IidOld || *iid == IID_ISupportErrorInfo))
      return S_OK;
    return S_FALSE;
  }
  // The engine interface of this object.
  Intf* Interface() { return static_cast<Intf*>(this); }
};

}  // namespace vantle
