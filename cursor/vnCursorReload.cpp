// TDSCursor: row requests and record reloads. A row request is a small packet that names the
// cursor's current record and, for a linked detail, the current records of all its masters, for
// a server to answer with the fresh row; ReloadCurrent takes such an answer and overwrites the
// current record's values with it, adds the fresh details that came with it and leaves the
// record's change state alone: a reload is not an edit.
//
// Both walk the cursor chain: this cursor, its master, the master's master, up to a cursor
// without a master; every cursor of it must stand on a record. The request and the fresh dataset
// are clones of the top cursor's dataset (every nested level), so values cross between them and
// the dataset only through the field map of each level.
//
// Invariants: a reload writes no change-log entry; the details it adds are unchanged records
// (status 0), so the next delta and the change log agree. A reload that fails (the packet does
// not load, holds no row, its values take another record's key in a unique index) changes
// nothing.
//
// Costs: a request O(depth x fields) plus the streaming; a reload O(fresh records) plus the
// events of the records it changes and adds.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cursor/vnCursor.h"
#include "store/vnDelta.h"

namespace vantle {

namespace {

// The chain of cursors from c up to the top master, c first. Raises the navigation code of the
// first cursor that stands on no record.
std::vector<TDSCursor*> CursorChain(TDSCursor& c) {
  std::vector<TDSCursor*> chain;
  for (TDSCursor* k = &c; k; k = k->master) {
    CheckCode(k->CheckCurrent(1));
    if (!k->dataSet) RaiseCode(DBERR_INVALIDHNDL);
    chain.push_back(k);
  }
  return chain;
}

// The position of nested dataset child among ds's children; raises DBERR_INVALIDLINKEXPR when it is none of them.
size_t ChildIndex(const TDSBase& ds, const TDSBase* child) {
  for (size_t j = 0; j < ds.children.size(); ++j)
    if (ds.children[j] == child) return j;
  RaiseCode(DBERR_INVALIDLINKEXPR);
}

// Releases one reference of a dataset at the end of a scope.
class TDataSetRef {
 public:
  explicit TDataSetRef(TDSBase* ds) : ds_(ds) {}
  ~TDataSetRef() { ds_->Release(); }
  TDataSetRef(const TDataSetRef&) = delete;
  TDataSetRef& operator=(const TDataSetRef&) = delete;
  TDSBase& operator*() const { return *ds_; }
  TDSBase* operator->() const { return ds_; }

 private:
  TDSBase* ds_;  // the dataset
};

// A change batch of a dataset and the ones nested below it, closed at the end of the scope when
// Close did not close it.
class TBatch {
 public:
  TBatch(TDSBase& ds, int32_t fallback) : ds_(ds), fallback_(fallback) { ds_.BeginBatch(true); }
  ~TBatch() {
    if (open_) ds_.EndBatch(true, fallback_);
  }
  TBatch(const TBatch&) = delete;
  TBatch& operator=(const TBatch&) = delete;
  // Closes the batch; its code.
  uint16_t Close() {
    open_ = false;
    return ds_.EndBatch(true, fallback_);
  }

 private:
  TDSBase& ds_;       // the dataset
  int32_t fallback_;  // where cursors whose record is gone go
  bool open_ = true;  // not closed yet
};

// Writes master id id into the link field of rec, a record of ds.
void SetLink(TDSBase& ds, uint8_t* rec, uint32_t id) {
  if (!ds.linkField) return;
  const DSFLDDesc& d = ds.fieldDescs[ds.linkField - 1];
  StoreAt<uint32_t>(rec + d.offset, id);
  rec[d.nullOffset] = nullValue;
}

// What BuildRowRequest asks for.
struct TRequestFlags {
  bool keysOnly;   // only the PRIMARY_KEY fields (and nested fields) of each level
  bool noBlobs;    // the requesting record's blobs are null
  bool noDetails;  // the requesting record's nested fields are null
};

// The key fields of ds's PRIMARY_KEY index; raises DBERR_NOSUCHINDEX when it has none.
std::vector<uint32_t> PrimaryKeyFields(const TDSBase& ds) {
  for (const DSIDXDesc& x : ds.indexes)
    if (std::strncmp(x.name, "PRIMARY_KEY", sizeof x.name) == 0)
      return std::vector<uint32_t>(x.fields, x.fields + std::min<uint32_t>(x.fieldCount, dsMaxKeyFields));
  RaiseCode(DBERR_NOSUCHINDEX);
}

// Copies the current record of the last cursor of chain (taken off it) from s into request
// level r, below r's master record with id masterId (none at the top), then the next level.
void CopyRequestLevel(std::vector<TDSCursor*>& chain, TDSBase& s, TDSBase& r, const uint32_t* masterId,
                      const TRequestFlags& flags) {
  TDSCursor* c = chain.back();
  chain.pop_back();
  const bool bottom = chain.empty();
  uint32_t n = static_cast<uint32_t>(c->CurrentRecordNo());
  const int32_t first = s.FirstVersionOf(n);  // the values the server knows
  if (first >= 0) n = static_cast<uint32_t>(first);
  const uint8_t* src = s.records[n];
  std::vector<uint32_t> keys;
  if (flags.keysOnly) keys = PrimaryKeyFields(s);
  TRecordHold rec(r, r.AllocRecord());
  for (const TFieldPair& p : MapSharedFields(s, r)) {
    const DSFLDDesc& sd = s.fieldDescs[p.source - 1];
    const DSFLDDesc& td = r.fieldDescs[p.clone - 1];
    if (flags.keysOnly && sd.fieldType != dsfNested &&
        std::find(keys.begin(), keys.end(), p.source) == keys.end())
      continue;
    if (bottom && flags.noBlobs && sd.fieldType == dsfBlob) {
      rec.Get()[td.nullOffset] = nullNull;
    } else if (bottom && flags.noDetails && sd.fieldType == dsfNested) {
      StoreAt<uint32_t>(rec.Get() + td.offset, 0);
      rec.Get()[td.nullOffset] = nullNull;
    } else {
      CopyFieldValue(src, sd, r, rec.Get(), td);
    }
  }
  if (masterId) SetLink(r, rec.Get(), *masterId);
  ReserveOneMore(r.records);
  uint8_t* stored = rec.Release();
  r.AppendRecord(stored);
  if (bottom) return;
  const size_t j = ChildIndex(s, chain.back()->dataSet);
  const uint32_t id = RecId(stored);
  CopyRequestLevel(chain, *s.children[j], *r.children[j], &id, flags);
}

// Adds to each nested dataset of t, below its record with id target, the fresh records of f's
// nested dataset below f's record with id fresh, and their details in turn; each a record of no
// change (status 0, no log entry), announced to the cursors as inserted.
void ReloadDetails(TDSBase& t, uint32_t fresh, uint32_t target, TDSBase& f) {
  for (size_t i = 0; i < t.children.size() && i < f.children.size(); ++i) {
    TDSBase& ti = *t.children[i];
    TDSBase& fi = *f.children[i];
    const TFieldMap map = MapSharedFields(ti, fi);
    TBatch batch(ti, posFallbackBefore);
    for (const uint8_t* r : fi.records) {
      if ((RecStatus(r) & (dsRecOrg | dsRecRemoving)) || fi.LinkValue(r) != fresh) continue;
      TRecordHold rec(ti, ti.AllocRecord());
      for (const TFieldPair& p : map)
        CopyFieldValue(r, fi.fieldDescs[p.clone - 1], ti, rec.Get(), ti.fieldDescs[p.source - 1]);
      SetLink(ti, rec.Get(), target);
      SetRecStatus(rec.Get(), dsRecUnmodified);
      ti.RunCalcHandler(rec.Get());
      ReserveOneMore(ti.records);
      uint8_t* stored = rec.Release();
      const uint32_t n = ti.AppendRecord(stored);
      ti.CompleteRecord(stored, false);
      ReloadDetails(ti, RecId(r), RecId(stored), fi);
      ti.Hooks().Notify(ti, TDSEventArgs::Inserted(static_cast<int32_t>(n), false));
    }
    CheckCode(batch.Close());
  }
}

}  // namespace

R VN_CALL TDSCursor::BuildRowRequest(uint32_t keysOnly, uint32_t noBlobs, uint32_t noDetails,
                                      uint32_t withMetadata, SAFEARRAY** packet) {
  return MethodGuard([&]() -> uint16_t {
    RequirePointer(packet);
    *packet = nullptr;
    std::vector<TDSCursor*> chain = CursorChain(*this);
    TDSBase& top = *chain.back()->dataSet;
    TDataSetRef request(top.CloneStructure(1, true, true));
    request->omitMetadata = !withMetadata;
    CopyRequestLevel(chain, top, *request, nullptr, TRequestFlags{keysOnly != 0, noBlobs != 0, noDetails != 0});
    return static_cast<uint16_t>(request->SaveToPacket(packet));
  });
}

R VN_CALL TDSCursor::ReloadCurrent(SAFEARRAY* packet) {
  return MethodGuard([&]() -> uint16_t {
    std::vector<TDSCursor*> chain = CursorChain(*this);
    for (TDSCursor* d : details)
      if (d->CheckDetailsFetched() != 0) d->SetPosition(-1);
    TDataSetRef fresh(chain.back()->dataSet->CloneStructure(0, true, false));
    CheckCode(fresh->AppendPacket(packet, 0));
    TDSBase* level = &*fresh;
    for (size_t i = chain.size() - 1; i-- > 0;)
      level = level->children[ChildIndex(*chain[i + 1]->dataSet, chain[i]->dataSet)];
    if (level->RecordCount() == 0) RaiseCode(DBERR_RECNOTFOUND);
    TDSBase& t = *dataSet;
    const uint8_t* freshRec = level->records[0];
    const uint32_t n = static_cast<uint32_t>(CurrentRecordNo());
    const TFieldMap map = MapSharedFields(t, *level);
    TBatch batch(t, posFallbackKeep);
    ReplaceValues(t, n, [&](uint8_t* to) {
      for (const TFieldPair& p : map) {
        const DSFLDDesc& fd = level->fieldDescs[p.clone - 1];
        if (freshRec[fd.nullOffset] == nullBlank) continue;
        CopyFieldValue(freshRec, fd, t, to, t.fieldDescs[p.source - 1]);
      }
      // Fresh values that another record's key holds in a unique index are refused before
      // anything changes (stored, they would leave the index with a duplicate key).
      t.Hooks().CheckUniqueKeys(t, to, static_cast<int32_t>(n));
    });
    ReloadDetails(t, RecId(freshRec), RecId(t.records[n]), *level);
    return batch.Close();
  });
}

}  // namespace vantle
