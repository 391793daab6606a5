// Support of the loader's fuzz targets: a dataset with fields (nested levels, an ADT, an array,
// a blob, records and a unique index), and the check every failed load must pass: saving the
// dataset gives the bytes it gave before.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/vnEngine.h"
#include "packet/vnLoad.h"
#include "packet/vnSave.h"
#include "vantle/vnSafeArray.h"
#include "store/vnCore.h"
#include "tests/support/vnPacketArray.h"

namespace vantle::fuzz {

inline DSFLDDesc Field(const char* name, uint32_t type, uint32_t units1 = 0) {
  DSFLDDesc d{};
  CopyName(d.name, sizeof d.name, name);
  d.fieldType = type;
  d.units1 = units1;
  return d;
}

// The packet bytes of ds; aborts when streaming fails (a load must never leave a dataset that
// cannot be saved).
inline std::vector<uint8_t> SavedBytes(TDSBase& ds) {
  SAFEARRAY* sa = nullptr;
  if (const uint32_t code = ds.SaveToPacket(&sa); code != 0) {
    std::fprintf(stderr, "the dataset does not save (code 0x%x)\n", code);
    std::abort();
  }
  return TakeArrayBytes(sa);
}

// A dataset with fields: ID, DETAILS (nested: N, TXT), B (blob), A (ADT: X, Y), ARR (two i2),
// three records with details, and a unique index on ID. One reference, owned by the caller.
inline TDSBase* FilledDataSet() {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  const DSFLDDesc fields[] = {Field("ID", dsfInt32),  Field("DETAILS", dsfNested, 2), Field("N", dsfInt32),
                              Field("TXT", dsfString, 10), Field("B", dsfBlob), Field("A", dsfADT, 2),
                              Field("X", dsfInt32), Field("Y", dsfString, 6), Field("ARR", dsfArray, 2),
                              Field("E", dsfInt16)};
  if (ds->DefineDataSet(10, fields, "F") != 0) std::abort();
  TDSBase& detail = *ds->children[0];
  for (int32_t k = 0; k < 3; ++k) {
    std::vector<uint8_t> r(ds->recordSize);
    ds->BlankRecord(r.data());
    StoreAt<int32_t>(r.data() + ds->fieldDescs[0].offset, k);
    ds->SetNullState(r.data(), 1, 0);
    ds->WriteBlob(r.data(), 3, 0, "blob", 4);
    StoreAt<int16_t>(r.data() + ds->fieldDescs[7].offset, static_cast<int16_t>(k));
    ds->SetNullState(r.data(), 8, 0);
    const uint32_t n = ds->InsertRecord(r.data());
    std::vector<uint8_t> d(detail.recordSize);
    detail.BlankRecord(d.data());
    StoreAt<int32_t>(d.data() + detail.fieldDescs[0].offset, 10 * k);
    detail.SetNullState(d.data(), 1, 0);
    StoreAt<uint32_t>(d.data() + detail.fieldDescs[detail.linkField - 1].offset, RecId(ds->records[n]));
    detail.SetNullState(d.data(), detail.linkField, 0);
    detail.InsertRecord(d.data());
  }
  DSIDXDesc x{};
  CopyName(x.name, sizeof x.name, "BYID");
  x.fieldCount = 1;
  x.fields[0] = 1;
  x.unique = 1;
  if (ds->AddIndex(&x) != 0) std::abort();
  return ds;
}

// Loads data into ds; when the load fails, ds must save exactly as before.
inline void LoadAndCheck(TDSBase& ds, const uint8_t* data, size_t size) {
  const std::vector<uint8_t> before = SavedBytes(ds);
  const uint32_t code = MethodGuard([&] { return AppendPacketBytes(ds, data, size); });
  if (code == 0 || code == DBERR_INDEXCORRUPT) {
    SavedBytes(ds);  // a loaded dataset saves
    return;
  }
  if (SavedBytes(ds) != before) {
    std::fprintf(stderr, "failed load (code 0x%x) changed the dataset\n", code);
    std::abort();
  }
}

}  // namespace vantle::fuzz
