// TFilterProgram: a filter condition compiled into typed operations on a record buffer.
//
// The conditions filters are made of (comparisons of a field with a constant, LIKE of a text
// field, IS NULL, and NOT, AND and OR over them) are compiled once, when the block is evaluated
// the second time, into a small table of operations that each know their field's null byte, offset and
// width and their constant in the form the comparison needs. Running it reads the record
// directly: no value is built, copied or converted, nothing is allocated, and no operation can
// fail. The answer is the one the tree walk gives, as a three-state truth value (null where the
// walk gives a null value): the operations only cover operand types whose comparison the walk
// does without conversion (integer fields with integer constants, float fields with float
// constants, text fields with text constants in byte order or LIKE), so anything else leaves the
// block to the tree walk. A tree the program does not cover costs one failed compile per block.
//
// Costs: Compile O(nodes); Run O(operations) with short-circuited AND and OR (both sides
// are free of effects, so skipping one changes no answer), a LIKE of a prefix pattern O(prefix),
// any other LIKE O(text * pattern).
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "expr/vnCanExpr.h"

namespace vantle {

// Truth values of a program's operations.
enum TTruth : uint8_t { truthFalse = 0, truthTrue = 1, truthNull = 2 };

// One operation of a program.
struct TProgramOp {
  enum TKind : uint8_t {
    CompareInt,    // integer field op integer constant
    CompareFloat,  // float field op float constant
    CompareText,   // text field op text constant, byte order
    LikePrefix,    // text field LIKE 'prefix%' (no other wildcard in the pattern)
    LikeExact,     // text field LIKE a pattern without wildcards
    Like,          // text field LIKE any other pattern, or a text constant LIKE a text field
    IsNull,        // field IS NULL / IS NOT NULL
    Not,           // NOT a
    And,           // a AND b
    Or,            // a OR b
  };
  TKind kind = Not;             // what the operation does
  uint8_t op = 0;               // comparison operator (opEQ .. opLE), or opIsNull / opIsNotNull
  bool constLeft = false;       // the constant is the left operand
  uint32_t fieldType = 0;       // the field's type code
  uint32_t nullOffset = 0;      // the field's null byte in the record
  uint32_t offset = 0;          // the field's data in the record
  uint32_t length = 0;          // the field's data bytes
  uint32_t a = 0, b = 0;        // operands (indices of operations)
  int64_t i = 0;                // integer constant
  double f = 0;                 // float constant
  std::string_view text;        // text constant (borrowed from the evaluator's block copy)
};

class TFilterProgram {
 public:
  // True when a program is compiled and covers the whole condition.
  bool Ready() const { return ready_; }
  void Clear() {
    ops_.clear();
    ready_ = false;
  }
  // Adds an operation; returns its index.
  uint32_t Add(const TProgramOp& op) {
    ops_.push_back(op);
    return static_cast<uint32_t>(ops_.size() - 1);
  }
  // Makes the program ready with operation root as its answer.
  void Finish(uint32_t root) {
    root_ = root;
    ready_ = true;
  }
  // The condition's truth for the record buffer rec. REQUIRES: Ready(), rec a buffer of the
  // layout the program was compiled for.
  TTruth Run(const uint8_t* rec) const;

 private:
  TTruth Eval(uint32_t idx, const uint8_t* rec) const;

  std::vector<TProgramOp> ops_;  // the operations, operands before the operations using them
  uint32_t root_ = 0;            // the operation giving the answer
  bool ready_ = false;           // compiled and covering the whole condition
};

}  // namespace vantle
