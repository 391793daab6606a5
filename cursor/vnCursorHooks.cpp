// Cursor layer: TCursorHooks (vnCursorHooks.h) apart from the record checks: event delivery to
// the attached cursors, saving and restoring the positions of all user cursors, defining and
// dropping index orders with their index cursors, releasing and detaching the dataset's cursors,
// and the change view's mask.
#include "cursor/vnCursorHooks.h"

#include <atomic>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"
#include "store/vnStoreGuards.h"

namespace vantle {

TCursorHooks* FindCursorLayer(const TDSBase& ds) { return dynamic_cast<TCursorHooks*>(&ds.Hooks()); }

TCursorHooks& CursorLayer(const TDSBase& ds) {
  TCursorHooks* h = FindCursorLayer(ds);
  if (!h) RaiseCode(DBERR_NOTIMPLEMENTED);
  return *h;
}

TCursorHooks::~TCursorHooks() = default;

std::unique_ptr<TStoreHooks> TCursorHooks::NewForDataSet() const {
  return std::make_unique<TCursorHooks>(expressions);
}

void TCursorHooks::Release(TDSBase& ds) noexcept {
  ReleaseIndexCursors();
  DetachCursors();
}

void TCursorHooks::Notify(TDSBase& ds, const TDSEventArgs& e, uint8_t kinds, bool recurse) {
  if (cursors.empty() && !recurse) return;  // no one to tell (and no change view to forget)
  // Indexed walk: a host callback may attach or detach cursors while the event travels.
  for (size_t i = 0; i < cursors.size(); ++i) {
    TDSCursor* c = cursors[i];
    if (kinds && !(kinds & KindSet(c->cursorKind))) continue;
    c->HandleEvent(e);
  }
  // Cleared records take the dataset's note of the change view with them.
  if (e.event == evReset) changeViewCursor = nullptr;
  if (recurse)
    for (TDSBase* child : ds.children)
      if (child) child->Hooks().Notify(*child, e, kinds, true);
}

bool TDSCursor::HasEventHooks() const {
  if (notifyCallback || master) return true;
  for (const TFilterInfo& f : filters)
    if (f.kind == 1 && f.callback) return true;
  return false;
}

namespace {

// An announcement to at most this many cursors may run batched (TCursorHooks::Batchable).
constexpr size_t kBatchCursors = 8;

// The first walk of a batched announcement suspends each cursor's notifications (and an index
// cursor's unique checks) as far as count; the guard resumes them, delivering what is owed, also
// when the announcement fails (out of memory), so that no cursor stays suspended.
class TBatchSuspension {
 public:
  explicit TBatchSuspension(std::vector<TDSCursor*>& cursors) : cursors_(cursors) {}
  ~TBatchSuspension() {
    for (size_t i = 0; i < count_; ++i) {
      TDSCursor* c = cursors_[i];
      if (c->notifyDepth > 0) --c->notifyDepth;
      if (c->notifyPending && c->notifyDepth == 0) c->DeliverNotification();
      if (c->cursorKind == ckIndex && c->uniqueCheckDepth > 0) --c->uniqueCheckDepth;
    }
  }
  TBatchSuspension(const TBatchSuspension&) = delete;
  TBatchSuspension& operator=(const TBatchSuspension&) = delete;

  // Suspends cursor i (the next one).
  void Suspend(size_t i) {
    TDSCursor* c = cursors_[i];
    if (c->cursorKind == ckIndex) ++c->uniqueCheckDepth;
    ++c->notifyDepth;
    count_ = i + 1;
  }

 private:
  std::vector<TDSCursor*>& cursors_;  // the dataset's cursors
  size_t count_ = 0;                  // cursors suspended so far
};

}  // namespace

bool TCursorHooks::Batchable(const TDSBase& ds) const {
  // Batched when nothing outside the cursors' own state can observe the order of the steps: no
  // cursor calls into the host or reaches another cursor while it handles them, and positions
  // are saved at all. The batch then does per cursor what the series does, in three walks
  // instead of six or more: suspend and save, the event, restore and resume.
  if (ds.notifyDisabled != 0 || cursors.size() > kBatchCursors) return false;
  for (const TDSCursor* c : cursors)
    if (c->HasEventHooks()) return false;
  return true;
}

void TCursorHooks::AnnounceInsert(TDSBase& ds, int32_t n) {
  if (cursors.empty()) return;
  if (!Batchable(ds)) {
    // Ended in reverse order, also when placing the record fails.
    TCursorBracket uniqueChecks(ds, evUniqueCheckSuspend, ksIndex);
    TNotifySuspension suspension(ds);
    TSavedCursorPositions positions(ds, posByRecordNo, false);
    Notify(ds, TDSEventArgs::Inserted(n, false), ksAll, false);
    positions.Restore(posFallbackKeep);
    return;
  }
  // A user cursor on a record keeps its position and entry count instead of a saved record
  // number: the insert adds at most one entry, so the restore needs no search. The record stands
  // where the cursor stood unless the new entry took that place; then it is the entry after.
  const size_t count = cursors.size();
  int64_t saved[kBatchCursors];
  int32_t at[kBatchCursors], counts[kBatchCursors];
  TBatchSuspension suspension(cursors);
  for (size_t i = 0; i < count; ++i) {
    TDSCursor* c = cursors[i];
    suspension.Suspend(i);
    at[i] = -1;
    if (c->cursorKind != ckUser) continue;
    if (c->CheckCurrent(0) == 0) {
      at[i] = c->viewPos;
      counts[i] = c->view.Count();
    } else {
      saved[i] = c->SavePosition(posByRecordNo);  // before the first or after the last entry
    }
  }
  const TDSEventArgs inserted = TDSEventArgs::Inserted(n, false);
  for (size_t i = 0; i < count; ++i) cursors[i]->HandleEvent(inserted);
  for (size_t i = 0; i < count; ++i) {
    TDSCursor* c = cursors[i];
    if (c->cursorKind != ckUser) continue;
    if (at[i] < 0) {
      c->RestorePosition(posByRecordNo, saved[i], posFallbackKeep);
      continue;
    }
    if (c->view.Count() > counts[i] && c->lastInsertPos == at[i]) c->viewPos = at[i] + 1;
    c->needsDetailSync = false;  // found on its record, as a restore leaves it
  }
}

void TCursorHooks::AnnounceModify(TDSBase& ds, int32_t n, int32_t m) {
  if (cursors.empty()) return;
  const TDSEventArgs modified = TDSEventArgs::Modified(n, m);
  if (!Batchable(ds)) {
    // Ended in reverse order, also when the views fail to take the change.
    TCursorBracket uniqueChecks(ds, evUniqueCheckSuspend, ksIndex);
    TNotifySuspension suspension(ds);
    TSavedCursorPositions positions(ds, posByRecordId, false);
    TNotifyDisabled disabled(ds, false);
    Notify(ds, modified, ksAll, false);
    positions.Restore(posFallbackKeep);
    return;
  }
  const size_t count = cursors.size();
  int64_t saved[kBatchCursors];
  TBatchSuspension suspension(cursors);
  for (size_t i = 0; i < count; ++i) {
    suspension.Suspend(i);
    if (cursors[i]->cursorKind == ckUser) saved[i] = cursors[i]->SavePosition(posByRecordId);
  }
  TNotifyDisabled disabled(ds, false);
  auto restore = [&] {
    for (size_t i = 0; i < count; ++i)
      if (cursors[i]->cursorKind == ckUser) cursors[i]->RestorePosition(posByRecordId, saved[i], posFallbackKeep);
  };
  try {
    for (size_t i = 0; i < count; ++i) cursors[i]->HandleEvent(modified);
  } catch (...) {
    // A view that failed to take the change (out of memory): the cursors still go back to
    // their records, as the series' guard puts them.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
}

void TCursorHooks::PrepareBulkEdit(TDSBase& ds, size_t inserts) {
  // The table of new numbers is built only for a view out of record order, but its room is
  // taken now, before the edit changes anything (a reservation touches no page); so is a view's
  // room for removing the few records it would erase one by one, and for the inserts after.
  if (cursors.empty()) return;
  renumbered.reserve(ds.records.size());
  for (TDSCursor* c : cursors) {
    c->view.ReserveRemovals(static_cast<size_t>(c->view.Count()) / 64);
    c->view.ReserveInserts(inserts);
  }
}

void TCursorHooks::EndBulkEdit(TDSBase& ds) noexcept {
  for (TDSCursor* c : cursors) c->view.ReleaseSpares();
}

void TCursorHooks::RemoveRecords(TDSBase& ds, const std::vector<uint8_t>& drop, const std::vector<uint32_t>& removed) {
  if (removed.empty() || cursors.empty()) return;
  renumbered.reserve(drop.size());  // nothing to do after PrepareBulkEdit
  renumbered.clear();               // built by the first cursor whose view needs it
  for (size_t i = 0; i < cursors.size(); ++i) cursors[i]->RemoveFlaggedRecords(removed, drop, renumbered);
}

void TCursorHooks::SavePositions(TDSBase& ds, int32_t how, bool recurse, TSavePosInfos& saved) {
  if (ds.notifyDisabled > 0 || (cursors.empty() && !recurse)) return;
  for (TDSCursor* c : cursors)
    if (c->cursorKind == ckUser) saved.push_back({ds.poolKey, c->id, c->SavePosition(how)});
  if (recurse)
    for (TDSBase* child : ds.children)
      if (child) child->Hooks().SavePositions(*child, how, true, saved);
}

namespace {

// The cursor layer's hooks of a nested dataset of a dataset with cursor hooks: its hooks came
// from NewForDataSet of the same layers.
const TCursorHooks& ChildLayer(const TDSBase& child) { return static_cast<const TCursorHooks&>(child.Hooks()); }

// Restores the entries of ds from saved[i] on while they name ds, then those of the nested
// datasets; a cursor whose record was not found is marked with round (its linked details then
// follow it instead). Allocates nothing: it runs at the end of edits that must not fail.
void RestoreWalk(TDSBase& ds, const TCursorHooks& layer, int32_t how, const TSavePosInfos& saved, size_t& i, int32_t fallback,
                 uint64_t round) {
  for (; i < saved.size() && saved[i].dataSetKey == ds.poolKey; ++i) {
    TDSCursor* c = nullptr;
    for (TDSCursor* x : layer.cursors)
      if (x->cursorKind == ckUser && x->id == saved[i].cursorId) {
        c = x;
        break;
      }
    if (!c) continue;  // closed since
    if (c->master && !c->fixedMasterRecord && c->master->failedRestoreRound == round) {
      c->failedRestoreRound = round;  // follows its master instead
      continue;
    }
    if (c->RestorePosition(how, saved[i].saved, fallback) == 0) c->failedRestoreRound = round;
  }
  for (TDSBase* child : ds.children)
    if (child) RestoreWalk(*child, ChildLayer(*child), how, saved, i, fallback, round);
}

std::atomic<uint64_t> gRestoreRounds{0};  // RestorePositions calls so far, of every dataset

}  // namespace

void TCursorHooks::RestorePositions(TDSBase& ds, int32_t how, const TSavePosInfos& saved, int32_t fallback) {
  if (saved.empty()) return;
  size_t i = 0;
  // The entries of ds start where the walk of its own save began: skip entries of other datasets.
  while (i < saved.size() && saved[i].dataSetKey != ds.poolKey) ++i;
  RestoreWalk(ds, *this, how, saved, i, fallback, gRestoreRounds.fetch_add(1, std::memory_order_relaxed) + 1);
}

void TCursorHooks::DefineIndex(TDSBase& ds, const DSIDXDesc& desc) {
  if (desc.name[0] == 0) RaiseCode(DBERR_INDEXNAMEREQUIRED);
  for (const DSIDXDesc& d : ds.indexes)
    if (SameIndexName(d.name, desc.name)) RaiseCode(DBERR_NAMENOTUNIQUE);
  DSIDXDesc d = desc;
  NormaliseIndexDesc(ds, d);  // refuses bad field numbers before anything is listed
  const bool builtIn = SameIndexName(d.name, "DEFAULT_ORDER") || SameIndexName(d.name, "CHANGEINDEX");
  if (!builtIn) ds.UseLargePages();  // before anything is listed too: its failure changes nothing
  if (builtIn) {
    ds.indexes.push_back(d);
    return;
  }
  // Room in both lists first, so that listing the index cannot fail half-way; running out of
  // memory after it (building the index's view) takes the index back out and frees its cursor.
  // A unique index over equal keys stays defined (its view is built again when it is selected).
  ds.indexes.reserve(ds.indexes.size() + 1);
  indexCursors.reserve(indexCursors.size() + 1);
  TDSCursor* ic = TDSCursor::CreateInternal(ds, ckIndex, false);
  auto unlist = [&] {
    if (!indexCursors.empty() && indexCursors.back() == ic->Interface()) {
      indexCursors.pop_back();
      ds.indexes.pop_back();
    }
    ic->Release();
  };
  uint32_t code;
  try {
    ic->order = d;
    ic->changeView = false;
    ic->naturalOrder = false;
    ic->CompileOrder();
    ds.indexes.push_back(d);
    indexCursors.push_back(ic);
    code = ic->RebuildView(false, false, true);
  } catch (...) {
    unlist();
    throw;
  }
  if ((code & 0xFFFF) == DBERR_NOMEMORY) unlist();
  CheckCode(code);
}

bool TCursorHooks::HasOnlyIndexCursors(const TDSBase& ds) const {
  if (cursors.empty()) return false;
  for (const TDSCursor* c : cursors)
    if (c->cursorKind != ckIndex) return false;
  return true;
}

void TCursorHooks::RebuildIndexViews(TDSBase& ds) {
  // Views emptied by the failure, as they were before the load's records came.
  auto emptyAll = [&] {
    for (TDSCursor* c : cursors)
      if (c->cursorKind == ckIndex) c->ResetView();
  };
  uint16_t failure = 0;
  try {
    for (TDSCursor* c : cursors) {
      if (c->cursorKind != ckIndex) continue;
      const uint16_t code = c->RebuildView(false, false, true);
      if (code == DBERR_KEYVIOL) {
        ds.duplicateKey = true;  // the index stays broken: its view is built again when selected
      } else if (code != 0) {
        failure = code;
        break;
      }
    }
  } catch (...) {
    emptyAll();
    throw;
  }
  if (failure == 0) return;
  emptyAll();
  RaiseCode(failure);
}

void TCursorHooks::DropIndex(TDSBase& ds, const char* name) {
  TDSCursor* ic = nullptr;
  int32_t pos = FindIndex(ds, name, &ic);
  // The two built-in orders stay: user indexes are found at their position minus two.
  if (pos < 2) RaiseCode(DBERR_NOTSUPPORTED2);
  for (TDSCursor* c : cursors)
    if (c->cursorKind != ckIndex && SameIndexName(c->order.name, name)) RaiseCode(DBERR_ACTIVEINDEX);
  ds.indexes.erase(ds.indexes.begin() + pos);
  if (!ic) return;
  for (size_t i = 0; i < cursors.size(); ++i)
    if (cursors[i]->indexCursor == ic->Interface()) cursors[i]->SetIndexCursor(nullptr);
  size_t k = static_cast<size_t>(pos - 2);
  IDSCursor* held = indexCursors[k];
  indexCursors.erase(indexCursors.begin() + static_cast<ptrdiff_t>(k));
  held->Release();
}

int32_t TCursorHooks::CompareFieldValues(TDSBase& ds, uint32_t fieldType, const void* a, const void* b,
                                         uint32_t lenA, uint32_t lenB) {
  return CompareFieldData(ds.localeId, fieldType, a, b, lenA, lenB, false);
}

void TCursorHooks::ReleaseIndexCursors() noexcept {
  std::vector<IDSCursor*> held;
  held.swap(indexCursors);
  for (IDSCursor* c : held)
    if (c) c->Release();
  if (sequenceCursor) {
    IDSCursor* s = sequenceCursor;
    sequenceCursor = nullptr;
    s->Release();
  }
}

void TCursorHooks::DetachCursors() noexcept {
  while (!cursors.empty()) {
    TDSCursor* c = cursors.back();
    c->Detach();
    if (!cursors.empty() && cursors.back() == c) cursors.pop_back();  // never loop on one
  }
  changeViewCursor = nullptr;
}

void TCursorHooks::SetChangeMask(TDSBase& ds, uint32_t mask) {
  if (changeViewCursor) changeViewCursor->SetChangeMask(mask);
}

}  // namespace vantle
