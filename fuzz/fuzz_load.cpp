// libFuzzer target: arbitrary bytes appended to an empty dataset with AppendPacket. A load
// either succeeds (and the dataset saves) or gives a code and leaves the dataset as it was;
// never a crash, a read outside the bytes or a leak.
#include "engine/vnEngine.h"
#include "fuzz/vnFuzzLoad.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  fuzz::LoadAndCheck(*ds, data, size);
  ds->Release();
  return 0;
}
