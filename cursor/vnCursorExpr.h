// Cursor layer: what cursors need from expressions, as an interface of the cursor layer that the
// expression layer implements (TExprServices in expr/vnExprHooks.h), so that cursors reach
// expressions without depending on how they are evaluated.
//
// A filter (SetFilterExpr, LocateByExpr) is an expression block compiled once into a
// TRecordFilter and asked about one record at a time. An aggregate (AddAggregate) is a block
// compiled into a TCursorAggregate (cursor/vnCursorAggs.h), which walks the groups of its
// cursor's view and gives its value in stored-field form.
//
// Contract common to all: blocks are outside input; a malformed one is refused when it is
// compiled (EVDBError with the expression layer's code), never when it is evaluated. The dataset
// outlives every filter and evaluator compiled against it (the cursor that owns them holds it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "cursor/vnCursorAggs.h"
#include "frame/vnTypes.h"

namespace vantle {

class TDSBase;
class TDSCursor;

// A compiled filter expression.
class TRecordFilter {
 public:
  virtual ~TRecordFilter() = default;
  // True when record (a buffer of the dataset's layout) passes: a non-null value that converts
  // to true. A null or false value, and every evaluation failure, count as not passing; only
  // running out of memory raises (std::bad_alloc).
  virtual bool Accepts(const uint8_t* record) = 0;
  // True when the condition is field = non-null constant (operator 3; for text, partial length
  // 0): fieldNo and ignoreCase are then set. Never raises.
  virtual bool FieldEqualsConstant(uint32_t& fieldNo, bool& ignoreCase) = 0;
  // After FieldEqualsConstant answered true: writes the constant in the stored form of field
  // fieldNo into record (a buffer of the dataset's layout), null indicator included. False,
  // record untouched, when the constant does not convert into the field.
  virtual bool WriteConstant(uint8_t* record) = 0;
  // The dataset whose records the filter reads.
  virtual TDSBase* DataSet() const = 0;
  // Takes block in place of the one held, as NewFilter takes it, keeping what the filter had
  // allocated (a host that locates in a loop sets up nothing per call). Raises the code of a
  // block that fails the check; the filter then refuses every record.
  virtual void SetBlock(const void* block, size_t available) = 0;
};

// The expression services cursors use.
class TCursorExprHooks {
 public:
  virtual ~TCursorExprHooks() = default;
  // A filter of block against the fields of ds, holding a copy of the block (at most available
  // bytes of it when available is not 0). Raises the code of a block that fails the check.
  virtual std::unique_ptr<TRecordFilter> NewFilter(TDSBase& ds, const void* block, size_t available) = 0;
  // A new aggregate of cursor over groups of level leading index fields, holding a copy of
  // block (none when block is nil; at most available bytes of it when available is not 0).
  // Raises the code of a block that fails the check (nothing is then kept).
  virtual std::unique_ptr<TCursorAggregate> NewAggregate(TDSCursor& cursor, uint32_t level, const void* block,
                                                         uint32_t available) = 0;
};

}  // namespace vantle
