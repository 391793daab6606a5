// TDSCursor master/detail links: a detail cursor on a nested dataset shows only the records
// whose link field holds the record id of its master cursor's current record (or of a fixed
// copy of one master record, or of the record frozen by a master lock). Linking, unlinking,
// following the master, the link check of visibility and the details-not-fetched check.
//
// Invariants: d.master == m exactly when d is in m.details, once; a cursor is never its own
// master, directly or through its masters (LinkDetail refuses the cycle). Detaching or
// destroying either side unlinks: a detail leaves its master's list, a master's details are
// rebuilt without it.
//
// Costs: every order of a nested dataset leads with the link field, so the records of one
// master stand together in it. A detail's view is cut from the key range of the master record
// id in its own index cursor or, on the default order, in a link source: one index cursor per
// nested dataset in link-field order, shared by the details on that dataset and kept in order
// by the dataset's events like any index. Following the master therefore costs two binary
// searches over the images (O(log n)) plus the k records of that master (and a sort of those k
// when the cursor's order has no index cursor), never a pass over the nested dataset.
#include <algorithm>
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// Most rounds SyncDetails goes when host callbacks keep moving the master while its details
// follow; past them the details stay as they are until the next move or sync event.
constexpr int kMaxSyncRounds = 8;

// Marks a cursor as running SyncDetails for the guard's lifetime.
class TSyncing {
 public:
  explicit TSyncing(bool& flag) : flag_(flag) { flag_ = true; }
  ~TSyncing() { flag_ = false; }
  TSyncing(const TSyncing&) = delete;
  TSyncing& operator=(const TSyncing&) = delete;

 private:
  bool& flag_;  // the cursor's syncing flag
};

}  // namespace

// ---- the master record and the link check ----

int32_t TDSCursor::MasterRecordId(uint16_t* code) const {
  int32_t result = -1;
  if (master) {
    if (lockedMasterId >= -1)
      result = lockedMasterId;
    else if (fixedMasterRecord)
      result = static_cast<int32_t>(RecId(fixedMasterRecord));
    else if (master->CheckCurrent(1) == 0)
      result = static_cast<int32_t>(RecId(master->RecAt(master->viewPos)));
  }
  if (code) *code = result < 0 ? DBERR_NOMASTERRECORD : 0;
  return result;
}

bool TDSCursor::PassesLink(const uint8_t* rec) const {
  if (!master) return true;
  uint16_t code;
  int32_t mid = MasterRecordId(&code);
  if (mid < 0 || !dataSet->linkField) return false;
  const DSFLDDesc& lf = dataSet->fieldDescs[dataSet->linkField - 1];
  return LoadAt<uint32_t>(rec + lf.offset) == static_cast<uint32_t>(mid);
}

uint16_t TDSCursor::CheckDetailsFetched() const {
  if (!master || fixedMasterRecord || !dataSet || !dataSet->master) return 0;
  if (master->CheckCurrent(1) != 0) return 0;
  const TDSBase& md = *dataSet->master;
  if (dataSet->masterField == 0 || dataSet->masterField > md.FieldCount()) return 0;
  const DSFLDDesc& f = md.fieldDescs[dataSet->masterField - 1];
  const uint8_t* rec = master->RecAt(master->viewPos);
  if (rec[f.nullOffset] != nullValue) return 0;
  uint32_t v = LoadAt<uint32_t>(rec + f.offset);
  return (v != 0xFFFFFFFFu && (v & 0x80000000u)) ? DBERR_DETAILSNOTFETCHED : 0;
}

// ---- following the master ----

void TDSCursor::SyncDetails() {
  if (detailSyncDepth > 0) return;
  if (syncing) {
    // Moved again while its details follow (a host callback): the running sync goes round again.
    needsDetailSync = true;
    return;
  }
  needsDetailSync = false;
  if (details.empty()) return;
  TSyncing guard(syncing);
  auto follow = [](TDSCursor* d) {
    if (!d->fixedMasterRecord) CheckCode(d->RebuildView(false, true, false));
    if (d->needsDetailSync) d->SyncDetails();
  };
  for (int round = 0; round < kMaxSyncRounds; ++round) {
    if (details.size() == 1) {
      follow(details[0]);
    } else {
      // A copy: a callback may link or unlink details while they follow.
      const std::vector<TDSCursor*> list = details;
      for (TDSCursor* d : list)
        if (d->master == this) follow(d);
    }
    if (!needsDetailSync) return;
    needsDetailSync = false;
  }
  needsDetailSync = true;  // still owed: the next sync event or move delivers it
}

TDSCursor* TDSCursor::LinkSourceCursor() {
  if (linkSource) return FromInterface(linkSource);
  // The dataset's link source, shared with the other details on it; made on first use.
  for (TDSCursor* c : hooks->cursors)
    if (c->isLinkIndex && c->dataSet == dataSet) {
      c->AddRef();
      linkSource = c;
      return c;
    }
  TDSCursor* c = CreateInternal(*dataSet, ckIndex, false);
  c->isLinkIndex = true;
  std::memset(&c->order, 0, sizeof c->order);
  c->order.fieldCount = 1;
  c->order.fields[0] = dataSet->linkField;
  c->order.keyLength = dataSet->fieldDescs[dataSet->linkField - 1].length;
  c->CompileOrder();
  linkSource = c;
  // First in the cursor list: it has heard of every change before a detail is rebuilt from it
  // while an event travels.
  auto& list = hooks->cursors;
  list.erase(std::find(list.begin(), list.end(), c));
  list.insert(list.begin(), c);
  CheckCode(c->RebuildView(false, false, true));
  return c;
}

bool TDSCursor::RebuildLinkedView(int32_t masterId, uint16_t& result) {
  if ((cursorKind != ckUser && cursorKind != ckReconcile) || changeView || rangeCursor || !dataSet->linkField)
    return false;
  TDSCursor* ic = indexCursor ? FromInterface(indexCursor) : nullptr;
  if (ic && ic->orderBroken) return false;
  TDSCursor* src = ic ? ic : LinkSourceCursor();
  const TKeyPlan& sp = src->plan_;
  if (src->dataSet != dataSet || !sp.hasKeys || !sp.fields[0].isLink || sp.image != TImageKind::UInt32) return false;
  // The image of a key holding only the master record id (a scratch buffer: no allocation for
  // each move of the master).
  thread_local std::vector<uint8_t> key;
  key.assign(dataSet->recordSize, 0);
  const DSFLDDesc& lf = dataSet->fieldDescs[dataSet->linkField - 1];
  key[lf.nullOffset] = nullValue;
  StoreAt<uint32_t>(key.data() + lf.offset, static_cast<uint32_t>(masterId));
  const uint64_t image = KeyImage(sp, key.data());
  const bool descending = sp.fields[0].descending;
  const int32_t first = src->view.KeyBound(image, false, descending);
  const int32_t after = src->view.KeyBound(image, true, descending);
  const bool filtered = HasFilters();
  // The range in the source's order is the view in this cursor's when both order alike (the
  // cursor's own index, or the default order, which the link source shares).
  if (!filtered && (src == ic || (naturalOrder && SameImage(plan_, sp)))) {
    if (first < after)
      view.CopyRangeFrom(src->view, first, after - 1);
    else
      view.Clear();
    return true;
  }
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(std::max(0, after - first)));
  for (int32_t p = first; p < after; ++p) {
    const int32_t r = src->view.At(p);
    if (!filtered || IsVisible(Rec(r), vcExprFilter | vcCallback)) out.push_back(r);
  }
  AssignView(out);
  // The link source orders by link field and record id: the default order.
  if (src != ic && !naturalOrder) result = SortView(false);
  return true;
}

// ---- linking and unlinking ----

void TDSCursor::LinkDetailImpl(TDSCursor& d, uint32_t mode) {
  if (d.master == this) return;
  if (mode != 0) RaiseCode(DBERR_NOTIMPLEMENTED);
  if (d.rangeCursor) LinkDetailImpl(*FromInterface(d.rangeCursor), mode);
  if (d.master) Unlink(*d.master, d, false);
  if (!d.dataSet || !d.dataSet->linkField) RaiseCode(DBERR_INVALIDLINKEXPR);
  // A cursor that would become its own master (through the masters above this one) would
  // follow itself without end.
  for (const TDSCursor* m = this; m; m = m->master)
    if (m == &d) RaiseCode(DBERR_INVALIDLINKEXPR);
  if (std::find(details.begin(), details.end(), &d) != details.end()) return;
  details.push_back(&d);
  d.master = this;
  // The link source is sorted now rather than at the master's first move.
  if ((d.cursorKind == ckUser || d.cursorKind == ckReconcile) && !d.indexCursor) d.LinkSourceCursor();
  CheckCode(d.RebuildView(false, true, false));
}

void TDSCursor::Unlink(TDSCursor& m, TDSCursor& d, bool rebuild) {
  auto it = std::find(m.details.begin(), m.details.end(), &d);
  if (it != m.details.end()) m.details.erase(it);
  d.master = nullptr;
  if (rebuild && d.dataSet) CheckCode(d.RebuildView(true, true, false));
}

void TDSCursor::DetachLinks() noexcept {
  delete[] fixedMasterRecord;
  fixedMasterRecord = nullptr;
  if (master) Unlink(*master, *this, false);
  while (!details.empty()) {
    TDSCursor* d = details.back();
    try {
      Unlink(*this, *d, true);
    } catch (...) {
      // The detail is unlinked already; a failed rebuild leaves its view empty.
    }
  }
  if (linkSource) {
    IDSCursor* s = linkSource;
    linkSource = nullptr;
    s->Release();
  }
}

uint16_t TDSCursor::CopyLinkFrom(const TDSCursor& src) {
  // Only the header of the master record is kept: its record id is what the copy stays on.
  auto* fixed = new uint8_t[dsRecHeaderSize];
  if (src.fixedMasterRecord) {
    std::memcpy(fixed, src.fixedMasterRecord, dsRecHeaderSize);
  } else if (src.master->CheckCurrent(1) == 0) {
    std::memcpy(fixed, src.master->RecAt(src.master->viewPos), dsRecHeaderSize);
  } else {
    std::memset(fixed, 0, dsRecHeaderSize);
    SetRecId(fixed, 0xFFFFFFFFu);  // no master record: the copy shows nothing
  }
  delete[] fixedMasterRecord;
  fixedMasterRecord = fixed;
  src.master->LinkDetailImpl(*this, 0);
  return 0;
}

// ---- interface ----

R VN_CALL TDSCursor::LinkDetail(uint32_t mode, uint32_t /*reserved2*/, uint32_t /*reserved3*/, IDSCursor* detail) {
  return MethodGuard([&] {
    if (!detail) RaiseCode(DBERR_INVALIDHNDL);
    LinkDetailImpl(*FromInterface(detail), mode);
  });
}

R VN_CALL TDSCursor::FollowMaster() {
  return MethodGuard([&] {
    if (master) CheckCode(RebuildView(false, true, false));
  });
}

}  // namespace vantle
