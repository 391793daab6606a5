// TDSCursor filters: the expression filter and the filter callback of a cursor and those it
// inherited through CopyCursor, their handles, the two visibility checks they feed, narrowing a
// view when a filter is set, and LocateByExpr.
//
// The filter list always holds entry 0 (the cursor's expression filter) and entry 1 (its
// callback filter); inherited entries follow. A handle is 2 * id for an expression filter and
// 2 * id + 1 for a callback filter, id being the id of the cursor that set it (inherited entries
// keep it, so the source cursor's handles reach them on the copy too).
//
// Setting a filter narrows the view in place: one pass over the view evaluates the new filter
// on every entry (O(n) evaluations) and the kept entries are assigned at once, never erased one
// by one. Removing a filter rebuilds the view. The checks run the active entries from the last
// to the first; the first that rejects decides. A host callback runs inside these loops: the
// loops work on a snapshot of the view and assign the result only when every call returned, so
// a callback that raises leaves the view and the filter list as they were.
//
// LocateByExpr costs one binary search (O(log n)) when the expression is field = constant on a
// field the cursor's order or a unique index leads with, else a forward scan from the record
// after the current one (one evaluation per record). It never wraps around to the start.
#include <cstring>
#include <memory>
#include <utility>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// ---- the expression evaluator, reached in these few functions only ----

// A new evaluator bound to ds holding block, with its declared size (at most available bytes
// when available is not 0). Raises the block's check failure, the evaluator then freed.
std::unique_ptr<TRecordFilter> NewEvaluator(TDSBase* ds, const void* block, size_t available) {
  return CursorLayer(*ds).expressions.NewFilter(*ds, block, available);
}

// The bytes of a block as its size word gives them. REQUIRES: the block passed NewEvaluator.
std::vector<uint8_t> BlockBytes(const void* block) {
  const auto* b = static_cast<const uint8_t*>(block);
  return std::vector<uint8_t>(b, b + LoadAt<uint16_t>(b + 2));
}

// An evaluator of the copied block of f, bound to ds (none for an entry without a block).
TRecordFilter* EvaluatorOf(TDSBase* ds, const TFilterInfo& f) {
  if (f.block.empty()) return nullptr;
  return NewEvaluator(ds, f.block.data(), f.block.size()).release();
}

// Keeps what the view held before a filter entry changed, and puts it back unless Commit is
// called: a filter whose narrowing fails is not left set.
class TFilterUndo {
 public:
  TFilterUndo(TFilterInfo& entry) : entry_(entry), saved_(entry) {}
  ~TFilterUndo() {
    if (committed_) {
      delete saved_.evaluator;  // the old evaluator goes with the old filter
      return;
    }
    delete entry_.evaluator;
    entry_ = std::move(saved_);
  }
  void Commit() { committed_ = true; }
  TFilterUndo(const TFilterUndo&) = delete;
  TFilterUndo& operator=(const TFilterUndo&) = delete;

 private:
  TFilterInfo& entry_;    // the entry being set
  TFilterInfo saved_;     // its former contents (its evaluator owned here until Commit)
  bool committed_ = false;
};

}  // namespace

// ---- the filter list ----

void TDSCursor::FreeFilters() noexcept {
  delete locateEvaluator;
  locateEvaluator = nullptr;
  for (TFilterInfo& f : filters) {
    delete f.evaluator;
    f.evaluator = nullptr;
  }
  filters.resize(2);
  filters[0] = TFilterInfo{};
  filters[1] = TFilterInfo{};
  filters[1].kind = fkCallback;
}

bool TDSCursor::HasFilters() const {
  for (const TFilterInfo& f : filters)
    if (f.Active()) return true;
  return false;
}

void TDSCursor::CopyFiltersFrom(const TDSCursor& src) {
  for (const TFilterInfo& f : src.filters) {
    if (!f.Active()) continue;
    TFilterInfo copy;
    copy.id = f.id;
    copy.kind = f.kind;
    copy.callback = f.callback;
    copy.clientData = f.clientData;
    copy.block = f.block;
    filters.push_back(std::move(copy));
    filters.back().evaluator = EvaluatorOf(dataSet, filters.back());
  }
}

void TDSCursor::RebindFilters() {
  delete locateEvaluator;  // bound to the former dataset; made again by the next locate
  locateEvaluator = nullptr;
  for (TFilterInfo& f : filters) {
    if (f.kind != fkExpression || !f.evaluator) continue;
    delete f.evaluator;
    f.evaluator = nullptr;
    f.evaluator = EvaluatorOf(dataSet, f);
  }
}

namespace {

// Whether the active entry f keeps rec.
bool Passes(const TFilterInfo& f, const uint8_t* rec) {
  return f.kind == fkExpression ? f.evaluator->Accepts(rec) : f.callback(f.clientData, rec) != 0;
}

}  // namespace

bool TDSCursor::PassesExprFilters(const uint8_t* rec) const {
  for (size_t i = filters.size(); i-- > 0;) {
    const TFilterInfo& f = filters[i];
    if (f.kind == fkExpression && f.evaluator && !f.evaluator->Accepts(rec)) return false;
  }
  return true;
}

bool TDSCursor::PassesCallbackFilters(const uint8_t* rec) const {
  for (size_t i = filters.size(); i-- > 0;) {
    const TFilterInfo& f = filters[i];
    if (f.kind == fkCallback && f.callback && f.callback(f.clientData, rec) == 0) return false;
  }
  return true;
}

bool TDSCursor::VisibleInEvent(const uint8_t* rec) const noexcept {
  try {
    return IsVisible(rec, vcAll);
  } catch (...) {
    // The edit announcing the record is under way in the store: it must reach every cursor.
    return false;
  }
}

void TDSCursor::NarrowView(const TFilterInfo& entry) {
  const int64_t saved = SavePosition(posByRecordNo);
  // A snapshot: a callback may read through this cursor (or move it) while the pass runs.
  std::vector<int32_t> recNos;
  std::vector<uint64_t> images;
  recNos.reserve(static_cast<size_t>(view.Count()));
  images.reserve(static_cast<size_t>(view.Count()));
  view.ForEachKeyed([&](int32_t r, uint64_t img) {
    recNos.push_back(r);
    images.push_back(img);
  });
  size_t kept = 0;
  for (size_t i = 0; i < recNos.size(); ++i) {
    const size_t r = static_cast<size_t>(recNos[i]);
    // A record the list no longer holds (a callback that broke the rules) is simply dropped.
    if (r >= dataSet->records.size() || !dataSet->records[r] || !Passes(entry, dataSet->records[r])) continue;
    recNos[kept] = recNos[i];
    images[kept] = images[i];
    ++kept;
  }
  if (kept != recNos.size() || view.Count() != static_cast<int32_t>(kept)) {
    recNos.resize(kept);
    images.resize(kept);
    view.Assign(recNos, images);
  }
  viewPos = -1;
  RestorePosition(posByRecordNo, saved, posFallbackBefore);
  InvalidateAggregates();
}

// ---- interface ----

R VN_CALL TDSCursor::SetFilterExpr(const void* expr, uint32_t size, uint32_t* handle) {
  return MethodGuard([&] {
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    // The block is checked before anything changes: a malformed one is refused with its code.
    std::unique_ptr<TRecordFilter> ev = expr ? NewEvaluator(dataSet, expr, size) : nullptr;
    TFilterInfo& f = filters[0];
    TFilterUndo undo(f);
    f.id = id;
    f.kind = fkExpression;
    f.block = expr ? BlockBytes(expr) : std::vector<uint8_t>{};
    f.evaluator = ev.release();
    if (f.evaluator) NarrowView(f);
    undo.Commit();
    if (handle) *handle = 2 * id;
  });
}

R VN_CALL TDSCursor::SetFilterCallback(uintptr_t clientData, FilterFn callback, uint32_t* handle) {
  return MethodGuard([&] {
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    TFilterInfo& f = filters[1];
    TFilterUndo undo(f);
    f.evaluator = nullptr;  // the undo owns the former one (a callback entry has none)
    f.id = id;
    f.kind = fkCallback;
    f.callback = callback;
    f.clientData = clientData;
    if (callback) NarrowView(f);
    undo.Commit();
    if (handle) *handle = 2 * id + 1;
  });
}

R VN_CALL TDSCursor::RemoveFilter(uint32_t handle) {
  return MethodGuard([&]() -> uint16_t {
    const uint32_t fid = handle / 2;
    const uint8_t kind = static_cast<uint8_t>(handle & 1);
    size_t at = filters.size();
    for (size_t i = 0; i < filters.size() && at == filters.size(); ++i)
      if (filters[i].id == fid && filters[i].kind == kind) at = i;
    if (at == filters.size()) return DBERR_INVALIDFILTERHANDLE;
    if (at < 2) {
      TFilterInfo& f = filters[at];
      delete f.evaluator;
      f.evaluator = nullptr;
      f.block.clear();
      f.callback = nullptr;
      f.clientData = 0;
    } else {
      // Every inherited entry of that kind from the last down to the one found goes.
      for (size_t i = filters.size(); i-- > at;) {
        if (filters[i].kind != kind) continue;
        delete filters[i].evaluator;
        filters.erase(filters.begin() + static_cast<ptrdiff_t>(i));
      }
    }
    if (!dataSet) return 0;
    return RebuildView(true, false, false);
  });
}

// ---- locating by expression ----

namespace {

// The searchable cursor for field fieldNo with case flag ignoreCase at key position k: c itself
// when its order is searchable there, else the index cursor of the first unique index with
// exactly k + 1 key fields that leads with fieldNo at k. Null when none.
TDSCursor* SearchableCursor(TDSCursor& c, uint32_t fieldNo, bool ignoreCase, uint32_t k) {
  TDSBase& ds = *c.dataSet;
  // The case flag matters to text keys only.
  const uint32_t type = ds.fieldDescs[fieldNo - 1].fieldType;
  const bool text = type == dsfString || type == dsfWideString;
  auto keyMatches = [&](const DSIDXDesc& d) {
    return d.fieldCount > k && d.fields[k] == fieldNo && (!text || (d.caseInsensitive[k] != 0) == ignoreCase);
  };
  if (c.CheckKeyOperation() == 0 && keyMatches(c.order)) return &c;
  for (size_t p = 2; p < ds.indexes.size(); ++p) {
    const DSIDXDesc& d = ds.indexes[p];
    if (!d.unique || d.fieldCount != k + 1 || !keyMatches(d)) continue;
    if (p - 2 >= c.hooks->indexCursors.size() || !c.hooks->indexCursors[p - 2]) continue;
    TDSCursor* ic = TDSCursor::FromInterface(c.hooks->indexCursors[p - 2]);
    if (!ic->orderBroken) return ic;
  }
  return nullptr;
}

}  // namespace

// The evaluator of LocateByExpr, taken from the cursor's slot for one call and given back after
// it (a host that locates in a loop sets up no evaluator per call); a nested call, from a
// callback the locate runs, finds the slot empty and makes its own.
class TLocateEvaluator {
 public:
  // Holds block (at most available bytes of it when available is not 0); raises the code of a
  // block that fails the check.
  TLocateEvaluator(TDSCursor& c, const void* block, size_t available)
      : c_(c), ev_(std::exchange(c.locateEvaluator, nullptr)) {
    if (ev_)
      ev_->SetBlock(block, available);
    else
      ev_ = NewEvaluator(c.dataSet, block, available);
  }
  ~TLocateEvaluator() {
    if (!c_.locateEvaluator && c_.dataSet == ev_->DataSet()) c_.locateEvaluator = ev_.release();
  }
  TLocateEvaluator(const TLocateEvaluator&) = delete;
  TLocateEvaluator& operator=(const TLocateEvaluator&) = delete;
  TRecordFilter* operator->() const { return ev_.get(); }

 private:
  TDSCursor& c_;                          // the cursor locating
  std::unique_ptr<TRecordFilter> ev_;     // the evaluator in use
};

R VN_CALL TDSCursor::LocateByExpr(const void* expr, uint32_t size) {
  return MethodGuard([&]() -> uint16_t {
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    if (!expr) RaiseCode(DBERR_INVALIDHNDL);
    if (view.Count() == 0) return DBERR_RECNOTFOUND;
    FixCrack();
    const int32_t start = viewPos + 1;
    TLocateEvaluator ev(*this, expr, size);
    TDSBase& ds = *dataSet;

    uint32_t fieldNo = 0;
    bool ignoreCase = false;
    if (ev->FieldEqualsConstant(fieldNo, ignoreCase) && fieldNo >= 1 && fieldNo <= ds.FieldCount()) {
      const bool nested = ds.master && ds.linkField;
      uint16_t code = 0;
      const int32_t masterId = nested ? MasterRecordId(&code) : -1;
      const uint32_t k = nested ? 1 : 0;
      TDSCursor* sc = (nested && code) ? nullptr : SearchableCursor(*this, fieldNo, ignoreCase, k);
      thread_local std::vector<uint8_t> key;  // scratch: no allocation per call
      if (sc) {
        key.resize(ds.recordSize);
        ds.BlankRecord(key.data());
        if (!ev->WriteConstant(key.data())) sc = nullptr;  // a constant the field cannot hold: the scan decides
        if (nested) {
          const DSFLDDesc& lf = ds.fieldDescs[ds.linkField - 1];
          StoreAt<uint32_t>(key.data() + lf.offset, static_cast<uint32_t>(masterId));
          key[lf.nullOffset] = nullValue;
        }
      }
      if (sc) {
        int32_t at = -1;
        if (sc->SearchView(smEqual, sc == this ? start : 0, k + 1, key.data(), nullptr, at, false, false) != 0)
          return DBERR_RECNOTFOUND;
        const int32_t n = sc->view.At(at);
        // The key holds the constant converted to the field's form: the expression itself says
        // whether the record found matches (a conversion that rounded finds a wrong one, and
        // then the scan decides).
        if (ev->Accepts(Rec(n))) {
          int32_t pos = at;
          if (sc != this) {
            // The only record with that key: found where this cursor's order puts it, or not here.
            pos = FindEntry(n);
            if (pos < 0) pos = view.FindFromStart(n);
          }
          if (pos < start) return DBERR_RECNOTFOUND;
          SetPosition(pos);
          return 0;
        }
      }
    }
    for (int32_t i = start; i < view.Count(); ++i)
      if (ev->Accepts(RecAt(i))) {
        SetPosition(i);
        return 0;
      }
    return DBERR_RECNOTFOUND;
  });
}

}  // namespace vantle
