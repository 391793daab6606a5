// TCanExprEvaluator: the tree walker for the host's pre-parsed expression blocks.
//
// The evaluator keeps a private copy of one expression block and evaluates its node tree on
// demand into a tagged value (TExprValue) with a field-type code and a size beside it. It knows
// nothing about records: field references go to the virtual GetFieldValue, and aggregate
// functions walk their records through the virtual iteration operations, which derived
// evaluators fill in (a dataset-bound one reads a record buffer, an aggregate one walks a group).
//
// The block is outside input. SetExpression checks the whole tree once: every node reachable
// from the root must lie inside the copied block, the tree may be at most exprMaxDepth levels
// deep, must contain no cycle, and may not stand for more than exprMaxWork node evaluations
// (shared subtrees count once per use). A block that fails the check is kept, and every
// Evaluate of it raises EVDBError(DBERR_NOTSUPPORTED2) before any node is read. The check decodes every
// reachable node once into a node table (children as indices, constants read once), which is
// what evaluation walks; every read of the block is bounds-checked, so nothing outside it is
// ever read.
//
// Invariants: text values read from constants and fields borrow their bytes from the block copy
// or the record (valid for the length of one evaluation); the working values of each tree level
// live in a per-depth scratch array sized at SetExpression, so evaluating comparisons, AND/OR,
// LIKE and integer/float arithmetic allocates nothing once the scratch has warmed up.
// Costs: SetExpression O(block size); Evaluate O(nodes) per evaluation (aggregate functions
// multiply their argument subtree by the records they walk); LIKE O(text * pattern).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "frame/vnErrors.h"
#include "frame/vnTypes.h"

namespace vantle {

constexpr uint32_t exprMaxDepth = 1024;      // deepest tree a block may hold
constexpr uint32_t exprMaxWork = 1u << 20;   // node evaluations one pass over a tree may take
constexpr uint16_t exprErrMalformed = DBERR_NOTSUPPORTED2;  // code of a block that fails the check
constexpr uint32_t exprNodeAreaOffset = 10;  // block offset of node offset 0

// Node classes (byte 0 of a node).
constexpr uint8_t nodeNull = 0;
constexpr uint8_t nodeUnary = 1;
constexpr uint8_t nodeBinary = 2;
constexpr uint8_t nodeCompare = 3;
constexpr uint8_t nodeField = 4;
constexpr uint8_t nodeConst = 5;
constexpr uint8_t nodeTrue = 7;
constexpr uint8_t nodeList = 9;
constexpr uint8_t nodeFunc = 10;
constexpr uint8_t nodeListElem = 11;

// Operators (u32 at node offset 4).
constexpr uint32_t opIsNull = 1;
constexpr uint32_t opIsNotNull = 2;
constexpr uint32_t opEQ = 3;
constexpr uint32_t opNE = 4;
constexpr uint32_t opGT = 5;
constexpr uint32_t opLT = 6;
constexpr uint32_t opGE = 7;
constexpr uint32_t opLE = 8;
constexpr uint32_t opNot = 9;
constexpr uint32_t opAnd = 10;
constexpr uint32_t opOr = 11;
constexpr uint32_t opNegate = 15;
constexpr uint32_t opAdd = 16;
constexpr uint32_t opSub = 17;
constexpr uint32_t opMul = 18;
constexpr uint32_t opDiv = 19;
constexpr uint32_t opMod = 20;
constexpr uint32_t opRem = 21;
constexpr uint32_t opMin = 24;
constexpr uint32_t opMax = 25;
constexpr uint32_t opAvg = 26;
constexpr uint32_t opLike = 30;
constexpr uint32_t opIn = 31;
constexpr uint32_t opUpper = 33;
constexpr uint32_t opLower = 34;
constexpr uint32_t opAssign = 37;

// What kind of value a TExprValue holds.
enum class TValueKind : uint8_t {
  Null,      // no value
  Boolean,   // b
  Integer,   // i (or u when isUnsigned64)
  Float,     // f
  Currency,  // i, scaled by 10 000
  DateTime,  // f, days since 1899-12-30; the fraction is the time of day
  Text,      // single-byte text (Text())
  WideText,  // UTF-16 text (wide)
  Bcd,       // the 34-byte decimal record (bcd)
  Array,     // items[0 .. itemCount)
};

// A value kind's failure to convert or combine: the evaluator's value error. Constraints tell it
// apart from every other failure.
class EExprValueError : public std::exception {
 public:
  explicit EExprValueError(const char* message) : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;  // static text
};

// An invalid day number or millisecond count.
class EExprDateError : public std::exception {
 public:
  const char* what() const noexcept override { return "Invalid argument to date encode"; }
};

// An unsupported node class, operator or function name: a general failure whose message is
// "Capability not supported" (no engine code of its own).
class EExprNotSupported : public std::exception {
 public:
  const char* what() const noexcept override { return "Capability not supported"; }
};

// One evaluation value with the field-type code and size that describe it.
struct TExprValue {
  TValueKind kind = TValueKind::Null;  // what the value holds
  bool isUnsigned64 = false;           // Integer: i holds a uint64 bit pattern above INT64_MAX
  bool ownsText = false;               // Text: the bytes are in ownText, else at textPtr
  uint32_t type = 0;                   // engine field-type code, 0 when none applies
  uint32_t size = 0;                   // size in bytes as the rules report it
  union {
    bool b;     // Boolean
    int64_t i;  // Integer, Currency
    double f;   // Float, DateTime
  };
  const char* textPtr = nullptr;       // borrowed text bytes (block copy or record)
  uint32_t textLen = 0;                // length of the borrowed text
  std::string ownText;                 // owned text bytes
  std::u16string wide;                 // WideText
  DSBcd bcd{};                         // Bcd
  std::vector<TExprValue> items;       // Array entries (each with its own type and size)
  uint32_t itemCount = 0;              // Array: entries in use (items keeps spare capacity)

  TExprValue() : i(0) {}

  bool IsNull() const { return kind == TValueKind::Null; }
  // The bytes of a Text value.
  std::string_view Text() const {
    return ownsText ? std::string_view(ownText) : std::string_view(textPtr, textLen);
  }
  // The entries of an Array value.
  const TExprValue* Items() const { return items.data(); }

  // Setters: each replaces the value (keeping buffers for reuse) and leaves type and size alone.
  void SetNull() { kind = TValueKind::Null; ownsText = false; isUnsigned64 = false; }
  void SetBool(bool v) { SetNull(); kind = TValueKind::Boolean; b = v; }
  void SetInt(int64_t v) { SetNull(); kind = TValueKind::Integer; i = v; }
  void SetUInt(uint64_t v);
  void SetFloat(double v) { SetNull(); kind = TValueKind::Float; f = v; }
  void SetCurrency(int64_t scaled) { SetNull(); kind = TValueKind::Currency; i = scaled; }
  void SetDateTime(double days) { SetNull(); kind = TValueKind::DateTime; f = days; }
  // REQUIRES: the bytes stay valid while the value is used (block copy or record).
  void SetTextView(const char* p, size_t n) {
    SetNull(); kind = TValueKind::Text; textPtr = p; textLen = static_cast<uint32_t>(n);
  }
  void SetText(std::string_view t);  // owned copy
  void SetWide(std::u16string_view w) { SetNull(); kind = TValueKind::WideText; wide.assign(w); }
  void SetBcd(const DSBcd& v) { SetNull(); kind = TValueKind::Bcd; bcd = v; }
  // Turns the value into an empty Array; AppendItem returns the next entry to fill.
  void SetArray() { SetNull(); kind = TValueKind::Array; itemCount = 0; }
  TExprValue& AppendItem();
  // Deep copy of other (value, type and size); borrowed text stays borrowed.
  void Assign(const TExprValue& other);
  // Copies borrowed text into the value's own storage (also in array entries), so the value
  // outlives the block copy and the record it was read from.
  void MakeOwned();
  // Sets value, type and size together.
  void SetTyped(uint32_t t, uint32_t s) { type = t; size = s; }
};

// Type classes of the rules.
bool IsIntegerType(uint32_t t);
bool IsNumericType(uint32_t t);
inline bool IsBcdType(uint32_t t) { return t == dsfBcd || t == dsfFmtBcd; }
inline bool IsTextType(uint32_t t) { return t == dsfString || t == dsfWideString; }

// ---- value conversions shared by the evaluator and the field writer ----
// Each raises EExprValueError when the value cannot be converted.
bool ValueToBool(const TExprValue& v);
double ValueToDouble(const TExprValue& v);
int64_t ValueToInt64(const TExprValue& v);           // floats are cut toward zero
double ValueToDateTime(const TExprValue& v);          // days since 1899-12-30
std::string ValueToText(const TExprValue& v);
std::u16string ValueToWide(const TExprValue& v);
// The value as a decimal record: Bcd unchanged, text parsed (EBcdError with the message "%s is
// not a valid BCD value" when it is not a decimal), anything else through currency.
DSBcd ValueToBcd(const TExprValue& v);
// The value as currency (64-bit integer scaled by 10 000).
int64_t ValueToCurrency(const TExprValue& v);

// Converts literal or stored bytes of a type to a value (type and size set). `p` holds `avail`
// readable bytes; textSize is the node's size for text constants (0: up to the first NUL).
// REQUIRES for fields: nothing; the bytes are never read past avail. Raises EVDBError(DBERR_NOTIMPLEMENTED)
// for types dsfBlob, dsfBytes and dsfVarBytes, EVDBError(DBERR_NOTSUPPORTED2) for other unknown types, EExprDateError for an
// invalid day number or millisecond count, EVDBError(exprErrMalformed) when avail is too small.
// Literals keep only the first 18 bytes of a BCD record (the rest is zero); fields all 34.
void BytesToValue(uint32_t type, const uint8_t* p, size_t avail, uint32_t textSize, bool isField,
                  TExprValue& out);

// BytesToValue with int32 and float values and field texts decoded in line (filters read them for
// every record); everything else goes to BytesToValue.
inline void BytesToValueFast(uint32_t type, const uint8_t* p, size_t avail, uint32_t textSize, bool isField,
                             TExprValue& out) {
  if (type == dsfInt32 && avail >= 4) {
    out.SetInt(LoadAt<int32_t>(p));
    out.type = dsfInt32;
    out.size = 4;
    return;
  }
  if (type == dsfFloat && avail >= 8) {
    out.SetFloat(LoadAt<double>(p));
    out.type = dsfFloat;
    out.size = 8;
    return;
  }
  if (type == dsfString && isField) {
    const void* nul = std::memchr(p, 0, avail);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : avail;
    out.SetTextView(reinterpret_cast<const char*>(p), n);
    out.type = dsfString;
    out.size = static_cast<uint32_t>(n + 1);
    return;
  }
  BytesToValue(type, p, avail, textSize, isField, out);
}

// Typed comparison (decimal when either type is a BCD type, else the plain comparison).
// Returns -1, 0 or 1; 1 when the values cannot be compared. Never raises.
int TypedCompare(const TExprValue& a, uint32_t ta, const TExprValue& b, uint32_t tb);
// Plain comparison by kind. Returns -1, 0 or 1; 1 when the values cannot be compared.
int PlainCompare(const TExprValue& a, const TExprValue& b);
// LIKE: '%' any run, '_' one character, everything else itself; whole text, case-sensitive.
bool LikeMatch(std::string_view text, std::string_view pattern);

class TCanExprEvaluator {
 public:
  TCanExprEvaluator();
  TCanExprEvaluator(const TCanExprEvaluator&) = delete;
  TCanExprEvaluator& operator=(const TCanExprEvaluator&) = delete;

  // ---- virtual operations, in slot order ----
  // Slot 0: the value, type and size of a field (out.type, out.size); name is the field node's
  // NUL-terminated name inside the block copy. Base: null, type 0, size 0.
  virtual void GetFieldValue(uint32_t fieldNo, const char* name, TExprValue& out);
  virtual void FirstRecord();       // slot 1: base does nothing
  virtual void NextRecord();        // slot 2: base does nothing
  virtual bool AtEnd();             // slot 3: base answers true
  virtual void BeginAggregate();    // slot 4
  virtual void EndAggregate();      // slot 5
  virtual void BeginEvaluate();     // slot 6
  virtual void EndEvaluate();       // slot 7
  // Slot 8: drops the previous copy; with a non-nil block copies the number of bytes its u16 at
  // offset 2 gives and checks the tree. REQUIRES: block (when non-nil) holds at least 4 bytes and
  // that many bytes.
  virtual void SetExpression(const void* block);
  virtual ~TCanExprEvaluator();

  // SetExpression for a block that comes with the number of bytes the caller can read at it:
  // a block whose size word (or header) does not fit in available is kept as a malformed block
  // (every Evaluate raises EVDBError(exprErrMalformed)) and nothing past available is read.
  void SetExpressionBounded(const void* block, size_t available);

  // BeginEvaluate; the root node's value (null, type 0, size 0 without a block); EndEvaluate,
  // also when the evaluation raised. Raises what evaluation raises (see the file comment).
  // Text in value may borrow from the block copy or the record read: it stays valid until the
  // next SetExpression or until the record changes; value.MakeOwned() keeps it beyond that.
  void Evaluate(uint32_t& type, uint32_t& size, TExprValue& value);

  // True when the root is field = constant (binary operator 3, or a text comparison with
  // operator 3 and partial length 0); then fieldNo, the constant's value (text borrowed from the
  // block copy) and ignoreCase are set. Never raises: a malformed block or constant answers false.
  bool FieldEqualsConstant(uint32_t& fieldNo, TExprValue& value, bool& ignoreCase);

  // As Evaluate, for callers that only use the truth of the value and count every failure as
  // false (filters): an AND on the path of ANDs from the root whose left side is null or false
  // answers false without evaluating its right side, which then can only have given false or a
  // failure. The value is then false where Evaluate may have given 0 or raised.
  void EvaluateTruth(uint32_t& type, uint32_t& size, TExprValue& value);

  bool HasExpression() const { return hasBlock_; }
  // 0 when the block passed the check (or there is none), else the code Evaluate raises.
  uint16_t BlockError() const { return blockError_; }

 protected:
  static constexpr uint32_t kNoNode = 0xFFFFFFFF;  // no child
  // One node of the checked tree, decoded from the block copy.
  struct TNode {
    uint8_t cls = 0;            // node class
    bool ignoreCase = false;    // text comparison: ignore case
    uint16_t partial = 0;       // text comparison: partial length
    uint32_t op = 0;            // operator; function node: the function's number
    uint32_t a = kNoNode;       // operand, left side, first list element, element's expression, arguments
    uint32_t b = kNoNode;       // right side, next list element
    uint32_t fieldNo = 0;       // field node: field number
    uint32_t off = 0;           // node offset in the block
    const char* name = nullptr; // field node: its NUL-terminated name in the block copy
    int32_t constant = -1;      // constant node: index in constants_; -1 = read (and fail) when evaluated
  };

  // For evaluators that compile the checked tree further. The node table (children before
  // parents; empty when the block failed its check or there is none), the root's index in it,
  // and constant k of it (text borrowed from the block copy). All stay valid until the next
  // SetExpression, which changes BlockSerial().
  const std::vector<TNode>& Nodes() const { return nodes_; }
  uint32_t RootIndex() const { return root_; }
  const TExprValue& ConstantAt(int32_t k) const { return constants_[static_cast<size_t>(k)]; }
  uint32_t BlockSerial() const { return blockSerial_; }

 private:
  struct TScratch {   // working values of one tree level
    TExprValue a;     // first operand / argument list
    TExprValue b;     // second operand / running value
  };

  struct TBlockCheck;
  void CheckBlock();

  // Bounds-checked reads of the block copy; raise EVDBError(exprErrMalformed) out of range.
  const uint8_t* NodeAt(uint32_t off, uint32_t need) const;
  uint16_t NodeU16(uint32_t off, uint32_t at) const;
  uint32_t NodeU32(uint32_t off, uint32_t at) const;
  std::string_view LiteralName(uint32_t litOff) const;
  void ReadConstant(uint32_t off, TExprValue& out) const;

  // Evaluates node nodes_[idx]. truth: only the truth of out is used and failures count as
  // false (see EvaluateTruth).
  void Eval(uint32_t idx, uint32_t depth, TExprValue& out, bool truth = false);
  void EvaluateRoot(uint32_t& type, uint32_t& size, TExprValue& value, bool truth);
  void EvalConstant(const TNode& n, TExprValue& out);
  void EvalOperand(uint32_t idx, uint32_t depth, TExprValue& out, bool truth);
  void EvalUnary(const TNode& n, uint32_t depth, TExprValue& out);
  void EvalBinary(const TNode& n, uint32_t depth, TExprValue& out, bool truth);
  void EvalCompareNode(const TNode& n, uint32_t depth, TExprValue& out);
  void EvalList(uint32_t first, uint32_t depth, TExprValue& out);
  void EvalFunction(const TNode& n, uint32_t depth, TExprValue& out);
  void EvalArgs(uint32_t argOff, uint32_t depth, TExprValue& args);
  void EvalAggregate(int fn, uint32_t argOff, uint32_t depth, TExprValue& out);
  TScratch& Scratch(uint32_t depth);

  std::vector<uint8_t> block_;          // private copy of the block
  bool hasBlock_ = false;               // SetExpression was given a block (even an empty one)
  uint16_t blockError_ = 0;             // result of the check of block_
  uint32_t literalBase_ = 0;            // block offset of the literal pool
  std::vector<TScratch> scratch_;       // one entry per tree level
  std::vector<TNode> nodes_;            // the checked tree, children before parents
  std::vector<TExprValue> constants_;   // the constants, read once (text borrowed from block_)
  uint32_t root_ = 0;                   // index of the root node in nodes_
  uint32_t blockSerial_ = 0;            // counts the SetExpression calls
};

}  // namespace vantle
