// libFuzzer target: arbitrary bytes as the expression block of a cursor aggregate. Byte 0 is the
// group level, the rest the block. On a dataset of (K int32, S string[20], D float) with an
// index on (K, S) and a few groups, the aggregate is added, described, read at every position
// and at both cracks, and the group states are asked for; every call must answer with a result
// code, never read outside the block or the record buffers, and leave nothing allocated.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/vnEngine.h"
#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "tests/support/vnKsdFields.h"

using namespace vantle;

namespace {

// The dataset and its cursor, built once: the block under test is the only thing that varies.
struct TFixture {
  TDSBase* ds = nullptr;
  TDSCursor* cursor = nullptr;
  TFixture() {
    ds = new TDSBase(NewEngineHooks());
    ds->AddRef();
    DSFLDDesc f[3];
    KsdFields(f);
    ds->DefineDataSet(3, f, "FUZZ");
    const struct {
      int32_t k;
      const char* s;
      double d;
    } rows[] = {{1, "a", 1.5}, {1, "a", -2}, {1, "bb", 0}, {2, "c", 4}, {3, "", 1e300}, {3, "z", -1e300}};
    std::vector<uint8_t> rec(ds->recordSize);
    const DSFLDDesc* d = ds->fieldDescs.data();
    for (const auto& r : rows) {
      ds->BlankRecord(rec.data());
      rec[d[0].nullOffset] = nullValue;
      StoreAt<int32_t>(rec.data() + d[0].offset, r.k);
      rec[d[1].nullOffset] = nullValue;
      std::strncpy(reinterpret_cast<char*>(rec.data() + d[1].offset), r.s, 20);
      if (r.d != 0) {
        rec[d[2].nullOffset] = nullValue;
        StoreAt<double>(rec.data() + d[2].offset, r.d);
      }
      ds->InsertRecord(rec.data());
    }
    DSIDXDesc idx{};
    std::strcpy(idx.name, "KS");
    idx.fieldCount = 2;
    idx.fields[0] = 1;
    idx.fields[1] = 2;
    ds->AddIndex(&idx);
    cursor = new TDSCursor;
    cursor->AddRef();
    // A fixture that did not come up would leave every input untested: stop at once instead.
    if (ds->records.size() != 6 || cursor->AttachDataSet(ds) != 0 || cursor->SelectIndex("KS") != 0) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TFixture fx;
  if (size < 1) return 0;
  const uint32_t level = data[0] % 4;
  // A private copy whose end is the end of the allocation, so that any overread is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  TDSCursor* c = fx.cursor;
  uint32_t h = 0;
  if (c->AddAggregate(level, static_cast<uint32_t>(block.size()), block.empty() ? nullptr : block.data(), &h) != 0)
    return 0;
  DSFLDDesc desc;
  c->DescribeAggregate(h, &desc);
  // The host sizes its buffer by the description; an exact allocation catches a longer write.
  std::vector<uint8_t> value(desc.length > 0 ? desc.length : 1);
  uint32_t blank = 0, state = 0;
  c->MoveToStart();
  c->GetAggregateValue(h, value.data(), &blank);
  while (c->MoveBy(1) == 0) {
    c->GetAggregateValue(h, value.data(), &blank);
    c->GetSubGroupState(level, &state);
  }
  c->GetAggregateValue(h, value.data(), &blank);
  c->DropAggregate(h);
  return 0;
}
