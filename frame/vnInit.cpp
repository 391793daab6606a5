// Frame: the module's server object.
#include "frame/vnInit.h"

namespace vantle {

namespace {

TInternalComServer* gServer = nullptr;  // the one server object of the module

}  // namespace

TInternalComServer& InternalServer() {
  if (!gServer) {
    gServer = new TInternalComServer;
    SetComServer(gServer);
  }
  return *gServer;
}

void DestroyInternalServer() noexcept {
  SetComServer(nullptr);
  delete gServer;
  gServer = nullptr;
}

}  // namespace vantle
