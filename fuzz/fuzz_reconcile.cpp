// libFuzzer target: a server's answer reconciled against a fixed delta. The dataset (K, V, a
// nested level of X) holds a modification, a delete and an insert at the top and a modification
// and a delete below; its delta packet stays as extracted. The input's first byte picks how the
// answer is made: even, the rest of the input is the answer packet; odd, the rest patches a valid
// answer (with a row for every delta record, server values and a nested row) at the given places.
// Bytes 1 to 4 are the callback's answers in turn (any value, 0 and those above 6 included). A
// reconcile that fails must leave the dataset saving exactly the bytes it saved before; one that
// succeeds must leave a dataset that still saves. Never a crash, a read outside the bytes or a leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/vnEngine.h"
#include "fuzz/vnFuzzLoad.h"
#include "store/vnDelta.h"

using namespace vantle;

namespace {

void PutI4(TDSBase& ds, uint8_t* rec, uint32_t f, int32_t v) {
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  StoreAt<int32_t>(rec + d.offset, v);
  rec[d.nullOffset] = nullValue;
}

void SetLink(TDSBase& ds, uint8_t* rec, const uint8_t* master) {
  const DSFLDDesc& d = ds.fieldDescs[ds.linkField - 1];
  StoreAt<uint32_t>(rec + d.offset, RecId(master));
  rec[d.nullOffset] = nullValue;
}

uint32_t Add(TDSBase& ds, int32_t a, int32_t b, const uint8_t* master) {
  std::vector<uint8_t> r(ds.recordSize);
  ds.BlankRecord(r.data());
  PutI4(ds, r.data(), 1, a);
  if (!master) PutI4(ds, r.data(), 3, b);
  if (master) SetLink(ds, r.data(), master);
  return ds.InsertRecord(r.data());
}

void Set(TDSBase& ds, uint32_t n, uint32_t f, int32_t v) {
  std::vector<uint8_t> r(ds.records[n], ds.records[n] + ds.recordSize);
  PutI4(ds, r.data(), f, v);
  ds.ModifyRecord(n, r.data());
}

// The dataset with its pending changes. One reference.
TDSBase* ChangedDataSet() {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc fields[] = {fuzz::Field("K", dsfInt32), fuzz::Field("D", dsfNested, 1), fuzz::Field("X", dsfInt32),
                              fuzz::Field("V", dsfInt32)};
  if (ds->DefineDataSet(4, fields, "R") != 0) std::abort();
  TDSBase& det = *ds->children[0];
  for (int32_t k = 1; k <= 3; ++k) {
    uint32_t m = Add(*ds, k, 10 * k, nullptr);
    Add(det, 10 * k + 1, 0, ds->records[m]);
    Add(det, 10 * k + 2, 0, ds->records[m]);
  }
  if (ds->MergeChanges() != 0) std::abort();
  Set(*ds, 0, 3, 11);
  ds->DeleteRecord(1);
  uint32_t m = Add(*ds, 4, 40, nullptr);
  Add(det, 41, 0, ds->records[m]);
  Set(det, 4, 1, 39);
  det.DeleteRecord(5);
  return ds;
}

// A valid answer to ds's delta: a row for every top delta record (server V = 100 + its number)
// and, under the first, a row for its first detail.
std::vector<uint8_t> ValidAnswer(TDSBase& ds, const TDSBase& delta) {
  TDSBase* a = nullptr;
  TDSBase* e = nullptr;
  MakeReconcileDataSets(ds, a, e);
  for (uint32_t n = 0; n < delta.RecordCount(); ++n) {
    uint8_t* r = e->AllocRecord();
    PutI4(*e, r, errRecordNo, static_cast<int32_t>(n + 1));
    PutI4(*e, r, errResponse, 1);
    PutI4(*e, r, errCode, n == 1 ? 0 : 7);
    PutI4(*e, r, errFieldCount + 3, static_cast<int32_t>(100 + n));
    PutI4(*e, r, errFieldCount + 2, -1);  // the detail word: details below it
    e->AppendRecord(r);
    if (n == 0 && !delta.children[0]->records.empty()) {
      TDSBase& ed = *e->children[0];
      uint8_t* d = ed.AllocRecord();
      PutI4(ed, d, errRecordNo, 1);
      PutI4(ed, d, errResponse, 1);
      PutI4(ed, d, errCode, 7);
      PutI4(ed, d, errFieldCount + 1, 77);
      SetLink(ed, d, r);
      ed.AppendRecord(d);
    }
  }
  std::vector<uint8_t> out = fuzz::SavedBytes(*e);
  a->Release();
  e->Release();
  return out;
}

// The callback: answers the input's action bytes in turn.
struct TAnswers {
  uint8_t actions[4];
  uint32_t next = 0;
};

uint32_t VN_CALL Answer(uintptr_t context, uint32_t, uint32_t, uint32_t, uint32_t, const char* message,
                        const char* contextText, void*, void*, void*, uint32_t linkCount, const uint32_t* linkPath) {
  auto& a = *reinterpret_cast<TAnswers*>(context);
  // The texts must be terminated and the link path readable.
  volatile size_t sink = std::strlen(message) + std::strlen(contextText);
  for (uint32_t k = 0; k < linkCount; ++k) sink = sink + linkPath[k];
  (void)sink;
  return a.actions[a.next++ % 4];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  TDSBase* ds = ChangedDataSet();
  IDSBase* deltaIntf = nullptr;
  if (ds->ExtractDelta(&deltaIntf) != 0) std::abort();
  TDSBase& delta = *TDSBase::FromInterface(deltaIntf);
  const std::vector<uint8_t> deltaPacket = fuzz::SavedBytes(delta);
  std::vector<uint8_t> answer;
  if (data[0] % 2 == 0) {
    answer.assign(data + 5, data + size);
  } else {
    answer = ValidAnswer(*ds, delta);
    for (size_t k = 5; k + 2 < size; k += 3) {
      size_t at = (size_t{data[k]} << 8 | data[k + 1]) % answer.size();
      answer[at] = data[k + 2];
    }
  }
  deltaIntf->Release();
  const std::vector<uint8_t> before = fuzz::SavedBytes(*ds);
  TAnswers answers;
  std::memcpy(answers.actions, data + 1, 4);
  SAFEARRAY* d = NewByteArray(deltaPacket);
  SAFEARRAY* e = NewByteArray(answer);
  const uint32_t code = ds->ReconcileWith(nullptr, d, e, reinterpret_cast<uintptr_t>(&answers), Answer);
  SafeArrayDestroy(d);
  SafeArrayDestroy(e);
  const std::vector<uint8_t> after = fuzz::SavedBytes(*ds);
  if (code != 0 && after != before) std::abort();
  ds->Release();
  return 0;
}
