// Platform: reference counting, the generic class factory and the class manager.
#include "platform/vnCom.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace vantle {

namespace {
std::atomic<TComServerBase*> gServer{nullptr};  // the module's server object

struct TClassRegistry {
  std::mutex lock;                         // guards list
  std::vector<TComClassFactory*> list;     // registered class objects, in registration order
};
TClassRegistry& Registry() {
  static TClassRegistry* registry = new TClassRegistry;  // lives until process exit
  return *registry;
}
}  // namespace

std::string GuidToString(const GUID& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

TComServerBase* ComServer() { return gServer.load(); }
void SetComServer(TComServerBase* server) { gServer.store(server); }

TComObject::TComObject() {
  if (TComServerBase* s = ComServer()) s->ObjectCreated();
}

TComObject::~TComObject() {
  if (TComServerBase* s = ComServer()) s->ObjectDestroyed();
}

uint32_t TComObject::ComRelease() {
  uint32_t left = refCount_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

TComClassFactory::TComClassFactory(const GUID& classId, const char* name, const char* description,
                                   TComCreateFn create)
    : classId_(classId), name_(name), description_(description), create_(create) {}

HRESULT VN_CALL TComClassFactory::QueryInterface(const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!iid) return E_INVALIDARG;
  if (*iid == IID_IUnknown || *iid == IID_IClassFactory) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

uint32_t VN_CALL TComClassFactory::AddRef() { return refs_.fetch_add(1) + 1; }

// Class objects live until the module unloads; the count only reports use.
uint32_t VN_CALL TComClassFactory::Release() {
  uint32_t v = refs_.load();
  while (v > 1 && !refs_.compare_exchange_weak(v, v - 1)) {
  }
  return v > 1 ? v - 1 : 1;
}

HRESULT VN_CALL TComClassFactory::CreateInstance(IUnknown* outer, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!iid) return E_INVALIDARG;
  if (outer) return CLASS_E_NOAGGREGATION;
  IUnknown* obj = nullptr;
  try {
    obj = create_();
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  if (!obj) return E_OUTOFMEMORY;
  // The new object starts with no reference: QueryInterface takes the first one; an unknown
  // interface leaves it unreferenced, so AddRef/Release once to free it.
  obj->AddRef();
  HRESULT hr = obj->QueryInterface(iid, out);
  obj->Release();
  return hr;
}

HRESULT VN_CALL TComClassFactory::LockServer(int32_t lock) {
  if (TComServerBase* s = ComServer()) s->ClassObjectLocked(lock != 0);
  return S_OK;
}

void RegisterClassObject(TComClassFactory* factory) {
  std::lock_guard<std::mutex> g(Registry().lock);
  Registry().list.push_back(factory);
}

TComClassFactory* FindClassObject(const GUID& classId) {
  std::lock_guard<std::mutex> g(Registry().lock);
  for (TComClassFactory* f : Registry().list)
    if (f->ClassId() == classId) return f;
  return nullptr;
}

void UnregisterAllClassObjects() {
  std::lock_guard<std::mutex> g(Registry().lock);
  for (TComClassFactory* f : Registry().list) delete f;
  Registry().list.clear();
}

}  // namespace vantle
