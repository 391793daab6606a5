// TDSBase: the change log. Logging entries (with the kind-0x40 markers up the master chain),
// taking them out again, undo of one entry, of the newest entry, of one record and back to a
// savepoint, change batches, the change list, accepting one record's changes and merging all.
//
// Invariants: an entry lives in ownChanges of its owner and in changeLog of the owner and every
// master above; in each master's changeLog an entry written below it is immediately preceded by
// its marker chain (the direct master's marker, before it the grandmaster's, ...). Entries name
// records by record number; every removal of a record renumbers the owner's entries, and an
// entry that named the removed record (a detail marker) then names the version that takes its
// place, or none: an entry never comes to name another record.
//
// Costs: LogChange O(depth) plus, in a nested dataset, the master lookup; undoing the newest entry
// O(1) plus the record work. MergeChanges and RollBackTo run as one pass over records and
// entries that keeps every record in place until the end and compacts the record list and the
// logs once: O(n + k) with hashed lookups by record id. They leave exactly the state that
// accepting each record in turn (merge) or undoing the newest entry until the savepoint
// (rollback) leaves: the tests keep those step-by-step forms as the reference and compare the
// two, records, logs and cursor views, on random edit histories (tests/support/vnStepwise.h).
// Both allocate only before their first change (the tables, the removal's room, the cursor
// layer's room through PrepareBulkEdit, for the removal from the views and the records placed
// anew in them at the end): a failed allocation leaves the dataset as it was.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "store/vnAcceptPlan.h"
#include "store/vnCore.h"
#include "store/vnStoreGuards.h"

namespace vantle {

namespace {

constexpr uint32_t kNoRecord = 0xFFFFFFFFu;  // record number of a marker whose master record is gone

// Record id -> integer (at most 2^31 - 1; -1 = none), dense (a vector) when the ids are
// compact, hashed beyond that.
class TIdIndex {
 public:
  TIdIndex(uint32_t idLimit, size_t expected) {
    if (uint64_t{idLimit} <= 4 * uint64_t{expected} + 4096)
      dense_.assign(idLimit, -1);
    else
      sparse_.reserve(expected);
  }
  // The value for id, or -1.
  int64_t Get(uint32_t id) const {
    if (id < dense_.size()) return dense_[id];
    if (sparse_.empty()) return -1;
    auto it = sparse_.find(id);
    return it == sparse_.end() ? -1 : it->second;
  }
  void Set(uint32_t id, int64_t v) {
    if (id < dense_.size())
      dense_[id] = static_cast<int32_t>(v);
    else
      sparse_[id] = static_cast<int32_t>(v);
  }

 private:
  std::vector<int32_t> dense_;                    // by id, for ids below its size
  std::unordered_map<uint32_t, int32_t> sparse_;  // the other ids
};

// Notes (ds, id, n) in touched: updates the record number of an existing item, drops it for
// n < 0, or adds one for n >= 0.
void NoteTouched(TTouchedList& touched, TDSBase* ds, uint32_t id, int32_t n) {
  for (size_t k = 0; k < touched.size(); ++k) {
    if (touched[k].dataSet == ds && touched[k].recordId == id) {
      if (n < 0)
        touched.erase(touched.begin() + static_cast<std::ptrdiff_t>(k));
      else
        touched[k].recordNo = n;
      return;
    }
  }
  if (n >= 0) touched.push_back({ds, id, n});
}

// Removes e from list (searching from the newest end); false when absent.
bool EraseEntry(TChangeLog& list, TChangeEntry* e) {
  for (size_t k = list.size(); k-- > 0;) {
    if (list[k] == e) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
  }
  return false;
}

// Position of e in list searching from the newest end, or -1.
int64_t IndexOfEntry(const TChangeLog& list, const TChangeEntry* e) {
  for (size_t k = list.size(); k-- > 0;)
    if (list[k] == e) return static_cast<int64_t>(k);
  return -1;
}

// Renumbers x, a record number an entry holds, for the removal of record r: a number above r
// goes down by one; r itself becomes successor, the record that takes its place (kNoRecord:
// none, the entry names no record any more), so that every entry keeps naming the same record.
void Renumber(uint32_t& x, uint32_t r, uint32_t successor) {
  if (x == r) x = successor;
  if (x != kNoRecord && x > r) --x;
}

}  // namespace

// ---- logging ----

void TDSBase::LogChange(uint8_t kind, uint32_t a, uint32_t b) {
  if (master) {
    int32_t m = -1;
    if (b < records.size()) master->FindRecordById(LinkValue(records[b]), &m);
    master->LogChange(chkDetail, static_cast<uint32_t>(m), static_cast<uint32_t>(m));
  }
  ReserveOneMore(ownChanges);
  for (TDSBase* d = this; d; d = d->master) ReserveOneMore(d->changeLog);
  TChangeEntry* e = NewEntry(kind, a, b);
  for (TDSBase* d = this; d; d = d->master) d->changeLog.push_back(e);
  ownChanges.push_back(e);
}

TChangeEntry* TDSBase::NewEntry(uint8_t kind, uint32_t a, uint32_t b) {
  TChangeEntry* e;
  if (!freeEntries.empty()) {
    e = freeEntries.back();
    freeEntries.pop_back();
  } else {
    if (chunkUsed == chunkSize) {
      // Chunks double up to 64Ki entries; the free list can always take every entry back.
      uint32_t size = chunkSize == 0 ? 64 : std::min<uint32_t>(chunkSize * 2, 65536);
      freeEntries.reserve(entryCapacity + size);
      entryChunks.emplace_back(new TChangeEntry[size]);
      chunkSize = size;
      chunkUsed = 0;
      entryCapacity += size;
    }
    e = &entryChunks.back()[chunkUsed++];
  }
  *e = TChangeEntry{{kind, {0, 0, 0}, a, b}, this, false};
  return e;
}

void TDSBase::FreeEntry(TChangeEntry* e) noexcept {
  e->owner->freeEntries.push_back(e);  // never grows: its capacity covers every entry
}

void TDSBase::TrimEntryStorage() noexcept {
  size_t handedOut = entryCapacity - (chunkSize - chunkUsed);
  if (!ownChanges.empty() || freeEntries.size() != handedOut) return;  // some entry is in use
  entryChunks.clear();
  entryChunks.shrink_to_fit();
  freeEntries.clear();
  freeEntries.shrink_to_fit();
  chunkUsed = chunkSize = 0;
  entryCapacity = 0;
}

void TDSBase::UnlogChange(TChangeEntry* e) {
  EraseEntry(changeLog, e);
  TChangeEntry* marker = nullptr;
  if (master) {
    // The marker is the entry right before e in the master's own log.
    int64_t j = IndexOfEntry(master->changeLog, e);
    if (j > 0) {
      TChangeEntry* m = master->changeLog[static_cast<size_t>(j - 1)];
      if (m->info.kind == chkDetail && m->owner == master) marker = m;
    }
    for (TDSBase* d = master; d; d = d->master) EraseEntry(d->changeLog, e);
  }
  if (marker) {
    master->UnlogChange(marker);
    FreeEntry(marker);
  }
  EraseEntry(ownChanges, e);
}

void TDSBase::RemoveEntry(TChangeEntry* e, bool renumber, TTouchedList* touched, uint32_t successor) {
  UnlogChange(e);
  if (renumber && e->info.kind != chkDetail) {
    uint32_t r = e->info.otherRecordNo;
    // An entry that named the removed version (a detail marker) names the version that takes
    // its place, so that it keeps naming the same record; numbers above r move down by one.
    for (TChangeEntry* x : ownChanges) {
      Renumber(x->info.recordNo, r, successor);
      Renumber(x->info.otherRecordNo, r, successor);
    }
    if (touched)
      for (TTouchedItem& t : *touched)
        if (t.dataSet == this && t.recordNo > static_cast<int32_t>(r)) --t.recordNo;
  }
  FreeEntry(e);
}

void TDSBase::PurgeDroppedEntries() noexcept {
  if (!master && changeLog.size() == ownChanges.size() &&
      std::all_of(ownChanges.begin(), ownChanges.end(), [](const TChangeEntry* e) { return e->dropped; })) {
    // Everything goes and no other list holds these entries: free the storage as a whole.
    ownChanges.clear();
    changeLog.clear();
    freeEntries.clear();
    entryChunks.clear();
    chunkUsed = chunkSize = 0;
    entryCapacity = 0;
    return;
  }
  // Each entry leaves its owner's ownChanges once, and is freed there: a freed entry keeps its
  // contents until it is handed out again, which nothing here does, so the other lists still
  // find it flagged. (Nothing here allocates: the function must not fail.)
  auto isDropped = [](const TChangeEntry* e) { return e->dropped; };
  auto freeDropped = [](TChangeEntry* e) {
    if (!e->dropped) return false;
    FreeEntry(e);
    return true;
  };
  std::erase_if(ownChanges, freeDropped);
  std::erase_if(changeLog, isDropped);
  const TDSBase* child = this;
  for (TDSBase* m = master; m; child = m, m = m->master) {
    TChangeLog& log = m->changeLog;
    for (size_t j = 1; j < log.size(); ++j) {
      TChangeEntry* e = log[j];
      TChangeEntry* before = log[j - 1];
      if (e->dropped && e->owner == child && !before->dropped && before->info.kind == chkDetail &&
          before->owner == m)
        before->dropped = true;
    }
    // The master's flagged entries leave its lists here (its own flagged ones too, when a
    // one-pass form flagged them): they are freed with the rest.
    std::erase_if(m->ownChanges, freeDropped);
    std::erase_if(log, isDropped);
  }
}

void TDSBase::DropOwnChanges() noexcept {
  for (TChangeEntry* e : ownChanges) e->dropped = true;
  PurgeDroppedEntries();
  TrimEntryStorage();
}

TChangeEntry* TDSBase::FindNewestEntry(int32_t& i, int32_t filter, bool wantMarker) const {
  if (i >= static_cast<int32_t>(ownChanges.size())) i = static_cast<int32_t>(ownChanges.size()) - 1;
  for (; i >= 0; --i) {
    TChangeEntry* e = ownChanges[static_cast<size_t>(i)];
    bool isMarker = e->info.kind == chkDetail;
    if ((filter < 0 || e->info.otherRecordNo == static_cast<uint32_t>(filter)) && isMarker == wantMarker) return e;
  }
  return nullptr;
}

TTouchedList* TDSBase::OpenTouched() {
  for (TDSBase* d = this; d; d = d->master)
    if (!d->batches.empty()) return &d->batches.back().touched;
  return nullptr;
}

bool TDSBase::HasCursors(bool recurse) const {
  if (Hooks().HasCursors(*this)) return true;
  if (recurse)
    for (const TDSBase* c : children)
      if (c->HasCursors(true)) return true;
  return false;
}

// ---- undo ----

void TDSBase::UndoEntry(TChangeEntry* e, int32_t& n, TTouchedList& touched) {
  n = static_cast<int32_t>(e->info.recordNo);
  switch (e->info.kind) {
    case chkDelete: {
      uint8_t* rec = RecordByNumber(e->info.recordNo);
      NoteTouched(touched, this, RecId(rec), static_cast<int32_t>(e->info.recordNo));
      SetRecStatus(rec, static_cast<uint8_t>(RecStatus(rec) & ~dsRecDeleted));
      RemoveEntry(e, false, &touched);
      break;
    }
    case chkInsert: {
      uint32_t r = e->info.otherRecordNo;
      uint8_t* rec = RecordByNumber(r);
      NoteTouched(touched, this, RecId(rec), -1);
      if (!children.empty()) {
        // Undo, newest first, the detail changes logged for this record after e.
        for (;;) {
          int64_t at = IndexOfEntry(ownChanges, e);
          TChangeEntry* marker = nullptr;
          for (size_t k = ownChanges.size(); k-- > static_cast<size_t>(at + 1);) {
            TChangeEntry* x = ownChanges[k];
            if (x->info.kind == chkDetail && x->info.otherRecordNo == r) {
              marker = x;
              break;
            }
          }
          if (!marker) break;
          int64_t j = IndexOfEntry(changeLog, marker);
          if (j < 0 || static_cast<size_t>(j + 1) >= changeLog.size()) {
            RemoveEntry(marker, false, &touched);  // a marker without its entry: drop it
            continue;
          }
          TChangeEntry* detail = changeLog[static_cast<size_t>(j + 1)];
          // Later changes of the same detail record were made on top of this one (a detail moved
          // on to another master): they are undone first, newest first, so that its versions
          // stay one chain with one current version.
          TDSBase& d = *detail->owner;
          if (TChangeEntry* later = d.NewestLaterChangeOf(detail)) detail = later;
          int32_t ignored;
          d.UndoEntry(detail, ignored, touched);
        }
      }
      const bool saved = logChanges;
      logChanges = false;
      try {
        DeleteRecord(r);
      } catch (...) {
        logChanges = saved;
        throw;
      }
      logChanges = saved;
      n = -1;
      break;
    }
    case chkModify: {
      uint8_t* old = RecordByNumber(e->info.recordNo);
      RecordByNumber(e->info.otherRecordNo);
      NoteTouched(touched, this, RecId(old), static_cast<int32_t>(e->info.recordNo));
      SetRecStatus(old, static_cast<uint8_t>(RecStatus(old) & ~dsRecOrg));
      RemoveRecord(e->info.otherRecordNo);
      RemoveEntry(e, true, &touched, e->info.recordNo);  // the restored version takes its place
      break;
    }
    case chkDetail: {
      int64_t j = IndexOfEntry(changeLog, e);
      if (j >= 0 && static_cast<size_t>(j + 1) < changeLog.size()) {
        TChangeEntry* next = changeLog[static_cast<size_t>(j + 1)];
        int32_t ignored;
        next->owner->UndoEntry(next, ignored, touched);
      }
      // The undo of the detail entry took the marker with it; a lone marker goes by itself.
      if (IndexOfEntry(ownChanges, e) >= 0) RemoveEntry(e, false, &touched);
      break;
    }
    default:
      RemoveEntry(e, false, &touched);
      break;
  }
}

TChangeEntry* TDSBase::NewestLaterChangeOf(const TChangeEntry* e) const {
  const uint32_t n = static_cast<uint32_t>(records.size());
  if (e->info.kind == chkDetail || e->info.otherRecordNo >= n) return nullptr;
  const uint32_t id = RecId(records[e->info.otherRecordNo]);
  for (size_t k = ownChanges.size(); k-- > 0;) {
    TChangeEntry* x = ownChanges[k];
    if (x == e) return nullptr;
    if (x->info.kind != chkDetail && x->info.otherRecordNo < n && RecId(records[x->info.otherRecordNo]) == id) return x;
  }
  return nullptr;
}

namespace {

// Clears the duplicate-key flag of ds and of every dataset below it.
void ClearDuplicateKeys(TDSBase& ds) noexcept {
  ds.duplicateKey = false;
  for (TDSBase* c : ds.children) ClearDuplicateKeys(*c);
}

// True when ds or a dataset below it met a duplicate key.
bool MetDuplicateKey(const TDSBase& ds) noexcept {
  if (ds.duplicateKey) return true;
  for (const TDSBase* c : ds.children)
    if (MetDuplicateKey(*c)) return true;
  return false;
}

}  // namespace

void TDSBase::BeginBatch(bool recurse) {
  // The suspension and the raised counter stay with the open batch: EndBatch ends them.
  TNotifySuspension suspension(*this, recurse);
  batches.emplace_back();
  try {
    TChangeBatch& b = batches.back();
    b.recurse = recurse;
    Hooks().SavePositions(*this, posByRecordId, recurse, b.saved);
  } catch (...) {
    batches.pop_back();
    throw;
  }
  DisableNotify(recurse);
  suspension.Release();
  ClearDuplicateKeys(*this);
}

uint16_t TDSBase::EndBatch(bool recurse, int32_t fallback) {
  // What BeginBatch began ends here on every path (in reverse order).
  TNotifySuspension suspension(*this, recurse, false, kAdopt);
  TNotifyDisabled disabled(*this, recurse, kAdopt);
  TChangeBatch b = std::move(batches.back());
  batches.pop_back();
  uint16_t code = 0;
  for (const TTouchedItem& t : b.touched) {
    TDSBase* ds = t.dataSet;
    if (t.recordNo < 0 || static_cast<uint32_t>(t.recordNo) >= ds->records.size()) continue;
    if (ds->calcHandler) {
      uint8_t* rec = ds->records[static_cast<uint32_t>(t.recordNo)];
      ds->RunCalcHandler(rec);
      ds->CompleteRecord(rec, false);
    }
    ds->Hooks().Notify(*ds, TDSEventArgs::Inserted(t.recordNo, true));
  }
  if (MetDuplicateKey(*this)) code = DBERR_INDEXCORRUPT;
  Hooks().RestorePositions(*this, posByRecordId, b.saved, fallback);
  return code;
}

namespace {

// Runs body inside a change batch of ds; an escaping failure closes the batch first.
template <class F>
uint16_t InBatch(TDSBase& ds, bool recurse, int32_t fallback, F&& body) {
  TChangeBatchScope batch(ds, recurse, fallback);
  body();
  return batch.End();
}

}  // namespace

uint16_t TDSBase::UndoNewest(int32_t& n) {
  int32_t i = static_cast<int32_t>(ownChanges.size());
  TChangeEntry* e = FindNewestEntry(i, -1, false);
  if (!e) return DBERR_NOTHINGTOUNDO;
  bool recurse = e->info.kind == chkInsert;
  return InBatch(*this, recurse, posFallbackKeep, [&] { UndoEntry(e, n, Touched()); });
}

uint16_t TDSBase::RevertRecord(int32_t& n) {
  if (ownChanges.empty()) return DBERR_NOTHINGTOUNDO;
  bool recurse = (RecStatus(RecordByNumber(static_cast<uint32_t>(n))) & dsRecNew) != 0;
  return InBatch(*this, recurse, posFallbackKeep, [&] {
    int32_t i = static_cast<int32_t>(ownChanges.size());
    TChangeEntry* e = FindNewestEntry(i, n, false);
    while (e) {
      UndoEntry(e, n, Touched());
      if (n < 0) break;
      e = FindNewestEntry(i, n, false);
    }
  });
}

// ---- rollback ----

R VN_CALL TDSBase::RollBackTo(int32_t savePoint) {
  return MethodGuard([&] { RollBack(savePoint); });
}

// ---- the one-pass forms ----
//
// Both keep every record at its position while they work (on slots, a copy of the record list
// that swaps act on), flag removed positions in dead and removed entries in their dropped flag,
// and compact the list and the logs once at the end.

namespace {

// Own entries grouped by the record id of their other record, in log order (one flat array of
// entry positions, grouped by a counting pass: no allocation per record).
struct TEntriesById {
  TIdIndex slotOf;                // record id -> group number
  std::vector<uint32_t> offsets;  // group g is items[offsets[g] .. offsets[g + 1])
  std::vector<uint32_t> items;    // positions in ownChanges

  TEntriesById(const TDSBase& ds, const TRecordList& slots)
      : slotOf(ds.nextRecordId, ds.ownChanges.size()) {
    const TChangeLog& own = ds.ownChanges;
    std::vector<int32_t> groupOf(own.size(), -1);
    std::vector<uint32_t> counts;
    for (size_t k = 0; k < own.size(); ++k) {
      const TChangeEntry* e = own[k];
      if (e->info.kind == chkDetail || e->info.otherRecordNo >= slots.size()) continue;
      uint32_t id = RecId(slots[e->info.otherRecordNo]);
      int64_t g = slotOf.Get(id);
      if (g < 0) {
        g = static_cast<int64_t>(counts.size());
        slotOf.Set(id, g);
        counts.push_back(0);
      }
      groupOf[k] = static_cast<int32_t>(g);
      ++counts[static_cast<size_t>(g)];
    }
    offsets.assign(counts.size() + 1, 0);
    for (size_t g = 0; g < counts.size(); ++g) offsets[g + 1] = offsets[g] + counts[g];
    items.resize(offsets.back());
    std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (size_t k = 0; k < own.size(); ++k)
      if (groupOf[k] >= 0) items[fill[static_cast<size_t>(groupOf[k])]++] = static_cast<uint32_t>(k);
  }

  // Refills items after entries the tables do not hold (detail markers) left ds's own log: the
  // same entries in the same groups, at their new positions. fill: room for one count per group
  // (reserved by the caller, so that nothing is allocated here).
  void Regroup(const TDSBase& ds, const TRecordList& slots, std::vector<uint32_t>& fill) noexcept {
    fill.assign(offsets.begin(), offsets.end() - 1);
    const TChangeLog& own = ds.ownChanges;
    for (size_t k = 0; k < own.size(); ++k) {
      const TChangeEntry* e = own[k];
      if (e->info.kind == chkDetail || e->info.otherRecordNo >= slots.size()) continue;
      const int64_t g = slotOf.Get(RecId(slots[e->info.otherRecordNo]));
      if (g >= 0) items[fill[static_cast<size_t>(g)]++] = static_cast<uint32_t>(k);
    }
  }
};

// AcceptRecord on the flagged form: the entries of the record at pos go, every version they name
// other than that record goes, the record's status is cleared; kind 2 removes the record too.
// flagged, when given, counts the entries flagged.
void AcceptInPlace(TDSBase& ds, const TRecordList& slots, const TEntriesById& byId,
                   std::vector<uint8_t>& dead, uint32_t kind, uint32_t pos, uint32_t* flagged = nullptr) {
  uint8_t* rec = slots[pos];
  int64_t g = byId.slotOf.Get(RecId(rec));
  if (g >= 0) {
    uint32_t begin = byId.offsets[static_cast<size_t>(g)], end = byId.offsets[static_cast<size_t>(g) + 1];
    for (uint32_t q = end; q-- > begin;) {
      TChangeEntry* x = ds.ownChanges[byId.items[q]];
      uint32_t vNo = x->info.otherRecordNo;
      if (x->dropped || dead[vNo]) continue;
      bool drop = x->info.kind != chkDelete && slots[vNo] != rec;
      x->dropped = true;
      if (flagged) ++*flagged;
      if (drop) dead[vNo] = 1;
    }
  }
  if (ds.isDelta)
    SetRecStatus(rec, static_cast<uint8_t>(RecStatus(rec) & ~dsRecDeltaModified));
  else
    SetRecStatus(rec, dsRecUnmodified);
  if (kind == chkDelete) dead[pos] = 1;
}

// The removal of one bulk edit, reserved before the edit changes anything: the flagged
// positions (dead, one flag per position) and room for their ascending list, and the hooks'
// room for dropping them from the views. Once it is built, the flagging and CompactInPlace
// allocate nothing, so a bulk edit that got this far cannot fail half-way.
struct TRemoval {
  std::vector<uint8_t> dead;      // flagged positions
  std::vector<uint32_t> removed;  // the flagged positions ascending (filled by CompactInPlace)

  // inserts: the most records the edit places anew in each view of ds afterwards.
  TRemoval(TDSBase& ds, size_t n, TBulkEditScope& room, size_t inserts) : dead(n, 0) {
    removed.reserve(n);  // room only: the pages of a large list are touched as it fills
    room.Prepare(ds, inserts);
  }

  // New number of a surviving old position p: p minus the removed positions before it. O(log d).
  uint32_t NewNumber(uint32_t p) const {
    return p - static_cast<uint32_t>(std::lower_bound(removed.begin(), removed.end(), p) - removed.begin());
  }
};

// The flagged positions of dead, ascending, into out (within its room): a word of eight flags
// at a time, so that unflagged stretches cost one load each.
void ListFlagged(const std::vector<uint8_t>& dead, std::vector<uint32_t>& out) noexcept {
  out.clear();
  const size_t n = dead.size();
  size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    uint64_t word;
    std::memcpy(&word, dead.data() + k, sizeof word);
    if (word == 0) continue;
    for (size_t i = k; i < k + 8; ++i)
      if (dead[i]) out.push_back(static_cast<uint32_t>(i));
  }
  for (; k < n; ++k)
    if (dead[k]) out.push_back(static_cast<uint32_t>(k));
}

// Ends a one-pass form: the cursors drop the flagged records (while ds.records still holds the
// buffers their views know), the flagged buffers are freed, slots becomes the compacted record
// list, surviving entries are renumbered and flagged entries purged. Allocates nothing (the
// removal reserved its room): it runs after the records changed. O(n - first flagged) to move
// the record list, O(k log d) for k entries and d removed records.
void CompactInPlace(TDSBase& ds, const TRecordList& slots, TRemoval& removal) {
  const size_t n = slots.size();
  const std::vector<uint8_t>& dead = removal.dead;
  std::vector<uint32_t>& removed = removal.removed;
  removed.clear();
  // Positions before the first flagged one keep their numbers; the work starts there.
  const size_t first = static_cast<size_t>(std::find(dead.begin(), dead.end(), uint8_t{1}) - dead.begin());
  if (&slots != &ds.records) std::copy(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(first), ds.records.begin());
  size_t out = first;
  if (ds.Hooks().HasCursors(ds)) {
    // The views drop the records while their buffers are in place; then the stretches between
    // flagged positions move down as blocks.
    ListFlagged(dead, removed);
    for (uint32_t p : removed) SetRecStatus(slots[p], dsRecRemoving);
    ds.Hooks().RemoveRecords(ds, dead, removed);  // fails in nothing after PrepareBulkEdit
    for (size_t j = 0; j < removed.size(); ++j) {
      const size_t p = removed[j];
      const size_t next = j + 1 < removed.size() ? removed[j + 1] : n;
      ds.FreeRecord(slots[p]);
      std::copy(slots.begin() + static_cast<std::ptrdiff_t>(p + 1), slots.begin() + static_cast<std::ptrdiff_t>(next),
                ds.records.begin() + static_cast<std::ptrdiff_t>(out));
      out += next - p - 1;
    }
  } else {
    for (size_t p = first; p < n; ++p) {
      if (dead[p]) {
        removed.push_back(static_cast<uint32_t>(p));
        ds.FreeRecord(slots[p]);
      } else {
        ds.records[out++] = slots[p];
      }
    }
  }
  ds.records.resize(out);
  // As the step-by-step renumbering does: a number above a removed one goes down by one, and a
  // surviving entry (a detail marker) that named a removed record names none.
  if (!removed.empty())
    for (TChangeEntry* e : ds.ownChanges) {
      if (e->dropped) continue;
      for (uint32_t* x : {&e->info.recordNo, &e->info.otherRecordNo})
        if (*x < n) *x = dead[*x] ? kNoRecord : removal.NewNumber(*x);
    }
  ds.PurgeDroppedEntries();
}

}  // namespace

// The one-pass form of rolling back ds and the datasets below it: every undo of the step-by-step
// form is applied, newest entry first, to records that stay at their positions (removed ones
// flagged) and entries that are only flagged; then every dataset is compacted once, the deepest
// first. Undoing an insert deletes the record without logging, as the step-by-step form does,
// with the cascade into the nested datasets.
namespace {

class TRollBack {
 public:
  // Builds every table the rollback needs, and reserves room for its touched items in
  // touchedOut, before anything changes: from then on the undo steps and Finish allocate nothing.
  TRollBack(TDSBase& top, TTouchedList& touchedOut, TBulkEditScope& room) : live_(top.changeLog.size()) {
    Add(top, 0, false, room, top.changeLog.size());  // each touched record is placed anew once
    touched_.reserve(top.changeLog.size());  // one item at most per entry undone
    touchedOut.reserve(touchedOut.size() + top.changeLog.size());
  }

  // Length of the top dataset's log without the entries flagged so far (and their markers):
  // the rollback stops where the step-by-step form would, at the savepoint, also when an undo
  // took older entries with it (an undone insert deletes its details without logging).
  size_t Live() const { return live_; }

  // Undoes entry e of its owner.
  void Undo(TChangeEntry* e) noexcept {
    TState& st = State(e->owner);
    const TRecordList& slots = st.ds.records;
    uint32_t a = e->info.recordNo, b = e->info.otherRecordNo;
    switch (e->info.kind) {
      case chkDelete: {
        uint8_t* rec = slots[a];
        Note(st, RecId(rec), a);
        SetRecStatus(rec, static_cast<uint8_t>(RecStatus(rec) & ~dsRecDeleted));
        Flag(st, e);
        break;
      }
      case chkModify: {
        uint8_t* old = slots[a];
        Note(st, RecId(old), a);
        SetRecStatus(old, static_cast<uint8_t>(RecStatus(old) & ~dsRecOrg));
        st.removal.dead[b] = 1;
        Flag(st, e);
        break;
      }
      case chkInsert:
        Note(st, RecId(slots[b]), -1);
        DeleteUnlogged(st, b);
        break;
      case chkDetail:
        break;  // leaves with the entry it marks
      default:
        Flag(st, e);
        break;
    }
  }

  // Compacts every dataset (deepest first) and hands out the touched items with their numbers.
  void Finish(TTouchedList& touchedOut) {
    for (size_t i = states_.size(); i-- > 0;) {
      TState& st = *states_[i];
      CompactInPlace(st.ds, st.ds.records, st.removal);
    }
    for (const TTouchedItem& t : touched_) {
      if (!t.dataSet) continue;
      const TState& st = State(t.dataSet);
      uint32_t p = static_cast<uint32_t>(t.recordNo);
      if (st.removal.dead[p]) continue;  // the record left the list
      touchedOut.push_back({t.dataSet, t.recordId, static_cast<int32_t>(st.removal.NewNumber(p))});
    }
  }

 private:
  struct TState {
    TDSBase& ds;                                                          // the dataset
    TEntriesById byId;                                                    // its entries by record id
    TRemoval removal;                                                     // flagged positions
    std::unordered_map<uint32_t, std::vector<uint32_t>> versions;         // ids with several positions
    std::unordered_map<uint32_t, std::vector<uint32_t>> byLink;           // link value -> positions (a
                                                                          // level an undone insert
                                                                          // may reach)
    std::vector<int64_t> touchedAt;                                       // entry group of byId -> index
                                                                          // in touched_, or -1
    uint32_t depth = 0;                                                   // levels below the top
    TState(TDSBase& d, bool cascade, TBulkEditScope& room, size_t placed)
        : ds(d), byId(d, d.records), removal(d, d.records.size(), room, placed), touchedAt(byId.offsets.size(), -1) {
      TIdIndex firstAt(d.nextRecordId, d.records.size());  // id -> lowest position, -2: several
      for (size_t p = 0; p < d.records.size(); ++p) {
        uint32_t id = RecId(d.records[p]);
        int64_t f = firstAt.Get(id);
        if (f == -1) {
          firstAt.Set(id, static_cast<int64_t>(p));
        } else {
          auto& v = versions[id];
          if (f >= 0) v.push_back(static_cast<uint32_t>(f));
          v.push_back(static_cast<uint32_t>(p));
          firstAt.Set(id, -2);
        }
      }
      if (cascade)
        for (size_t p = 0; p < d.records.size(); ++p) byLink[d.LinkValue(d.records[p])].push_back(static_cast<uint32_t>(p));
    }
  };

  // cascade: an undone insert above may delete records of ds (its master or one above has an
  // insert entry).
  void Add(TDSBase& ds, uint32_t depth, bool cascade, TBulkEditScope& room, size_t placed) {
    index_[&ds] = states_.size();
    states_.push_back(std::make_unique<TState>(ds, cascade, room, placed));
    states_.back()->depth = depth;
    const bool inserts = std::any_of(ds.ownChanges.begin(), ds.ownChanges.end(),
                                     [](const TChangeEntry* e) { return e->info.kind == chkInsert; });
    for (TDSBase* c : ds.children) Add(*c, depth + 1, cascade || inserts, room, placed);
  }
  // Flags e, an own entry of st's dataset: it leaves the top's log with its chain of markers.
  void Flag(const TState& st, TChangeEntry* e) noexcept {
    e->dropped = true;
    live_ -= 1 + st.depth;
  }
  TState& State(const TDSBase* ds) const { return *states_[index_.find(ds)->second]; }

  // Notes (dataset, id, original position) in the touched list, or drops it for pos < 0. An id
  // noted is the record of an entry, so it has a group in byId (the search over the list is a
  // fallback that allocates nothing either).
  void Note(TState& st, uint32_t id, int64_t pos) noexcept {
    const int64_t g = st.byId.slotOf.Get(id);
    int64_t at = g >= 0 ? st.touchedAt[static_cast<size_t>(g)] : -1;
    if (g < 0)
      for (size_t k = 0; k < touched_.size() && at < 0; ++k)
        if (touched_[k].dataSet == &st.ds && touched_[k].recordId == id) at = static_cast<int64_t>(k);
    if (at >= 0) {
      if (pos < 0) {
        touched_[static_cast<size_t>(at)].dataSet = nullptr;
        if (g >= 0) st.touchedAt[static_cast<size_t>(g)] = -1;
      } else {
        touched_[static_cast<size_t>(at)].recordNo = static_cast<int32_t>(pos);
      }
    } else if (pos >= 0 && touched_.size() < touched_.capacity()) {
      if (g >= 0) st.touchedAt[static_cast<size_t>(g)] = static_cast<int64_t>(touched_.size());
      touched_.push_back({&st.ds, id, static_cast<int32_t>(pos)});
    }
  }

  // The lowest live position below pos holding pos's record id, or pos.
  static uint32_t FirstVersion(const TState& st, uint32_t pos) {
    auto it = st.versions.find(RecId(st.ds.records[pos]));
    if (it == st.versions.end()) return pos;
    for (uint32_t p : it->second) {
      if (p >= pos) break;
      if (!st.removal.dead[p]) return p;
    }
    return pos;
  }

  // DeleteRecord with logging off: first the detail records in every nested dataset (last
  // first), then the record with all its versions and entries.
  void DeleteUnlogged(TState& st, uint32_t pos) noexcept {
    uint32_t id = RecId(st.ds.records[pos]);
    for (TDSBase* c : st.ds.children) {
      TState& cs = State(c);
      auto it = cs.byLink.find(id);
      if (it == cs.byLink.end()) continue;
      const std::vector<uint32_t>& list = it->second;
      for (size_t q = list.size(); q-- > 0;) {
        uint32_t k = list[q];
        if (cs.removal.dead[k] || (RecStatus(c->records[k]) & (dsRecOrg | dsRecRemoving))) continue;
        DeleteUnlogged(cs, k);
      }
    }
    uint32_t flagged = 0;
    AcceptInPlace(st.ds, st.ds.records, st.byId, st.removal.dead, chkDelete, FirstVersion(st, pos), &flagged);
    live_ -= size_t{flagged} * (1 + st.depth);
  }

  std::vector<std::unique_ptr<TState>> states_;            // the tree, masters before details
  std::unordered_map<const TDSBase*, size_t> index_;       // dataset -> its state
  std::vector<TTouchedItem> touched_;                      // touched items, original positions
  size_t live_;                                            // see Live()
};

}  // namespace

// True when the whole own log is inserts only, one per record (kind 4, recordNo = otherRecordNo,
// numbers rising in log order) and every record id occurs once in the list: then merging or
// undoing any tail of the log touches exactly the records the entries name.
static bool OnlyPlainInserts(const TDSBase& ds) {
  if (ds.olderVersions != 0) return false;
  uint64_t last = 0;
  for (const TChangeEntry* e : ds.ownChanges) {
    const DSChangeInfo& i = e->info;
    if (i.kind != chkInsert || i.recordNo != i.otherRecordNo || i.recordNo >= ds.records.size() ||
        uint64_t{i.recordNo} + 1 <= last)
      return false;
    last = uint64_t{i.recordNo} + 1;
  }
  return true;
}

// True when every insert, modify and delete entry of ds and the datasets below it names records
// inside its dataset's list (what the one-pass rollback relies on). O(k).
static bool EntriesInRange(const TDSBase& ds) {
  for (const TChangeEntry* e : ds.ownChanges)
    if ((e->info.kind == chkInsert || e->info.kind == chkModify || e->info.kind == chkDelete) &&
        (e->info.recordNo >= ds.records.size() || e->info.otherRecordNo >= ds.records.size()))
      return false;
  for (const TDSBase* c : ds.children)
    if (!EntriesInRange(*c)) return false;
  return true;
}

// The one-pass rollback of ds and the datasets below it to savePoint; plainInserts: ds has no
// children and OnlyPlainInserts(ds). REQUIRES: EntriesInRange.
static void RollBackInPlace(TDSBase& ds, uint32_t savePoint, bool plainInserts, TTouchedList& touchedOut,
                            TBulkEditScope& room) {
  if (plainInserts) {
    // Each undo deletes its record without logging; nothing is touched.
    TRemoval removal(ds, ds.records.size(), room, 0);
    for (size_t k = savePoint; k < ds.ownChanges.size(); ++k) {
      TChangeEntry* e = ds.ownChanges[k];
      removal.dead[e->info.recordNo] = 1;
      e->dropped = true;
    }
    CompactInPlace(ds, ds.records, removal);
    return;
  }
  TRollBack rb(ds, touchedOut, room);  // the last step that may fail: nothing has changed yet
  for (size_t k = ds.changeLog.size(); k-- > savePoint && rb.Live() > savePoint;) {
    TChangeEntry* e = ds.changeLog[k];
    if (!e->dropped) rb.Undo(e);
  }
  rb.Finish(touchedOut);
}

void TDSBase::RollBack(int32_t savePoint) {
  if (savePoint < 0 || static_cast<uint32_t>(savePoint) >= changeLog.size()) return;
  // A log with an entry that names a record outside its list cannot be undone: refused before
  // anything changes. A log of plain inserts is in range: its one pass over the entries checks.
  const bool plainInserts = children.empty() && OnlyPlainInserts(*this);
  if (!plainInserts && !EntriesInRange(*this)) RaiseCode(DBERR_RECNOTFOUND);
  TBulkEditScope room;  // kept until the batch has placed the touched records anew
  uint16_t code = InBatch(*this, true, posFallbackBefore, [&] {
    TCursorBracket masterLock(*this, evMasterLock, ksAll, true);
    RollBackInPlace(*this, static_cast<uint32_t>(savePoint), plainInserts, Touched(), room);
    masterLock.End();
  });
  TrimEntryStorage();
  CheckCode(code);
}

// ---- change list ----

namespace {

// The walk behind BuildChangeList: emit(master id, item) for each item in order. bucketed walks
// the details of every master at once: no entry is filtered out, each item belongs to the master
// id in its record's link field, and record ids count as handled per master id, so that the items
// of each master come out exactly as the list for that master record would hold them.
template <class F>
void WalkChanges(const TDSBase& ds, const uint8_t* masterRecord, bool bucketed, bool includeAll, F&& emit) {
  const TChangeLog& own = ds.ownChanges;
  const size_t n = ds.records.size();
  // Newest non-marker entry of each record id (ids taken from the entry's other record).
  TIdIndex newest(ds.nextRecordId, own.size());
  for (size_t k = 0; k < own.size(); ++k) {
    const TChangeEntry* e = own[k];
    if (e->info.kind == chkDetail || e->info.otherRecordNo >= n) continue;
    newest.Set(RecId(ds.records[e->info.otherRecordNo]), static_cast<int64_t>(k));
  }
  TIdIndex handled(ds.nextRecordId, own.size());
  std::unordered_map<uint64_t, bool> handledPerMaster;
  auto isHandled = [&](uint32_t bucket, uint32_t id) {
    return bucketed ? handledPerMaster.count((uint64_t{bucket} << 32) | id) != 0 : handled.Get(id) >= 0;
  };
  auto markHandled = [&](uint32_t bucket, uint32_t id) {
    if (bucketed)
      handledPerMaster[(uint64_t{bucket} << 32) | id] = true;
    else
      handled.Set(id, 1);
  };
  uint32_t masterId = masterRecord ? RecId(masterRecord) : 0;
  for (size_t k = 0; k < own.size(); ++k) {
    const TChangeEntry* e = own[k];
    if (e->info.recordNo >= n) continue;  // a marker whose master record was not found
    uint32_t a = e->info.recordNo;
    uint8_t* r = ds.records[a];
    uint32_t bucket = ds.LinkValue(r);
    if (!bucketed && masterRecord && bucket != masterId) continue;
    uint32_t id = RecId(r);
    if (isHandled(bucket, id)) continue;
    markHandled(bucket, id);
    uint32_t kind = e->info.kind;
    uint8_t* latest = r;
    uint32_t latestNo = a;
    if (kind != chkDelete) {
      int64_t j = newest.Get(id);
      if (j >= static_cast<int64_t>(k)) {
        const TChangeEntry* e2 = own[static_cast<size_t>(j)];
        kind = e2->info.kind;
        latestNo = e2->info.otherRecordNo;
        latest = ds.records[latestNo];
      }
    }
    if (e->info.kind == chkInsert) {
      if (kind == chkDelete) {  // inserted, then deleted
        if (includeAll) emit(bucket, TChangeItem{chkDelete, a, r, 0, a});
        continue;
      }
      kind = chkInsert;
    }
    if (kind == chkDelete) {
      emit(bucket, TChangeItem{chkDelete, a, r, 0, a});
    } else if (kind == chkInsert) {
      emit(bucket, TChangeItem{chkInsert, a, latest, 0, latestNo});
    } else if (kind == chkModify && (includeAll || !ds.RecordsEqual(latest, r, nullptr))) {
      emit(bucket, TChangeItem{0, a, r, includeAll, a});
      emit(bucket, TChangeItem{chkModify, latestNo, latest, 0, latestNo});
    } else {
      emit(bucket, TChangeItem{0, a, r, 1, a});
    }
  }
}

// ChangedRecordCount of ds for every master record at once: counts[master record id], only
// for the masters with a count above 0.
void ChangeCountsByMaster(const TDSBase& ds, std::unordered_map<uint32_t, uint32_t>& counts);

// Whether some child of ds has changes under the record with id id (childCounts filled on first
// use, one map per child).
bool ChildrenChanged(const TDSBase& ds, uint32_t id, std::vector<std::unordered_map<uint32_t, uint32_t>>& childCounts) {
  if (ds.children.empty()) return false;
  if (childCounts.empty()) {
    childCounts.resize(ds.children.size());
    for (size_t j = 0; j < ds.children.size(); ++j) ChangeCountsByMaster(*ds.children[j], childCounts[j]);
  }
  for (const auto& m : childCounts)
    if (m.count(id)) return true;
  return false;
}

void ChangeCountsByMaster(const TDSBase& ds, std::unordered_map<uint32_t, uint32_t>& counts) {
  std::vector<std::unordered_map<uint32_t, uint32_t>> childCounts;
  WalkChanges(ds, nullptr, true, false, [&](uint32_t bucket, const TChangeItem& item) {
    if (item.kind == chkDelete || item.kind == chkInsert || item.kind == chkModify ||
        (item.skip && ChildrenChanged(ds, RecId(item.record), childCounts)))
      ++counts[bucket];
  });
}

}  // namespace

void TDSBase::BuildChangeList(const uint8_t* masterRecord, TChangeItems& list, bool includeAll) const {
  list.reserve(list.size() + ownChanges.size());
  WalkChanges(*this, masterRecord, false, includeAll, [&](uint32_t, const TChangeItem& item) { list.push_back(item); });
}

uint32_t TDSBase::ChangedRecordCount(const uint8_t* masterRecord) {
  std::vector<std::unordered_map<uint32_t, uint32_t>> childCounts;
  uint32_t count = 0;
  WalkChanges(*this, masterRecord, false, false, [&](uint32_t, const TChangeItem& item) {
    if (item.kind == chkDelete || item.kind == chkInsert || item.kind == chkModify ||
        (item.skip && ChildrenChanged(*this, RecId(item.record), childCounts)))
      ++count;
  });
  return count;
}

// ---- accepting and merging ----

namespace {

// Drops the touched items of record n of ds, which is about to leave the list (its number would
// otherwise come to name another record).
void ForgetTouched(TTouchedList* touched, const TDSBase* ds, uint32_t n) {
  if (!touched) return;
  std::erase_if(*touched, [&](const TTouchedItem& t) {
    return t.dataSet == ds && t.recordNo == static_cast<int32_t>(n);
  });
}

// Lowers every item record number above r by one (record r left the list).
void ShiftItems(TChangeItems* list, uint32_t r) {
  if (!list) return;
  for (TChangeItem& it : *list) {
    if (it.recordNo > r && it.recordNo != kNoRecord) --it.recordNo;
    if (it.latestNo > r && it.latestNo != kNoRecord) --it.latestNo;
  }
}

}  // namespace

void TDSBase::AcceptRecord(uint32_t kind, uint32_t n, TChangeItems* list) {
  TNotifySuspension suspension(*this);
  TSavedCursorPositions positions(*this, posByRecordId, false);
  uint8_t* rec = RecordByNumber(n);
  uint32_t id = RecId(rec);
  TTouchedList* touched = OpenTouched();
  for (size_t i = ownChanges.size(); i-- > 0;) {
    if (i >= ownChanges.size()) continue;
    TChangeEntry* e = ownChanges[i];
    if (e->info.kind == chkDetail || e->info.otherRecordNo >= records.size()) continue;
    uint32_t vNo = e->info.otherRecordNo;
    uint8_t* v = records[vNo];
    if (RecId(v) != id) continue;
    bool drop = e->info.kind != chkDelete && v != rec;
    if (drop) ForgetTouched(touched, this, vNo);
    RemoveEntry(e, drop, touched, n);  // the accepted version takes the place of a dropped one
    if (drop) {
      RemoveRecord(vNo);
      if (vNo < n) --n;
      ShiftItems(list, vNo);
    }
  }
  if (isDelta)
    SetRecStatus(rec, static_cast<uint8_t>(RecStatus(rec) & ~dsRecDeltaModified));
  else
    SetRecStatus(rec, dsRecUnmodified);
  if (kind == chkDelete) {
    ForgetTouched(touched, this, n);
    for (TChangeEntry* x : ownChanges) {  // what still names n is a marker of its details
      Renumber(x->info.recordNo, n, kNoRecord);
      Renumber(x->info.otherRecordNo, n, kNoRecord);
    }
    if (touched)
      for (TTouchedItem& t : *touched)
        if (t.dataSet == this && t.recordNo > static_cast<int32_t>(n)) --t.recordNo;
    RemoveRecord(n);
    ShiftItems(list, n);
  } else {
    Hooks().Notify(*this, TDSEventArgs::Inserted(static_cast<int32_t>(n), true));
  }
  positions.Restore(posFallbackKeep);
}

struct TAcceptPlan::TState {
  TDSBase& ds;
  TChangeItems accepts;                           // as given; the list shifted record by record in a batch
  const bool oneByOne;                            // a change batch is open: AcceptRecord for each
  std::optional<TNotifySuspension> suspension;    // the one pass: until the commit's end
  std::optional<TSavedCursorPositions> positions;
  std::optional<TEntriesById> byId;
  TBulkEditScope room;                            // before removal, which takes it
  std::optional<TRemoval> removal;
  std::vector<uint8_t> shown;                     // a record that no view showed (a superseded version) is
                                                  // placed without a search for an entry
  std::vector<uint32_t> fill;                     // room for byId's regrouping
  size_t entries = 0;                             // own entries when the plan was made

  TState(TDSBase& d, TChangeItems a, size_t placed) : ds(d), accepts(std::move(a)), oneByOne(d.OpenTouched() != nullptr) {
    if (oneByOne || accepts.empty()) return;
    suspension.emplace(d);
    positions.emplace(d, posByRecordId, false);
    byId.emplace(d, d.records);
    removal.emplace(d, d.records.size(), room, accepts.size() + placed);
    shown.assign(accepts.size(), 0);
    fill.reserve(byId->offsets.size());
    entries = d.ownChanges.size();
  }
};

TAcceptPlan::TAcceptPlan(TDSBase& ds, TChangeItems accepts, size_t placed)
    : st_(std::make_unique<TState>(ds, std::move(accepts), placed)) {}

TAcceptPlan::~TAcceptPlan() = default;

void TAcceptPlan::Commit() {
  TState& s = *st_;
  TDSBase& ds = s.ds;
  TChangeItems& accepts = s.accepts;
  if (accepts.empty()) return;
  if (s.oneByOne) {
    for (size_t i = 0; i < accepts.size(); ++i) ds.AcceptRecord(accepts[i].kind, accepts[i].recordNo, &accepts);
    return;
  }
  if (ds.ownChanges.size() != s.entries) s.byId->Regroup(ds, ds.records, s.fill);
  // Nothing below allocates before the records are compacted.
  std::vector<uint8_t>& dead = s.removal->dead;
  for (size_t i = 0; i < accepts.size(); ++i) {
    const TChangeItem& a = accepts[i];
    if (a.recordNo >= dead.size() || dead[a.recordNo]) continue;
    s.shown[i] = (RecStatus(ds.records[a.recordNo]) & dsRecOrg) == 0;
    AcceptInPlace(ds, ds.records, *s.byId, dead, a.kind, a.recordNo);
  }
  CompactInPlace(ds, ds.records, *s.removal);
  for (size_t i = 0; i < accepts.size(); ++i) {
    const uint32_t n = accepts[i].recordNo;
    if (n < dead.size() && !dead[n])
      ds.Hooks().Notify(ds, TDSEventArgs::Inserted(static_cast<int32_t>(s.removal->NewNumber(n)), s.shown[i] != 0));
  }
  ds.TrimEntryStorage();
  s.positions->Restore(posFallbackKeep);
  s.suspension->End();
}

void TDSBase::AcceptRecords(const TChangeItems& accepts) {
  if (accepts.empty()) return;
  TAcceptPlan plan(*this, accepts, 0);
  plan.Commit();
}

// The one-pass form of merging. Each record whose latest version moves to its first version's
// position leaves the cursors' views with the removed records and is placed anew (evInserted).
static void MergeInPlace(TDSBase& ds, const TChangeItems& list) {
  // Swaps act on a copy only when cursors must still see the old list when records leave it.
  TRecordList copy;
  const bool cursors = ds.Hooks().HasCursors(ds);
  if (cursors) copy = ds.records;
  TRecordList& slots = cursors ? copy : ds.records;
  TEntriesById byId(ds, slots);
  TBulkEditScope room;
  TRemoval removal(ds, slots.size(), room, list.size());
  std::vector<uint8_t>& dead = removal.dead;
  std::vector<uint32_t> moved;  // positions that received a later version
  moved.reserve(list.size());
  // Nothing below allocates before the records are compacted.
  for (size_t i = 0; i < list.size(); ++i) {
    const TChangeItem& item = list[i];
    if (item.kind == chkModify && i > 0) {
      uint32_t first = list[i - 1].recordNo;
      std::swap(slots[item.latestNo], slots[first]);
      if (item.latestNo != first) moved.push_back(first);
      AcceptInPlace(ds, slots, byId, dead, chkModify, first);
    } else if (item.kind == chkInsert) {
      std::swap(slots[item.latestNo], slots[item.recordNo]);
      if (item.latestNo != item.recordNo) moved.push_back(item.recordNo);
      AcceptInPlace(ds, slots, byId, dead, chkInsert, item.recordNo);
    } else if (item.kind == chkDelete) {
      AcceptInPlace(ds, slots, byId, dead, chkDelete, item.recordNo);
    }
  }
  CompactInPlace(ds, slots, removal);
  for (uint32_t p : moved)
    if (!dead[p]) ds.Hooks().Notify(ds, TDSEventArgs::Inserted(static_cast<int32_t>(removal.NewNumber(p)), false));
  // An insert accepted where it stands keeps its entries; only its change state went.
  if (cursors)
    for (const TChangeItem& item : list)
      if (item.kind == chkInsert && item.latestNo == item.recordNo && !dead[item.recordNo])
        ds.Hooks().Notify(ds, TDSEventArgs::StateCleared(static_cast<int32_t>(removal.NewNumber(item.recordNo))));
}

void TDSBase::MergeAll() {
  // The nested levels merge first, each on its own. A level that fails (out of memory) ends the
  // merge with its failure before this level changes: the host learns of it, and calling again
  // finishes what is left (the levels merged so far have nothing left to merge).
  for (TDSBase* c : children) c->MergeAll();
  TNotifySuspension suspension(*this);
  TSavedCursorPositions positions(*this, posByRecordId, false);
  TNotifyDisabled disabled(*this, false);
  {  // the merge proper; the brackets above end after it, also when it fails
    TChangeItems list;
    if (OnlyPlainInserts(*this)) {
      // Every record named keeps its place and loses its status; every entry goes. A view of
      // the change view may place each record anew: its room is taken first.
      TBulkEditScope room;
      if (Hooks().HasCursors(*this)) room.Prepare(*this, ownChanges.size());
      for (TChangeEntry* e : ownChanges) {
        uint8_t* rec = records[e->info.recordNo];
        SetRecStatus(rec, isDelta ? static_cast<uint8_t>(RecStatus(rec) & ~dsRecDeltaModified) : dsRecUnmodified);
        e->dropped = true;
      }
      if (Hooks().HasCursors(*this))
        for (TChangeEntry* e : ownChanges) Hooks().Notify(*this, TDSEventArgs::StateCleared(static_cast<int32_t>(e->info.recordNo)));
      PurgeDroppedEntries();
    } else {
      BuildChangeList(nullptr, list, true);
      MergeInPlace(*this, list);
    }
  }
  TrimEntryStorage();
  positions.Restore(posFallbackBefore);
}

R VN_CALL TDSBase::MergeChanges() {
  return MethodGuard([&] { MergeAll(); });
}

}  // namespace vantle
