// TDSAggExprEvaluator: an aggregate of a cursor. An expression with aggregate functions (SUM,
// MIN, MAX, AVG, COUNT) and a group level: the number of leading fields of the cursor's current
// order that make a group (0: the whole view). The aggregate functions walk the group around a
// view position through the iteration operations; the value is cached with the bounds of its
// group and served from the cache for every position inside them, until the cursor's view
// changes (the cursor then calls Invalidate through InvalidateAggregates).
//
// Invariants: cached_ is true exactly while the aggregate is on the cursor's cachedAggregates
// list (at most once); while cached, [first_, last_] are the view positions of the cached
// value's group (both aggNoPosition for the empty view). The cached value owns its text.
// Costs: a value not cached costs the group's bounds (O(log n)) and one walk of the group
// (O(group records * argument nodes)); a cached one O(1). The dry run reads no record.
#pragma once
#include <cstdint>
#include <memory>

#include "cursor/vnCursorAggs.h"
#include "expr/vnDSExpr.h"

namespace vantle {

class TDSCursor;

class TDSAggExprEvaluator : public TDSExprEvaluator, public TCursorAggregate {
 public:
  // REQUIRES: cursor is attached and outlives the aggregate (the cursor owns it).
  TDSAggExprEvaluator(TDSCursor& cursor, uint32_t level);
  // Invalidates, then frees the block copy.
  ~TDSAggExprEvaluator() override;

  // The value for the group around view position pos (see the file comment); aggDryRun asks
  // for the dry run: no record is read, every field reads null with its descriptor's type and
  // length, ResultType and ResultSize are set and nothing is cached. A failing evaluation gives
  // null for this call and leaves nothing cached. Never raises.
  const TExprValue& GetValue(uint32_t pos);

  // ---- TCursorAggregate ----
  void Invalidate() override;
  void ReadValue(uint32_t pos, uint8_t* out, bool& blank) override;
  void Describe(uint32_t& type, uint32_t& size) override;

  // ---- iteration over the group [first_, last_] ----
  void FirstRecord() override;
  void NextRecord() override;
  bool AtEnd() override;

  bool Cached() const { return cached_; }
  uint32_t Level() const { return level_; }
  uint32_t First() const { return first_; }
  uint32_t Last() const { return last_; }

 private:
  // Shows the record at view position p to field reads (see FirstRecord).
  void Show(uint32_t p);
  // Evaluates over [first_, last_] into cachedValue_ and caches it; on a failure the value is
  // null and nothing is cached.
  void EvaluateGroup();

  TDSCursor& cursor_;                  // the cursor the aggregate belongs to; not owned
  const uint32_t level_;               // group level
  bool cached_ = false;                // cachedValue_ is valid
  TExprValue cachedValue_;             // the cached value (owns its text)
  uint32_t first_ = aggNoPosition;     // first view position of the group
  uint32_t last_ = aggNoPosition;      // last view position of the group
  uint32_t iteration_ = aggNoPosition; // view position the aggregate functions see
  bool prefetch_ = false;              // the walk fetches records ahead (an index order)
  bool described_ = false;             // describedType_ and describedSize_ hold the dry run's
  uint32_t describedType_ = 0;         // result type of the dry run
  uint32_t describedSize_ = 0;         // result size of the dry run
};

// A new aggregate of cursor over groups of level leading index fields, holding a copy of block
// (none when block is nil): at most available bytes of it when available is not 0. Raises the
// code of a block that fails the evaluator's check (nothing is then kept). What the expression
// services give the cursor layer (TCursorExprHooks::NewAggregate, expr/vnExprHooks.cpp).
std::unique_ptr<TCursorAggregate> CreateCursorAggregate(TDSCursor& cursor, uint32_t level, const void* block,
                                                        uint32_t available);

}  // namespace vantle
