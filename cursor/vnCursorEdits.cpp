// Record edits through a cursor: preparing a blank record, inserting, modifying and deleting
// through the cursor's order, undoing the newest change and reverting the current record.
//
// The cursor checks what is its own (the dataset may be written through this order, a current
// record exists, the master link) and hands the record to the dataset's record store, which runs
// the record checks, writes the change log and sends the events that move every cursor. A guard
// that fails changes nothing.
//
// Costs: the guards are O(1); each edit costs what the store's edit costs (its events place the
// record in every view in O(log n)); UndoNewestChange adds a scan of the view from its end.
#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

// The attached dataset; raises DBERR_INVALIDHNDL for a detached cursor.
TDSBase& DataSetOf(const TDSCursor& c) {
  if (!c.dataSet) RaiseCode(DBERR_INVALIDHNDL);
  return *c.dataSet;
}

// The write guards of insert, modify and delete, in their order. withDelta: a delta refuses the
// operation (insert and delete; a modify of a delta is allowed).
void CheckWritable(const TDSCursor& c, bool withDelta) {
  const TDSBase& ds = *c.dataSet;
  if (withDelta && ds.isDelta) RaiseCode(DBERR_NOTSUPPORTED);
  if (ds.readOnly) RaiseCode(DBERR_TABLEREADONLY);
  if (c.changeView || c.cursorKind == ckIndex || c.cursorKind == ckRange) RaiseCode(DBERR_INDEXREADONLY);
  if (c.order.name[0] != 0 && c.indexCursor) {
    const TDSCursor* ic = TDSCursor::FromInterface(c.indexCursor);
    if (!SameCopiedIndexName(ic->order.name, c.order.name)) RaiseCode(DBERR_INVALIDINDEXSTRUCT);
    if (ic->orderBroken) RaiseCode(DBERR_INDEXCORRUPT);
  }
}

// Writes the master's record id into record's link field. Raises the master's failure (DBERR_NOMASTERRECORD).
void WriteMasterLink(const TDSCursor& c, uint8_t* record) {
  TDSBase& ds = *c.dataSet;
  uint16_t code = 0;
  const int32_t masterId = c.MasterRecordId(&code);
  CheckCode(code);
  if (ds.linkField == 0) return;
  StoreAt<uint32_t>(record + ds.fieldDescs[ds.linkField - 1].offset, static_cast<uint32_t>(masterId));
  ds.SetNullState(record, ds.linkField, nullValue);
}

}  // namespace

R VN_CALL TDSCursor::PrepareRecord(void* record) {
  return MethodGuard([&] {
    TDSBase& ds = DataSetOf(*this);
    if (!record) RaiseCode(DBERR_NOTSUPPORTED2);
    auto* rec = static_cast<uint8_t*>(record);
    ds.BlankRecord(rec);  // status 0 (unchanged), every field not assigned, decimals a valid zero
    ds.Hooks().ApplyDefaults(ds, rec);
    if (IsLinkedDetail()) WriteMasterLink(*this, rec);  // after the defaults: the link wins
  });
}

namespace {

// One level of a cursor's own notification suspension, resumed (and what is owed delivered) at
// the end of the scope, also when the edit fails.
class TOwnNotifySuspension {
 public:
  explicit TOwnNotifySuspension(TDSCursor& c) : c_(c) { ++c_.notifyDepth; }
  ~TOwnNotifySuspension() { c_.ResumeNotifications(); }
  TOwnNotifySuspension(const TOwnNotifySuspension&) = delete;
  TOwnNotifySuspension& operator=(const TOwnNotifySuspension&) = delete;

 private:
  TDSCursor& c_;  // the cursor
};

}  // namespace

R VN_CALL TDSCursor::AddRecord(void* record) {
  return MethodGuard([&] {
    TDSBase& ds = DataSetOf(*this);
    if (!record) RaiseCode(DBERR_NOTSUPPORTED2);
    CheckWritable(*this, true);
    auto* rec = static_cast<uint8_t*>(record);
    if (IsLinkedDetail()) {
      WriteMasterLink(*this, rec);
      if (!HasFixedMasterRecord() && ds.master && ds.masterField != 0) {
        // The master record now holds details that were fetched: its nested field says so.
        uint8_t* masterRec = master->CurrentRecord();
        StoreAt<uint32_t>(masterRec + ds.master->fieldDescs[ds.masterField - 1].offset, 0xFFFFFFFFu);
      }
    }
    // This cursor's own notification waits until it stands on the new record.
    TOwnNotifySuspension suspension(*this);
    lastInsertPos = -1;
    ds.InsertRecord(rec);
    if (lastInsertPos >= 0) SetPosition(lastInsertPos);
  });
}

namespace {

// For the duration of an edit of a cursor's current record, the dataset knows the record's
// position in that cursor's view: every view of the same order holds the record there too, so
// each cursor tries it before it searches (and checks it, so a view of another order loses one
// comparison). Nested edits restore the outer one's position.
class TEditedPosition {
 public:
  TEditedPosition(TCursorHooks& layer, int32_t position) : layer_(layer), saved_(layer.editedPosition) {
    layer.editedPosition = position;
  }
  ~TEditedPosition() { layer_.editedPosition = saved_; }
  TEditedPosition(const TEditedPosition&) = delete;
  TEditedPosition& operator=(const TEditedPosition&) = delete;

 private:
  TCursorHooks& layer_;  // the dataset's cursor hooks
  int32_t saved_;        // their editedPosition before
};

}  // namespace

R VN_CALL TDSCursor::UpdateCurrent(void* record) {
  return MethodGuard([&] {
    TDSBase& ds = DataSetOf(*this);
    if (!record) RaiseCode(DBERR_NOTSUPPORTED2);
    CheckWritable(*this, false);
    CheckCode(CheckCurrent(1));
    TEditedPosition edited(*hooks, viewPos);
    // The views of the same leading key mostly hold the record where this one does: their
    // entries start loading while the store compares and checks the new version.
    for (const TDSCursor* c : hooks->cursors)
      if (c != this && c->view.Count() == view.Count() && SameImage(c->plan_, plan_)) c->view.PrefetchEntry(viewPos);
    ds.ModifyRecord(static_cast<uint32_t>(CurrentRecordNo()), static_cast<uint8_t*>(record));
  });
}

R VN_CALL TDSCursor::RemoveCurrent() {
  return MethodGuard([&] {
    TDSBase& ds = DataSetOf(*this);
    CheckWritable(*this, true);
    CheckCode(CheckCurrent(1));
    TEditedPosition edited(*hooks, viewPos);
    ds.DeleteRecord(static_cast<uint32_t>(CurrentRecordNo()));
  });
}

R VN_CALL TDSCursor::UndoNewestChange(uint32_t follow) {
  return MethodGuard([&]() -> uint16_t {
    TDSBase& ds = DataSetOf(*this);
    int32_t n = -1;
    const uint16_t code = ds.UndoNewest(n);
    if (code == 0 && follow != 0 && n >= 0) {
      const int32_t pos = view.FindFromEnd(n);
      if (pos >= 0) SetPosition(pos);
    }
    return code;
  });
}

R VN_CALL TDSCursor::RevertCurrent() {
  return MethodGuard([&]() -> uint16_t {
    TDSBase& ds = DataSetOf(*this);
    CheckCode(CheckCurrent(1));
    // The dataset's revert refuses an empty log (DBERR_NOTHINGTOUNDO) and saves and restores every cursor's
    // position around the undos.
    int32_t n = CurrentRecordNo();
    return ds.RevertRecord(n);
  });
}

}  // namespace vantle
