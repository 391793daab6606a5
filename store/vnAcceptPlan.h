// TAcceptPlan: accepting a list of changes of one dataset (TDSBase::AcceptRecords) in two steps,
// so that an edit of several datasets can take every table and every cursor's room before the
// first of them changes.
#pragma once

#include <memory>

#include "store/vnCore.h"

namespace vantle {

class TAcceptPlan {
 public:
  // Readies the accepting of accepts (kind, recordNo: positions before any of them is accepted)
  // in ds: the entry tables, the removal's room and the cursors' room (PrepareBulkEdit) for the
  // accepted records and placed more placed anew in each view before the commit. Changes nothing
  // of ds; raises std::bad_alloc.
  TAcceptPlan(TDSBase& ds, TChangeItems accepts, size_t placed);
  // A plan dropped uncommitted gives its room back and leaves ds as it is.
  ~TAcceptPlan();
  TAcceptPlan(const TAcceptPlan&) = delete;
  TAcceptPlan& operator=(const TAcceptPlan&) = delete;

  // Accepts, allocating nothing (but for a change batch open on ds, where the records are accepted
  // one by one). The records of ds may have taken new buffers since the plan was made (the same
  // record ids at the same positions), and the nested datasets' plans may have been committed
  // (their markers leave the log of ds then).
  void Commit();

 private:
  struct TState;
  std::unique_ptr<TState> st_;  // what the plan readied
};

}  // namespace vantle
