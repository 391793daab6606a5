// TDSCursor: the engine object behind IDSCursor, one ordered view on one dataset with a position
// in it. Declared once here and defined across this folder by topic:
//   vnCursorIntf.cpp     creation function and the slots of later features (stubs)
//   vnCursorNav.cpp      construction, attach/copy/detach, positions, moves, bookmarks, props,
//                        saving and restoring positions
//   vnCursorView.cpp     visibility, rebuild, placing/dropping records, the dataset's events,
//                        change notification
//   vnCursorOrder.cpp    orders: descriptors and their normalisation, SelectIndex, OrderOnFields,
//                        SortView, DescribeIndexes, the change view
//   vnCursorKeys.cpp     key search (SearchView), BuildKey, SeekKey, FindRecordByKey, ranges
//   vnCursorAggs.cpp     aggregates: the handle table, group bounds, slots 45 to 50
//   vnCursorHooks.cpp    TCursorHooks, what the dataset calls (events, positions of all
//                        cursors, index definition and dropping, detaching)
//   vnCursorChecks.cpp   TCursorHooks' record checks (required, auto-increment, unique keys)
//   vnCursorFilters.cpp  expression and callback filters, LocateByExpr
//   vnCursorLinks.cpp    master/detail links: linking, following the master, the link check
//   vnView.*, vnCompare.*  the view container and the comparison rules
//
// Invariants: while attached, the cursor is in hooks->cursors exactly once; view holds record
// numbers of dataSet->records in the cursor's order (plan_ is the compiled form of order);
// -1 <= viewPos <= view.Count() after every public operation. Internal cursors (kinds 1-4) hold
// no counted reference to their dataset; the dataset (or the owning cursor) holds one to them.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cursor/vnCompare.h"
#include "cursor/vnCursorAggs.h"
#include "cursor/vnView.h"
#include "frame/vnErrors.h"
#include "frame/vnObject.h"
#include "frame/vnTypes.h"
#include "cursor/vnCursorHooks.h"

namespace vantle {

class TDSBase;

// Visibility checks (bits of the checks argument of IsVisible; 0 = all six).
constexpr uint32_t vcState = 1;       // record state
constexpr uint32_t vcChangeKind = 2;  // change kind (change view only)
constexpr uint32_t vcRange = 4;       // key range
constexpr uint32_t vcExprFilter = 8;  // expression filters
constexpr uint32_t vcCallback = 16;   // callback filters
constexpr uint32_t vcLink = 32;       // master link
constexpr uint32_t vcAll = 0;

// Search modes of SearchView.
constexpr uint32_t smEqual = 0;         // first entry equal to the key
constexpr uint32_t smGreater = 1;       // first entry greater than the key
constexpr uint32_t smGreaterEqual = 2;  // first entry greater than or equal to the key

// Kinds of filter entries.
constexpr uint8_t fkExpression = 0;
constexpr uint8_t fkCallback = 1;

// One filter entry. Entries 0 (expression) and 1 (callback) exist from construction and hold the
// cursor's own filters; entries from 2 on are inherited from the cursor this one was copied from.
struct TFilterInfo {
  uint32_t id = 0;                          // cursor id when the filter was set
  uint8_t kind = fkExpression;              // fkExpression or fkCallback
  TRecordFilter* evaluator = nullptr;       // expression entry: its compiled filter (owned), or none
  std::vector<uint8_t> block;               // expression entry: the block it evaluates (copies
                                            // and a new dataset build their evaluators from it)
  FilterFn callback = nullptr;              // callback entry: the host function, or none
  uintptr_t clientData = 0;                 // callback entry: its client data
  // Whether the entry filters at all (an expression entry with an evaluator, a callback entry
  // with a callback).
  bool Active() const { return kind == fkExpression ? evaluator != nullptr : callback != nullptr; }
};
using TFilterInfos = std::vector<TFilterInfo>;

class TDSCursor : public TComImpl<IDSCursor, IID_IDSCursor, IID_IDSCursor_Old> {
 public:
  // A detached user cursor with the two fixed filter entries.
  TDSCursor();
  // Detaches and frees what the cursor owns.
  ~TDSCursor() override;

  // The object behind an interface pointer of this class.
  static TDSCursor* FromInterface(IDSCursor* intf) { return static_cast<TDSCursor*>(intf); }

  // An internal cursor of kind on ds, attached (with the default order when selectOrder) and
  // holding no counted reference to ds. The caller receives the one reference. Raises what
  // attaching raises.
  static TDSCursor* CreateInternal(TDSBase& ds, uint8_t kind, bool selectOrder);

  // ---- IDSCursor, in slot order ----
  R VN_CALL AttachDataSet(IDSBase* dataset) override;
  R VN_CALL CopyCursor(IDSCursor* source) override;
  R VN_CALL GetDataSetProps(void* props) override;
  R VN_CALL DescribeIndexes(uint32_t currentOnly, DSIDXDesc* out) override;
  R VN_CALL DescribeFields(DSFLDDesc* out) override;
  R VN_CALL ReadCurrentRecord(void* record) override;
  R VN_CALL ReservedCursor9(uint32_t a, uint32_t b) override;
  R VN_CALL GetBookMark(void* bookmark) override;
  R VN_CALL GetSeqNo(uint32_t* seqNo) override;
  R VN_CALL GetRecordState(uint8_t* state) override;
  R VN_CALL CountRecords(int32_t* count) override;
  R VN_CALL MoveToStart() override;
  R VN_CALL MoveToEnd() override;
  R VN_CALL MoveBy(int32_t delta) override;
  R VN_CALL MoveToPosition(uint32_t seqNo) override;
  R VN_CALL GotoBookMark(const void* bookmark) override;
  R VN_CALL SeekKey(uint32_t mode, uint32_t fieldCount, uint32_t partialLen, const void* key) override;
  R VN_CALL OrderBookMarks(const void* bm1, const void* bm2, int32_t* result) override;
  R VN_CALL BuildKey(const void* record, void* key) override;
  R VN_CALL FindRecordByKey(uint32_t fieldCount, uint32_t partialLen, const void* key, void* record) override;
  R VN_CALL ReadField(const void* record, uint32_t fieldNo, void* value, uint32_t* blank) override;
  R VN_CALL WriteField(void* record, uint32_t fieldNo, const void* value) override;
  R VN_CALL ReadBlobSize(const void* record, uint32_t fieldNo, uint32_t* length) override;
  R VN_CALL ReadBlob(const void* record, uint32_t fieldNo, uint32_t offset, void* buffer, uint32_t* length) override;
  R VN_CALL WriteBlob(void* record, uint32_t fieldNo, uint32_t offset, const void* buffer, uint32_t length) override;
  R VN_CALL PrepareRecord(void* record) override;
  R VN_CALL RemoveCurrent() override;
  R VN_CALL UpdateCurrent(void* record) override;
  R VN_CALL AddRecord(void* record) override;
  R VN_CALL UndoNewestChange(uint32_t follow) override;
  R VN_CALL SetFilterExpr(const void* expr, uint32_t size, uint32_t* handle) override;
  R VN_CALL RemoveFilter(uint32_t handle) override;
  R VN_CALL RestrictToRange(uint32_t fieldCount, const void* low, uint32_t lowInclusive, const void* high, uint32_t highInclusive) override;
  R VN_CALL ClearRange() override;
  R VN_CALL OrderOnFields(uint32_t fieldCount, const uint32_t* fieldNos, const int32_t* descending, const int32_t* caseInsensitive) override;
  R VN_CALL SelectIndex(const char* name) override;
  R VN_CALL SetChangeCallback(uintptr_t clientData, ChangeFn callback) override;
  R VN_CALL SetFilterCallback(uintptr_t clientData, FilterFn callback, uint32_t* handle) override;
  R VN_CALL ReservedCursor41(uint32_t a, uint32_t b) override;
  R VN_CALL GetCursorProp(int32_t propId, void* value) override;
  R VN_CALL RevertCurrent() override;
  R VN_CALL LocateByExpr(const void* expr, uint32_t size) override;
  R VN_CALL AddAggregate(uint32_t level, uint32_t size, const void* expr, uint32_t* handle) override;
  R VN_CALL DropAggregate(uint32_t handle) override;
  R VN_CALL GetAggregateValue(uint32_t handle, void* value, uint32_t* blank) override;
  R VN_CALL DescribeAggregate(uint32_t handle, DSFLDDesc* desc) override;
  R VN_CALL ReservedCursor49(uint32_t a) override;
  R VN_CALL GetSubGroupState(uint32_t level, uint32_t* state) override;
  R VN_CALL LinkDetail(uint32_t mode, uint32_t reserved2, uint32_t reserved3, IDSCursor* detail) override;
  R VN_CALL FollowMaster() override;
  R VN_CALL SetCursorProp(int32_t propId, uint32_t value) override;
  R VN_CALL ReadRecordNo(uint32_t* recNo) override;
  R VN_CALL BuildRowRequest(uint32_t keysOnly, uint32_t noBlobs, uint32_t noDetails, uint32_t withMetadata, SAFEARRAY** packet) override;
  R VN_CALL ReloadCurrent(SAFEARRAY* packet) override;

  // ---- attaching (vnCursorNav.cpp) ----

  // Detaches if attached; then, with ds, attaches: joins ds's cursor list, draws a new id, keeps
  // a counted reference unless the cursor is internal (ref null), and with selectOrder selects
  // the default order and rebuilds. Raises the failures of selecting and rebuilding.
  void Attach(TDSBase* ds, IDSBase* ref, bool selectOrder);
  // Leaves the dataset: view reset, range dropped, unlinked, index and range cursor released.
  void Detach() noexcept;

  // ---- positions (vnCursorNav.cpp) ----

  // DBERR_NOCURRREC when noCurrent is set and mask has bit 1; DBERR_EOF after the last record; DBERR_BOF
  // before the first; else 0.
  uint16_t CheckCurrent(uint32_t mask) const;
  // view[viewPos]. REQUIRES: CheckCurrent(0) == 0.
  int32_t CurrentRecordNo() const { return view.At(viewPos); }
  // The stored buffer of the current record; raises the code of CheckCurrent(1).
  uint8_t* CurrentRecord() const;
  // Moves to position p (-1 .. count), clearing noCurrent; the details follow.
  void SetPosition(int32_t p);
  // Puts a position outside -1 .. count back on the nearer crack: DBERR_BOF / DBERR_EOF, else 0.
  uint16_t FixCrack();
  // The current position by how (posByRecordNo, posByAddress, posByRecordId), -1 before the
  // first record, -2 after the last.
  int64_t SavePosition(int32_t how) const;
  // Goes back to a saved position; fallback -3 keeps the position, -2 end, -1 start, other
  // values are a position. Returns 1 when the record was found (or saved was a crack), else 0.
  int32_t RestorePosition(int32_t how, int64_t saved, int32_t fallback);
  // View position of the record with record id id, testing the current position first; -1.
  int32_t FindRecordIdInView(uint32_t id) const;

  // ---- views and events (vnCursorView.cpp) ----

  // The visibility test of rec under the checks (vc* bits; 0 = all).
  bool IsVisible(const uint8_t* rec, uint32_t checks) const;
  // Builds the view anew (see the rules per kind); returns the result code.
  uint16_t RebuildView(bool keepPosition, bool refreshRange, bool force);
  // Empties the view: position before the first record.
  void ResetView();
  // Puts record n at its place in the view (after removing an old entry when removeFirst).
  // hint: a position to check first (its neighbours are compared; a wrong hint costs two
  // compares and changes nothing). Returns its index, or -1 when the order is broken.
  int32_t PlaceRecord(int32_t n, bool removeFirst, int32_t hint = -1);
  // Takes record n out of the view. Returns its former index, or -1.
  int32_t DropRecord(int32_t n);
  // Removes the entry at idx, keeping the position on its record (the entry that follows when
  // idx was the position). Returns idx.
  int32_t EraseEntry(int32_t idx);
  // Whether the view entry with key image img (number gives its record number when the images
  // tie) sorts at or before record rec, whose image is image (record ids break ties).
  template <class Number>
  bool EntryAtOrBefore(uint64_t img, Number&& number, const uint8_t* rec, uint64_t image) const {
    if (int c = ImageOrder(plan_, img, image, false)) return c < 0;  // the entry's record is not read
    return CompareRecs(Rec(number()), rec, 0, false, true) <= 0;
  }
  // Whether the view holds another record (not excludeRecordNo) with rec's key; in any case
  // placeHint := where rec's key belongs (the first entry not below it), for the placement of
  // the insert that may follow. O(log n), reading records only where key images tie.
  bool HoldsOtherWithKey(const uint8_t* rec, int32_t excludeRecordNo);
  // An index cursor of a unique order with unique checks on: when rec's key equals that of the
  // entry at before or at after (positions that may lie outside the view), the order is marked
  // broken and the dataset's duplicate-key flag set.
  void CheckDuplicateNeighbours(const uint8_t* rec, int32_t before, int32_t after);
  // True when the entry at the dataset's editedPosition is record n's.
  bool AtEditedPosition(int32_t n) const;
  // The view position of record n (the current position first, then the position of the record
  // a cursor is editing, then a search by its key and id), or -1.
  int32_t FindEntry(int32_t n) const;
  // The view position of record n after it changed in place (the current position first; the
  // dataset's replacedVersion, when set, is the version its entry was placed by), or -1.
  // O(log n) plus the entries that share the image; a scan when the view is not in image order.
  int32_t FindMovedEntry(int32_t n) const;
  // Record m takes the entry at idx in place when it belongs exactly there (between the entry's
  // neighbours), as removing that entry and placing m would leave the view; false, changing
  // nothing, otherwise. placedBy, when given, is the version the entry was placed by: when m
  // holds the same key bytes and record id, m belongs there without a comparison.
  bool RefitAt(int32_t idx, int32_t m, const uint8_t* placedBy = nullptr);
  // True when records a and b hold the same record id and the same bytes (null indicator and
  // data) in every key field of the cursor's order: the order puts them at the same place.
  bool SameKeyBytes(const uint8_t* a, const uint8_t* b) const;
  // Handles one dataset event in this cursor. Raises the failure of a rebuild (evRebuild).
  void HandleEvent(const TDSEventArgs& e);
  // Bulk removal: drops every entry whose record is flagged in drop and gives every other entry
  // its new number renumber[old]; the position stays on its record, or moves to the next one
  // when its record goes. One pass over the view; for few records (SparseRemoval) a search and
  // an erase each, the other entries renumbered lazily by the view: O(d log n).
  // removed: the flagged numbers of drop, ascending; renumber: empty, or the new number of every
  // old one (-1: removed), built here on first need and shared by the cursors.
  void RemoveFlaggedRecords(const std::vector<uint32_t>& removed, const std::vector<uint8_t>& drop,
                            std::vector<int32_t>& renumber);
  // Whether a bulk removal of d records from this view finds and erases them one by one (few
  // for the view's size) instead of a pass over every entry.
  bool SparseRemoval(size_t d) const { return d <= static_cast<size_t>(view.Count()) / 64; }
  // Calls the host's change callback (swallowing what it raises).
  void DeliverNotification() noexcept;
  // Ends one notification suspension and delivers what became pending (as events 8 end and
  // 3 with force 0 do).
  void ResumeNotifications() noexcept;

  // ---- filters (vnCursorFilters.cpp) ----

  // Frees the evaluators of every expression entry and drops the inherited entries.
  void FreeFilters() noexcept;
  // Appends src's active filters as inherited entries with their ids (expression entries get
  // evaluators of their own, bound to this cursor's dataset). Raises bad_alloc.
  void CopyFiltersFrom(const TDSCursor& src);
  // Gives every expression entry a new evaluator bound to the dataset now attached.
  void RebindFilters();
  // Removes, in one pass, every view entry whose record the filter entry (just set, active)
  // rejects: the records in the view passed every other filter when they entered it. The
  // position stays on its record, else goes before the first. Raises what a filter callback
  // raises, the view then left as it was.
  void NarrowView(const TFilterInfo& entry);
  // True when some filter entry is active.
  bool HasFilters() const;
  // IsVisible with all checks while a dataset event is handled: a filter callback that raises
  // counts as rejecting the record, so that the edit still reaches every cursor.
  bool VisibleInEvent(const uint8_t* rec) const noexcept;

  // ---- links (vnCursorLinks.cpp) ----

  // LinkDetail's steps for detail d on this master; raises the failure codes.
  void LinkDetailImpl(TDSCursor& d, uint32_t mode);
  // Takes d out of m's details; with rebuild (and d attached) rebuilds d keeping its position
  // and refreshing its range. Raises the rebuild's failure.
  static void Unlink(TDSCursor& m, TDSCursor& d, bool rebuild);
  // Detach's part of the links: the fixed master record freed, unlinked from the master, every
  // detail unlinked with a rebuild (last first), the link source released.
  void DetachLinks() noexcept;
  // CopyCursor's last step when src is a detail: a fixed copy of src's master record, then
  // linked to src's master (which rebuilds the view).
  uint16_t CopyLinkFrom(const TDSCursor& src);
  // The view of a linked detail whose master record id is masterId, built from the key range of
  // masterId in an order that leads with the link field: O(log n + k) for k details. False,
  // changing nothing, when the cursor's order or kind needs the full rebuild.
  bool RebuildLinkedView(int32_t masterId, uint16_t& result);
  // The index cursor in link-field order of this cursor's nested dataset (made and sorted on
  // first use, O(n log n), then shared and kept by events). REQUIRES: the dataset has a link
  // field. Raises the sort's failure.
  TDSCursor* LinkSourceCursor();

  // ---- seams for filters, links and aggregates ----
  // Visibility check 8: every active expression filter keeps rec (true until filters exist).
  bool PassesExprFilters(const uint8_t* rec) const;
  // Visibility check 16: every active callback filter, last entry first, keeps rec.
  bool PassesCallbackFilters(const uint8_t* rec) const;
  // Visibility check 32: no master, or rec's link field holds the master record's id.
  bool PassesLink(const uint8_t* rec) const;
  // Master record id of a linked detail; -1 with code DBERR_NOMASTERRECORD when there is none.
  int32_t MasterRecordId(uint16_t* code) const;
  // True when the cursor is linked to a master cursor.
  bool IsLinkedDetail() const { return master != nullptr; }
  // True when handling an event may call into the host (a change callback, a callback filter)
  // or reach other cursors (a linked detail follows its master): what the dataset's batched
  // announcements must leave to the one-event-at-a-time delivery.
  bool HasEventHooks() const;
  // True when the detail stays on a copied master record.
  bool HasFixedMasterRecord() const { return fixedMasterRecord != nullptr; }
  // Lets linked details follow the current record (details of details too).
  void SyncDetails();
  // Drops every cached aggregate value, the most recently cached first (vnCursorAggs.cpp).
  // O(1) when none is cached: every change of the view calls it.
  void InvalidateAggregates() {
    if (!cachedAggregates.empty()) InvalidateCachedAggregates();
  }
  void InvalidateCachedAggregates() noexcept;
  // The view positions [first, last] of the group around view position pos over the first level
  // fields of the order (the whole view for level 0, the default order and the change view);
  // both aggNoPosition when the record's key is not found. O(log n). REQUIRES: pos < count.
  void GroupBounds(uint32_t level, uint32_t pos, uint32_t& first, uint32_t& last) const;
  // The details-not-fetched check of copying and counting: 0 or DBERR_DETAILSNOTFETCHED.
  uint16_t CheckDetailsFetched() const;

  // ---- orders (vnCursorOrder.cpp) ----

  // Compiles order into plan_ against the dataset's fields.
  void CompileOrder();
  // The compiled order.
  const TKeyPlan& Plan() const { return plan_; }
  // The key image of rec under the cursor's order (what the view keeps beside each entry).
  uint64_t ImageOf(const uint8_t* rec) const { return KeyImage(plan_, rec); }
  // Replaces the view by recNos (in that order), imaging each record.
  void AssignView(const std::vector<int32_t>& recNos);
  // Replaces the view by a copy of other's view (its images when both order alike).
  void CopyViewFrom(const TDSCursor& other);
  // Compares records a and b under the cursor's order over n key fields (0 = all).
  int CompareRecs(const uint8_t* a, const uint8_t* b, uint32_t n, bool skipLink, bool tieById) const {
    return CompareRecordsByPlan(plan_, n, a, b, skipLink, tieById);
  }
  // Sorts the view in the cursor's order (see SortView rules). Returns the result code. reimage:
  // the view's images follow an earlier order (they are computed anew). All-or-nothing: a failed
  // allocation leaves the view as it was.
  uint16_t SortView(bool keepPosition, bool reimage = false);
  // Sorts the view's entries in the cursor's order (record ids break ties); DBERR_KEYVIOL when the
  // cursor is an index cursor of a unique order and two entries hold equal keys.
  uint16_t SortEntries(bool reimage = false);
  // Makes d the order (ic: the index cursor keeping it, toChange: the change view, natural: the
  // default order) and orders the view by it; on a failed allocation the cursor keeps its order,
  // range, position and view as they were.
  uint16_t ApplyOrder(const DSIDXDesc& d, TDSCursor* ic, bool toChange, bool natural);
  // The change view's mask (dataset property dspChangeViewMask). Raises DBERR_NOASSOCINDEX off the change view.
  void SetChangeMask(uint32_t mask);
  // Drops the range without a rebuild (order changes, detach).
  void DropRange() noexcept;

  // ---- keys and ranges (vnCursorKeys.cpp) ----

  // Binary search of key in the view from start (modes sm*), over fieldCount key fields (0 =
  // all). Found: index := position, the record copied to copyTo when given, result 0; else
  // DBERR_RECNOTFOUND and index untouched. Without found the search starts the load of the found
  // record (a seek is mostly followed by reading it); with found it receives the entry found
  // (its record number and key image, also when the result is DBERR_RECNOTFOUND past an unequal
  // entry) and the record list is read only for copyTo or where images tie.
  uint16_t SearchView(uint32_t mode, int32_t start, uint32_t fieldCount, const uint8_t* key, uint8_t* copyTo,
                      int32_t& index, bool skipLink, bool tieById, TViewList::TFound* found = nullptr) const;
  // The checks before a key operation: DBERR_NOASSOCINDEX, DBERR_INVALIDINDEXSTRUCT, DBERR_INDEXCORRUPT, else 0.
  uint16_t CheckKeyOperation() const;
  // The checks of SeekKey / FindRecordByKey; n receives the fields to compare (the link field
  // counted in a nested dataset).
  uint16_t PrepareKeySearch(uint32_t fieldCount, const void* key, uint32_t& n) const;
  // The key-range check of the visibility test.
  bool InRange(const uint8_t* rec) const;
  // Sets rangeFirst and rangeLast from the keys and the range cursor.
  void ComputeRangeBounds();

  // The dataset's record buffer of number n (no check).
  uint8_t* Rec(int32_t n) const;
  // The record buffer at view position pos (no check).
  uint8_t* RecAt(int32_t pos) const { return Rec(view.At(pos)); }

  // ---- state, in the order of the cursor's description ----
  uint32_t id = 0;                        // drawn from the dataset's cursor counter at attach
  TDSBase* dataSet = nullptr;             // attached dataset; not owned
  TCursorHooks* hooks = nullptr;          // the cursor layer's hooks of dataSet (where its cursor
                                          // list is), set with it; not owned
  IDSBase* dataSetRef = nullptr;          // counted reference of a user cursor; none for internal ones
  TDSCursor* master = nullptr;            // master cursor of a linked detail; not owned
  uint8_t* fixedMasterRecord = nullptr;   // master record copy a detail stays on (owned), or none
  int32_t lockedMasterId = -2;            // master id frozen by a master lock; -2 = not locked
  uint64_t failedRestoreRound = 0;        // the RestorePositions call that did not find its record
  std::vector<TDSCursor*> details;        // linked detail cursors; not owned
  bool needsDetailSync = false;           // the current record changed: details must follow
  DSIDXDesc order{};                      // descriptor of the current order
  IDSCursor* indexCursor = nullptr;       // index cursor maintaining order (one reference), or none
  bool orderBroken = false;               // index cursor: duplicates in a unique order or failed sort
  bool naturalOrder = false;              // the order is "DEFAULT_ORDER"
  bool changeView = false;                // the order is "CHANGEINDEX"
  TViewList view;                         // record numbers in view order
  int32_t viewPos = -1;                   // index into view; -1 before first, Count() after last
  bool noCurrent = false;                 // no current record whatever the position (dcpNoCurrent)
  uint32_t rangeFieldCount = 0;           // leading key fields the range compares
  bool lowInclusive = false;              // records equal to the low key belong to the range
  bool highInclusive = false;             // records equal to the high key belong to the range
  std::vector<uint8_t> lowKey;            // low key record; empty = none (own memory: never freed as a record)
  std::vector<uint8_t> highKey;           // high key record; empty = none
  int32_t rangeFirst = -1;                // first range position in the range cursor's view; -1 empty
  int32_t rangeLast = -1;                 // last range position in the range cursor's view; -1 empty
  IDSCursor* rangeCursor = nullptr;       // the range cursor (one reference), or none
  TFilterInfos filters;                   // filter entries; 0 expression and 1 callback always exist
  uint32_t changeMask = 0;                // change kinds shown by the change view
  uintptr_t notifyClientData = 0;         // client data of the change callback
  ChangeFn notifyCallback = nullptr;      // host change callback, or none
  bool notifyPending = false;             // a change notification is owed
  uint8_t cursorKind = ckUser;            // ckUser, ckIndex, ckRange, ckSequence or ckReconcile
  int32_t notifyDepth = 0;                // notification suspension depth
  int32_t uniqueCheckDepth = 0;           // unique-check suspension depth
  int32_t masterLockDepth = 0;            // master lock depth
  int32_t detailSyncDepth = 0;            // detail sync suspension depth
  int32_t lastInsertPos = -1;             // view index of the latest insert
  int32_t placeHint = -1;                 // position the next insert placement tries first (the
                                          // unique-key check's finding), -1 = none
  IDSCursor* linkSource = nullptr;        // linked detail: the index cursor in link-field order
                                          // its views are cut from (one reference), or none
  bool isLinkIndex = false;               // this index cursor is such a link source
  TRecordFilter* locateEvaluator = nullptr;     // LocateByExpr's evaluator, kept for the next
                                          // call (owned; bound to dataSet), or none
  bool syncing = false;                   // SyncDetails is running (a nested call asks it to
                                          // go round again instead of recursing)
  TAggregateTable aggregates;             // the cursor's aggregates by handle (owned)
  std::vector<TCursorAggregate*> cachedAggregates;  // those with a valid cached value, each once

  // SelectIndex with a name; raises its failures.
  uint16_t SelectIndexImpl(const char* name);
  // Adopts a new index cursor reference (ic may be null), releasing the old one.
  void SetIndexCursor(IDSCursor* ic);
  // Takes the range out of the view: keys freed, rebuilt, range cursor released.
  uint16_t ClearRangeImpl();
  // OrderOnFields; raises its failures.
  uint16_t OrderOnFieldsImpl(uint32_t n, const uint32_t* fieldNos, const int32_t* descending,
                             const int32_t* caseInsensitive);

 private:
  TKeyPlan plan_;                         // order compiled against the dataset's fields
};

// Index definitions (vnCursorOrder.cpp).

// True when two index names are equal ignoring ASCII letter case.
bool SameIndexName(const char* a, const char* b);
// SameIndexName, answered by the bytes first: a cursor's order and its index cursor's are copies
// of one descriptor, so their names mostly hold the same bytes.
inline bool SameCopiedIndexName(const char (&a)[dsNameSize], const char (&b)[dsNameSize]) {
  return std::memcmp(a, b, dsNameSize) == 0 || SameIndexName(a, b);
}
// Checks the key fields of desc against ds (DBERR_NOTSUPPORTED2 outside 1 .. field count, DBERR_MAXFLDCOUNT for more
// than 16), puts the link field first in a nested dataset and computes the key length.
void NormaliseIndexDesc(const TDSBase& ds, DSIDXDesc& desc);
// Position of index name in ds.indexes and its index cursor (none for the built-ins).
// Raises DBERR_NOSUCHINDEX when there is no such index, DBERR_INVALIDINDEXSTRUCT when its index cursor is missing.
int32_t FindIndex(const TDSBase& ds, const char* name, TDSCursor** indexCursor);

}  // namespace vantle
