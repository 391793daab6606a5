// Benchmarks: the engine-side table most benchmarks measure, built one way. A dataset of
// (K int32, S string[20], D float) on the engine's hooks with logging off, one-field indexes on
// it, and user cursors attached to it. Setup only: nothing here is timed.
#pragma once
#include <cstdint>
#include <cstring>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "tests/support/vnKsdFields.h"

namespace vantle {

// A new dataset of the three fields above, logging off; the caller holds its one reference.
inline TDSBase* NewBenchDataSet() {
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  DSFLDDesc f[3];
  KsdFields(f);
  ds->DefineDataSet(3, f, "BENCH");
  ds->SetProperty(dspLogChanges, 0);
  return ds;
}

// Adds index name on field number field (unique or not) to ds.
inline void AddBenchIndex(TDSBase* ds, const char* name, uint32_t field, bool unique) {
  DSIDXDesc idx{};
  std::strcpy(idx.name, name);
  idx.fieldCount = 1;
  idx.fields[0] = field;
  idx.unique = unique ? 0xFFFFFFFFu : 0;
  ds->AddIndex(&idx);
}

// A user cursor attached to ds; the caller holds its one reference.
inline TDSCursor* NewBenchCursor(TDSBase* ds) {
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  c->AttachDataSet(ds);
  return c;
}

}  // namespace vantle
