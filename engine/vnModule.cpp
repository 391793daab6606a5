// Engine: module start and stop, the class objects and the exported DllGetClassObject.
#include "frame/vnInit.h"

#include "frame/vnTypes.h"

namespace vantle {

// {7A5E10B1-3C2D-4E8F-9A01-5641A7E0D001..3}
const GUID CLSID_VantleDSBase = {0x7A5E10B1, 0x3C2D, 0x4E8F, {0x9A, 0x01, 0x56, 0x41, 0xA7, 0xE0, 0xD0, 0x01}};
const GUID CLSID_VantleDSCursor = {0x7A5E10B1, 0x3C2D, 0x4E8F, {0x9A, 0x01, 0x56, 0x41, 0xA7, 0xE0, 0xD0, 0x02}};
const GUID CLSID_VantleDSWriter = {0x7A5E10B1, 0x3C2D, 0x4E8F, {0x9A, 0x01, 0x56, 0x41, 0xA7, 0xE0, 0xD0, 0x03}};

namespace {

bool gClassesRegistered = false;        // class objects created and registered

// Creates the server (once) and the three class objects, in the order dataset, cursor, writer.
// The registration name is "vantle" followed by the suffix.
void ModuleInit() {
  InternalServer();
  if (gClassesRegistered) return;
  gClassesRegistered = true;
  RegisterClassObject(new TComClassFactory(CLSID_VantleDSBase, "vantle.DSBase.2", "Vantle_DSBase_class",
                                           &CreateDSBaseObject));
  RegisterClassObject(new TComClassFactory(CLSID_VantleDSCursor, "vantleDSCursor.2", "Vantle_DSCursor_class",
                                           &CreateDSCursorObject));
  RegisterClassObject(new TComClassFactory(CLSID_VantleDSWriter, "vantleDSWriter", "Vantle_DSWriter_class",
                                           &CreateDSWriterObject));
}

// Frees every class object, then the server.
void ModuleFinish() {
  UnregisterAllClassObjects();
  gClassesRegistered = false;
  DestroyInternalServer();
}

__attribute__((constructor)) void OnModuleLoad() { ModuleInit(); }
__attribute__((destructor)) void OnModuleUnload() { ModuleFinish(); }

struct TAcceptedClass {
  const GUID* requested;   // published class identifier
  const GUID* registered;  // registration identifier of the class object
};

const TAcceptedClass kAccepted[] = {
    {&CLSID_DSBase_1, &CLSID_VantleDSBase},     {&CLSID_DSBase_2, &CLSID_VantleDSBase},
    {&CLSID_DSBase_3, &CLSID_VantleDSBase},     {&CLSID_DSCursor_1, &CLSID_VantleDSCursor},
    {&CLSID_DSCursor_2, &CLSID_VantleDSCursor}, {&CLSID_DSCursor_3, &CLSID_VantleDSCursor},
    {&CLSID_DSWriter_1, &CLSID_VantleDSWriter}, {&CLSID_DSWriter_2, &CLSID_VantleDSWriter},
};

}  // namespace

}  // namespace vantle

using namespace vantle;

VN_EXPORT int32_t VN_CALL DllGetClassObject(const GUID* clsid, const GUID* iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!clsid || !iid) return E_INVALIDARG;
  ModuleInit();  // a no-op after load; covers static links whose constructors ran in another order
  const GUID* registered = nullptr;
  for (const TAcceptedClass& a : kAccepted) {
    if (*clsid == *a.requested) {
      registered = a.registered;
      break;
    }
  }
  TComClassFactory* factory = registered ? FindClassObject(*registered) : nullptr;
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(iid, out);
}
