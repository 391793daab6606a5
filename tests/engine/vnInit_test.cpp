// Tests of the server object's counters, through the engine linked statically.
#include <gtest/gtest.h>

#include "frame/vnInit.h"

using namespace vantle;

// Drives one class factory from DllGetClassObject and checks the server's two counters as
// differences around creation, release, a refused interface and LockServer.
TEST(InternalServer, CountsLiveObjectsAndServerLocks) {
  IClassFactory* factory = nullptr;
  ASSERT_EQ(DllGetClassObject(&CLSID_DSCursor_1, &IID_IClassFactory, reinterpret_cast<void**>(&factory)), 0);
  TInternalComServer& server = InternalServer();
  EXPECT_STREQ(server.ServerName(), "Vantle");
  // The checks compare with this starting count, so they hold even if other objects are already
  // alive.
  const int32_t objects = server.ObjectCount();
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, &IID_IDSCursor, reinterpret_cast<void**>(&a)), 0);
  ASSERT_EQ(factory->CreateInstance(nullptr, &IID_IUnknown, reinterpret_cast<void**>(&b)), 0);
  EXPECT_EQ(server.ObjectCount(), objects + 2);
  // Each pointer owns the one reference CreateInstance returned, so a single Release apiece must
  // undo the +2.
  a->Release();
  b->Release();
  EXPECT_EQ(server.ObjectCount(), objects);
  // A refused interface must not leak the object it created.
  void* none = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, &IID_IDSWriter, &none), E_NOINTERFACE);
  EXPECT_EQ(server.ObjectCount(), objects);

  // Read while the factory is still held, so anything it adds to this count cancels out.
  const int32_t locks = server.ClassObjectCount();
  factory->LockServer(1);
  EXPECT_EQ(server.ClassObjectCount(), locks + 1);
  factory->LockServer(0);
  EXPECT_EQ(server.ClassObjectCount(), locks);
  factory->Release();
}
