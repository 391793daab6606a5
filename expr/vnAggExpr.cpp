// TDSAggExprEvaluator: the group walk, the cached value and its bounds, the dry run, and the
// value handed to the host in stored-field form; CreateCursorAggregate, through which the
// expression services create a cursor's aggregates. See vnAggExpr.h for the contract and the
// costs.
#include "expr/vnAggExpr.h"

#include <algorithm>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

constexpr uint32_t kWalkAhead = 8;  // records between the one read and the one prefetched

}  // namespace

std::unique_ptr<TCursorAggregate> CreateCursorAggregate(TDSCursor& cursor, uint32_t level, const void* block,
                                                        uint32_t available) {
  auto agg = std::make_unique<TDSAggExprEvaluator>(cursor, level);
  if (block && available)
    agg->SetExpressionBounded(block, available);
  else
    agg->SetExpression(block);
  // A block whose tree is malformed is refused now; one that only fails when evaluated (an
  // unsupported operator, a field of a type that cannot be read) gives blank values.
  if (uint16_t c = agg->BlockError()) RaiseCode(c);
  return agg;
}

TDSAggExprEvaluator::TDSAggExprEvaluator(TDSCursor& cursor, uint32_t level)
    : TDSExprEvaluator(cursor.dataSet), cursor_(cursor), level_(level) {}

TDSAggExprEvaluator::~TDSAggExprEvaluator() { Invalidate(); }

void TDSAggExprEvaluator::Invalidate() {
  if (!cached_) return;
  cached_ = false;
  cachedValue_.SetNull();
  cachedValue_.SetTyped(0, 0);
  auto& list = cursor_.cachedAggregates;
  auto it = std::find(list.rbegin(), list.rend(), static_cast<TCursorAggregate*>(this));
  if (it != list.rend()) list.erase(std::next(it).base());
}

// ---- the walk ----

void TDSAggExprEvaluator::Show(uint32_t p) {
  if (p != aggNoPosition && first_ <= p && p <= last_) {
    SetRecord(cursor_.RecAt(static_cast<int32_t>(p)));
    // A group in index order visits records scattered over the pools: the buffer a few steps
    // ahead is fetched while this one is read. (In record-id order the records lie in the
    // order they were added, which the processor's own prefetching follows at no cost.)
    if (prefetch_ && last_ - p >= kWalkAhead)
      TViewList::PrefetchRecord(cursor_.RecAt(static_cast<int32_t>(p + kWalkAhead)), dataSet_->recordSize);
  } else if (first_ == aggNoPosition)
    SetRecord(nullptr);  // a group without records: every field reads null
}

void TDSAggExprEvaluator::FirstRecord() {
  prefetch_ = !cursor_.naturalOrder && !cursor_.changeView;
  iteration_ = first_;
  Show(iteration_);
}

void TDSAggExprEvaluator::NextRecord() {
  if (iteration_ == aggNoPosition) return;
  ++iteration_;
  Show(iteration_);
}

bool TDSAggExprEvaluator::AtEnd() { return iteration_ == aggNoPosition || iteration_ > last_; }

// ---- values ----

void TDSAggExprEvaluator::EvaluateGroup() {
  try {
    uint32_t type, size;
    Evaluate(type, size, cachedValue_);
    cachedValue_.MakeOwned();  // the walk's records may change before the value is served again
    resultType_ = type;
    resultSize_ = size;
    if (!cached_) {
      cached_ = true;
      cursor_.cachedAggregates.push_back(this);
    }
  } catch (...) {
    // This call's value is null; no group is marked as holding it.
    Invalidate();
    cachedValue_.SetNull();
  }
}

const TExprValue& TDSAggExprEvaluator::GetValue(uint32_t pos) {
  if (pos == aggDryRun) {
    Invalidate();
    first_ = last_ = aggNoPosition;
    SetRecord(nullptr);
    resultType_ = resultSize_ = 0;
    try {
      Evaluate(resultType_, resultSize_, value_);
    } catch (...) {
      value_.SetNull();
    }
    describedType_ = resultType_;
    describedSize_ = resultSize_;
    described_ = true;
    return value_;
  }
  const uint32_t count = static_cast<uint32_t>(cursor_.view.Count());
  if (count == 0) {
    if (cached_ && first_ == aggNoPosition) return cachedValue_;
    first_ = last_ = aggNoPosition;
    SetRecord(nullptr);
  } else {
    pos = std::min(pos, count - 1);
    // Served from the cache only inside the bounds of the group the cached value belongs to.
    if (cached_ && first_ != aggNoPosition && first_ <= pos && pos <= last_) return cachedValue_;
    cursor_.GroupBounds(level_, pos, first_, last_);
    // A field read outside every aggregate function reads the record at pos until a walk moves.
    SetRecord(cursor_.RecAt(static_cast<int32_t>(pos)));
  }
  EvaluateGroup();
  return cachedValue_;
}

void TDSAggExprEvaluator::Describe(uint32_t& type, uint32_t& size) {
  GetValue(aggDryRun);
  type = describedType_;
  size = describedSize_;
}

void TDSAggExprEvaluator::ReadValue(uint32_t pos, uint8_t* out, bool& blank) {
  blank = true;
  // The host sized its buffer by DescribeAggregate: the value is written in that type and size,
  // whatever size this group's value reports (a longer text of a later group is cut there, not
  // at the length of the first one read).
  if (!described_) GetValue(aggDryRun);
  const TExprValue& v = GetValue(pos);
  if (v.IsNull()) return;
  try {
    ValueToFieldBytes(describedType_, describedSize_, describedSize_, v, out);
    blank = false;
  } catch (...) {
    // A value that cannot be stored in the described type reads as blank.
  }
}

}  // namespace vantle
