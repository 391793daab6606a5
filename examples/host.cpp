// Example host program: loads the engine with dlopen, gets the class objects through
// DllGetClassObject, creates a dataset, a cursor and a packet writer, and prints what it did.
// It links nothing of the project but libvnplatform.so (for the safe-array functions).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "vantle/vantle.h"

using namespace vantle;

namespace {

DllGetClassObjectFn gGetClassObject = nullptr;

// Creates an object of the class and returns the requested interface, or null.
template <class I>
I* Create(const GUID& clsid, const GUID& iid, const char* what) {
  IClassFactory* factory = nullptr;
  int32_t hr = gGetClassObject(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (hr != 0) {
    std::printf("DllGetClassObject(%s) failed: 0x%08X\n", what, static_cast<unsigned>(hr));
    return nullptr;
  }
  I* obj = nullptr;
  hr = factory->CreateInstance(nullptr, &iid, reinterpret_cast<void**>(&obj));
  factory->Release();
  std::printf("created %-8s -> 0x%08X\n", what, static_cast<unsigned>(hr));
  return obj;
}

}  // namespace

int main(int argc, char** argv) {
  const char* lib = argc > 1 ? argv[1] : "libvantle.so";
  void* handle = dlopen(lib, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::printf("cannot load %s: %s\n", lib, dlerror());
    return 1;
  }
  gGetClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  if (!gGetClassObject) {
    std::printf("%s exports no DllGetClassObject\n", lib);
    return 1;
  }
  IDSBase* ds = Create<IDSBase>(CLSID_DSBase_3, IID_IDSBase, "dataset");
  IDSCursor* cur = Create<IDSCursor>(CLSID_DSCursor_3, IID_IDSCursor, "cursor");
  IDSWriter* wr = Create<IDSWriter>(CLSID_DSWriter_2, IID_IDSWriter, "writer");
  if (!ds || !cur || !wr) return 1;

  char text[128];
  ds->GetErrorText(0x2601, text);
  std::printf("dataset GetErrorText(0x2601) = \"%s\"\n", text);
  wr->GetErrorString(0x4005, text);
  std::printf("writer GetErrorString(0x4005) = \"%s\"\n", text);
  std::printf("dataset Reserved26 -> 0x%04X\n", ds->Reserved26(0, 0, 0));

  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 16);
  int32_t ub = -1;
  SafeArrayGetUBound(sa, 1, &ub);
  std::printf("safe array of 16 bytes, upper bound %d\n", ub);
  SafeArrayDestroy(sa);

  std::printf("released cursor -> %u, writer -> %u, dataset -> %u\n", cur->Release(), wr->Release(),
              ds->Release());
  dlclose(handle);
  return 0;
}
