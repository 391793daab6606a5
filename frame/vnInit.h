// Frame: the server object, and the declarations of the module's class objects (registered by
// the engine's composition, engine/vnModule.cpp).
//
// TInternalComServer exists once per module, created at load before any class object and
// destroyed at unload after the class objects are freed. It counts live engine objects and class
// object locks with atomic operations; nothing in the module reads the counters back except
// tests. The three class objects (dataset, cursor, writer) are registered under identifiers of
// the engine's own; DllGetClassObject maps the eight published class identifiers onto them.
#pragma once
#include <atomic>
#include <cstdint>

#include "frame/vnIntf.h"
#include "platform/vnCom.h"

namespace vantle {

// Registration identifiers of the three class objects (the engine's own, distinct from every
// accepted identifier).
extern const GUID CLSID_VantleDSBase;
extern const GUID CLSID_VantleDSCursor;
extern const GUID CLSID_VantleDSWriter;

class TInternalComServer final : public TComServerBase {
 public:
  void ObjectCreated() override { objectCount_.fetch_add(1); }
  void ObjectDestroyed() override { objectCount_.fetch_sub(1); }
  void ClassObjectLocked(bool lock) override {
    if (lock)
      classObjectCount_.fetch_add(1);
    else
      classObjectCount_.fetch_sub(1);
  }
  const char* ServerName() const override { return "Vantle"; }
  // No help file, server file name, server key or type library; not started suspended.
  const char* HelpFileName() const { return nullptr; }
  void SetHelpFileName(const char*) {}
  bool StartSuspended() const { return false; }

  int32_t ObjectCount() const { return objectCount_.load(); }
  int32_t ClassObjectCount() const { return classObjectCount_.load(); }

 private:
  std::atomic<int32_t> objectCount_{0};       // live engine objects
  std::atomic<int32_t> classObjectCount_{0};  // class objects and server locks
};

// The module's server (created on first use; the module's load constructor makes sure it exists
// before any host call).
TInternalComServer& InternalServer();
// Frees the server (module unload, after the class objects are freed).
void DestroyInternalServer() noexcept;

// Creation functions of the three engine classes: the dataset's by the engine's composition
// (engine/vnEngine.cpp), the cursor's and the writer's by their layers. Each returns a new object
// with no reference taken. The module (engine/vnModule.cpp) registers them.
IUnknown* CreateDSBaseObject();
IUnknown* CreateDSCursorObject();
IUnknown* CreateDSWriterObject();

}  // namespace vantle
