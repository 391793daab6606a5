// libFuzzer target: arbitrary bytes appended with AppendPacket to a dataset that has fields,
// nested levels, an ADT, an array, a blob, records and a unique index. A failed load must leave
// the dataset saving exactly the bytes it saved before.
#include "fuzz/vnFuzzLoad.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDSBase* ds = fuzz::FilledDataSet();
  fuzz::LoadAndCheck(*ds, data, size);
  ds->Release();
  return 0;
}
