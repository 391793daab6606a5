// Platform: the component-object layer the engine stands on: GUID text form, the reference
// counted object base, the generic class factory and the class manager.
//
// An engine object derives from its interface (first, so that the interface pointer is the
// object address and its method table is the object's primary table) and from TComObject, which
// holds the reference count and tells the server about the object's birth and death. The class
// manager maps registration identifiers to class objects; it is filled once at module load.
// Costs: AddRef/Release are one atomic operation; a class lookup is a scan of the (three)
// registered class objects.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "vantle/vnBase.h"

namespace vantle {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case.
std::string GuidToString(const GUID& g);

// What a server answers about itself and how it counts objects. TInternalComServer is the one
// implementation; engine objects reach it through ComServer().
class TComServerBase {
 public:
  virtual ~TComServerBase() = default;
  virtual void ObjectCreated() = 0;
  virtual void ObjectDestroyed() = 0;
  virtual void ClassObjectLocked(bool lock) = 0;
  virtual const char* ServerName() const = 0;
};

// The current server; null before the module is initialised and after it is finalised.
TComServerBase* ComServer();
void SetComServer(TComServerBase* server);

// Reference-counted object base. REQUIRES: objects are created with new and start with count 0;
// the first QueryInterface (or an explicit AddRef) takes the first reference.
class TComObject {
 public:
  TComObject();
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;
  virtual ~TComObject();

  uint32_t ComAddRef() { return refCount_.fetch_add(1) + 1; }
  // Deletes the object when the count reaches 0.
  uint32_t ComRelease();
  uint32_t RefCount() const { return refCount_.load(); }

 private:
  std::atomic<uint32_t> refCount_{0};  // counted references
};

// Creates a new engine object and returns its IUnknown with no reference taken yet.
using TComCreateFn = IUnknown* (*)();

// The generic class factory: one per engine class, bound to its creation function.
class TComClassFactory final : public IClassFactory {
 public:
  TComClassFactory(const GUID& classId, const char* name, const char* description, TComCreateFn create);
  HRESULT VN_CALL QueryInterface(const GUID* iid, void** out) override;
  uint32_t VN_CALL AddRef() override;
  uint32_t VN_CALL Release() override;
  HRESULT VN_CALL CreateInstance(IUnknown* outer, const GUID* iid, void** out) override;
  HRESULT VN_CALL LockServer(int32_t lock) override;

  const GUID& ClassId() const { return classId_; }
  const std::string& Name() const { return name_; }
  const std::string& Description() const { return description_; }

 private:
  GUID classId_;             // registration identifier
  std::string name_;         // registration name
  std::string description_;  // description text
  TComCreateFn create_;      // makes one instance
  std::atomic<uint32_t> refs_{1};  // the class manager's reference; never freed by Release
};

// The class manager: registration identifier -> class object.
void RegisterClassObject(TComClassFactory* factory);
// Returns the class object registered under the identifier, or null.
TComClassFactory* FindClassObject(const GUID& classId);
// Frees every registered class object (module unload).
void UnregisterAllClassObjects();

}  // namespace vantle
