// Support of the reload fuzz target and its seeds: the dataset and cursors a fresh row is
// reloaded into, and a valid fresh row for either cursor.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/vnFuzzCursor.h"
#include "fuzz/vnFuzzLoad.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle::fuzz {

// K, V (i4), B (blob), D nested (X i4) with a unique PRIMARY_KEY index on K; masters 1..3
// (V = 10 K, B "b") with details 10 K + 1 and 10 K + 2, merged; then master 1's V set to 11.
// The master cursor stands on master 2 (in key order), the detail cursor, linked to it, on its
// second detail.
struct TReloadFixture {
  TDSBase* ds = nullptr;
  TDSCursor* master = nullptr;
  TDSCursor* detail = nullptr;

  TReloadFixture() {
    ds = new TDSBase(NewEngineHooks());
    ds->AddRef();
    const DSFLDDesc fields[] = {Field("K", dsfInt32), Field("V", dsfInt32), Field("B", dsfBlob),
                                Field("D", dsfNested, 1), Field("X", dsfInt32)};
    if (ds->DefineDataSet(5, fields, "R") != 0) std::abort();
    const DSIDXDesc pk = MakeUniqueIndexDesc("PRIMARY_KEY", 1);
    if (ds->AddIndex(&pk) != 0) std::abort();
    TDSBase& det = *ds->children[0];
    for (int32_t k = 1; k <= 3; ++k) {
      const uint32_t m = Add(*ds, {k, 10 * k}, nullptr, "b");
      Add(det, {10 * k + 1}, ds->records[m]);
      Add(det, {10 * k + 2}, ds->records[m]);
    }
    if (ds->MergeChanges() != 0) std::abort();
    std::vector<uint8_t> r(ds->records[0], ds->records[0] + ds->recordSize);
    PutI4(*ds, r.data(), 2, 11);
    ds->ModifyRecord(0, r.data());
    master = NewCursor(*ds);
    detail = NewCursor(det);
    if (master->SelectIndex("PRIMARY_KEY") != 0 || master->LinkDetail(0, 0, 0, detail) != 0 ||
        master->MoveBy(2) != 0 || detail->MoveBy(2) != 0)
      std::abort();
  }
  ~TReloadFixture() {
    detail->Release();
    master->Release();
    ds->Release();
  }
  TReloadFixture(const TReloadFixture&) = delete;
  TReloadFixture& operator=(const TReloadFixture&) = delete;

  static void PutI4(TDSBase& d, uint8_t* rec, uint32_t f, int32_t v) {
    const DSFLDDesc& fd = d.fieldDescs[f - 1];
    StoreAt<int32_t>(rec + fd.offset, v);
    rec[fd.nullOffset] = nullValue;
  }
  // Inserts a record of d with i4 values for its first fields, below master (or none), with a
  // blob in field 3 when blob is given; its record number.
  static uint32_t Add(TDSBase& d, std::vector<int32_t> values, const uint8_t* master, const char* blob = nullptr) {
    std::vector<uint8_t> r(d.recordSize);
    d.BlankRecord(r.data());
    for (size_t k = 0; k < values.size(); ++k) PutI4(d, r.data(), static_cast<uint32_t>(k + 1), values[k]);
    if (blob && d.WriteBlob(r.data(), 3, 0, blob, static_cast<uint32_t>(std::strlen(blob))) != 0) std::abort();
    if (master) {
      const DSFLDDesc& fd = d.fieldDescs[d.linkField - 1];
      StoreAt<uint32_t>(r.data() + fd.offset, RecId(master));
      r[fd.nullOffset] = nullValue;
    }
    return d.InsertRecord(r.data());
  }
};

// A server's fresh row for the master cursor (master 2 with new values, a new blob and three
// fresh details) or for the detail cursor (master 2 and its second detail with a new value).
inline std::vector<uint8_t> FreshRow(TReloadFixture& fx, bool forDetail) {
  IDSBase* clone = nullptr;
  if (fx.ds->CloneDataSet(0, 1, 0, &clone) != 0) std::abort();
  TDSBase& f = *TDSBase::FromInterface(clone);
  const uint32_t m = TReloadFixture::Add(f, {2, 222}, nullptr, "fresh blob");
  if (forDetail) {
    TReloadFixture::Add(*f.children[0], {220}, f.records[m]);
  } else {
    for (int32_t x : {201, 202, 203}) TReloadFixture::Add(*f.children[0], {x}, f.records[m]);
  }
  std::vector<uint8_t> bytes = SavedBytes(f);
  clone->Release();
  return bytes;
}

}  // namespace vantle::fuzz
