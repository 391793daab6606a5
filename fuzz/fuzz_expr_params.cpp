// libFuzzer target: arbitrary bytes as the expression parameters of a dataset (constraints and
// defaults) and as a LocateByExpr block. Byte 0 picks the use: a constraint under one of its four
// names, a default, or a block a cursor locates with; the rest is the parameter's value (message
// length, field number, message, block: all of it fuzzed) or the block. On a dataset of several
// field types with three records, a record is inserted and one modified under the parameter:
// each either succeeds or fails with a code and leaves the dataset saving the bytes it saved
// before; a failed constraint's message fits the host's buffer of GetErrorText.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "expr/vnDSExpr.h"
#include "frame/vnErrors.h"
#include "fuzz/vnFuzzLoad.h"
#include "store/vnCore.h"
#include "tests/support/vnFieldDesc.h"

using namespace vantle;

namespace {

TDSBase* NewDataSet() {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc f[] = {MakeFieldDesc("NAME", dsfString, 10), MakeFieldDesc("AGE", dsfInt32),
                         MakeFieldDesc("PRICE", dsfBcd, 10, 2), MakeFieldDesc("WHEN", dsfDate),
                         MakeFieldDesc("NOTE", dsfWideString, 8), MakeFieldDesc("FLAG", dsfBoolean),
                         MakeFieldDesc("RATIO", dsfFloat), MakeFieldDesc("BIG", dsfUInt64)};
  if (ds->DefineDataSet(8, f, "P") != 0) std::abort();
  std::vector<uint8_t> r(ds->recordSize);
  for (int32_t k = 0; k < 3; ++k) {
    ds->BlankRecord(r.data());
    std::snprintf(reinterpret_cast<char*>(r.data() + ds->FieldDesc(1).offset), 10, "n%d", k);
    ds->SetNullState(r.data(), 1, 0);
    StoreAt<int32_t>(r.data() + ds->FieldDesc(2).offset, k * 10 - 5);
    ds->SetNullState(r.data(), 2, 0);
    StoreAt<double>(r.data() + ds->FieldDesc(7).offset, k / 3.0);
    ds->SetNullState(r.data(), 7, 0);
    ds->InsertRecord(r.data());
  }
  if (ds->records.size() != 3) std::abort();
  return ds;
}

// An edit under the parameter: success, or a code with the dataset as it was. A failed
// constraint's message is read into a buffer of exactly the size hosts are told to pass.
void EditAndCheck(TDSBase& ds, bool modify) {
  const std::vector<uint8_t> before = fuzz::SavedBytes(ds);
  std::vector<uint8_t> r(ds.recordSize);
  if (modify) std::memcpy(r.data(), ds.RecordByNumber(1), ds.recordSize);
  else ds.BlankRecord(r.data());
  StoreAt<int32_t>(r.data() + ds.FieldDesc(2).offset, 42);
  ds.SetNullState(r.data(), 2, 0);
  const uint32_t code = MethodGuard([&] {
    if (modify) ds.ModifyRecord(1, r.data());
    else ds.InsertRecord(r.data());
  });
  if (code == 0) {
    fuzz::SavedBytes(ds);
    return;
  }
  if (fuzz::SavedBytes(ds) != before) {
    std::fprintf(stderr, "failed edit (code 0x%x) changed the dataset\n", code);
    std::abort();
  }
  std::vector<char> text(kMaxErrorText);
  if (ds.GetErrorText(code, text.data()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kNames[] = {exprDomainX, exprRecordX, exprDomainCL, exprRecordCL, exprDefaultX, exprDefaultCL};
  const uint32_t use = data[0] % 7;
  // A private copy whose end is the end of the allocation, so that any overread is caught.
  std::vector<uint8_t> value(data + 1, data + size);
  TDSBase* ds = NewDataSet();
  if (use < 6) {
    ds->optParams.Append(0, kNames[use], 0, static_cast<uint32_t>(value.size()), value.empty() ? nullptr : value.data());
    EditAndCheck(*ds, false);
    EditAndCheck(*ds, true);
  } else {
    TDSCursor* c = new TDSCursor;
    c->AddRef();
    if (c->AttachDataSet(ds) != 0) std::abort();
    c->MoveToStart();
    // Twice: the second call reuses the evaluator the first one kept.
    for (int pass = 0; pass < 2; ++pass)
      if (c->LocateByExpr(value.empty() ? nullptr : value.data(), static_cast<uint32_t>(value.size())) == 0) {
        std::vector<uint8_t> rec(ds->recordSize);
        if (c->ReadCurrentRecord(rec.data()) != 0) std::abort();
      }
    c->Release();
  }
  ds->Release();
  return 0;
}
