// TDSBase: the dataset, the engine object behind IDSBase. One in-memory table: its field layout,
// its record versions, its change log, its blobs, its optional parameters, its nested child
// datasets and the list of cursors attached to it.
//
// The object is declared once here and defined across this folder by topic: vnCoreFields.cpp
// (construction, layout, null states, properties), vnCoreRecords.cpp (record store and edits),
// vnCoreBlobs.cpp (blob slots and pending buffers), vnCoreOptParams.cpp, vnCoreNested.cpp
// (children, link fields, clones), vnCoreChangeLog.cpp (log, undo, rollback, merge, accept) and
// vnCoreIntf.cpp (the slots the hooks carry out: indexes, packets and deltas). Whatever the
// dataset needs from the layers above (events to cursors, positions, index definition, record
// checks, constraints, defaults, packets) goes through its hooks (store/vnStoreHooks.h), which
// whoever creates the dataset supplies; the state those layers keep per dataset lives there too.
//
// The state is public: the cursor, expression and packet layers read it directly rather than
// through a wall of accessors. It is changed only through the methods below, except the members
// grouped under "shared with the cursor layer", which that layer maintains itself.
//
// Invariants:
// - records[n] is the record buffer of record number n; every buffer comes from this dataset's
//   pool (poolKey) and is recordSize bytes. All versions of one record share its record id; the
//   version with the highest record number is the current one.
// - every change-log entry is owned by the dataset that wrote it, held once in that dataset's
//   ownChanges and once in changeLog of it and of every master above it; an entry written by a
//   nested dataset has a kind-0x40 marker immediately before it in its master's changeLog.
// - children[j] is the child dataset of the j-th nested field; each holds master = this.
//
// Costs: AllocRecord, AppendRecord, a logged InsertRecord/ModifyRecord/DeleteRecord and LogChange
// are O(1) apart from the events and checks they send out (and, in a nested dataset, the master
// lookup by record id, which is linear from the end). Removing one record from the middle of the
// list is O(n). ClearRecords is O(n + k). MergeChanges and RollBackTo run as one pass in
// O(n + k) (hashed lookups by record id) for n records and k log entries, the cursors dropping
// the removed records in one pass too.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/vnErrors.h"
#include "frame/vnObject.h"
#include "frame/vnTypes.h"
#include "store/vnAttrInfos.h"
#include "store/vnRecMM.h"
#include "store/vnStoreHooks.h"

namespace vantle {

class TDSBase;
struct RecordPool;  // a record pool (store/vnRecMM.h)

// Makes room for one more element without giving up geometric growth (so that a following
// push_back cannot fail and the amortised cost stays O(1)). Raises std::bad_alloc.
template <class V>
inline void ReserveOneMore(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() < 8 ? 8 : v.capacity() * 2);
}

// Raises DBERR_INVALIDHNDL ("Invalid memory block address") for a null pointer the host must supply.
inline void RequirePointer(const void* p) {
  if (!p) RaiseCode(DBERR_INVALIDHNDL);
}

// A saved-positions array for the duration of one edit that reuses the capacity of earlier ones
// (the dataset keeps the spare arrays), so that an edit with cursors attached allocates nothing.
// The room to give the array back is made first, so the destructor never allocates (where
// guards nest deeper than the room, the array is freed instead of kept).
class TSavedPositions {
 public:
  explicit TSavedPositions(std::vector<TSavePosInfos>& spare) : spare_(spare) {
    spare_.reserve(spare_.size() + 1);
    if (!spare_.empty()) {
      infos_.swap(spare_.back());
      spare_.pop_back();
      infos_.clear();
    }
  }
  ~TSavedPositions() {
    if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(infos_));
  }
  TSavedPositions(const TSavedPositions&) = delete;
  TSavedPositions& operator=(const TSavedPositions&) = delete;
  // The array to save into and restore from.
  TSavePosInfos& Infos() { return infos_; }

 private:
  TSavePosInfos infos_;                // the positions saved
  std::vector<TSavePosInfos>& spare_;  // where the array goes back to
};

// One change-log entry: the 12-byte record and the dataset that wrote it (the owner is kept in
// the entry itself rather than in a list beside the log).
struct TChangeEntry {
  DSChangeInfo info;  // kind, recordNo, otherRecordNo
  TDSBase* owner;     // the dataset that wrote the entry and owns it
  bool dropped;       // marked for removal by a bulk operation (false otherwise)
};
using TChangeLog = std::vector<TChangeEntry*>;

// One item of a change list (BuildChangeList).
struct TChangeItem {
  uint32_t kind;     // 2 deleted, 4 inserted, 8 modified (latest values), 0 original / marker
  uint32_t recordNo; // record number the item names (for kind 4: the inserted version)
  uint8_t* record;   // the buffer the item carries (for kinds 4 and 8: the latest version)
  bool skip;         // the item may be dropped when nothing below it is kept
  uint32_t latestNo; // record number of the latest version (= recordNo for kinds 0 and 2)
};
using TChangeItems = std::vector<TChangeItem>;

// One record whose state an undo restored, to be recalculated and placed anew afterwards.
struct TTouchedItem {
  TDSBase* dataSet;   // the dataset holding the record
  uint32_t recordId;  // its record id
  int32_t recordNo;   // its current record number
};
using TTouchedList = std::vector<TTouchedItem>;

// The state of one open change batch (BeginBatch .. EndBatch).
struct TChangeBatch {
  bool recurse;         // the batch covers the nested datasets too
  TSavePosInfos saved;  // cursor positions saved when the batch began
  TTouchedList touched; // records restored inside the batch
};

class TDSBase : public TComImpl<IDSBase, IID_IDSBase, IID_IDSBase_Old> {
 public:
  // Draws the pool key and lists the two built-in orders "DEFAULT_ORDER" and "CHANGEINDEX".
  // The dataset runs with hooks (null: TNullStoreHooks, the store alone); its nested children
  // and clones get hooks of the same layers (TStoreHooks::NewForDataSet).
  explicit TDSBase(std::unique_ptr<TStoreHooks> hooks = nullptr);
  // Resets, drops the index descriptors, destroys the record pool.
  ~TDSBase() override;

  // The object behind an interface pointer of this class (the interface is the first base).
  static TDSBase* FromInterface(IDSBase* intf) { return static_cast<TDSBase*>(intf); }

  // The hooks this dataset runs with (never null; they live as long as the dataset).
  TStoreHooks& Hooks() const { return *hooks_; }

  // ---- IDSBase, in slot order ----
  R VN_CALL DefineDataSet(uint32_t descCount, const DSFLDDesc* descs, const char* name) override;
  R VN_CALL AppendField(const DSFLDDesc* desc) override;
  R VN_CALL AppendPacket(SAFEARRAY* packet, uint32_t unused) override;
  R VN_CALL GetOptParam(uint32_t index, uint32_t fieldNo, char** name, uint32_t* props, uint32_t* length, void** value) override;
  R VN_CALL AddOptParam(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length, const void* value) override;
  R VN_CALL GetDataSetProps(void* props) override;
  R VN_CALL GetFieldList(DSFLDDesc* out) override;
  R VN_CALL GetIndexList(DSIDXDesc* out) override;
  R VN_CALL ExtractDelta(IDSBase** delta) override;
  R VN_CALL SaveToPacket(SAFEARRAY** packet) override;
  R VN_CALL MergeChanges() override;
  R VN_CALL SetFieldNull(void* record, uint32_t recordNo, uint32_t fieldNo, uint32_t state) override;
  R VN_CALL AddIndex(const DSIDXDesc* desc) override;
  R VN_CALL DropIndex(const char* name) override;
  R VN_CALL GetErrorText(uint32_t code, char* text) override;
  int32_t VN_CALL CompareFieldValues(uint32_t fieldType, const void* a, const void* b, uint32_t lenA, uint32_t lenB) override;
  R VN_CALL GetProperty(int32_t id, void* value) override;
  R VN_CALL SetProperty(int32_t id, uint32_t value) override;
  R VN_CALL SetCalcFieldsHandler(uintptr_t clientData, CalcFieldsFn handler) override;
  R VN_CALL Reconcile(SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t clientData, ReconcileFn handler) override;
  R VN_CALL Reserved23(uint32_t a) override;
  R VN_CALL Reserved24(uint32_t a) override;
  R VN_CALL Reserved25(uint32_t a) override;
  R VN_CALL Reserved26(uint32_t a, uint32_t b, uint32_t c) override;
  R VN_CALL ClearRecords() override;
  R VN_CALL RollBackTo(int32_t savePoint) override;
  R VN_CALL GetNestedDataSet(uint32_t fieldNo, IDSBase** out) override;
  R VN_CALL Reserved30(IUnknown* ref, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) override;
  R VN_CALL Reserved31(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
  R VN_CALL ReleaseBlobs(void* record) override;
  R VN_CALL CloneDataSet(uint32_t kind, uint32_t recurse, uint32_t copyOptParams, IDSBase** clone) override;
  R VN_CALL ReconcileWith(IDSBase* held, SAFEARRAY* delta, SAFEARRAY* errors, uintptr_t context, ReconcileWithFn callback) override;
  R VN_CALL DropOptParam(uint32_t fieldNo, const char* name) override;

  // ---- fields and layout (vnCoreFields.cpp) ----

  // Appends desc as a field with parent parentField (0 = top level), computes its length and
  // offsets, creates its child dataset when it is nested and createNested is set, and initialises
  // it in every stored record (null state 2, decimals 0 with precision 1). Returns its field
  // number. Raises DBERR_NOTSUPPORTED2 for a type that cannot be stored (the descriptor stays appended).
  uint32_t AddFieldInternal(uint16_t parentField, const DSFLDDesc& desc, bool createNested);
  // The descriptor of field fieldNo (1-based). Raises DBERR_NOTSUPPORTED2 outside 1 .. field count.
  const DSFLDDesc& FieldDesc(uint32_t fieldNo) const;
  // Number of fields in the flattened list.
  uint32_t FieldCount() const { return static_cast<uint32_t>(fieldDescs.size()); }
  // Sets the null indicator of fieldNo in record to the low byte of state, emptying a blob first
  // and propagating through composite parents and children. Raises DBERR_NOTSUPPORTED2 for a bad field number.
  void SetNullState(uint8_t* record, uint32_t fieldNo, uint32_t state);
  // Recomputes the null indicator of composite field parentNo from its direct children, and so
  // on upwards while the parent gains a value.
  void RecomputeParentNull(uint8_t* record, uint32_t parentNo);
  // Null indicator byte of fieldNo in record (no range check: REQUIRES 1 <= fieldNo <= count).
  uint8_t NullIndicator(const uint8_t* record, uint32_t fieldNo) const {
    return record[fieldDescs[fieldNo - 1].nullOffset];
  }
  // Zeroes buffer (recordSize bytes), sets every null indicator to 2 and decimals to precision 1.
  void BlankRecord(uint8_t* buffer) const;
  // Walks the field list with the given flags; appends copies to list when collect is set (list
  // may be null otherwise). Returns the number of descriptors counted.
  uint32_t ListFields(DSFLDDescList* list, bool recurseNested, bool deltaForm, bool includeCalculated,
                      bool includeLink, bool collect) const;
  // Back to no fields, no records, no cursors, no parameters, no children (indexes survive).
  void Reset();
  // Makes sure the record pool exists with blocks of at least recordSize bytes.
  void EnsurePool();
  // An index is defined: records will be read in index order, at random in memory, so from now on
  // the pool's large chunks and a large record list go on huge pages. The list is copied once.
  void UseLargePages();
  // Adds one to the notification-disable counter (and those of the nested datasets if recurse).
  void DisableNotify(bool recurse);
  // Takes one from the notification-disable counter (and those of the nested datasets if recurse).
  void EnableNotify(bool recurse);

  // ---- record store (vnCoreRecords.cpp) ----

  // A blank record buffer from the pool. Raises std::bad_alloc.
  uint8_t* AllocRecord();
  // A record buffer from the pool for a copy of a whole record (CopyRecord): blank when the
  // dataset has blobs (the copy reads the target's slots), else left as the pool gives it, since
  // the copy writes every byte. Raises std::bad_alloc.
  uint8_t* AllocRecordForCopy();
  // Frees the committed blob data of buffer, then returns it to the pool. Null is ignored.
  void FreeRecord(uint8_t* buffer) noexcept;
  // Copies the header and every field of source into target (blob slots by the copy rule).
  // Raises DBERR_INVALIDBLOBHANDLE for a blob handle that names no live buffer (target then holds no new blob).
  void CopyRecord(const uint8_t* source, uint8_t* target);
  // Stamps nextRecordId into buffer, appends it to records and returns its record number.
  uint32_t AppendRecord(uint8_t* buffer);
  // As AppendRecord for each of the n buffers in turn, where the caller has stamped buffer k
  // with nextRecordId + k already, so the buffers are not touched again (store/vnCoreBulk.cpp).
  // Returns the record number of the first. Raises std::bad_alloc with nothing appended.
  uint32_t AppendStampedRecords(uint8_t* const* buffers, size_t n);
  // The same for the buffers of list, which is left empty: into an empty record list (of the
  // same kind of allocator) the list itself goes, without copying a pointer.
  uint32_t AppendStampedRecords(TRecordList& list);
  // Gives stored record n the record id id (a packet's modified version taking over the id of
  // its older version). Use this rather than writing the header, so that the lookups of older
  // versions know that ids may now repeat.
  void SetStoredRecordId(uint32_t n, uint32_t id) {
    SetRecId(RecordByNumber(n), id);
    olderVersions = 2;
  }
  // records[n]; raises DBERR_RECNOTFOUND when n is outside the list.
  uint8_t* RecordByNumber(uint32_t n) const;
  // Number of entries in the record list (every version, deleted ones included).
  uint32_t RecordCount() const { return static_cast<uint32_t>(records.size()); }
  // The newest version with record id id, searched from the last record down; null and
  // recordNo = -1 when none.
  uint8_t* FindRecordById(uint32_t id, int32_t* recordNo) const;
  // The lowest record number below n holding the same record id; raises DBERR_RECNOTFOUND when none.
  uint32_t FindFirstVersion(uint32_t n) const;
  // As FindFirstVersion, returning -1 instead of raising.
  int32_t FirstVersionOf(uint32_t n) const;
  // Marks record n as being removed, sends evDeleted (leaving the list), takes it out of the list and
  // frees it. Callers renumber what they hold.
  void RemoveRecord(uint32_t n);
  // Commits the pending blob halves of buffer; with markNested sets nested fields to "value".
  void CompleteRecord(uint8_t* buffer, bool markNested);
  // Calls the calculated-field handler on buffer (swallowing what it raises); false if none.
  bool RunCalcHandler(uint8_t* buffer);
  // Stores a copy of buf as a new record (checks, log, events). Returns its record number.
  uint32_t InsertRecord(const uint8_t* buf);
  // Stores buf as the new values of record n. Returns the record number now holding them.
  // Raises DBERR_KEYORRECDELETED when buf's record id is not record n's.
  uint32_t ModifyRecord(uint32_t n, uint8_t* buf);
  // Deletes record n (logged: marks it; otherwise removes it), cascading into nested datasets.
  void DeleteRecord(uint32_t n);
  // The work of ClearRecords: no records, no log, no pending blobs; fields and properties stay.
  void ClearAllRecords();
  // Removes the records whose positions are flagged in drop (drop.size() == RecordCount()) in
  // one pass: the cursors drop them from their views (RemoveRecordsFromCursors) while the buffers
  // are still in place, then they are freed and this dataset's entries renumbered. O(n + k).
  void RemoveRecordsBatch(const std::vector<uint8_t>& drop);

  // ---- blobs (vnCoreBlobs.cpp); codes are returned, not raised ----

  // Length of the current value of blob field fieldNo in record.
  uint16_t ReadBlobSize(const void* record, uint32_t fieldNo, uint32_t* length) const;
  // Copies up to *length bytes of the current value from offset into buffer; *length receives
  // the number copied.
  uint16_t ReadBlob(const void* record, uint32_t fieldNo, uint32_t offset, void* buffer, uint32_t* length) const;
  // Replaces the pending half of the slot with length bytes of buffer (bit 31: not fetched).
  uint16_t WriteBlob(void* record, uint32_t fieldNo, uint32_t offset, const void* buffer, uint32_t length);
  // ReleaseBlobs: record null = every pending buffer; otherwise the pending buffers of record.
  uint16_t ReleaseBlobsOf(void* record);
  // Moves every pending half of a new stored version into its committed half; with newRecord
  // marks nested fields as present.
  void CommitBlobs(uint8_t* record, bool newRecord);
  // Copies the committed halves of the newest stored version with record's id into record
  // (dspResetBlobSlots).
  void ResetBlobSlots(uint8_t* record);
  // Copies one 17-byte blob slot into a stored version: a pending value still in the pending
  // list is shared (the target's committed half cleared); any other value is duplicated into a
  // fresh committed buffer. Raises DBERR_INVALIDBLOBHANDLE for a handle that names no live buffer.
  void CopyBlobSlot(const uint8_t* source, uint8_t* target);
  // True when handle is in the pending-blob list.
  bool IsPending(uint32_t handle) const;
  // Frees every committed blob buffer of record (the slots keep their words).
  void FreeCommittedBlobs(uint8_t* record) noexcept;
  // True when blob field d holds the same value in newer (current half) and older (committed).
  bool BlobValuesEqual(const DSFLDDesc& d, const uint8_t* newer, const uint8_t* older) const;

  // ---- comparison of two record versions (vnCoreRecords.cpp) ----

  // Stopping form: true when no field differs; onlyCalculated receives whether every
  // non-calculated field compared before the walk stopped was equal.
  bool RecordsEqual(const uint8_t* newer, const uint8_t* older, bool* onlyCalculated) const;
  // Marking form: every non-calculated field of newer equal to older gets null indicator 2.
  void MarkUnchangedFields(uint8_t* newer, const uint8_t* older) const;
  // True when field d holds the same value in a and b (nulls equal; case-sensitive text).
  bool FieldValuesEqual(const DSFLDDesc& d, const uint8_t* a, const uint8_t* b) const;

  // ---- nested datasets and clones (vnCoreNested.cpp) ----

  // Creates the child dataset of field fieldIndex (0-based) and appends it to children.
  TDSBase* CreateChild(uint32_t fieldIndex);
  // The child dataset of nested field fieldNo (link fields before it lower the number, as in
  // GetNestedDataSet), or null when fieldNo names no nested field.
  TDSBase* ChildOfField(uint32_t fieldNo) const;
  // The master's record number of the master record of detail record detailRecordNo, or -1.
  int32_t MasterRecordOf(uint32_t detailRecordNo) const;
  // The link field value (master record id) of record, or 0 when there is no link field.
  uint32_t LinkValue(const uint8_t* record) const;
  // Appends this dataset's optional parameters (kind 1: only include-in-delta ones) to target
  // with field numbers moved by shift, then recurses into the children pairwise.
  void CopyOptParams(TDSBase& target, uint32_t shift, uint32_t kind) const;
  // CloneDataSet: a new dataset (one reference, owned by the caller) of this structure.
  TDSBase* CloneStructure(uint32_t kind, bool recurse, bool copyOptParams) const;

  // ---- change log (vnCoreChangeLog.cpp) ----

  // Writes an entry {kind, a, b}, markers first into the masters above.
  void LogChange(uint8_t kind, uint32_t a, uint32_t b);
  // Takes e out of every list that holds it, with its markers (which are freed); e is not freed.
  void UnlogChange(TChangeEntry* e);
  // UnlogChange, then (renumber, not a marker) renumbers this dataset's entries and touched
  // items for the removal of record e.otherRecordNo, re-pointing entries that named it to record
  // successor (the version that takes its place; 0xFFFFFFFF: none); frees e.
  void RemoveEntry(TChangeEntry* e, bool renumber, TTouchedList* touched, uint32_t successor = 0xFFFFFFFFu);
  // Newest entry of ownChanges at or below index i (clamped to the last) whose otherRecordNo is
  // filter (filter < 0: any) and which is a marker exactly when wantMarker; i is left on it.
  TChangeEntry* FindNewestEntry(int32_t& i, int32_t filter, bool wantMarker) const;
  // The newest own entry after e (not a marker) of the record e names, or null.
  TChangeEntry* NewestLaterChangeOf(const TChangeEntry* e) const;
  // Undoes e; n receives the record number restored, or -1.
  void UndoEntry(TChangeEntry* e, int32_t& n, TTouchedList& touched);
  // Undoes the newest own entry. DBERR_NOTHINGTOUNDO when there is none, else the batch's code.
  uint16_t UndoNewest(int32_t& n);
  // Undoes every entry of record n, newest first; n receives the final record number.
  uint16_t RevertRecord(int32_t& n);
  // Number of records with changes (under masterRecord when given).
  uint32_t ChangedRecordCount(const uint8_t* masterRecord);
  // Opens a change batch: events, saved positions, disabled notifications, a touched list.
  void BeginBatch(bool recurse);
  // Closes the innermost batch; fallback for the positions (-3 keep, -1 before first).
  // Returns DBERR_INDEXCORRUPT when a duplicate key was met in this or a nested dataset, else 0.
  uint16_t EndBatch(bool recurse, int32_t fallback);
  // The touched list of the innermost open batch. REQUIRES: a batch is open.
  TTouchedList& Touched() { return batches.back().touched; }
  // Lists the changed records of the own log (for masterRecord's details only when given).
  void BuildChangeList(const uint8_t* masterRecord, TChangeItems& list, bool includeAll) const;
  // Makes the changes of record n permanent (k = 2: removes it), renumbering list items.
  void AcceptRecord(uint32_t kind, uint32_t n, TChangeItems* list);
  // Accepts the changes of each record accepts names (kind, recordNo: positions before any of
  // them is accepted), as that series of AcceptRecord calls would, in one pass over the records
  // and the log: O(n + k) plus one placing event per record kept.
  void AcceptRecords(const TChangeItems& accepts);
  // The work of MergeChanges (children first). O((n + k) log n).
  void MergeAll();
  // The work of RollBackTo.
  void RollBack(int32_t savePoint);
  // Length of changeLog: the savepoint.
  uint32_t SavePoint() const { return static_cast<uint32_t>(changeLog.size()); }
  // A new entry {kind, a, b} owned by this dataset, from its entry storage. Raises bad_alloc.
  TChangeEntry* NewEntry(uint8_t kind, uint32_t a, uint32_t b);
  // Returns e to its owner's entry storage. REQUIRES: e is in no list any more.
  static void FreeEntry(TChangeEntry* e) noexcept;
  // Gives the entry storage back to the heap when no own entry is in use.
  void TrimEntryStorage() noexcept;
  // Frees every own entry, taking them out of the masters' logs too (with their markers).
  void DropOwnChanges() noexcept;
  // Takes every own entry flagged dropped out of ownChanges, changeLog and the masters' logs,
  // together with its chain of markers, and frees them all. O(sum of the lists' lengths).
  void PurgeDroppedEntries() noexcept;
  // The touched list of the innermost batch open on this dataset or a master above it, or null.
  TTouchedList* OpenTouched();
  // True when a cursor is attached to this dataset (or, with recurse, to one below it).
  bool HasCursors(bool recurse) const;


  // ---- identity and tree ----
  uint32_t poolKey = 0;                 // key of this dataset's record pool
  RecordPool* pool = nullptr;           // that pool as last found, so that an allocation skips
                                        // the registry; null until found, and again whenever
                                        // EnsurePool creates or replaces it
  TDSBase* master = nullptr;            // master dataset when this is a nested child; not owned
  std::vector<TDSBase*> children;       // one child per nested field, in field order; one reference each
  uint32_t masterField = 0;             // for a child: 1-based number of its nested field in master

  // ---- fields ----
  DSFLDDescList fieldDescs;             // the flattened field list, laid out
  uint32_t linkField = 0;               // 1-based number of the link field, 0 = none
  bool hasLinkField = false;            // set once a link field was added
  uint32_t recordSize = dsRecHeaderSize;  // bytes of one record buffer
  bool hasBlobs = false;                // a blob field was laid out (never cleared)
  std::string name;                     // the name given to DefineDataSet

  // ---- records ----
  TRecordList records;                  // record number -> buffer (from the pool)
  uint32_t nextRecordId = 0;            // the id the next appended record receives
  mutable uint8_t olderVersions = 0;    // may a record have an older version in the list? 0 no, 1 unknown, 2 yes

  // ---- change log ----
  TChangeLog ownChanges;                // entries written by this dataset, oldest first
  TChangeLog changeLog;                 // entries of this dataset and of all below it, oldest first
  std::vector<TChangeBatch> batches;    // open change batches, innermost last
  std::vector<TSavePosInfos> spareSaved;  // emptied saved-position arrays kept for reuse
  const uint8_t* replacedVersion = nullptr;  // while a record changed in place is announced:
                                             // its former buffer (the keys its entries were
                                             // placed by), else null; not owned
  std::vector<std::unique_ptr<TChangeEntry[]>> entryChunks;  // storage of the entries this dataset owns
  std::vector<TChangeEntry*> freeEntries;  // entries of entryChunks not in use (capacity: all of them)
  uint32_t chunkUsed = 0;               // entries handed out from entryChunks.back()
  uint32_t chunkSize = 0;               // capacity of entryChunks.back()
  size_t entryCapacity = 0;             // entries in all of entryChunks

  // ---- blobs ----
  std::vector<uint32_t> pendingBlobs;   // handles of pending blob buffers, in the order written

  // ---- optional parameters ----
  TAttrInfos optParams;                 // the dataset's optional parameters

  // ---- properties ----
  bool logChanges = true;               // dspLogChanges (0xFFFFFFFF / 0 across the interface)
  bool readOnly = false;                // dspReadOnly (0xFFFF / 0 across the interface)
  bool constraints = false;             // dspConstraints (0xFFFF / 0 across the interface)
  bool noAutoIncrement = false;        // dspNoAutoIncrement (0xFFFFFFFF / 0 across the interface)
  bool isDelta = false;                 // dspIsDelta (0xFFFF / 0 across the interface)
  bool omitMetadata = false;           // dspOmitMetadata (0xFFFFFFFF / 0 across the interface)
  uint32_t deltaOption = 0;             // dspDeltaOption: blob size limit of delta extraction
  uint32_t mdSemantics = 0;             // dspMDSemantics
  uint32_t xmlMode = 0;                 // dspXMLMode
  uint8_t reserved23 = 0;               // dspReserved23
  uint32_t localeId = 0x400;            // locale for string comparison
  std::string lastConstraintMessage;    // message of the last failed constraint (DBERR_CONSTRAINTFAILED)

  // ---- calculated fields ----
  uintptr_t calcClientData = 0;         // client data for the handler
  CalcFieldsFn calcHandler = nullptr;   // fills calculated fields, or none

  // ---- shared with the cursor layer ----
  DSIDXDescList indexes;                // index descriptors; the two built-in orders first
  bool duplicateKey = false;            // a unique index met an equal key while records were placed
  int32_t notifyDisabled = 0;           // notification-disable counter: positions are not saved above 0

 private:
  std::unique_ptr<TStoreHooks> hooks_;  // the layers above, and what they keep for this dataset
};

}  // namespace vantle
