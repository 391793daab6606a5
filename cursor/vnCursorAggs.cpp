// TDSCursor aggregates: the handle table, the bounds of a group of the current order, the
// invalidation of cached values when the view changes, and the slots AddAggregate,
// DropAggregate, GetAggregateValue, DescribeAggregate, ReservedCursor49 and GetSubGroupState.
//
// The aggregates themselves (their evaluation and cache) are built by the expression layer
// (TCursorExprHooks::NewAggregate). Every handle the host passes back is looked up in the table
// before use: one that is not a live aggregate of this cursor is refused with DBERR_NOTSUPPORTED2
// (DropAggregate ignores it) and never dereferenced. Costs: a group's bounds are two key
// searches, O(log n); a value is that plus one walk of its group when it is not cached;
// invalidation is O(cached aggregates).
#include <cstring>

#include "cursor/vnCursor.h"
#include "store/vnCore.h"

namespace vantle {

// ---- the handle table ----

uint32_t TAggregateTable::Add(std::unique_ptr<TCursorAggregate> agg) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    if (slots_.size() >= 0xFFFF) RaiseCode(DBERR_NOMEMORY);
    slots_.emplace_back();
    index = static_cast<uint32_t>(slots_.size() - 1);
  }
  TSlot& s = slots_[index];
  s.agg = std::move(agg);
  ++live_;
  return (static_cast<uint32_t>(s.generation) << 16) | (index + 1);
}

const TAggregateTable::TSlot* TAggregateTable::SlotOf(uint32_t handle) const {
  const uint32_t low = handle & 0xFFFF;
  if (low == 0 || low > slots_.size()) return nullptr;
  const TSlot& s = slots_[low - 1];
  if (!s.agg || s.generation != (handle >> 16)) return nullptr;
  return &s;
}

TCursorAggregate* TAggregateTable::Find(uint32_t handle) const {
  const TSlot* s = SlotOf(handle);
  return s ? s->agg.get() : nullptr;
}

bool TAggregateTable::Drop(uint32_t handle) {
  if (!SlotOf(handle)) return false;
  const uint32_t index = (handle & 0xFFFF) - 1;
  TSlot& s = slots_[index];
  std::unique_ptr<TCursorAggregate> gone = std::move(s.agg);
  // A generation is never 0, so no handle of this slot repeats until 65,535 drops later.
  s.generation = static_cast<uint16_t>(s.generation == 0xFFFF ? 1 : s.generation + 1);
  free_.push_back(static_cast<uint16_t>(index));
  --live_;
  gone.reset();  // invalidates itself first
  return true;
}

void TAggregateTable::Clear() noexcept {
  for (TSlot& s : slots_) s.agg.reset();
  slots_.clear();
  free_.clear();
  live_ = 0;
}

// ---- groups and invalidation ----

void TDSCursor::InvalidateCachedAggregates() noexcept {
  // Each Invalidate takes its aggregate off the list.
  while (!cachedAggregates.empty()) {
    const size_t before = cachedAggregates.size();
    cachedAggregates.back()->Invalidate();
    if (cachedAggregates.size() == before) cachedAggregates.pop_back();
  }
}

void TDSCursor::GroupBounds(uint32_t level, uint32_t pos, uint32_t& first, uint32_t& last) const {
  const uint32_t count = static_cast<uint32_t>(view.Count());
  if (naturalOrder || changeView || level == 0 || !plan_.hasKeys) {
    first = 0;
    last = count - 1;
    return;
  }
  // The link field a nested dataset's orders begin with is not one of the host's levels; fields
  // beyond the order's own count are ignored.
  uint32_t n = level + (plan_.fields[0].isLink ? 1 : 0);
  if (n >= plan_.fields.size()) n = 0;  // all of them
  const uint8_t* key = RecAt(static_cast<int32_t>(pos));
  int32_t at;
  if (SearchView(smEqual, 0, n, key, nullptr, at, false, false) != 0) {
    first = last = aggNoPosition;
    return;
  }
  first = static_cast<uint32_t>(at);
  int32_t after;
  if (SearchView(smGreater, at, n, key, nullptr, after, false, false) == 0)
    last = static_cast<uint32_t>(after) - 1;
  else
    last = count - 1;
}

// ---- interface ----

namespace {

// The live aggregate of handle on cursor c; raises DBERR_NOTSUPPORTED2 for any other value.
TCursorAggregate& LiveAggregate(const TDSCursor& c, uint32_t handle) {
  TCursorAggregate* a = c.aggregates.Find(handle);
  if (!a) RaiseCode(DBERR_NOTSUPPORTED2);
  return *a;
}

}  // namespace

R VN_CALL TDSCursor::AddAggregate(uint32_t level, uint32_t size, const void* expr, uint32_t* handle) {
  return MethodGuard([&] {
    if (!dataSet || !handle) RaiseCode(DBERR_INVALIDHNDL);
    *handle = aggregates.Add(hooks->expressions.NewAggregate(*this, level, expr, size));
  });
}

R VN_CALL TDSCursor::DropAggregate(uint32_t handle) {
  return MethodGuard([&] { aggregates.Drop(handle); });
}

R VN_CALL TDSCursor::GetAggregateValue(uint32_t handle, void* value, uint32_t* blank) {
  return MethodGuard([&] {
    TCursorAggregate& a = LiveAggregate(*this, handle);
    if (!value || !blank) RaiseCode(DBERR_INVALIDHNDL);
    // Before the first record the group is the first record's, after the last the last's.
    const int32_t count = view.Count();
    const int32_t pos = viewPos < 0 ? 0 : viewPos >= count ? count - 1 : viewPos;
    bool isBlank = true;
    a.ReadValue(count == 0 ? 0 : static_cast<uint32_t>(pos), static_cast<uint8_t*>(value), isBlank);
    *blank = static_cast<uint32_t>(isBlank ? vnTrue : vnFalse);
  });
}

R VN_CALL TDSCursor::DescribeAggregate(uint32_t handle, DSFLDDesc* desc) {
  return MethodGuard([&] {
    TCursorAggregate& a = LiveAggregate(*this, handle);
    if (!desc) RaiseCode(DBERR_INVALIDHNDL);
    uint32_t type = 0, size = 0;
    a.Describe(type, size);
    std::memset(desc, 0, sizeof *desc);
    desc->fieldType = type;
    desc->length = size;
  });
}

R VN_CALL TDSCursor::ReservedCursor49(uint32_t /*a*/) { return DBERR_NOTIMPLEMENTED; }

R VN_CALL TDSCursor::GetSubGroupState(uint32_t level, uint32_t* state) {
  return MethodGuard([&]() -> uint16_t {
    if (!dataSet || !state) RaiseCode(DBERR_INVALIDHNDL);
    switch (uint16_t c = CheckCurrent(1)) {
      case 0: break;
      case DBERR_BOF: *state = sgFirst; return c;
      case DBERR_EOF: *state = sgLast; return c;
      default: return c;  // no current record: the state is not written
    }
    const uint32_t pos = static_cast<uint32_t>(viewPos);
    uint32_t first, last;
    GroupBounds(level, pos, first, last);
    *state = first == last ? sgOnly : pos == first ? sgFirst : pos == last ? sgLast : sgMiddle;
    return 0;
  });
}

}  // namespace vantle
