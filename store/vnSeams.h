// Store: the seams. The dataset calls these functions at fixed points of its edits; the layers
// that know cursors and expressions define them (cursor/vnCursorSeams.cpp, expr/vnExprSeams.cpp),
// so that the store never depends on their internals and those layers plug in without editing it.
//
// Contract common to all: ds is the dataset the operation works on; failures are raised as
// EVDBError; each is called on the dataset's thread. With no cursor attached the cursor seams
// reach no one and cost O(1) (beyond the nested recursion where asked).
#pragma once
#include <cstdint>
#include <vector>

#include "frame/vnTypes.h"

namespace vantle {

class TDSBase;

// ---- dataset-to-cursor events ----
enum TDSEvent : int32_t {
  evInserted = 0,           // argument: record number; p4 != 0: remove any entry of it first
  evModified = 1,           // argument: record number; p4 < 0: changed in place; else replaced by record p4
  evDeleted = 2,            // argument: record number; p4 != 0: left the list (higher numbers shift down)
  evFlush = 3,              // argument: force (0/1)
  evReset = 4,              // argument: the needsDetailSync byte
  evRebuild = 5,            // argument: keep position; p4: refresh range; p5: force
  evSyncDetails = 6,        // let the details follow
  evDetailSyncSuspend = 7,  // argument: 1 begin / 0 end
  evNotifySuspend = 8,      // argument: 1 begin / 0 end
  evUniqueCheckSuspend = 9, // argument: 1 begin / 0 end
  evMasterLock = 10,        // argument: 1 begin / 0 end
  evStateCleared = 11,      // argument: record number whose change state a merge cleared where
                            // it stands (keys unchanged; the change views look at it again)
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

// Delivers one event to the cursors of ds (only those whose kind is in kinds; 0 = all), then,
// with recurse, to the cursors of every nested dataset, recursively in nested-field order.
void NotifyCursors(TDSBase& ds, int32_t event, int32_t argument, int32_t p4 = 0, int32_t p5 = 0,
                   uint8_t kinds = ksAll, bool recurse = false);

// Announces record n, just appended to ds's record list, to ds's cursors as an insert: the index
// cursors' unique checks and every cursor's notifications suspended, the user cursors' positions
// saved by record number, event 0 for n, the positions restored (fallback: keep), notifications
// resumed and flushed, unique checks resumed. Each cursor ends as that series of NotifyCursors
// calls and the save and restore would leave it.
void AnnounceInsert(TDSBase& ds, int32_t n);

// Drops the records flagged in drop (one flag per record number; the buffers are still in place)
// from every view of ds's cursors and renumbers each view once, as a series of event 2 removals
// would. Called by bulk removals just before the record list is compacted.
void RemoveRecordsFromCursors(TDSBase& ds, const std::vector<uint8_t>& drop);

// ---- saving and restoring the positions of all user cursors ----
constexpr int32_t posByRecordNo = 0;   // saved value: record number
constexpr int32_t posByAddress = 1;    // saved value: record buffer address
constexpr int32_t posByRecordId = 2;   // saved value: record id
constexpr int32_t posFallbackKeep = -3;    // restore fallback: keep the position
constexpr int32_t posFallbackBefore = -1;  // restore fallback: before the first record

// One saved position (64-bit build: the saved value is wide enough for a buffer address; -1 and
// -2 stand for the beginning and end cracks).
struct TSavePosInfo {
  uint32_t dataSetKey;  // pool key of the cursor's dataset
  uint32_t cursorId;    // the cursor's id
  int64_t saved;        // record number, buffer address or record id (by how), or -1 / -2
};
using TSavePosInfos = std::vector<TSavePosInfo>;

// Appends the positions of ds's user cursors (and, with recurse, of its nested datasets') to
// saved. Saves nothing while ds.notifyDisabled > 0.
void SaveCursorPositions(TDSBase& ds, int32_t how, bool recurse, TSavePosInfos& saved);
// Restores what SaveCursorPositions saved for ds and its nested datasets.
void RestoreCursorPositions(TDSBase& ds, int32_t how, const TSavePosInfos& saved, int32_t fallback);

// ---- indexes and cursors owned by the dataset ----

// Adds an index descriptor (AddIndex): checks the name, appends and normalises it, and unless it
// is a built-in order creates and rebuilds its index cursor. Raises the failure code (0x271A,
// 0x2719, or the rebuild's code, the descriptor then staying listed).
void DefineIndex(TDSBase& ds, const DSIDXDesc& desc);
// Releases the index cursors and the sequence cursor of ds (Reset and destruction).
void ReleaseIndexCursors(TDSBase& ds) noexcept;
// Detaches every cursor still attached to ds, newest first (Reset and destruction).
void DetachCursors(TDSBase& ds) noexcept;
// Property dspChangeViewMask: passes mask to ds.changeViewCursor, if any. Raises its failure.
void SetChangeMask(TDSBase& ds, uint32_t mask);

// ---- record checks, run on the new version before it is stored ----

// Fills null auto-increment fields (onInsert) and raises 0x2604 for a null required field.
void CheckRequiredAndAutoInc(TDSBase& ds, uint8_t* record, bool onInsert);
// Raises 0x2601 when a unique index holds another record (not record number excludeRecordNo;
// -1 = none) with record's key.
void CheckUniqueKeys(TDSBase& ds, const uint8_t* record, int32_t excludeRecordNo);
// Runs the constraint expressions stored as dataset parameters BDEDOMAIN_X, BDERECORD_X,
// BDEDOMAIN_CL, BDERECORD_CL in that order; a failure stores its message in
// ds.lastConstraintMessage and raises 0x2EAE.
void CheckConstraints(TDSBase& ds, const uint8_t* record);
// Runs the default expressions stored as dataset parameters BDEDEFAULT_X, then BDEDEFAULT_CL, on
// a blank record (failures are swallowed by each default).
void ApplyDefaults(TDSBase& ds, uint8_t* record);

}  // namespace vantle
