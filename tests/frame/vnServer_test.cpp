// Tests of the binary interface as a host sees it: the library is loaded with dlopen, class
// objects come from DllGetClassObject, and methods are called through the raw slot tables.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "frame/vnErrConsts.h"
#include "vantle/vantle.h"

using namespace vantle;

namespace {

// The engine loaded as a host loads it.
class TLoadedEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    handle_ = dlopen(VANTLE_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    get_ = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, "DllGetClassObject"));
    ASSERT_NE(get_, nullptr);
  }
  // Creates an object of the class through its class object; returns the requested interface.
  static void* Create(const GUID& clsid, const GUID& iid) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(get_(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), 0);
    if (!factory) return nullptr;
    void* obj = nullptr;
    EXPECT_EQ(factory->CreateInstance(nullptr, &iid, &obj), 0);
    factory->Release();
    return obj;
  }
  // Slot k of an interface's method table.
  template <class Fn>
  static Fn Slot(void* intf, int k) {
    return reinterpret_cast<Fn>((*static_cast<void***>(intf))[k]);
  }
  static void* handle_;
  static DllGetClassObjectFn get_;
};
void* TLoadedEngine::handle_ = nullptr;
DllGetClassObjectFn TLoadedEngine::get_ = nullptr;

}  // namespace

TEST_F(TLoadedEngine, AcceptedClassIdentifiersAndTheirClasses) {
  struct {
    GUID clsid;
    GUID iid;
  } accepted[] = {
      {CLSID_DSBase_1, IID_IDSBase},       {CLSID_DSBase_2, IID_IDSBase_Old},   {CLSID_DSBase_3, IID_IDSBase},
      {CLSID_DSCursor_1, IID_IDSCursor},   {CLSID_DSCursor_2, IID_IDSCursor},   {CLSID_DSCursor_3, IID_IDSCursor_Old},
      {CLSID_DSWriter_1, IID_IDSWriter},   {CLSID_DSWriter_2, IID_IDSWriter_Old},
  };
  for (const auto& a : accepted) {
    IUnknown* obj = static_cast<IUnknown*>(Create(a.clsid, a.iid));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->Release(), 0u);
  }
  // Wrong pairs: a writer class object makes writers, which do not answer the dataset interface.
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_(&CLSID_DSWriter_1, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), 0);
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, &IID_IDSBase, &obj), E_NOINTERFACE);
  EXPECT_EQ(obj, nullptr);
  obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory), &IID_IDSWriter, &obj),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(factory->LockServer(1), S_OK);
  EXPECT_EQ(factory->LockServer(0), S_OK);
  factory->Release();
}

TEST_F(TLoadedEngine, UnknownClassesAndInterfacesAreRefused) {
  // The writer has two accepted identifiers only; 0x...F95 is not one of them.
  GUID writerThird = CLSID_DSWriter_1;
  writerThird.Data1 = 0x9E8D2F95;
  // The engine's own registration identifiers are not accepted either.
  const GUID registration = {0x7A5E10B1, 0x3C2D, 0x4E8F, {0x9A, 0x01, 0x56, 0x41, 0xA7, 0xE0, 0xD0, 0x01}};
  for (const GUID& g : {writerThird, registration, IID_IDSBase}) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(get_(&g, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(out, nullptr);
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(get_(&CLSID_DSBase_1, &IID_IDSBase, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(TLoadedEngine, BothIdentifiersShareOneMethodTable) {
  struct {
    GUID clsid, iidNew, iidOld;
  } classes[] = {
      {CLSID_DSBase_2, IID_IDSBase, IID_IDSBase_Old},
      {CLSID_DSCursor_1, IID_IDSCursor, IID_IDSCursor_Old},
      {CLSID_DSWriter_2, IID_IDSWriter, IID_IDSWriter_Old},
  };
  for (const auto& c : classes) {
    IUnknown* a = static_cast<IUnknown*>(Create(c.clsid, c.iidNew));
    ASSERT_NE(a, nullptr);
    void* b = nullptr;
    ASSERT_EQ(a->QueryInterface(&c.iidOld, &b), S_OK);
    EXPECT_EQ(b, a);
    EXPECT_EQ(*static_cast<void**>(b), *reinterpret_cast<void**>(a));
    void* unk = nullptr;
    ASSERT_EQ(a->QueryInterface(&IID_IUnknown, &unk), S_OK);
    ISupportErrorInfo* sei = nullptr;
    ASSERT_EQ(a->QueryInterface(&IID_ISupportErrorInfo, reinterpret_cast<void**>(&sei)), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(&c.iidOld), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(&IID_IClassFactory), S_FALSE);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(a->QueryInterface(&IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    // Four references: a, b, unk, sei.
    sei->Release();
    static_cast<IUnknown*>(unk)->Release();
    static_cast<IUnknown*>(b)->Release();
    EXPECT_EQ(a->Release(), 0u);
  }
}

TEST_F(TLoadedEngine, ReservedSlotsAndErrorTextThroughTheRawTables) {
  void* ds = Create(CLSID_DSBase_1, IID_IDSBase);
  ASSERT_NE(ds, nullptr);
  using U1 = uint32_t (*)(void*, uint32_t);
  using U3 = uint32_t (*)(void*, uint32_t, uint32_t, uint32_t);
  using U4 = uint32_t (*)(void*, uint32_t, uint32_t, uint32_t, uint32_t);
  using Ref5 = uint32_t (*)(void*, IUnknown*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  using Text = uint32_t (*)(void*, uint32_t, char*);
  EXPECT_EQ(Slot<U1>(ds, 23)(ds, 7), 0u);
  EXPECT_EQ(Slot<U1>(ds, 24)(ds, 7), 0u);
  EXPECT_EQ(Slot<U1>(ds, 25)(ds, 7), 0u);
  EXPECT_EQ(Slot<U3>(ds, 26)(ds, 1, 2, 3), DBERR_NOTIMPLEMENTED);  // even on a dataset with no fields
  IUnknown* held = static_cast<IUnknown*>(Create(CLSID_DSWriter_1, IID_IDSWriter));
  EXPECT_EQ(Slot<Ref5>(ds, 30)(ds, held, 1, 2, 3, 4, 5), DBERR_NOTIMPLEMENTED);
  EXPECT_EQ(held->Release(), 0u);  // the reference was only held during the call
  EXPECT_EQ(Slot<U4>(ds, 31)(ds, 1, 2, 3, 4), DBERR_NOTIMPLEMENTED);
  char text[128];
  EXPECT_EQ(Slot<Text>(ds, 17)(ds, 0xABCD2601, text), 0u);
  EXPECT_STREQ(text, "Key violation");
  EXPECT_EQ(Slot<Text>(ds, 17)(ds, DBERR_CONSTRAINTFAILED, text), 0u);
  EXPECT_STREQ(text, "");  // no constraint has failed on this dataset
  static_cast<IUnknown*>(ds)->Release();

  void* cur = Create(CLSID_DSCursor_2, IID_IDSCursor);
  using U2 = uint32_t (*)(void*, uint32_t, uint32_t);
  EXPECT_EQ(Slot<U2>(cur, 9)(cur, 1, 2), DBERR_NOTIMPLEMENTED);
  EXPECT_EQ(Slot<U2>(cur, 41)(cur, 1, 2), 0u);
  EXPECT_EQ(Slot<U1>(cur, 49)(cur, 1), DBERR_NOTIMPLEMENTED);
  static_cast<IUnknown*>(cur)->Release();

  void* wr = Create(CLSID_DSWriter_2, IID_IDSWriter);
  EXPECT_EQ(Slot<Text>(wr, 13)(wr, DBERR_CONSTRAINTFAILED, text), 0u);
  EXPECT_STREQ(text, "Record or field constraint failed");
  static_cast<IUnknown*>(wr)->Release();
}
