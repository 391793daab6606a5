// Cursor layer: the seams the dataset calls (declared in store/vnSeams.h): event delivery to the
// attached cursors, saving and restoring the positions of all user cursors, defining index
// orders with their index cursors, releasing and detaching the dataset's cursors, and the change
// view's mask.
//
// Costs: an event costs what each cursor's handling of it costs (vnCursorView.cpp), in the order
// of the dataset's cursor list, then the nested datasets'; with no cursor it is O(1). Saving is
// O(1) per user cursor; restoring finds each cursor by id in the cursor list (O(cursors)).
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

void NotifyCursors(TDSBase& ds, int32_t event, int32_t argument, int32_t p4, int32_t p5, uint8_t kinds,
                   bool recurse) {
  // Indexed walk: a host callback may attach or detach cursors while the event travels.
  for (size_t i = 0; i < ds.cursors.size(); ++i) {
    TDSCursor* c = ds.cursors[i];
    if (kinds && !(kinds & KindSet(c->cursorKind))) continue;
    c->HandleEvent(event, argument, p4, p5);
  }
  if (recurse)
    for (TDSBase* child : ds.children)
      if (child) NotifyCursors(*child, event, argument, p4, p5, kinds, true);
}

bool TDSCursor::HasEventHooks() const {
  if (notifyCallback || master) return true;
  for (const TFilterInfo& f : filters)
    if (f.kind == 1 && f.callback) return true;
  return false;
}

void AnnounceInsert(TDSBase& ds, int32_t n) {
  // Batched when nothing outside the cursors' own state can observe the order of the steps: no
  // cursor calls into the host or reaches another cursor while it handles them, and positions
  // are saved at all. The batch then does per cursor what the series does, in three walks
  // instead of six: suspend and save, the insert, restore (found at once: an insert moves no
  // entry, and a cursor whose position the new entry took is found at the next), resume.
  constexpr size_t kBatchCursors = 8;
  int64_t saved[kBatchCursors];
  const size_t count = ds.cursors.size();
  bool batch = ds.notifyDisabled == 0 && count <= kBatchCursors;
  for (size_t i = 0; batch && i < count; ++i) batch = !ds.cursors[i]->HasEventHooks();
  if (!batch) {
    NotifyCursors(ds, evUniqueCheckSuspend, 1, 0, 0, ksIndex);
    NotifyCursors(ds, evNotifySuspend, 1);
    TSavedPositions positions(ds.spareSaved);
    SaveCursorPositions(ds, posByRecordNo, false, positions.Infos());
    NotifyCursors(ds, evInserted, n);
    RestoreCursorPositions(ds, posByRecordNo, positions.Infos(), posFallbackKeep);
    NotifyCursors(ds, evNotifySuspend, 0);
    NotifyCursors(ds, evFlush, 0);
    NotifyCursors(ds, evUniqueCheckSuspend, 0, 0, 0, ksIndex);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    TDSCursor* c = ds.cursors[i];
    if (c->cursorKind == ckIndex) ++c->uniqueCheckDepth;
    ++c->notifyDepth;
    saved[i] = c->cursorKind == ckUser ? c->SavePosition(posByRecordNo) : 0;
  }
  // Resumes what the first walk suspended, also when placing the record fails (out of memory),
  // so that no cursor stays suspended.
  auto resume = [&] {
    for (size_t i = 0; i < count; ++i) {
      TDSCursor* c = ds.cursors[i];
      if (c->notifyDepth > 0) --c->notifyDepth;
      if (c->notifyPending && c->notifyDepth == 0) c->DeliverNotification();
      if (c->cursorKind == ckIndex && c->uniqueCheckDepth > 0) --c->uniqueCheckDepth;
    }
  };
  try {
    for (size_t i = 0; i < count; ++i) ds.cursors[i]->HandleEvent(evInserted, n, 0, 0);
    for (size_t i = 0; i < count; ++i) {
      TDSCursor* c = ds.cursors[i];
      if (c->cursorKind == ckUser) c->RestorePosition(posByRecordNo, saved[i], posFallbackKeep);
    }
  } catch (...) {
    resume();
    throw;
  }
  resume();
}

void RemoveRecordsFromCursors(TDSBase& ds, const std::vector<uint8_t>& drop) {
  // New number of every old one: old minus the flagged numbers below it.
  std::vector<int32_t> renumber(drop.size());
  int32_t gone = 0;
  for (size_t k = 0; k < drop.size(); ++k) {
    renumber[k] = static_cast<int32_t>(k) - gone;
    if (drop[k]) ++gone;
  }
  if (gone == 0) return;
  for (size_t i = 0; i < ds.cursors.size(); ++i) ds.cursors[i]->RemoveFlaggedRecords(drop, renumber);
}

void SaveCursorPositions(TDSBase& ds, int32_t how, bool recurse, TSavePosInfos& saved) {
  if (ds.notifyDisabled > 0) return;
  for (TDSCursor* c : ds.cursors)
    if (c->cursorKind == ckUser) saved.push_back({ds.poolKey, c->id, c->SavePosition(how)});
  if (recurse)
    for (TDSBase* child : ds.children)
      if (child) SaveCursorPositions(*child, how, true, saved);
}

namespace {

// Restores the entries of ds from saved[i] on while they name ds, then those of the nested
// datasets; failed collects the cursors whose record was not found.
void RestoreWalk(TDSBase& ds, int32_t how, const TSavePosInfos& saved, size_t& i, int32_t fallback,
                 std::vector<TDSCursor*>& failed) {
  for (; i < saved.size() && saved[i].dataSetKey == ds.poolKey; ++i) {
    TDSCursor* c = nullptr;
    for (TDSCursor* x : ds.cursors)
      if (x->cursorKind == ckUser && x->id == saved[i].cursorId) {
        c = x;
        break;
      }
    if (!c) continue;  // closed since
    bool masterFailed = false;
    for (TDSCursor* f : failed) masterFailed = masterFailed || f == c->master;
    if (c->master && !c->fixedMasterRecord && masterFailed) {
      failed.push_back(c);  // follows its master instead
      continue;
    }
    if (c->RestorePosition(how, saved[i].saved, fallback) == 0) failed.push_back(c);
  }
  for (TDSBase* child : ds.children)
    if (child) RestoreWalk(*child, how, saved, i, fallback, failed);
}

}  // namespace

void RestoreCursorPositions(TDSBase& ds, int32_t how, const TSavePosInfos& saved, int32_t fallback) {
  size_t i = 0;
  // The entries of ds start where the walk of its own save began: skip entries of other datasets.
  while (i < saved.size() && saved[i].dataSetKey != ds.poolKey) ++i;
  std::vector<TDSCursor*> failed;
  RestoreWalk(ds, how, saved, i, fallback, failed);
}

void DefineIndex(TDSBase& ds, const DSIDXDesc& desc) {
  if (desc.name[0] == 0) RaiseCode(DBERR_INDEXNAMEREQUIRED);
  for (const DSIDXDesc& d : ds.indexes)
    if (SameIndexName(d.name, desc.name)) RaiseCode(DBERR_NAMENOTUNIQUE);
  DSIDXDesc d = desc;
  NormaliseIndexDesc(ds, d);  // refuses bad field numbers before anything is listed
  const bool builtIn = SameIndexName(d.name, "DEFAULT_ORDER") || SameIndexName(d.name, "CHANGEINDEX");
  if (!builtIn) ds.UseLargePages();  // before anything is listed too: its failure changes nothing
  ds.indexes.push_back(d);
  if (builtIn) return;
  TDSCursor* ic = TDSCursor::CreateInternal(ds, ckIndex, false);
  ic->order = d;
  ic->changeView = 0;
  ic->naturalOrder = 0;
  ic->CompileOrder();
  ds.indexCursors.push_back(ic);
  CheckCode(ic->RebuildView(false, false, true));
}

void ReleaseIndexCursors(TDSBase& ds) noexcept {
  std::vector<IDSCursor*> held;
  held.swap(ds.indexCursors);
  for (IDSCursor* c : held)
    if (c) c->Release();
  if (ds.sequenceCursor) {
    IDSCursor* s = ds.sequenceCursor;
    ds.sequenceCursor = nullptr;
    s->Release();
  }
}

void DetachCursors(TDSBase& ds) noexcept {
  while (!ds.cursors.empty()) {
    TDSCursor* c = ds.cursors.back();
    c->Detach();
    if (!ds.cursors.empty() && ds.cursors.back() == c) ds.cursors.pop_back();  // never loop on one
  }
  ds.changeViewCursor = nullptr;
}

void SetChangeMask(TDSBase& ds, uint32_t mask) {
  if (ds.changeViewCursor) ds.changeViewCursor->SetChangeMask(mask);
}

}  // namespace vantle
