// Store: deltas and their reconcile. A delta is a dataset of the pending changes of another
// (FillDelta, ExtractDeltaOf); a reconcile walks a server's answer against the delta it was
// given, asks the host what to do with every failed record and applies the decisions to the
// change log (ReconcileLoaded, in store/vnCoreReconcile.cpp).
//
// Layouts: a delta and an error dataset are clones of the dataset's structure (CloneDataSet
// kinds 1 and 2), which leave out calculated fields and the link fields of nested levels; an
// error dataset puts six error fields before the delta's fields at every level. Values cross
// between the layouts only through a field map (MapSharedFields), so a calculated field or a
// nested field in the middle of the list shifts nothing.
#pragma once
#include <cstdint>
#include <vector>

#include "store/vnCore.h"

namespace vantle {

// The six leading fields of an error dataset, by field number.
constexpr uint32_t errRecordNo = 1;   // ERROR_RECORDNO: the delta record's id + 1 (i4)
constexpr uint32_t errResponse = 2;   // ERROR_RESPONSE (i4); null: no decision asked
constexpr uint32_t errMessage = 3;    // ERROR_MESSAGE (string of 255)
constexpr uint32_t errContext = 4;    // ERROR_CONTEXT (string of 127)
constexpr uint32_t errCategory = 5;   // ERROR_CATEGORY (i4, not used)
constexpr uint32_t errCode = 6;       // ERROR_CODE (i4); 0: the server applied the change
constexpr uint32_t errFieldCount = 6; // the dataset's fields follow from field 7

// The reconcile actions a host's callback answers with.
constexpr uint32_t raSkip = 1;     // leave the change logged
constexpr uint32_t raAbort = 2;    // stop the whole reconcile; nothing is applied
constexpr uint32_t raMerge = 3;    // take the server's values as the original values; keep the change
constexpr uint32_t raCorrect = 4;  // take the server's values into the change, then accept it
constexpr uint32_t raCancel = 5;   // accept the record as first logged (a delete: the record goes)
constexpr uint32_t raRefresh = 6;  // the record takes the server's values; the change is accepted

// Owns a record buffer of a dataset until it is stored (Release) or the scope ends (freed).
class TRecordHold {
 public:
  TRecordHold(TDSBase& ds, uint8_t* rec) : ds_(ds), rec_(rec) {}
  ~TRecordHold() { ds_.FreeRecord(rec_); }
  TRecordHold(const TRecordHold&) = delete;
  TRecordHold& operator=(const TRecordHold&) = delete;
  uint8_t* Get() const { return rec_; }
  // The buffer is stored elsewhere now: it is no longer freed here.
  uint8_t* Release() {
    uint8_t* r = rec_;
    rec_ = nullptr;
    return r;
  }

 private:
  TDSBase& ds_;   // the dataset of the buffer
  uint8_t* rec_;  // the buffer, or null once released
};

// Names a record's former buffer as the dataset's replaced version for a scope.
class TReplacedVersion {
 public:
  TReplacedVersion(TDSBase& ds, const uint8_t* former) : ds_(ds) { ds_.replacedVersion = former; }
  ~TReplacedVersion() { ds_.replacedVersion = nullptr; }
  TReplacedVersion(const TReplacedVersion&) = delete;
  TReplacedVersion& operator=(const TReplacedVersion&) = delete;

 private:
  TDSBase& ds_;  // the dataset
};

// True when no view of ds can show rec: a superseded version, or a deleted record outside a
// delta while no cursor shows the change view.
inline bool HiddenFromEveryView(const TDSBase& ds, const uint8_t* rec) {
  const uint8_t s = RecStatus(rec);
  return (s & dsRecOrg) || ((s & dsRecDeleted) && !ds.isDelta && !ds.Hooks().ShowsChangeView(ds));
}

// A copy of record n of ds with the values fill writes into it, its calculated fields run and
// completed; null when the values change nothing. Changes nothing of ds (the copy is the caller's
// to install with InstallValues or to free).
template <class F>
uint8_t* PrepareValues(TDSBase& ds, uint32_t n, F&& fill) {
  const uint8_t* cur = ds.records[n];
  TRecordHold fresh(ds, ds.AllocRecordForCopy());
  ds.CopyRecord(cur, fresh.Get());
  fill(fresh.Get());
  if (ds.RecordsEqual(fresh.Get(), cur, nullptr)) return nullptr;
  ds.RunCalcHandler(fresh.Get());
  ds.CompleteRecord(fresh.Get(), false);
  return fresh.Release();
}

// fresh (from PrepareValues) takes the place of record n of ds, whose former buffer is freed once
// the cursors that may show it have heard of a change in place.
inline void InstallValues(TDSBase& ds, uint32_t n, uint8_t* fresh) {
  uint8_t* cur = ds.records[n];
  ds.records[n] = fresh;
  TRecordHold former(ds, cur);  // freed once the cursors have heard: its keys find their entries
  if (!ds.Hooks().HasCursors(ds) || HiddenFromEveryView(ds, cur)) return;
  TReplacedVersion announce(ds, cur);
  ds.Hooks().Notify(ds, TDSEventArgs::Modified(static_cast<int32_t>(n), -1));
}

// Gives record n of ds the values fill writes into a copy of it, unless they change nothing: the
// copy takes the record's place, the calculated fields are run on it, and the cursors that may
// show it hear of a change in place.
template <class F>
void ReplaceValues(TDSBase& ds, uint32_t n, F&& fill) {
  if (uint8_t* fresh = PrepareValues(ds, n, fill)) InstallValues(ds, n, fresh);
}

// One field both layouts hold: its number in the source dataset and in the clone.
struct TFieldPair {
  uint32_t source;  // 1-based field number in the source
  uint32_t clone;   // 1-based field number in the clone
};
using TFieldMap = std::vector<TFieldPair>;

// The fields of source that its clones list (not calculated, not below a calculated field, not
// the link field), paired in order with the fields of clone after its first skipLeading ones (the
// link field of clone left out). Raises DBERR_DATAPACKETMISMATCH when clone does not hold exactly those fields with
// the same types and lengths. O(fields).
TFieldMap MapSharedFields(const TDSBase& source, const TDSBase& clone, uint32_t skipLeading = 0);

// Copies field sd's value (null indicator and data) of src, a record of s, into field td of dst,
// a stored-version buffer of t. A blob value is duplicated into a committed buffer of dst (the
// one dst held is freed); a field without a value empties dst's. REQUIRES: sd and td have the
// same type and length. Raises DBERR_INVALIDBLOBHANDLE for a blob handle that names no live buffer.
void CopyFieldValue(const uint8_t* src, const DSFLDDesc& sd, TDSBase& t, uint8_t* dst, const DSFLDDesc& td);

// FillDelta: appends to delta the changes of source (only those under sourceMaster, a record of
// source's master, when given), nested levels below each record, each record's link field set
// to deltaMaster's id when given. Modified records come as their original values (status 0)
// followed by the changed values (status 8) in which every unchanged field reads "not
// assigned"; with limit > 0 a changed blob longer than limit is null. A record kept for its
// details only whose details brought nothing leaves again and gives its record id back, so the
// delta's ids stay consecutive at every level. Returns the number of records kept.
// O(k log k) for k changes of the tree (the nested levels' change lists are built once).
uint32_t FillDelta(TDSBase& source, TDSBase& delta, const uint8_t* sourceMaster, uint32_t limit,
                   const uint8_t* deltaMaster);

// ExtractDelta: a new delta dataset (one reference, owned by the caller) with the pending
// changes of ds and of its nested datasets. Raises DBERR_DELTAISEMPTY when ds's change log is empty.
TDSBase* ExtractDeltaOf(TDSBase& ds);

// Sets the delta flag of ds and of every dataset nested below it.
void MarkDeltaTree(TDSBase& ds);

// The reconcile of ds with a delta already loaded into a (a clone of ds's delta layout, delta
// flag set) and the server's answer loaded into e (a's error layout): the pass over every error
// row, asking callback (null: the rule of a reconcile without a handler), then, unless an answer
// stopped it, the apply step on ds. Raises DBERR_RECNOTFOUND for an error row whose ERROR_RECORDNO names no
// record of the delta at its level, DBERR_ABORTED for an action outside 1 to 6, and whatever the
// callback raises; in those cases and after a stop, ds and its change log are left as they were
// (a and e may have changed). O((k + r) log n) for k changes, r error rows and n records.
void ReconcileLoaded(TDSBase& ds, TDSBase& a, TDSBase& e, uintptr_t context, ReconcileWithFn callback);

// The two internal datasets of a reconcile of ds, empty: a with ds's delta layout and the delta
// flag set (so loading it runs no insert checks), e with a's error layout. One reference each.
void MakeReconcileDataSets(const TDSBase& ds, TDSBase*& a, TDSBase*& e);

}  // namespace vantle
