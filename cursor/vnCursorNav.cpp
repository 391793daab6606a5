// TDSCursor: the cursor object itself: construction, attaching, copying and detaching; positions
// and moves; bookmarks; counts and cursor properties; saving and restoring one position.
//
// Costs: moves and position checks O(1) plus one view access (O(log c)); bookmarks and restoring
// a position test the current record first (O(1)) and otherwise scan the view (O(n)); attaching
// costs the rebuild of the view (O(n) from an index cursor, O(n log n) when it sorts).
#include <atomic>
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// Cursor ids: one process-wide counter, so ids are unique among the cursors of every dataset.
std::atomic<uint32_t> gCursorCounter{0};

}  // namespace

TDSCursor::TDSCursor() {
  filters.resize(2);
  filters[0].kind = 0;  // expression filter of the cursor itself (inactive: no expression)
  filters[1].kind = 1;  // callback filter of the cursor itself (inactive: no callback)
}

TDSCursor::~TDSCursor() {
  // Runs while dataSetRef still holds the dataset, because detaching reaches into the dataset's
  // hooks.
  Detach();
  DetachLinks();  // a detached master may still hold details
  FreeFilters();
  if (dataSetRef) dataSetRef->Release();
  dataSetRef = nullptr;
}

// The caller gets the cursor with one reference and must release it. The cursor itself takes no
// reference on the dataset. With selectOrder false the caller also has to set the order, compile
// it and rebuild the view.
TDSCursor* TDSCursor::CreateInternal(TDSBase& ds, uint8_t kind, bool selectOrder) {
  TDSCursor* c = new TDSCursor;
  c->ComAddRef();
  c->cursorKind = kind;
  try {
    c->Attach(&ds, nullptr, selectOrder);
  } catch (...) {
    c->ComRelease();
    throw;
  }
  return c;
}

// Does no range check: n must be a valid record number of the attached dataset.
uint8_t* TDSCursor::Rec(int32_t n) const { return dataSet->records[static_cast<size_t>(n)]; }

// Does nothing on a cursor without a dataset. The reference in dataSetRef is not dropped here;
// Attach and the destructor do that.
void TDSCursor::Detach() noexcept {
  if (!dataSet) return;
  ResetView();
  aggregates.Clear();
  lowKey.clear();
  highKey.clear();
  rangeFirst = rangeLast = -1;
  std::vector<TDSCursor*>& cursors = hooks->cursors;
  for (size_t i = 0; i < cursors.size(); ++i)
    if (cursors[i] == this) {
      cursors.erase(cursors.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  if (hooks->changeViewCursor == this) hooks->changeViewCursor = nullptr;
  // Cleared only after the cursor has left the hooks' list, which is reached through hooks. The
  // releases and unlinking below then find a cursor that already counts as detached.
  dataSet = nullptr;
  hooks = nullptr;
  view.BindRecords(nullptr, nullptr);
  if (rangeCursor) rangeCursor->Release();
  rangeCursor = nullptr;
  SetIndexCursor(nullptr);
  DetachLinks();
}

void TDSCursor::Attach(TDSBase* ds, IDSBase* ref, bool selectOrder) {
  Detach();
  // The old reference goes before the new one is taken, so when attaching to the same dataset
  // again the caller must be keeping it alive.
  if (dataSetRef) {
    IDSBase* old = dataSetRef;
    dataSetRef = nullptr;
    old->Release();
  }
  if (!ds) return;
  // Raises for a dataset without the cursor layer, before the cursor has entered any list.
  TCursorHooks& layer = CursorLayer(*ds);
  ResetView();
  layer.cursors.push_back(this);
  dataSet = ds;
  hooks = &layer;
  view.BindRecords(&ds->records, &ds->recordSize);
  // Each attach gives a new id, so positions saved under the old id no longer belong to this
  // cursor.
  id = ++gCursorCounter;
  if (ref) {
    ref->AddRef();
    dataSetRef = ref;
  }
  RebindFilters();
  std::memset(&order, 0, sizeof order);
  naturalOrder = false;
  changeView = false;
  CompileOrder();
  if (selectOrder) {
    CheckCode(SelectIndexImpl(nullptr));
    CheckCode(RebuildView(false, false, false));
  }
}

// ---- positions ----

uint16_t TDSCursor::CheckCurrent(uint32_t mask) const {
  // Bit 0 of mask asks for the noCurrent flag to count; with mask 0 only the position is tested.
  // The end is tested first, so in an empty view position 0 reports EOF and position -1 reports
  // BOF.
  if (noCurrent && (mask & 1)) return DBERR_NOCURRREC;
  if (viewPos >= view.Count()) return DBERR_EOF;
  if (viewPos < 0) return DBERR_BOF;
  return 0;
}

uint8_t* TDSCursor::CurrentRecord() const {
  CheckCode(CheckCurrent(1));
  return RecAt(viewPos);
}

// Takes -1 (before the first record) and Count() (after the last) as well as record positions, and
// checks no range. Staying in place does not move the details unless noCurrent was set, because
// clearing it gives them a master record again.
void TDSCursor::SetPosition(int32_t p) {
  if (p == viewPos && !noCurrent) return;
  viewPos = p;
  noCurrent = false;
  SyncDetails();
}

// Brings a position left outside the view back to its nearest end. If the view shrinks to 4
// records, position 9 becomes 4 with EOF, while position 4 is already valid and returns 0.
uint16_t TDSCursor::FixCrack() {
  if (viewPos < -1) {
    SetPosition(-1);
    return DBERR_BOF;
  }
  if (viewPos > view.Count()) {
    SetPosition(view.Count());
    return DBERR_EOF;
  }
  return 0;
}

// Gives -2 for after the last record and -1 for before the first, so RestorePosition can tell them
// from real values. The noCurrent flag is ignored.
int64_t TDSCursor::SavePosition(int32_t how) const {
  uint16_t c = CheckCurrent(0);
  if (c == DBERR_EOF) return -2;
  if (c != 0) return -1;
  int32_t n = CurrentRecordNo();
  if (how == posByAddress) return static_cast<int64_t>(reinterpret_cast<uintptr_t>(Rec(n)));
  if (how == posByRecordId) return static_cast<int64_t>(RecId(Rec(n)));
  return n;
}

int32_t TDSCursor::FindRecordIdInView(uint32_t recId) const {
  if (CheckCurrent(0) == 0 && RecId(RecAt(viewPos)) == recId) return viewPos;
  int32_t pos = 0, found = -1;
  // ForEach visits the whole view, so the test on found keeps the first match. The result is -1
  // when the record is not in the view.
  view.ForEach([&](int32_t r) {
    if (found < 0 && RecId(Rec(r)) == recId) found = pos;
    ++pos;
  });
  return found;
}

// Returns 1 when the saved place was found again and 0 when the fallback was used. how must be the
// same as when the position was saved.
int32_t TDSCursor::RestorePosition(int32_t how, int64_t saved, int32_t fallback) {
  if (saved == -2 || saved == -1) {
    SetPosition(saved == -2 ? view.Count() : -1);
    return 1;
  }
  int32_t found = -1;
  bool atCurrent = CheckCurrent(0) == 0;
  if (how == posByRecordNo) {
    int32_t n = static_cast<int32_t>(saved);
    if (atCurrent && CurrentRecordNo() == n) {
      found = viewPos;
    } else if (n >= 0 && static_cast<size_t>(n) < dataSet->records.size() && dataSet->records[n]) {
      // The view is in order: the record's own key (with its id) finds its entry directly.
      int32_t idx;
      TViewList::TFound entry;
      // The entry must be the very record asked for; otherwise the view is scanned from its start.
      if (SearchView(smEqual, 0, 0, Rec(n), nullptr, idx, false, true, &entry) == 0 && entry.recNo == n)
        found = idx;
      else
        found = view.FindFromStart(n);
    }
  } else if (how == posByAddress) {
    // Only compared, never read through, so the address of a record that is gone simply matches
    // nothing.
    const uint8_t* addr = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(saved));
    if (atCurrent && RecAt(viewPos) == addr) {
      found = viewPos;
    } else {
      int32_t pos = 0;
      view.ForEach([&](int32_t r) {
        if (found < 0 && Rec(r) == addr) found = pos;
        ++pos;
      });
    }
  } else {
    found = FindRecordIdInView(static_cast<uint32_t>(saved));
  }
  if (found >= 0) {
    viewPos = found;
    // The cursor is back on the same record, so its details need not be rebuilt.
    needsDetailSync = false;
    return 1;
  }
  if (fallback == posFallbackKeep) {
    // FixCrack syncs the details itself when it moves the cursor, so they are synced here only
    // when it did not.
    if (FixCrack() == 0) SyncDetails();
  } else {
    // Here -2 means after the last record; any other fallback is used as the position itself, -1
    // being before the first.
    viewPos = fallback == -2 ? view.Count() : fallback;
    SyncDetails();
  }
  return 0;
}

// ---- interface: attaching and copying ----

R VN_CALL TDSCursor::AttachDataSet(IDSBase* dataset) {
  return MethodGuard([&] {
    TDSBase* ds = dataset ? TDSBase::FromInterface(dataset) : nullptr;
    Attach(ds, ds ? dataset : nullptr, true);
  });
}

R VN_CALL TDSCursor::CopyCursor(IDSCursor* source) {
  return MethodGuard([&]() -> uint16_t {
    if (!source) RaiseCode(DBERR_INVALIDHNDL);
    TDSCursor* src = FromInterface(source);
    // Attach would detach the source first, so copying a cursor onto itself must stop here.
    if (src == this) return 0;
    // Checked before Attach, so a refused copy leaves this cursor as it was.
    CheckCode(src->CheckDetailsFetched());
    if (!src->dataSet) RaiseCode(DBERR_INVALIDHNDL);
    Attach(src->dataSet, cursorKind == ckUser ? src->dataSet->Interface() : nullptr, false);
    order = src->order;
    naturalOrder = src->naturalOrder;
    SetIndexCursor(src->indexCursor);
    CompileOrder();
    // Filters are copied before the view is built, so that it is built only once. For a linked
    // source CopyLinkFrom does that build, while linking. The source's range and change view are
    // not taken over.
    CopyFiltersFrom(*src);
    if (src->master) return CopyLinkFrom(*src);
    return RebuildView(false, false, false);
  });
}

R VN_CALL TDSCursor::GetDataSetProps(void* props) {
  return MethodGuard([&]() -> uint16_t {
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    return static_cast<uint16_t>(dataSet->GetDataSetProps(props));
  });
}

R VN_CALL TDSCursor::ReservedCursor9(uint32_t /*a*/, uint32_t /*b*/) { return DBERR_NOTIMPLEMENTED; }

R VN_CALL TDSCursor::ReservedCursor41(uint32_t /*a*/, uint32_t /*b*/) { return 0; }

// ---- interface: positions and moves ----

R VN_CALL TDSCursor::GetSeqNo(uint32_t* seqNo) {
  return MethodGuard([&] {
    CheckCode(CheckCurrent(1));
    *seqNo = static_cast<uint32_t>(viewPos + 1);
  });
}

R VN_CALL TDSCursor::CountRecords(int32_t* count) {
  return MethodGuard([&]() -> uint16_t {
    // When the details are not fetched, the caller gets the error code together with the count
    // -2147483648, which no real count can be.
    uint16_t c = CheckDetailsFetched();
    if (c) {
      *count = static_cast<int32_t>(0x80000000u);
      return c;
    }
    *count = view.Count();
    return 0;
  });
}

R VN_CALL TDSCursor::MoveToStart() {
  // Stands before the first record, not on it, so MoveBy(1) then reaches position 0.
  return MethodGuard([&] { SetPosition(-1); });
}

R VN_CALL TDSCursor::MoveToEnd() {
  return MethodGuard([&] { SetPosition(view.Count()); });
}

R VN_CALL TDSCursor::MoveBy(int32_t delta) {
  return MethodGuard([&]() -> uint16_t {
    // Added in 64 bits so that a large delta cannot overflow. With 5 records, moving by 4 from
    // position 3 gives 7, which ends at position 5 with EOF.
    int64_t target = static_cast<int64_t>(viewPos) + delta;
    if (target < 0) {
      SetPosition(-1);
      return DBERR_BOF;
    }
    if (target < view.Count()) {
      SetPosition(static_cast<int32_t>(target));
      return 0;
    }
    SetPosition(view.Count());
    return DBERR_EOF;
  });
}

R VN_CALL TDSCursor::MoveToPosition(uint32_t seqNo) {
  return MethodGuard([&]() -> uint16_t {
    if (seqNo < 1 || seqNo > static_cast<uint32_t>(view.Count())) return DBERR_RECNOTFOUND;
    SetPosition(static_cast<int32_t>(seqNo) - 1);
    return 0;
  });
}

R VN_CALL TDSCursor::ReadRecordNo(uint32_t* recNo) {
  // This is the record id plus one and does not depend on the view's order, unlike the number from
  // GetSeqNo.
  return MethodGuard([&] { *recNo = RecId(CurrentRecord()) + 1; });
}

// ---- interface: bookmarks ----

R VN_CALL TDSCursor::GetBookMark(void* bookmark) {
  return MethodGuard([&] {
    const uint8_t* rec = CurrentRecord();
    // GotoBookMark and OrderBookMarks use only the pool key and the record id, so a bookmark still
    // works after the view is reordered, or in another cursor whose dataset has the same pool key.
    DSBookmark bm{id, dataSet->poolKey, RecId(rec), static_cast<uint32_t>(viewPos), 0};
    std::memcpy(bookmark, &bm, sizeof bm);
  });
}

R VN_CALL TDSCursor::GotoBookMark(const void* bookmark) {
  return MethodGuard([&]() -> uint16_t {
    if (!bookmark || !dataSet) return DBERR_INVALIDBOOKMARK;
    DSBookmark bm = LoadAt<DSBookmark>(bookmark);
    if (bm.poolKey != dataSet->poolKey) return DBERR_INVALIDBOOKMARK;
    int32_t idx = FindRecordIdInView(bm.recordId);
    if (idx < 0) return DBERR_RECNOTFOUND;
    SetPosition(idx);
    return 0;
  });
}

R VN_CALL TDSCursor::OrderBookMarks(const void* bm1, const void* bm2, int32_t* result) {
  return MethodGuard([&]() -> uint16_t {
    if (!bm1 || !bm2 || !dataSet) return DBERR_INVALIDBOOKMARK;
    DSBookmark a = LoadAt<DSBookmark>(bm1), b = LoadAt<DSBookmark>(bm2);
    if (a.poolKey != dataSet->poolKey || b.poolKey != dataSet->poolKey) return DBERR_INVALIDBOOKMARK;
    int32_t ia = FindRecordIdInView(a.recordId);
    // Equal ids give 2, otherwise -1 or 1 by position in this cursor's view. A record the view
    // does not show makes its bookmark invalid.
    int32_t ib = a.recordId == b.recordId ? ia : FindRecordIdInView(b.recordId);
    if (ia < 0 || ib < 0) return DBERR_INVALIDBOOKMARK;
    *result = a.recordId == b.recordId ? 2 : (ia < ib ? -1 : 1);
    return 0;
  });
}

// ---- interface: properties ----

R VN_CALL TDSCursor::GetCursorProp(int32_t propId, void* value) {
  return MethodGuard([&] {
    switch (propId) {
      case dcpDataSet: {
        IDSBase* ref = dataSet ? dataSet->Interface() : nullptr;
        // The caller receives its own reference and must release it. dcpSelf below hands out a
        // bare pointer without one.
        if (ref) ref->AddRef();
        StoreAt<IDSBase*>(value, ref);
        break;
      }
      case dcpNoCurrent:
        StoreAt<int32_t>(value, noCurrent ? vnTrue : vnFalse);
        break;
      case dcpOriginalRecord: {
        // Called only for its check: it raises when there is no current record.
        const uint8_t* cur = CurrentRecord();
        (void)cur;
        int32_t first = dataSet->FirstVersionOf(static_cast<uint32_t>(CurrentRecordNo()));
        if (first < 0) RaiseCode(DBERR_RECNOTFOUND);
        std::memcpy(value, Rec(first), dataSet->recordSize);
        break;
      }
      case dcpIsLinkedDetail:
        StoreAt<int32_t>(value, master ? vnTrue : vnFalse);
        break;
      case dcpSelf:
        StoreAt<TDSCursor*>(value, this);
        break;
      default:
        // An unknown property leaves value unwritten and raises nothing.
        break;
    }
  });
}

R VN_CALL TDSCursor::SetCursorProp(int32_t propId, uint32_t value) {
  return MethodGuard([&]() -> uint16_t {
    if (propId != dcpNoCurrent) return DBERR_NOTSUPPORTED2;
    noCurrent = value != 0;
    // With the flag set, MasterRecordId finds no current master record, so details that follow
    // this cursor show nothing until it is cleared.
    SyncDetails();
    return 0;
  });
}

}  // namespace vantle
