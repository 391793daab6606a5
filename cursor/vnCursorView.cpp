// TDSCursor views: the visibility test, building a view from nothing, placing and dropping one
// record, and the handling of every dataset event in one cursor.
//
// Costs: placing a record is one binary search (O(log n) compares) plus the view insert
// (O(log c + chunk)); dropping the current record finds it for nothing, any other one costs a
// binary search; renumbering after a record left the list is a binary search and a sorted
// insert into the view's pending list (vnView.h), nothing when it was the last record. A
// rebuild copies the index cursor's view (O(n)) or scans the record list and sorts
// (O(n log n)).
#include <algorithm>
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// Change kind of a status byte for the change view: 0x02, 0x04, 0x08 or 0.
uint32_t ChangeKindOf(uint8_t s) {
  if ((s & (dsRecOrg | dsRecRemoving)) || ((s & dsRecDeleted) && (s & dsRecNew))) return 0;
  if (s & dsRecDeleted) return dsRecDeleted;
  if (s & dsRecNew) return dsRecNew;
  if (s & dsRecModified) return dsRecModified;
  return 0;
}

}  // namespace

bool TDSCursor::IsVisible(const uint8_t* rec, uint32_t checks) const {
  uint8_t s = RecStatus(rec);
  auto stateOk = [&] {
    if (s & (dsRecOrg | dsRecRemoving)) return false;
    if (changeView) return s == 0 || (s & (dsRecDeleted | dsRecNew | dsRecModified)) != 0;
    if (dataSet->isDelta) return true;
    return (s & (dsRecOrg | dsRecDeleted | dsRecRemoving)) == 0;
  };
  auto kindOk = [&] { return !changeView || changeMask == 0 || (ChangeKindOf(s) & changeMask) != 0; };
  if (checks == vcAll) {
    if (!stateOk() || !kindOk()) return false;
    // A cursor without master, range and filters (the two fixed entries empty, none inherited)
    // passes the other four checks: one test instead of four calls.
    if (!master && lowKey.empty() && filters.size() == 2 && !filters[0].Active() && !filters[1].Active())
      return true;
    return PassesLink(rec) && InRange(rec) && PassesExprFilters(rec) && PassesCallbackFilters(rec);
  }
  if ((checks & vcState) && !stateOk()) return false;
  if ((checks & vcLink) && !PassesLink(rec)) return false;
  if ((checks & vcExprFilter) && !PassesExprFilters(rec)) return false;
  if ((checks & vcCallback) && !PassesCallbackFilters(rec)) return false;
  if ((checks & vcRange) && !InRange(rec)) return false;
  if ((checks & vcChangeKind) && !kindOk()) return false;
  return true;
}

void TDSCursor::ResetView() {
  if (CheckCurrent(0) == 0) needsDetailSync = true;
  viewPos = -1;
  noCurrent = false;
  orderBroken = false;
  view.Clear();
  InvalidateAggregates();
}

uint16_t TDSCursor::RebuildView(bool keepPosition, bool refreshRange, bool force) {
  if (cursorKind != ckUser && cursorKind != ckReconcile && !force) return 0;
  if (!dataSet) return 0;
  bool keep = keepPosition && cursorKind == ckUser;
  int64_t saved = keep ? SavePosition(posByRecordNo) : -1;
  ResetView();
  uint16_t result = 0;
  TDSCursor* rc = rangeCursor ? FromInterface(rangeCursor) : nullptr;
  TDSCursor* ic = indexCursor ? FromInterface(indexCursor) : nullptr;
  if (refreshRange && rc) {
    uint16_t c = rc->RebuildView(false, false, true);
    if (c) return c;
    ComputeRangeBounds();
  }
  bool linked = false;  // built from the master record's key range (vnCursorLinks.cpp)
  if (master) {
    uint16_t code;
    const int32_t masterId = MasterRecordId(&code);
    if (code) {
      SyncDetails();
      return 0;
    }
    linked = !rc && RebuildLinkedView(masterId, result);
  }
  const bool filtered = filters[0].evaluator || filters.size() > 2 || filters[1].callback;
  if (linked) {
  } else if (rc) {
    int32_t first = 0, last = rc->view.Count() - 1;
    if (!lowKey.empty() || !highKey.empty()) {
      first = rangeFirst;
      last = rangeLast;
    }
    last = std::min(last, rc->view.Count() - 1);
    if (first < 0 || last < first) {
      view.Clear();
    } else if (!filtered && SameImage(plan_, rc->plan_)) {
      view.CopyRangeFrom(rc->view, first, last);
    } else {
      std::vector<int32_t> out;
      out.reserve(static_cast<size_t>(last - first + 1));
      for (int32_t i = first; i <= last; ++i) {
        int32_t r = rc->view.At(i);
        if (!filtered || IsVisible(Rec(r), vcExprFilter | vcCallback)) out.push_back(r);
      }
      AssignView(out);
    }
  } else if (ic && (!ic->orderBroken || order.name[0])) {
    if (ic->orderBroken) {
      result = DBERR_INDEXCORRUPT;
    } else {
      uint32_t checks = cursorKind == ckRange ? vcLink : (vcExprFilter | vcCallback | vcLink);
      if (!master && (cursorKind == ckRange || !filtered)) {
        CopyViewFrom(*ic);
      } else {
        std::vector<int32_t> out;
        ic->view.ForEach([&](int32_t r) {
          if (IsVisible(Rec(r), checks)) out.push_back(r);
        });
        AssignView(out);
      }
    }
  } else {
    uint32_t checks = cursorKind == ckIndex ? vcState : cursorKind == ckRange ? (vcState | vcLink) : vcAll;
    std::vector<int32_t> out;
    const auto& recs = dataSet->records;
    out.reserve(recs.size());
    for (size_t n = 0; n < recs.size(); ++n)
      if (recs[n] && IsVisible(recs[n], checks)) out.push_back(static_cast<int32_t>(n));
    AssignView(out);
    result = SortView(false);
  }
  if (keep)
    RestorePosition(posByRecordNo, saved, posFallbackBefore);
  else
    SyncDetails();
  return result;
}

int32_t TDSCursor::PlaceRecord(int32_t n, bool removeFirst, int32_t hint) {
  if (orderBroken) return -1;
  if (removeFirst) {
    const int32_t old = FindMovedEntry(n);
    if (old >= 0 && RefitAt(old, n, dataSet->replacedVersion)) return old;  // its keys keep it where it stands
    if (old >= 0) EraseEntry(old);
  }
  const uint8_t* rec = Rec(n);
  const uint64_t image = ImageOf(rec);
  // The record belongs after every entry that is at or before it (record ids break ties).
  auto atOrBefore = [&](uint64_t img, auto&& number) { return EntryAtOrBefore(img, number, rec, image); };
  auto atOrBeforeAt = [&](int32_t p) {
    return atOrBefore(p + 1 == view.Count() ? view.LastKey() : view.KeyAt(p), [&] { return view.At(p); });
  };
  int32_t index;
  // Without a hint, try the end first: records arrive in the order of most views (record ids
  // rise), so an append costs one comparison instead of a search.
  if (hint < 0) hint = view.Count();
  // A hint between the last entry at or before the record and the first one after it is the
  // place the search would find (the predicate holds for a prefix of the view).
  if (hint >= 0 && hint <= view.Count() && (hint == 0 || atOrBeforeAt(hint - 1)) &&
      (hint == view.Count() || !atOrBeforeAt(hint)))
    index = hint;
  else
    index = view.PartitionPoint(0, atOrBefore);
  CheckDuplicateNeighbours(rec, index - 1, index);
  view.Insert(index, n, image);
  if (viewPos == index)
    needsDetailSync = true;
  else if (viewPos > index)
    ++viewPos;
  lastInsertPos = index;
  InvalidateAggregates();
  return index;
}

void TDSCursor::CheckDuplicateNeighbours(const uint8_t* rec, int32_t before, int32_t after) {
  if (cursorKind != ckIndex || !order.unique || uniqueCheckDepth != 0) return;
  const bool dup = (before >= 0 && CompareRecs(RecAt(before), rec, 0, false, false) == 0) ||
                   (after < view.Count() && CompareRecs(RecAt(after), rec, 0, false, false) == 0);
  if (dup) {
    orderBroken = true;
    dataSet->duplicateKey = true;
  }
}

int32_t TDSCursor::FindMovedEntry(int32_t n) const {
  if (CheckCurrent(0) == 0 && CurrentRecordNo() == n) return viewPos;
  if (AtEditedPosition(n)) return hooks->editedPosition;
  // The entry still carries the image it was placed with: that of the record as it is (nothing
  // changed in the keys) or of the version it replaced. Entries with one image stand together.
  const bool descending = plan_.hasKeys && plan_.fields[0].descending;
  const uint8_t* replaced = dataSet->replacedVersion;
  const uint64_t images[2] = {ImageOf(Rec(n)), replaced ? ImageOf(replaced) : 0};
  for (int i = 0; i < (replaced ? 2 : 1); ++i) {
    for (int32_t p = view.KeyBound(images[i], false, descending); p < view.Count() && view.KeyAt(p) == images[i]; ++p)
      if (view.At(p) == n) return p;
  }
  return view.FindFromEnd(n);  // a view not in image order (or a record it never held)
}

bool TDSCursor::AtEditedPosition(int32_t n) const {
  const int32_t p = hooks->editedPosition;
  return p >= 0 && p < view.Count() && view.At(p) == n;
}

int32_t TDSCursor::FindEntry(int32_t n) const {
  if (CheckCurrent(0) == 0 && CurrentRecordNo() == n) return viewPos;
  if (AtEditedPosition(n)) return hooks->editedPosition;
  int32_t at;
  TViewList::TFound found;
  if (SearchView(smEqual, 0, 0, Rec(n), nullptr, at, false, true, &found) == 0 && found.recNo == n) return at;
  return -1;
}

bool TDSCursor::SameKeyBytes(const uint8_t* a, const uint8_t* b) const {
  if (RecId(a) != RecId(b)) return false;
  for (const TKeyField& k : plan_.fields)
    if (a[k.nullOffset] != b[k.nullOffset] || std::memcmp(a + k.offset, b + k.offset, k.length) != 0) return false;
  return true;
}

bool TDSCursor::RefitAt(int32_t idx, int32_t m, const uint8_t* placedBy) {
  const uint8_t* rec = Rec(m);
  if (placedBy && SameKeyBytes(placedBy, rec)) {
    // The keys did not change: the entry keeps its place and its image.
    CheckDuplicateNeighbours(rec, idx - 1, idx + 1);
    view.ReplaceRecord(idx, m);
    if (idx == viewPos) needsDetailSync = true;
    lastInsertPos = idx;
    InvalidateAggregates();
    return true;
  }
  const uint64_t image = ImageOf(rec);
  // m belongs at idx when the entry before is at or before it and the entry after is not: where
  // the search of PlaceRecord would put it once n's entry is gone.
  auto atOrBeforeAt = [&](int32_t p) {
    return EntryAtOrBefore(view.KeyAt(p), [&] { return view.At(p); }, rec, image);
  };
  if ((idx > 0 && !atOrBeforeAt(idx - 1)) || (idx + 1 < view.Count() && atOrBeforeAt(idx + 1))) return false;
  CheckDuplicateNeighbours(rec, idx - 1, idx + 1);
  view.Replace(idx, m, image);
  // As a drop at the position and a place there: the cursor there now stands on the new version.
  if (idx == viewPos) needsDetailSync = true;
  lastInsertPos = idx;
  InvalidateAggregates();
  return true;
}

int32_t TDSCursor::DropRecord(int32_t n) {
  if (orderBroken) return -1;
  const int32_t idx = FindEntry(n);
  return idx < 0 ? -1 : EraseEntry(idx);
}

int32_t TDSCursor::EraseEntry(int32_t idx) {
  view.Erase(idx);
  if (idx == viewPos)
    needsDetailSync = true;
  else if (idx < viewPos)
    --viewPos;
  InvalidateAggregates();
  return idx;
}

void TDSCursor::RemoveFlaggedRecords(const std::vector<uint32_t>& removed, const std::vector<uint8_t>& drop,
                                     std::vector<int32_t>& renumber) {
  if (SparseRemoval(removed.size()) && !orderBroken) {
    // Few records for a large view: each entry is found by a search (the buffers are still in
    // place) and erased, and the view renumbers the others lazily, instead of a pass over every
    // entry. O(d log n).
    bool changed = false;
    for (uint32_t r : removed) {
      const int32_t idx = FindEntry(static_cast<int32_t>(r));
      if (idx >= 0) {
        EraseEntry(idx);
        changed = true;
      }
    }
    view.RecordsRemoved(removed);
    if (changed) {
      if (notifyDepth == 0)
        DeliverNotification();
      else
        notifyPending = true;
    }
    return;
  }
  // A view in record order is renumbered by a running count over removed; the table of new
  // numbers is built (once for all cursors) only for a view out of that order.
  auto table = [&]() -> const std::vector<int32_t>& {
    if (renumber.empty()) {
      renumber.resize(drop.size());
      int32_t gone = 0;
      for (size_t k = 0; k < drop.size(); ++k) {
        renumber[k] = drop[k] ? -1 : static_cast<int32_t>(k) - gone;
        gone += drop[k] ? 1 : 0;
      }
    }
    return renumber;
  };
  bool posDropped = false;
  const int32_t dropped = view.DropRecords(removed, table, &viewPos, &posDropped);
  if (posDropped) needsDetailSync = true;
  if (dropped > 0) {
    InvalidateAggregates();
    if (notifyDepth == 0)
      DeliverNotification();
    else
      notifyPending = true;
  }
}

void TDSCursor::DeliverNotification() noexcept {
  notifyPending = false;
  if (!notifyCallback) return;
  try {
    notifyCallback(notifyClientData);
  } catch (...) {
    // The host's callback may fail in any way; a view change is never undone by it.
  }
}

void TDSCursor::ResumeNotifications() noexcept {
  if (notifyDepth > 0) --notifyDepth;
  if (notifyPending && notifyDepth == 0) DeliverNotification();
}

void TDSCursor::HandleEvent(const TDSEventArgs& e) {
  if (!dataSet) return;
  bool changed = false;
  const int32_t n = e.recordNo;
  const int32_t m = e.newRecordNo;
  // A record event that names no record of the list (or an empty slot) reaches no view.
  auto valid = [&](int32_t r) {
    return r >= 0 && static_cast<size_t>(r) < dataSet->records.size() && dataSet->records[static_cast<size_t>(r)];
  };
  if ((e.event <= evDeleted || e.event == evStateCleared) &&
      (!valid(n) || (e.event == evModified && m >= 0 && !valid(m))))
    return;
  auto placeOrDrop = [&](int32_t r, bool removeFirst) {
    const int32_t hint = placeHint;  // good for this event only
    placeHint = -1;
    if (VisibleInEvent(Rec(r))) {
      PlaceRecord(r, removeFirst, hint);
      changed = true;
    } else {
      // A record changed in place may have new key values: its entry is found by its former ones.
      int32_t idx = -1;
      if (!removeFirst)
        idx = DropRecord(r);
      else if (!orderBroken && (idx = FindMovedEntry(r)) >= 0)
        EraseEntry(idx);
      changed = idx >= 0;
    }
  };
  switch (e.event) {
    case evInserted:
      placeOrDrop(n, e.removeFirst);
      break;
    case evModified:
      if (m < 0) {
        placeOrDrop(n, true);
      } else {
        // The new version mostly keeps the old one's place: it takes the old entry in place
        // when it belongs there, else that place is tried first.
        const bool visible = VisibleInEvent(Rec(m));
        const int32_t old = orderBroken ? -1 : FindEntry(n);
        if (visible && old >= 0 && RefitAt(old, m, Rec(n))) {
          changed = true;
          break;
        }
        if (old >= 0) {
          EraseEntry(old);
          changed = true;
        }
        if (visible) {
          PlaceRecord(m, false, old);
          changed = true;
        }
      }
      break;
    case evDeleted:
      if (e.leftList) {
        if (DropRecord(n) >= 0) changed = true;
        view.RecordRemoved(n, static_cast<size_t>(n) + 1 >= dataSet->records.size());
      } else {
        placeOrDrop(n, true);
      }
      break;
    case evStateCleared: {
      // Only the change view's visibility depends on the change state; the keys did not change,
      // so the entry is found by them.
      if (!changeView || orderBroken) return;
      const bool visible = VisibleInEvent(Rec(n));
      const int32_t idx = FindEntry(n);
      if (visible && idx < 0) {
        PlaceRecord(n, false);
        changed = true;
      } else if (!visible && idx >= 0) {
        EraseEntry(idx);
        changed = true;
      }
      break;
    }
    case evFlush:
      if (e.force || (notifyPending && notifyDepth == 0)) DeliverNotification();
      return;
    case evReset:
      ResetView();
      needsDetailSync = e.needsDetailSync ? 1 : 0;
      return;
    case evRebuild:
      CheckCode(RebuildView(e.keepPosition, e.refreshRange, e.force));
      return;
    case evSyncDetails:
      if (detailSyncDepth == 0 && needsDetailSync && FixCrack() == 0) SyncDetails();
      return;
    case evDetailSyncSuspend:
    case evNotifySuspend:
    case evUniqueCheckSuspend:
    case evMasterLock: {
      int32_t& depth = e.event == evDetailSyncSuspend    ? detailSyncDepth
                       : e.event == evNotifySuspend      ? notifyDepth
                       : e.event == evUniqueCheckSuspend ? uniqueCheckDepth
                                                         : masterLockDepth;
      if (e.begin) {
        if (e.event == evMasterLock && depth == 0) lockedMasterId = master ? MasterRecordId(nullptr) : -1;
        ++depth;
      } else if (depth > 0) {
        --depth;
        if (e.event == evMasterLock && depth == 0) lockedMasterId = -2;
      }
      return;
    }
    default:
      return;
  }
  if (changed) {
    if (notifyDepth == 0)
      DeliverNotification();
    else
      notifyPending = true;
  }
}

// Stores the host's change callback; none switches notification off. No guard: nothing in it
// can fail.
R VN_CALL TDSCursor::SetChangeCallback(uintptr_t clientData, ChangeFn callback) {
  notifyClientData = clientData;
  notifyCallback = callback;
  return 0;
}

}  // namespace vantle
