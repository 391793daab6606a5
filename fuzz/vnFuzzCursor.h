// Support of the fuzz targets that drive cursors: a cursor attached to a dataset, and the
// records a cursor's view shows.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle::fuzz {

// A new cursor attached to ds (one reference, the caller's); aborts when it does not attach.
inline TDSCursor* NewCursor(TDSBase& ds) {
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  if (c->AttachDataSet(&ds) != 0) std::abort();
  return c;
}

// The record numbers c's view shows, in order (c is moved).
inline std::vector<int32_t> ViewOf(TDSCursor& c) {
  std::vector<int32_t> out;
  if (c.MoveToStart() != 0) std::abort();
  while (c.MoveBy(1) == 0) out.push_back(c.CurrentRecordNo());
  return out;
}

}  // namespace vantle::fuzz
