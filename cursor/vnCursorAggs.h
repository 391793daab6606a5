// Aggregates of a cursor, as the cursor holds them: the interface an aggregate offers the
// cursor (implemented by TDSAggExprEvaluator in expr/, made through TCursorExprHooks), and the
// table that maps the 32-bit handles the host holds to the cursor's live aggregates.
//
// A handle is the slot index + 1 in its low 16 bits and the slot's generation in its high 16
// bits; dropping an aggregate bumps the generation of its slot, so a handle of a dropped
// aggregate (or one made up by the host) never finds a live one, and no handle is ever 0.
// Costs: Add, Find and Drop are O(1); Clear is O(aggregates).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace vantle {

class TDSCursor;

// Group positions "none" (no group, no record) and the dry run of GetValue.
constexpr uint32_t aggNoPosition = 0xFFFFFFFF;
constexpr uint32_t aggDryRun = 0xFFFFFFFE;

// Where a record stands in its group (GetSubGroupState).
constexpr uint32_t sgMiddle = 0;
constexpr uint32_t sgFirst = 1;
constexpr uint32_t sgLast = 2;
constexpr uint32_t sgOnly = 3;  // first and last

class TCursorAggregate {
 public:
  virtual ~TCursorAggregate() = default;
  // Drops the cached value, if any, and leaves the cursor's cachedAggregates list.
  virtual void Invalidate() = 0;
  // The value for the group around view position pos, written into out in the stored form of
  // the type and size Describe reports (blank := the value is null, out then untouched).
  // REQUIRES: pos < the view's count, or the view is empty. Never raises for a failing
  // evaluation or conversion: the value is then blank.
  virtual void ReadValue(uint32_t pos, uint8_t* out, bool& blank) = 0;
  // The result type and size, found by a dry run that reads no record. Drops the cached value.
  virtual void Describe(uint32_t& type, uint32_t& size) = 0;
};

class TAggregateTable {
 public:
  // Takes agg in and returns its handle. Raises DBERR_NOMEMORY when the table is full.
  uint32_t Add(std::unique_ptr<TCursorAggregate> agg);
  // The live aggregate of handle, or nullptr.
  TCursorAggregate* Find(uint32_t handle) const;
  // Destroys the aggregate of handle; false (nothing done) when the handle is not live.
  bool Drop(uint32_t handle);
  // Destroys every aggregate.
  void Clear() noexcept;
  bool Empty() const { return live_ == 0; }

 private:
  struct TSlot {
    std::unique_ptr<TCursorAggregate> agg;  // the aggregate, or none for a free slot
    uint16_t generation = 1;                // high half of the slot's handle
  };
  // The slot of handle, or nullptr when the handle is not live.
  const TSlot* SlotOf(uint32_t handle) const;

  std::vector<TSlot> slots_;   // indexed by handle's low half - 1
  std::vector<uint16_t> free_; // indices of free slots
  uint32_t live_ = 0;          // aggregates held
};

}  // namespace vantle
