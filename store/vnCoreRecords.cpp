// TDSBase: the record store. Record buffers and the record list, record ids and status bits,
// insert, modify and delete with their checks, log entries and cursor events, the comparison of
// two record versions, the calculated-field handler and ClearRecords.
//
// Invariants: every buffer in records comes from this dataset's pool; the checks of an insert or
// modify run on the new version before anything is appended, logged or announced, so a failed
// check leaves the dataset as it was (the new version's block is returned at once).
//
// Costs: AllocRecord, AppendRecord and the logged edits are O(1) plus events and checks; a
// modify also compares the two versions, O(fields). FindRecordById and FindFirstVersion scan
// (from the end, from the start). RemoveRecord is O(n) for the list shift; RemoveRecordsBatch
// removes any number of records in O(n + k). ClearRecords is O(n + k).
#include <algorithm>
#include <cstring>

#include "platform/vnBcd.h"
#include "platform/vnText.h"
#include "store/vnBlobHeap.h"
#include "store/vnCore.h"
#include "store/vnRecMM.h"
#include "store/vnStoreGuards.h"

namespace vantle {

namespace {

// Restores a dataset's logChanges flag when the scope ends.
class TLogChangesScope {
 public:
  TLogChangesScope(TDSBase& ds, bool value) : ds_(ds), saved_(ds.logChanges) { ds.logChanges = value; }
  ~TLogChangesScope() { ds_.logChanges = saved_; }
  TLogChangesScope(const TLogChangesScope&) = delete;
  TLogChangesScope& operator=(const TLogChangesScope&) = delete;

 private:
  TDSBase& ds_;     // the dataset
  bool saved_;      // its logChanges flag before the scope
};

// Frees a record's former buffer once the cursors have heard of its replacement (its keys find
// the entries they moved until then), and forgets it as the dataset's replaced version.
struct TFreeAfterAnnouncement {
  TDSBase& ds;
  uint8_t* buffer;
  ~TFreeAfterAnnouncement() {
    ds.replacedVersion = nullptr;
    ds.FreeRecord(buffer);
  }
};

}  // namespace

// ---- buffers and the list ----

uint8_t* TDSBase::AllocRecordForCopy() {
  if (!pool) pool = FindPool(poolKey);
  if (!pool) {
    EnsurePool();
    pool = FindPool(poolKey);
    if (!pool) throw std::bad_alloc();
  }
  uint8_t* rec = static_cast<uint8_t*>(PoolAllocFrom(pool));
  if (hasBlobs) BlankRecord(rec);
  return rec;
}

uint8_t* TDSBase::AllocRecord() {
  uint8_t* rec = AllocRecordForCopy();
  if (!hasBlobs) BlankRecord(rec);
  return rec;
}

void TDSBase::FreeRecord(uint8_t* buffer) noexcept {
  if (!buffer) return;
  if (hasBlobs) FreeCommittedBlobs(buffer);
  PoolFree(buffer);
}

void TDSBase::CopyRecord(const uint8_t* source, uint8_t* target) {
  // The header and the fields (each its null byte and its bytes) cover the record without a
  // gap: without blobs, whose slots hold counted handles, the copy is one move.
  if (!hasBlobs) {
    std::memcpy(target, source, recordSize);
    return;
  }
  std::memcpy(target, source, dsRecHeaderSize);
  for (const DSFLDDesc& d : fieldDescs) {
    if (d.fieldType == dsfBlob) {
      target[d.nullOffset] = source[d.nullOffset];
      CopyBlobSlot(source + d.offset, target + d.offset);
    } else {
      std::memcpy(target + d.nullOffset, source + d.nullOffset, size_t{d.length} + 1);
    }
  }
}

uint32_t TDSBase::AppendRecord(uint8_t* buffer) {
  SetRecId(buffer, nextRecordId);
  records.push_back(buffer);
  ++nextRecordId;
  // The caller may give the record another id afterwards (a packet's modified versions do).
  if (olderVersions == 0) olderVersions = 1;
  return static_cast<uint32_t>(records.size() - 1);
}

uint8_t* TDSBase::RecordByNumber(uint32_t n) const {
  if (n >= records.size()) RaiseCode(DBERR_RECNOTFOUND);
  return records[n];
}

uint8_t* TDSBase::FindRecordById(uint32_t id, int32_t* recordNo) const {
  for (size_t k = records.size(); k-- > 0;) {
    if (RecId(records[k]) == id) {
      if (recordNo) *recordNo = static_cast<int32_t>(k);
      return records[k];
    }
  }
  if (recordNo) *recordNo = -1;
  return nullptr;
}

int32_t TDSBase::FirstVersionOf(uint32_t n) const {
  if (n >= records.size()) return -1;
  if (olderVersions == 1) {
    // Someone appended records whose ids this dataset did not hand out: find out once whether
    // any id occurs twice.
    std::vector<uint32_t> ids;
    ids.reserve(records.size());
    for (uint8_t* r : records) ids.push_back(RecId(r));
    std::sort(ids.begin(), ids.end());
    olderVersions = std::adjacent_find(ids.begin(), ids.end()) != ids.end() ? 2 : 0;
  }
  if (olderVersions == 0) return -1;  // every id occurs once: no record has an older version
  uint32_t id = RecId(records[n]);
  for (uint32_t k = 0; k < n; ++k)
    if (RecId(records[k]) == id) return static_cast<int32_t>(k);
  return -1;
}

uint32_t TDSBase::FindFirstVersion(uint32_t n) const {
  int32_t o = FirstVersionOf(n);
  if (o < 0) RaiseCode(DBERR_RECNOTFOUND);
  return static_cast<uint32_t>(o);
}

void TDSBase::RemoveRecord(uint32_t n) {
  uint8_t* rec = RecordByNumber(n);
  SetRecStatus(rec, dsRecRemoving);
  Hooks().Notify(*this, TDSEventArgs::Deleted(static_cast<int32_t>(n), true));
  records.erase(records.begin() + n);
  FreeRecord(rec);
}

void TDSBase::RemoveRecordsBatch(const std::vector<uint8_t>& drop) {
  // Everything that allocates comes before the first change.
  std::vector<uint32_t> removed;
  for (size_t k = 0; k < records.size(); ++k)
    if (drop[k]) removed.push_back(static_cast<uint32_t>(k));
  // New number of every old position: old minus the removed positions before it.
  std::vector<uint32_t> shift(records.size() + 1, 0);
  TBulkEditScope room;
  room.Prepare(*this, 0);
  for (uint32_t k : removed) SetRecStatus(records[k], dsRecRemoving);
  Hooks().RemoveRecords(*this, drop, removed);
  size_t out = 0;
  for (size_t k = 0; k < records.size(); ++k) {
    shift[k] = static_cast<uint32_t>(k - out);
    if (drop[k]) {
      FreeRecord(records[k]);
    } else {
      records[out++] = records[k];
    }
  }
  shift[records.size()] = static_cast<uint32_t>(records.size() - out);
  auto renumber = [&](uint32_t& x) {
    if (x < records.size()) x -= shift[x];
  };
  for (TChangeEntry* e : ownChanges) {
    renumber(e->info.recordNo);
    renumber(e->info.otherRecordNo);
  }
  records.resize(out);
}

void TDSBase::CompleteRecord(uint8_t* buffer, bool markNested) {
  if (hasBlobs) {
    CommitBlobs(buffer, markNested);
    return;
  }
  if (markNested)
    for (const DSFLDDesc& d : fieldDescs)
      if (d.fieldType == dsfNested) buffer[d.nullOffset] = nullValue;
}

bool TDSBase::RunCalcHandler(uint8_t* buffer) {
  if (!calcHandler) return false;
  try {
    calcHandler(calcClientData, buffer);
  } catch (...) {
    // What the handler raises never reaches the caller; the record keeps what it wrote.
  }
  return true;
}

// ---- edits ----

uint32_t TDSBase::InsertRecord(const uint8_t* buf) {
  uint8_t* rec = AllocRecordForCopy();
  try {
    CopyRecord(buf, rec);
    RunCalcHandler(rec);
    Hooks().CheckRequiredAndAutoInc(*this, rec, !noAutoIncrement);
    Hooks().CheckConstraints(*this, rec);
    Hooks().CheckUniqueKeys(*this, rec, -1);
  } catch (...) {
    FreeRecord(rec);
    throw;
  }
  SetRecStatus(rec, logChanges ? dsRecNew : dsRecUnmodified);
  uint32_t n;
  try {
    ReserveOneMore(records);
    uint8_t versions = olderVersions;
    n = AppendRecord(rec);
    olderVersions = versions;  // a fresh id: no new older version
  } catch (...) {
    FreeRecord(rec);
    throw;
  }
  // Logged before the blobs are committed: a log that cannot grow takes the record back out,
  // and the host's pending blobs stay its own.
  if (logChanges) {
    try {
      LogChange(chkInsert, n, n);
    } catch (...) {
      records.pop_back();
      --nextRecordId;
      FreeRecord(rec);
      throw;
    }
  }
  CompleteRecord(rec, true);

  Hooks().AnnounceInsert(*this, static_cast<int32_t>(n));
  return n;
}

uint32_t TDSBase::ModifyRecord(uint32_t n, uint8_t* buf) {
  uint8_t* cur = RecordByNumber(n);
  if (RecId(buf) != RecId(cur)) {
    ReleaseBlobsOf(buf);
    RaiseCode(DBERR_KEYORRECDELETED);
  }
  bool onlyCalculated = false;
  if (RecordsEqual(buf, cur, &onlyCalculated)) {
    ReleaseBlobsOf(buf);
    return n;
  }
  uint8_t* rec = AllocRecordForCopy();
  const bool inPlace = onlyCalculated || !logChanges;
  int32_t o = -1;  // in place: the first version of record n, whose place the new values take
  try {
    CopyRecord(buf, rec);
    if (!isDelta) {
      RunCalcHandler(rec);
      Hooks().CheckRequiredAndAutoInc(*this, rec, false);
      Hooks().CheckConstraints(*this, rec);
      Hooks().CheckUniqueKeys(*this, rec, static_cast<int32_t>(n));
    }
    ReserveOneMore(records);
    if (inPlace && !onlyCalculated) o = FirstVersionOf(n);
  } catch (...) {
    FreeRecord(rec);
    throw;
  }
  uint8_t s = RecStatus(cur);
  if (inPlace && o < 0) {
    // The new version replaces the old one in place; it keeps the stored status. The old buffer
    // lives until the cursors have heard of the change: its keys find the entries they moved.
    SetRecStatus(rec, s);
    records[n] = rec;
    TFreeAfterAnnouncement freeAfter{*this, cur};
    CompleteRecord(rec, true);
    replacedVersion = cur;
    Hooks().AnnounceModify(*this, static_cast<int32_t>(n), -1);
    return n;
  }
  if (!inPlace) {
    const uint8_t versions = olderVersions;
    records.push_back(rec);
    olderVersions = 2;
    uint32_t m = static_cast<uint32_t>(records.size() - 1);
    try {
      LogChange(chkModify, n, m);
    } catch (...) {
      records.pop_back();  // a log that cannot grow leaves the record as it was
      olderVersions = versions;
      FreeRecord(rec);
      throw;
    }
    SetRecStatus(rec, static_cast<uint8_t>(s | (isDelta ? dsRecDeltaModified : dsRecModified)));
    SetRecStatus(cur, static_cast<uint8_t>(s | dsRecOrg));
    CompleteRecord(rec, true);
    Hooks().AnnounceModify(*this, static_cast<int32_t>(n), static_cast<int32_t>(m));
    return m;
  }

  // The new values take the first version's place, and every later version leaves the list.
  // Ended in reverse order at the end of the scope, also when the edit fails on the way.
  TCursorBracket uniqueChecks(*this, evUniqueCheckSuspend, ksIndex);
  TNotifySuspension suspension(*this);
  TSavedCursorPositions positions(*this, posByRecordId, false);
  TNotifyDisabled disabled(*this, false);
  {
    SetRecStatus(rec, s);
    records[n] = rec;
    TFreeAfterAnnouncement freeAfter{*this, cur};
    CompleteRecord(rec, true);
    // The views hear of the exchange while record n still holds cur, the buffer its entries
    // were placed by, and record o already holds the new values: each view moves record n's
    // entry to record o, so that no entry is left naming a version that leaves the list below
    // (the first version's former buffer, superseded and shown by no view, stands in at n).
    uint8_t* first = records[static_cast<uint32_t>(o)];
    records[static_cast<uint32_t>(o)] = rec;
    records[n] = cur;
    Hooks().Notify(*this, TDSEventArgs::Modified(static_cast<int32_t>(n), o));
    records[n] = first;
    AcceptRecord(chkModify, static_cast<uint32_t>(o), nullptr);
  }
  positions.Restore(posFallbackKeep);
  return static_cast<uint32_t>(o);
}

void TDSBase::DeleteRecord(uint32_t n) {
  uint8_t* rec = RecordByNumber(n);
  uint8_t s = RecStatus(rec);
  if (logChanges && (s & (dsRecOrg | dsRecDeleted | dsRecRemoving))) return;
  uint32_t id = RecId(rec);

  // The suspensions of this dataset's and every nested dataset's cursors: each begin sent with
  // recursion gets its end sent with recursion, also when the delete fails on the way (a
  // detail cursor left suspended would never hear of a change again), and the flush goes down
  // too, so the details' cursors hear of the cascade once the suspension is over.
  TNotifySuspension suspension(*this, true, true);
  TCursorBracket detailSync(*this, evDetailSyncSuspend, ksAll, true);
  TNotifyDisabled disabled(*this, true);

  for (TDSBase* c : children) {
    TLogChangesScope scope(*c, logChanges && c->logChanges);
    int64_t k = static_cast<int64_t>(c->records.size()) - 1;
    while (k >= 0) {
      uint8_t* r = c->records[static_cast<size_t>(k)];
      if ((RecStatus(r) & (dsRecOrg | dsRecRemoving)) == 0 && c->LinkValue(r) == id) {
        size_t before = c->records.size();
        c->DeleteRecord(static_cast<uint32_t>(k));
        size_t removed = before - c->records.size();
        k -= removed ? static_cast<int64_t>(removed) : 1;
      } else {
        --k;
      }
    }
  }

  // The cascade may have moved nothing in this list, but look the record up again by position.
  rec = records[n];
  if (logChanges) {
    LogChange(chkDelete, n, n);  // first: a log that cannot grow leaves the record as it was
    SetRecStatus(rec, static_cast<uint8_t>(s | dsRecDeleted));
    Hooks().Notify(*this, TDSEventArgs::Deleted(static_cast<int32_t>(n), false));
  } else {
    int32_t o = FirstVersionOf(n);
    AcceptRecord(chkDelete, o >= 0 ? static_cast<uint32_t>(o) : n, nullptr);
  }

  // The details follow once their sync is no longer suspended.
  disabled.End();
  detailSync.End();
  Hooks().Notify(*this, TDSEventArgs::SyncDetails());
}

R VN_CALL TDSBase::SetCalcFieldsHandler(uintptr_t clientData, CalcFieldsFn handler) {
  return MethodGuard([&] {
    calcClientData = clientData;
    calcHandler = handler;
    if (!handler) return;
    for (uint8_t* r : records) {
      if (RecStatus(r) & (dsRecOrg | dsRecDeleted | dsRecRemoving)) continue;
      RunCalcHandler(r);
      CompleteRecord(r, false);
    }
  });
}

// ---- clearing ----

void TDSBase::ClearAllRecords() {
  Hooks().Notify(*this, TDSEventArgs::Reset(false));
  nextRecordId = 0;
  for (TDSBase* c : children) c->ClearAllRecords();
  ReleaseBlobsOf(nullptr);
  if (hasBlobs)
    for (uint8_t* r : records) FreeCommittedBlobs(r);
  ClearPool(poolKey);
  records.clear();
  olderVersions = 0;
  DropOwnChanges();
}

R VN_CALL TDSBase::ClearRecords() {
  return MethodGuard([&] { ClearAllRecords(); });
}

// ---- comparing two versions ----

bool TDSBase::FieldValuesEqual(const DSFLDDesc& d, const uint8_t* a, const uint8_t* b) const {
  bool nullA = a[d.nullOffset] != nullValue;
  bool nullB = b[d.nullOffset] != nullValue;
  if (nullA || nullB) return nullA == nullB;
  const uint8_t* x = a + d.offset;
  const uint8_t* y = b + d.offset;
  switch (d.fieldType) {
    case dsfString: {
      if (std::memcmp(x, y, d.length) == 0) return true;  // the same bytes: mostly an unchanged field
      size_t lx = strnlen(reinterpret_cast<const char*>(x), d.length);
      size_t ly = strnlen(reinterpret_cast<const char*>(y), d.length);
      if (lx == ly && std::memcmp(x, y, lx) == 0) return true;
      return CompareTextA(localeId, cmpStringSort, std::string_view(reinterpret_cast<const char*>(x), lx),
                          std::string_view(reinterpret_cast<const char*>(y), ly)) == 0;
    }
    case dsfWideString: {
      uint32_t max = d.length >= 2 ? d.length - 2 : 0;
      uint32_t lx = std::min<uint32_t>(LoadAt<uint16_t>(x), max) / 2;
      uint32_t ly = std::min<uint32_t>(LoadAt<uint16_t>(y), max) / 2;
      if (lx == ly && std::memcmp(x + 2, y + 2, size_t{lx} * 2) == 0) return true;
      std::u16string wx(lx, u'\0'), wy(ly, u'\0');
      if (lx) std::memcpy(wx.data(), x + 2, size_t{lx} * 2);
      if (ly) std::memcpy(wy.data(), y + 2, size_t{ly} * 2);
      return CompareTextW(localeId, cmpStringSort, wx.data(), lx, wy.data(), ly) == 0;
    }
    case dsfDate: case dsfInt32: case dsfTime: return LoadAt<int32_t>(x) == LoadAt<int32_t>(y);
    case dsfInt16: return LoadAt<int16_t>(x) == LoadAt<int16_t>(y);
    case dsfUInt16: return LoadAt<uint16_t>(x) == LoadAt<uint16_t>(y);
    case dsfUInt32: return LoadAt<uint32_t>(x) == LoadAt<uint32_t>(y);
    case dsfInt64: return LoadAt<int64_t>(x) == LoadAt<int64_t>(y);
    case dsfUInt64: return LoadAt<uint64_t>(x) == LoadAt<uint64_t>(y);
    case dsfBoolean: return (LoadAt<uint16_t>(x) != 0) == (LoadAt<uint16_t>(y) != 0);
    case dsfFloat: case dsfDateTime: return LoadAt<double>(x) == LoadAt<double>(y);
    case dsfBcd: case dsfFmtBcd: return BcdCompare(LoadAt<DSBcd>(x), LoadAt<DSBcd>(y)) == 0;
    case dsfBytes: return std::memcmp(x, y, d.length) == 0;
    case dsfVarBytes: {
      uint16_t lx = LoadAt<uint16_t>(x);
      if (lx != LoadAt<uint16_t>(y)) return false;
      return std::memcmp(x + 2, y + 2, std::min<uint32_t>(lx, d.length - 2)) == 0;
    }
    default: return true;  // blob (compared apart), nested, composite: no value of their own here
  }
}

bool TDSBase::RecordsEqual(const uint8_t* newer, const uint8_t* older, bool* onlyCalculated) const {
  bool nonCalcEqual = true;
  for (const DSFLDDesc& d : fieldDescs) {
    bool same;
    if (d.fieldType == dsfADT || d.fieldType == dsfArray)
      same = false;
    else if (d.fieldType == dsfNested)
      same = true;
    else if (d.fieldType == dsfBlob)
      same = BlobValuesEqual(d, newer, older);
    else
      same = FieldValuesEqual(d, newer, older);
    if (!same) {
      if (d.calculated == 0) nonCalcEqual = false;
      if (onlyCalculated) *onlyCalculated = nonCalcEqual;
      return false;
    }
  }
  if (onlyCalculated) *onlyCalculated = nonCalcEqual;
  return true;
}

void TDSBase::MarkUnchangedFields(uint8_t* newer, const uint8_t* older) const {
  for (const DSFLDDesc& d : fieldDescs) {
    if (d.calculated != 0) continue;
    bool same;
    if (d.fieldType == dsfADT || d.fieldType == dsfArray || d.fieldType == dsfNested)
      same = false;
    else if (d.fieldType == dsfBlob)
      same = BlobValuesEqual(d, newer, older);
    else
      same = FieldValuesEqual(d, newer, older);
    if (same) newer[d.nullOffset] = nullBlank;
  }
}

}  // namespace vantle
