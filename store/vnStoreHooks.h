// Store: the hooks, the one interface through which the dataset reaches the layers above it.
//
// The dataset calls its hooks at fixed points of its edits: it announces what happened to the
// cursors attached to it (events), saves and restores their positions around edits that move
// records, defines and drops index orders, runs the record checks, constraints and defaults on a
// new record version, and hands the packet slots of IDSBase to the layer that knows packets.
// The store declares the interface and never learns who implements it: the cursor layer
// (TCursorHooks, cursor/vnCursorHooks.h) implements events, positions, indexes and record checks,
// the expression layer (TExprHooks, expr/vnExprHooks.h) adds constraints and defaults, the packet
// layer (TPacketHooks, packet/vnPacketHooks.h) adds the packet slots, and the engine's composition
// (engine/vnEngine.h) gives every dataset it creates a TPacketHooks. TNullStoreHooks, below, does
// nothing, so that the store links and runs on its own.
//
// One hooks object belongs to one dataset (TDSBase owns it) and holds what the layers above keep
// per dataset: the attached cursors, the index and sequence cursors, the packet loader's state.
// A dataset that creates another (a nested child, a clone) asks its hooks for the new one's
// (NewForDataSet), so the whole tree runs with the same layers.
//
// Contract common to all: ds is the dataset that holds these hooks; failures are raised as
// EVDBError (std::bad_alloc for memory); each is called on the dataset's thread. With no cursor
// attached the event and position hooks reach no one and cost O(1) (beyond the nested recursion
// where asked).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/vnIntf.h"
#include "frame/vnTypes.h"

namespace vantle {

class TDSBase;

// ---- dataset-to-cursor events ----
enum TDSEvent : int32_t {
  evInserted = 0,           // a record entered the list or changed so that it may move
  evModified = 1,           // a record got a new version (in place or as a new record)
  evDeleted = 2,            // a record was deleted (or leaves the list)
  evFlush = 3,              // deliver the change notification that is owed
  evReset = 4,              // the records were cleared
  evRebuild = 5,            // rebuild the views
  evSyncDetails = 6,        // let the details follow
  evDetailSyncSuspend = 7,  // bracket: detail sync suspended
  evNotifySuspend = 8,      // bracket: change notifications suspended
  evUniqueCheckSuspend = 9, // bracket: unique checks suspended (sent to index cursors)
  evMasterLock = 10,        // bracket: linked details stay on their master record
  evStateCleared = 11,      // a merge cleared a record's change state where it stands (keys
                            // unchanged; the change views look at it again)
};

// What one event says. Built with the named constructors below; each event reads only its own
// members (the others keep their defaults).
struct TDSEventArgs {
  TDSEvent event = evFlush;       // the event
  int32_t recordNo = -1;          // evInserted, evModified, evDeleted, evStateCleared: the record
                                  // it names
  int32_t newRecordNo = -1;       // evModified: the record now holding the new values; -1 when
                                  // recordNo itself was changed in place
  bool removeFirst = false;       // evInserted: the record may already have an entry (drop it first)
  bool leftList = false;          // evDeleted: the record leaves the list (higher numbers shift down)
  bool force = false;             // evFlush: notify even when nothing is owed; evRebuild: rebuild
                                  // even a view that looks current
  bool needsDetailSync = false;   // evReset: the details must follow afterwards
  bool keepPosition = false;      // evRebuild: stay on the current record
  bool refreshRange = false;      // evRebuild: recompute the key range's bounds
  bool begin = false;             // brackets: true begins one level, false ends one

  static TDSEventArgs Inserted(int32_t n, bool removeFirst) {
    return {.event = evInserted, .recordNo = n, .removeFirst = removeFirst};
  }
  // newVersion: the record holding the new values, or -1 when n was changed in place.
  static TDSEventArgs Modified(int32_t n, int32_t newVersion) {
    return {.event = evModified, .recordNo = n, .newRecordNo = newVersion};
  }
  static TDSEventArgs Deleted(int32_t n, bool leftList) {
    return {.event = evDeleted, .recordNo = n, .leftList = leftList};
  }
  static TDSEventArgs Flush(bool force) { return {.event = evFlush, .force = force}; }
  static TDSEventArgs Reset(bool needsDetailSync) { return {.event = evReset, .needsDetailSync = needsDetailSync}; }
  static TDSEventArgs Rebuild(bool keepPosition, bool refreshRange, bool force) {
    return {.event = evRebuild, .force = force, .keepPosition = keepPosition, .refreshRange = refreshRange};
  }
  static TDSEventArgs SyncDetails() { return {.event = evSyncDetails}; }
  static TDSEventArgs StateCleared(int32_t n) { return {.event = evStateCleared, .recordNo = n}; }
  // One of the four bracket events (evDetailSyncSuspend .. evMasterLock), beginning or ending.
  static TDSEventArgs Bracket(TDSEvent bracket, bool begin) { return {.event = bracket, .begin = begin}; }
};

// Cursor kinds (bit k of a kind set stands for kind k; the empty set means every kind).
constexpr uint8_t ckUser = 0;       // host cursor
constexpr uint8_t ckIndex = 1;      // keeps a user index sorted
constexpr uint8_t ckRange = 2;      // serves a range
constexpr uint8_t ckSequence = 3;   // gives auto-increment maxima
constexpr uint8_t ckReconcile = 4;  // walks a delta during reconcile
constexpr uint8_t KindSet(uint8_t kind) { return static_cast<uint8_t>(1u << kind); }
constexpr uint8_t ksAll = 0;                     // every kind
constexpr uint8_t ksIndex = KindSet(ckIndex);    // index cursors only

// ---- saving and restoring the positions of all user cursors ----
constexpr int32_t posByRecordNo = 0;   // saved value: record number
constexpr int32_t posByAddress = 1;    // saved value: record buffer address
constexpr int32_t posByRecordId = 2;   // saved value: record id
constexpr int32_t posFallbackKeep = -3;    // restore fallback: keep the position
constexpr int32_t posFallbackEnd = -2;     // restore fallback: after the last record
constexpr int32_t posFallbackBefore = -1;  // restore fallback: before the first record

// One saved position (64-bit build: the saved value is wide enough for a buffer address; -1 and
// -2 stand for the beginning and end cracks).
struct TSavePosInfo {
  uint32_t dataSetKey;  // pool key of the cursor's dataset
  uint32_t cursorId;    // the cursor's id
  int64_t saved;        // record number, buffer address or record id (by how), or -1 / -2
};
using TSavePosInfos = std::vector<TSavePosInfo>;

class TStoreHooks {
 public:
  virtual ~TStoreHooks() = default;

  // ---- the dataset's life ----

  // The hooks for a dataset that ds creates (a nested child, a clone): the same layers, no state.
  virtual std::unique_ptr<TStoreHooks> NewForDataSet() const = 0;
  // Reset and destruction: releases the index and sequence cursors, detaches every cursor still
  // attached (newest first) and drops what the layers keep per dataset.
  virtual void Release(TDSBase& ds) noexcept = 0;

  // ---- events to cursors ----

  // True when a cursor is attached to ds.
  virtual bool HasCursors(const TDSBase& ds) const = 0;
  // Delivers e to the cursors of ds (only those whose kind is in kinds; ksAll = every one), then,
  // with recurse, to the cursors of every nested dataset, recursively in nested-field order.
  virtual void Notify(TDSBase& ds, const TDSEventArgs& e, uint8_t kinds = ksAll, bool recurse = false) = 0;
  // Announces record n, just appended to ds's record list, to ds's cursors as an insert: the
  // index cursors' unique checks and every cursor's notifications suspended, the user cursors'
  // positions saved by record number, evInserted for n, the positions restored (fallback: keep),
  // notifications resumed and flushed, unique checks resumed.
  virtual void AnnounceInsert(TDSBase& ds, int32_t n) = 0;
  // Announces the modification of record n to ds's cursors: its new values in record n itself
  // (m < 0; the former buffer in ds.replacedVersion) or in its new version m. The index cursors'
  // unique checks and every cursor's notifications suspended, the user cursors' positions saved
  // by record id, ds's notifications disabled, evModified(n, m), the positions restored
  // (fallback: keep), then the rest ended in reverse order (notifications resumed and flushed).
  virtual void AnnounceModify(TDSBase& ds, int32_t n, int32_t m) = 0;
  // Drops the records flagged in drop (one flag per record number; the buffers are still in
  // place) from every view of ds's cursors and renumbers each view once, as a series of
  // evDeleted removals would. removed holds the flagged numbers, ascending. Called by bulk
  // removals just before the record list is compacted. Fails in nothing after PrepareBulkEdit.
  virtual void RemoveRecords(TDSBase& ds, const std::vector<uint8_t>& drop, const std::vector<uint32_t>& removed) = 0;
  // Readies ds's cursors for a bulk edit (a merge, a rollback, accepting records) that drops
  // records from the views (RemoveRecords) and then places at most inserts records in each:
  // reserves what those steps need, so that once the edit has begun to change records the views
  // cannot fail for want of memory. Raises std::bad_alloc; changes nothing visible.
  virtual void PrepareBulkEdit(TDSBase& ds, size_t inserts) {}
  // The bulk edit PrepareBulkEdit readied is over: what it reserved may go.
  virtual void EndBulkEdit(TDSBase& ds) noexcept {}

  // ---- positions of the user cursors ----

  // Appends the positions of ds's user cursors (and, with recurse, of its nested datasets') to
  // saved. Saves nothing while ds.notifyDisabled > 0.
  virtual void SavePositions(TDSBase& ds, int32_t how, bool recurse, TSavePosInfos& saved) = 0;
  // Restores what SavePositions saved for ds and its nested datasets.
  virtual void RestorePositions(TDSBase& ds, int32_t how, const TSavePosInfos& saved, int32_t fallback) = 0;

  // ---- indexes ----

  // AddIndex: checks the name, appends and normalises the descriptor, creates and builds its
  // index cursor. Raises the failure code (DBERR_INDEXNAMEREQUIRED, DBERR_NAMENOTUNIQUE, or the rebuild's code, the descriptor
  // then staying listed).
  virtual void DefineIndex(TDSBase& ds, const DSIDXDesc& desc) = 0;
  // DropIndex: takes user index name out of the list with its index cursor.
  virtual void DropIndex(TDSBase& ds, const char* name) = 0;
  // True when ds has an index cursor (a user index is kept up to date).
  virtual bool HasIndexCursors(const TDSBase& ds) const = 0;
  // True when ds has cursors and every one is an index cursor (none shows a view to a host).
  virtual bool HasOnlyIndexCursors(const TDSBase& ds) const { return false; }
  // Builds the view of every index cursor of ds again from the records, for a load that put its
  // records into a dataset that had none without announcing them one by one: a sort in place of
  // a placement per record. A unique index over equal keys is left broken (as an insert of an
  // equal key leaves it) and sets ds.duplicateKey. Raises the failure (out of memory) with every
  // index view emptied, as the views were before the records came.
  virtual void RebuildIndexViews(TDSBase& ds) {}
  // True when a cursor of ds shows the change view.
  virtual bool ShowsChangeView(const TDSBase& ds) const = 0;
  // Property dspChangeViewMask: passes mask to the cursor showing the change view, if any.
  virtual void SetChangeMask(TDSBase& ds, uint32_t mask) = 0;
  // CompareFieldValues: compares two values of a field type by the engine's ordering rules.
  virtual int32_t CompareFieldValues(TDSBase& ds, uint32_t fieldType, const void* a, const void* b,
                                     uint32_t lenA, uint32_t lenB) = 0;

  // ---- record checks, run on the new version before it is stored ----

  // Fills null auto-increment fields (onInsert) and raises DBERR_REQDERR for a null required field.
  virtual void CheckRequiredAndAutoInc(TDSBase& ds, uint8_t* record, bool onInsert) = 0;
  // Raises DBERR_KEYVIOL when a unique index holds another record (not record number excludeRecordNo;
  // -1 = none) with record's key.
  virtual void CheckUniqueKeys(TDSBase& ds, const uint8_t* record, int32_t excludeRecordNo) = 0;
  // Runs the constraint expressions stored as dataset parameters; a failure stores its message in
  // ds.lastConstraintMessage and raises DBERR_CONSTRAINTFAILED.
  virtual void CheckConstraints(TDSBase& ds, const uint8_t* record) = 0;
  // Runs the default expressions stored as dataset parameters on a blank record (failures are
  // swallowed by each default).
  virtual void ApplyDefaults(TDSBase& ds, uint8_t* record) = 0;

  // ---- packets: the bodies of the IDSBase slots of the same names ----
  // Only the packet layer (TPacketHooks) overrides these; below it they raise DBERR_NOTIMPLEMENTED.

  virtual void SaveToPacket(TDSBase& ds, SAFEARRAY** packet);
  virtual void AppendPacket(TDSBase& ds, SAFEARRAY* packet);
};

// The hooks of a dataset made by the store alone: no cursor is ever attached, so events and
// positions reach no one; checks, constraints and defaults accept every record; index definition,
// field comparison and the packet slots raise DBERR_NOTIMPLEMENTED ("Not implemented yet").
class TNullStoreHooks : public TStoreHooks {
 public:
  std::unique_ptr<TStoreHooks> NewForDataSet() const override;
  void Release(TDSBase& ds) noexcept override {}
  bool HasCursors(const TDSBase& ds) const override { return false; }
  void Notify(TDSBase& ds, const TDSEventArgs& e, uint8_t kinds, bool recurse) override {}
  void AnnounceInsert(TDSBase& ds, int32_t n) override {}
  void AnnounceModify(TDSBase& ds, int32_t n, int32_t m) override {}
  void RemoveRecords(TDSBase& ds, const std::vector<uint8_t>& drop, const std::vector<uint32_t>& removed) override {}
  void SavePositions(TDSBase& ds, int32_t how, bool recurse, TSavePosInfos& saved) override {}
  void RestorePositions(TDSBase& ds, int32_t how, const TSavePosInfos& saved, int32_t fallback) override {}
  void DefineIndex(TDSBase& ds, const DSIDXDesc& desc) override;
  void DropIndex(TDSBase& ds, const char* name) override;
  bool HasIndexCursors(const TDSBase& ds) const override { return false; }
  bool ShowsChangeView(const TDSBase& ds) const override { return false; }
  void SetChangeMask(TDSBase& ds, uint32_t mask) override {}
  int32_t CompareFieldValues(TDSBase& ds, uint32_t fieldType, const void* a, const void* b, uint32_t lenA,
                             uint32_t lenB) override;
  void CheckRequiredAndAutoInc(TDSBase& ds, uint8_t* record, bool onInsert) override {}
  void CheckUniqueKeys(TDSBase& ds, const uint8_t* record, int32_t excludeRecordNo) override {}
  void CheckConstraints(TDSBase& ds, const uint8_t* record) override {}
  void ApplyDefaults(TDSBase& ds, uint8_t* record) override {}
};

}  // namespace vantle
