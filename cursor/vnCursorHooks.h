// Cursor layer: TCursorHooks, the cursor layer's part of a dataset's hooks (store/vnStoreHooks.h)
// and the state that layer keeps per dataset: the attached cursors, the index cursors of the user
// indexes, the sequence cursor, the cursor showing the change view.
//
// TCursorHooks carries out the events to the cursors, the saving and restoring of their
// positions, index definition (vnCursorHooks.cpp) and the record checks (required fields,
// auto-increment, unique keys: vnCursorChecks.cpp). Constraints and defaults accept every record
// and the packet slots raise DBERR_NOTIMPLEMENTED here; the layers above derive from it and fill those in
// (TExprHooks, TPacketHooks). Expressions are reached through the TCursorExprHooks given at
// construction (cursor/vnCursorExpr.h).
//
// Invariants: every cursor attached to the dataset is in cursors exactly once, oldest first;
// indexCursors[p - 2] is the index cursor of the dataset's index p (p >= 2), one reference each;
// changeViewCursor, when set, is in cursors.
// Costs: an event costs what each cursor's handling of it costs (vnCursorView.cpp), in the order
// of the cursor list, then the nested datasets'; with no cursor it is O(1). Saving positions is
// O(1) per user cursor; restoring finds each cursor by id in the cursor list (O(cursors)).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "cursor/vnCursorExpr.h"
#include "store/vnStoreHooks.h"

namespace vantle {

class TDSCursor;

class TCursorHooks : public TStoreHooks {
 public:
  // REQUIRES: expressions outlives the hooks (the expression layer's services live as long as
  // the module).
  explicit TCursorHooks(TCursorExprHooks& expressions) : expressions(expressions) {}
  ~TCursorHooks() override;
  TCursorHooks(const TCursorHooks&) = delete;
  TCursorHooks& operator=(const TCursorHooks&) = delete;

  // ---- TStoreHooks ----
  std::unique_ptr<TStoreHooks> NewForDataSet() const override;
  void Release(TDSBase& ds) noexcept override;
  bool HasCursors(const TDSBase& ds) const override { return !cursors.empty(); }
  void Notify(TDSBase& ds, const TDSEventArgs& e, uint8_t kinds, bool recurse) override;
  void AnnounceInsert(TDSBase& ds, int32_t n) override;
  void AnnounceModify(TDSBase& ds, int32_t n, int32_t m) override;
  void RemoveRecords(TDSBase& ds, const std::vector<uint8_t>& drop, const std::vector<uint32_t>& removed) override;
  void PrepareBulkEdit(TDSBase& ds, size_t inserts) override;
  void EndBulkEdit(TDSBase& ds) noexcept override;
  void SavePositions(TDSBase& ds, int32_t how, bool recurse, TSavePosInfos& saved) override;
  void RestorePositions(TDSBase& ds, int32_t how, const TSavePosInfos& saved, int32_t fallback) override;
  void DefineIndex(TDSBase& ds, const DSIDXDesc& desc) override;
  void DropIndex(TDSBase& ds, const char* name) override;
  bool HasIndexCursors(const TDSBase& ds) const override { return !indexCursors.empty(); }
  bool HasOnlyIndexCursors(const TDSBase& ds) const override;
  void RebuildIndexViews(TDSBase& ds) override;
  bool ShowsChangeView(const TDSBase& ds) const override { return changeViewCursor != nullptr; }
  void SetChangeMask(TDSBase& ds, uint32_t mask) override;
  int32_t CompareFieldValues(TDSBase& ds, uint32_t fieldType, const void* a, const void* b, uint32_t lenA,
                             uint32_t lenB) override;
  void CheckRequiredAndAutoInc(TDSBase& ds, uint8_t* record, bool onInsert) override;
  void CheckUniqueKeys(TDSBase& ds, const uint8_t* record, int32_t excludeRecordNo) override;
  void CheckConstraints(TDSBase& ds, const uint8_t* record) override {}
  void ApplyDefaults(TDSBase& ds, uint8_t* record) override {}

  // ---- kept per dataset ----
  TCursorExprHooks& expressions;          // filters and aggregates; not owned
  std::vector<TDSCursor*> cursors;        // attached cursors, oldest first; not owned
  std::vector<IDSCursor*> indexCursors;   // index cursor of index position p at p - 2; one reference each
  IDSCursor* sequenceCursor = nullptr;    // cursor giving auto-increment maxima, or none; one reference
  TDSCursor* changeViewCursor = nullptr;  // the cursor showing the change view, or none
  int32_t editedPosition = -1;            // while a cursor edits its current record: that record's
                                          // position in the cursor's view, which the views of the
                                          // same order share; else -1
  std::vector<uint8_t> scratch;           // conversion buffer for field access; only grows
  std::vector<int32_t> renumbered;        // RemoveRecords: new number of every old one, built for a
                                          // view out of record order (room reserved ahead)

 private:
  // True when an announcement to ds's cursors may run batched: notifications not disabled, at
  // most a few cursors, none with host callbacks or a master.
  bool Batchable(const TDSBase& ds) const;
  // Releases the index cursors and the sequence cursor.
  void ReleaseIndexCursors() noexcept;
  // Detaches every cursor still attached, newest first.
  void DetachCursors() noexcept;
};

// The cursor layer's hooks of ds, or null when ds runs without the cursor layer (a dataset made
// by the store alone).
TCursorHooks* FindCursorLayer(const TDSBase& ds);
// As FindCursorLayer; raises DBERR_NOTIMPLEMENTED when ds runs without the cursor layer.
TCursorHooks& CursorLayer(const TDSBase& ds);

}  // namespace vantle
