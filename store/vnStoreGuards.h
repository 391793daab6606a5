// Store: the brackets of an edit as scoped guards. Every begin/end pair the dataset sends its
// cursors, or keeps itself, is an object whose constructor begins it and whose destructor ends
// it, also when an exception passes, so that a failure in between (an allocation, a check, a
// host callback) cannot leave a cursor suspended or a counter raised:
//   TCursorBracket          one level of a bracket event (evNotifySuspend, evUniqueCheckSuspend,
//                           evDetailSyncSuspend, evMasterLock) on the dataset's cursors
//   TNotifySuspension       notifications suspended; at the end resumed and the owed one
//                           delivered (evFlush)
//   TNotifyDisabled         the dataset's own notification-disable counter (positions are not
//                           saved while it is raised)
//   TSavedCursorPositions   the user cursors' positions, saved and restored
//   TChangeBatchScope       a change batch (TDSBase::BeginBatch .. EndBatch)
//   TBulkEditScope          the room the cursors reserved for a bulk edit (PrepareBulkEdit ..
//                           EndBulkEdit), for every dataset it readied
//
// A guard ends its bracket once: End (or Restore) ends it early, and raises what ending raises;
// the destructor ends it if that has not happened and swallows what ending raises. Release
// leaves the bracket begun for someone else to end (a change batch keeps the brackets it began
// until EndBatch); a guard built with kAdopt takes over a bracket begun elsewhere and only ends it.
// Costs: one event per begin and per end (O(cursors)), as the hand-paired calls cost.
#pragma once
#include <cstdint>
#include <vector>

#include "store/vnCore.h"

namespace vantle {

// Tag of the guard constructors that take over a bracket already begun.
struct TAdopt {};
constexpr TAdopt kAdopt{};

class TCursorBracket {
 public:
  // Begins one level of bracket (an evDetailSyncSuspend .. evMasterLock event) on the cursors of
  // ds whose kind is in kinds, and with recurse on those of every nested dataset.
  TCursorBracket(TDSBase& ds, TDSEvent bracket, uint8_t kinds = ksAll, bool recurse = false)
      : ds_(ds), bracket_(bracket), kinds_(kinds), recurse_(recurse) {
    Send(true);
    open_ = true;
  }
  TCursorBracket(TDSBase& ds, TDSEvent bracket, uint8_t kinds, bool recurse, TAdopt)
      : ds_(ds), bracket_(bracket), kinds_(kinds), recurse_(recurse), open_(true) {}
  ~TCursorBracket() {
    try {
      End();
    } catch (...) {
    }
  }
  TCursorBracket(const TCursorBracket&) = delete;
  TCursorBracket& operator=(const TCursorBracket&) = delete;

  // Ends the bracket now (once).
  void End() {
    if (!open_) return;
    open_ = false;
    Send(false);
  }
  // Leaves the bracket begun.
  void Release() { open_ = false; }

 private:
  void Send(bool begin) { ds_.Hooks().Notify(ds_, TDSEventArgs::Bracket(bracket_, begin), kinds_, recurse_); }

  TDSBase& ds_;         // the dataset whose cursors are bracketed
  TDSEvent bracket_;    // the bracket event
  uint8_t kinds_;       // the cursor kinds it reaches
  bool recurse_;        // it reaches the nested datasets' cursors too
  bool open_ = false;   // begun and not yet ended
};

class TNotifySuspension {
 public:
  // Suspends the notifications of ds's cursors (with recurse, also of the nested datasets').
  // The end resumes them and delivers what is owed to ds's cursors (with flushRecurse, also to
  // the nested datasets').
  explicit TNotifySuspension(TDSBase& ds, bool recurse = false, bool flushRecurse = false)
      : bracket_(ds, evNotifySuspend, ksAll, recurse), ds_(ds), flushRecurse_(flushRecurse) {}
  TNotifySuspension(TDSBase& ds, bool recurse, bool flushRecurse, TAdopt)
      : bracket_(ds, evNotifySuspend, ksAll, recurse, kAdopt), ds_(ds), flushRecurse_(flushRecurse) {}
  ~TNotifySuspension() {
    try {
      End();
    } catch (...) {
    }
  }
  TNotifySuspension(const TNotifySuspension&) = delete;
  TNotifySuspension& operator=(const TNotifySuspension&) = delete;

  // Resumes and delivers now (once).
  void End() {
    if (!open_) return;
    open_ = false;
    bracket_.End();
    ds_.Hooks().Notify(ds_, TDSEventArgs::Flush(false), ksAll, flushRecurse_);
  }
  // Leaves the notifications suspended.
  void Release() {
    open_ = false;
    bracket_.Release();
  }

 private:
  TCursorBracket bracket_;  // the suspension
  TDSBase& ds_;             // the dataset
  bool flushRecurse_;       // the delivery reaches the nested datasets' cursors
  bool open_ = true;        // begun and not yet ended
};

class TNotifyDisabled {
 public:
  // Raises ds's notification-disable counter (with recurse, also the nested datasets').
  TNotifyDisabled(TDSBase& ds, bool recurse) : ds_(ds), recurse_(recurse) { ds_.DisableNotify(recurse_); }
  TNotifyDisabled(TDSBase& ds, bool recurse, TAdopt) : ds_(ds), recurse_(recurse) {}
  ~TNotifyDisabled() { End(); }
  TNotifyDisabled(const TNotifyDisabled&) = delete;
  TNotifyDisabled& operator=(const TNotifyDisabled&) = delete;

  // Lowers the counter now (once).
  void End() noexcept {
    if (!open_) return;
    open_ = false;
    ds_.EnableNotify(recurse_);
  }
  // Leaves the counter raised.
  void Release() { open_ = false; }

 private:
  TDSBase& ds_;       // the dataset
  bool recurse_;      // the nested datasets' counters too
  bool open_ = true;  // raised and not yet lowered
};

class TSavedCursorPositions {
 public:
  // Saves the positions of ds's user cursors by how (with recurse, also the nested datasets').
  // Raises what saving raises (std::bad_alloc).
  TSavedCursorPositions(TDSBase& ds, int32_t how, bool recurse) : ds_(ds), how_(how), saved_(ds.spareSaved) {
    ds_.Hooks().SavePositions(ds_, how_, recurse, saved_.Infos());
  }
  // An edit that fails on the way puts the cursors back on their records (fallback: keep).
  ~TSavedCursorPositions() {
    if (restored_) return;
    try {
      ds_.Hooks().RestorePositions(ds_, how_, saved_.Infos(), posFallbackKeep);
    } catch (...) {
    }
  }
  TSavedCursorPositions(const TSavedCursorPositions&) = delete;
  TSavedCursorPositions& operator=(const TSavedCursorPositions&) = delete;

  // Restores now (once) with fallback (posFallback*).
  void Restore(int32_t fallback) {
    if (restored_) return;
    restored_ = true;
    ds_.Hooks().RestorePositions(ds_, how_, saved_.Infos(), fallback);
  }

 private:
  TDSBase& ds_;             // the dataset
  int32_t how_;             // posByRecordNo, posByAddress or posByRecordId
  TSavedPositions saved_;   // the positions (an array kept by the dataset for reuse)
  bool restored_ = false;   // Restore has run
};

class TChangeBatchScope {
 public:
  // Opens a change batch on ds (TDSBase::BeginBatch); fallback is the positions' fallback at
  // its end.
  TChangeBatchScope(TDSBase& ds, bool recurse, int32_t fallback) : ds_(ds), recurse_(recurse), fallback_(fallback) {
    ds_.BeginBatch(recurse_);
  }
  ~TChangeBatchScope() {
    try {
      End();
    } catch (...) {
    }
  }
  TChangeBatchScope(const TChangeBatchScope&) = delete;
  TChangeBatchScope& operator=(const TChangeBatchScope&) = delete;

  // Closes the batch now (once): TDSBase::EndBatch's code, 0 when it was closed already.
  uint16_t End() {
    if (!open_) return 0;
    open_ = false;
    return ds_.EndBatch(recurse_, fallback_);
  }

 private:
  TDSBase& ds_;       // the dataset
  bool recurse_;      // the batch covers the nested datasets
  int32_t fallback_;  // the positions' fallback
  bool open_ = true;  // open and not yet closed
};

class TBulkEditScope {
 public:
  TBulkEditScope() = default;
  ~TBulkEditScope() {
    for (TDSBase* ds : prepared_) ds->Hooks().EndBulkEdit(*ds);
  }
  TBulkEditScope(const TBulkEditScope&) = delete;
  TBulkEditScope& operator=(const TBulkEditScope&) = delete;

  // Readies ds's cursors for a bulk edit that places at most inserts records in each view
  // afterwards (TStoreHooks::PrepareBulkEdit). Raises std::bad_alloc; what was reserved before
  // the failure is given back at the end all the same.
  void Prepare(TDSBase& ds, size_t inserts) {
    prepared_.push_back(&ds);
    ds.Hooks().PrepareBulkEdit(ds, inserts);
  }

 private:
  std::vector<TDSBase*> prepared_;  // the datasets readied, in order
};

}  // namespace vantle
