// Test support: the step-by-step forms of MergeChanges and RollBackTo, the reference the engine's
// one-pass forms are compared with. The merge accepts the records of the change list one at a
// time (each its removals, renumbering and events), children first; the rollback undoes the
// newest entry of the log until it is no longer than the savepoint. Both use only the store's
// own operations (AcceptRecord, UndoEntry, the change batch), so they run in the store's tests
// as well as with cursors attached. Costs: O(k) per record, O(n k) in all.
#pragma once
#include <utility>

#include "store/vnCore.h"

namespace vantle::test {

// MergeChanges step by step: what the one-pass merge must leave, records, logs and views.
inline void StepwiseMerge(TDSBase& ds) {
  for (TDSBase* c : ds.children) StepwiseMerge(*c);
  ds.Hooks().Notify(ds, TDSEventArgs::Bracket(evNotifySuspend, true));
  TSavedPositions saved(ds.spareSaved);
  ds.Hooks().SavePositions(ds, posByRecordId, false, saved.Infos());
  ds.DisableNotify(false);
  TChangeItems list;
  ds.BuildChangeList(nullptr, list, true);
  for (size_t i = 0; i < list.size(); ++i) {
    const TChangeItem item = list[i];
    if (item.kind == chkModify && i > 0) {
      const uint32_t first = list[i - 1].recordNo;
      std::swap(ds.records[item.latestNo], ds.records[first]);
      ds.AcceptRecord(chkModify, first, &list);
    } else if (item.kind == chkInsert) {
      std::swap(ds.records[item.latestNo], ds.records[item.recordNo]);
      ds.AcceptRecord(chkInsert, item.recordNo, &list);
    } else if (item.kind == chkDelete) {
      ds.AcceptRecord(chkDelete, item.recordNo, &list);
    }
  }
  ds.TrimEntryStorage();
  ds.Hooks().RestorePositions(ds, posByRecordId, saved.Infos(), posFallbackBefore);
  ds.EnableNotify(false);
  ds.Hooks().Notify(ds, TDSEventArgs::Bracket(evNotifySuspend, false));
  ds.Hooks().Notify(ds, TDSEventArgs::Flush(false));
}

// RollBackTo step by step; returns the change batch's code.
inline uint16_t StepwiseRollBack(TDSBase& ds, int32_t savePoint) {
  if (savePoint < 0 || static_cast<uint32_t>(savePoint) >= ds.changeLog.size()) return 0;
  ds.BeginBatch(true);
  ds.Hooks().Notify(ds, TDSEventArgs::Bracket(evMasterLock, true), ksAll, true);
  while (ds.changeLog.size() > static_cast<uint32_t>(savePoint)) {
    TChangeEntry* e = ds.changeLog.back();
    int32_t n;
    e->owner->UndoEntry(e, n, ds.Touched());
  }
  ds.Hooks().Notify(ds, TDSEventArgs::Bracket(evMasterLock, false), ksAll, true);
  const uint16_t code = ds.EndBatch(true, posFallbackBefore);
  ds.TrimEntryStorage();
  return code;
}

}  // namespace vantle::test
