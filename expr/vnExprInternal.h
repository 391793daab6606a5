// The evaluator's internal helpers, shared by the files that make up TCanExprEvaluator and
// nothing else (include only from expr/vnExpr*.cpp and expr/vnCanExpr.cpp):
//   vnExprValues.cpp     TExprValue, numbers, date-time and text parsing, value conversions,
//                        literal and stored bytes
//   vnExprTypeRules.cpp  type classes and the result type rules of binary operators
//   vnExprCompare.cpp    typed, plain and text comparison, pattern matching
//   vnExprCheck.cpp      the block copy, its bounds-checked reads and the check of the tree
//   vnCanExpr.cpp        the tree walk: nodes, operators, lists
//   vnExprFunctions.cpp  the function table, scalar and aggregate functions
//
// Failures: Malformed raises EVDBError(exprErrMalformed), ValueError an EExprValueError with one
// of the messages below, NotSupported an EExprNotSupported. Every helper here is O(1) but for
// the text ones (O(length)) and LikeMatch (O(text * pattern)).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "expr/vnCanExpr.h"
#include "platform/vnBcd.h"

namespace vantle::exprdetail {

using i128 = __int128;

[[noreturn]] inline void Malformed() { RaiseCode(exprErrMalformed); }
[[noreturn]] inline void ValueError(const char* message) { throw EExprValueError(message); }
[[noreturn]] inline void NotSupported() { throw EExprNotSupported(); }

constexpr const char* kBadConvert = "Could not convert variant";
constexpr const char* kBadOperation = "Invalid variant operation";
constexpr const char* kNoArgument = "Variant array index out of bounds";
constexpr const char* kDivByZero = "Division by zero";
constexpr const char* kOverflow = "Overflow while converting variant";

// ---- platform services, each behind one call ----

// Runs a decimal operation; a malformed text keeps its own error ("%s is not a valid BCD
// value"), every other decimal failure (overflow, division by zero) is a value error.
template <class F>
DSBcd BcdGuard(F&& f) {
  try {
    return f();
  } catch (const EBcdError& e) {
    if (e.Failure() == TBcdFailure::InvalidText) throw;
    ValueError(e.Failure() == TBcdFailure::DivideByZero ? kDivByZero : kOverflow);
  }
}

// Locale-aware upper or lower case of text, in place.
void PlatformCase(std::string& text, bool upper);

// ---- type classes (vnExprTypeRules.cpp) ----

// Byte width of an integer type, 0 for any other type.
inline uint32_t IntWidth(uint32_t t) {
  switch (t) {
    case dsfInt16: case dsfUInt16: return 2;
    case dsfInt32: case dsfUInt32: return 4;
    case dsfInt64: case dsfUInt64: return 8;
    default: return 0;
  }
}
inline bool IsUnsignedType(uint32_t t) { return t == dsfUInt16 || t == dsfUInt32 || t == dsfUInt64; }
inline uint32_t SignedOfWidth(uint32_t w) { return w == 2 ? dsfInt16 : w == 4 ? dsfInt32 : dsfInt64; }
inline bool IsNonIntNumeric(uint32_t t) { return t == dsfFloat || IsBcdType(t); }

// The type and size of a binary result.
struct TTypeSize {
  uint32_t type;  // field-type code
  uint32_t size;  // size in bytes
};

// Integer rule: the left type and size if the left type is an integer type, else the right's
// (two integers: the wider, unsigned only when both are).
TTypeSize IntegerRule(const TExprValue& a, const TExprValue& b);
// Numeric rule: the left if it is a non-integer number, else the right if it is, else the
// integer rule.
TTypeSize NumericRule(const TExprValue& a, const TExprValue& b);
// Text-aware rule: a text side decides (at least 10 bytes against a non-text side), else the
// numeric rule.
TTypeSize TextAwareRule(const TExprValue& a, const TExprValue& b);

// ---- numbers (vnExprValues.cpp) ----

// An operand of arithmetic: an exact integer, currency (scaled by 10 000) or a float.
struct TNum {
  enum Kind { Int, Cur, Flt } kind = Int;  // which member holds the value
  i128 iv = 0;                             // Int, Cur
  double fv = 0;                           // Flt
  bool isDate = false;                     // came from a date-time
};

inline double NumAsDouble(const TNum& n) {
  switch (n.kind) {
    case TNum::Int: return static_cast<double>(n.iv);
    case TNum::Cur: return static_cast<double>(n.iv) / 10000.0;
    default: return n.fv;
  }
}

// v as an arithmetic operand; raises a value error for text that is not a number, null and
// arrays.
TNum ToNum(const TExprValue& v);
// Stores n in out (integers past 64 bits as a float, a date-time as a date-time).
void FromNum(const TNum& n, TExprValue& out);
// a op b for op in +, -, *: integers stay exact (falling back to a float past 128 bits),
// currency stays currency, anything with a float is a float; a date-time plus or minus a number
// stays a date-time, the difference of two date-times is a float.
TNum Arith(uint32_t op, const TNum& a, const TNum& b);
// -1, 0 or 1; 1 when a float side is NaN.
int CompareNum(const TNum& a, const TNum& b);

// run += v in place when both are floats, or both signed integers whose sum fits in 64 bits
// (what Arith and FromNum give for them); false, run unchanged, for every other pair. The
// running sum of SUM and AVG takes this path for every record.
inline bool AddInPlace(TExprValue& run, const TExprValue& v) {
  if (run.kind == TValueKind::Float && v.kind == TValueKind::Float) {
    run.f += v.f;
    return true;
  }
  if (run.kind == TValueKind::Integer && v.kind == TValueKind::Integer && !run.isUnsigned64 && !v.isUnsigned64)
    return !__builtin_add_overflow(run.i, v.i, &run.i);
  return false;
}

// TypedCompare, with two floats or two signed integers of non-decimal types compared in line
// (MIN and MAX compare every record).
inline int QuickTypedCompare(const TExprValue& a, uint32_t ta, const TExprValue& b, uint32_t tb) {
  if (!IsBcdType(ta) && !IsBcdType(tb) && a.kind == b.kind && !a.isUnsigned64 && !b.isUnsigned64) {
    if (a.kind == TValueKind::Float) return a.f < b.f ? -1 : a.f > b.f ? 1 : a.f == b.f ? 0 : 1;
    if (a.kind == TValueKind::Integer) return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  }
  return TypedCompare(a, ta, b, tb);
}

// ---- text (vnExprValues.cpp, vnExprCompare.cpp) ----

// s without the characters 0 to 32 at either end.
std::string_view TrimSpaces(std::string_view s);
// True when a equals the upper-case ASCII text b, ignoring ASCII case.
bool EqualsNoCase(std::string_view a, const char* b);
// The text of v; tmp holds it when v is not a text value. Raises what ValueToText raises.
std::string_view TextOf(const TExprValue& v, std::string& tmp);
// Unsigned byte order, the shorter text first when one is a prefix of the other.
int ByteCompare(std::string_view a, std::string_view b);
// LikeMatch, in line for the tree walk (filters match a pattern per record).
inline bool MatchPattern(std::string_view text, std::string_view pat) {
  // Backtracking to the last '%' only: a later '%' makes every earlier choice final, so this
  // finds a match exactly when the step-by-step recursive definition does, in O(n * m).
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p] == '%') {
      starP = p++;
      starT = t;
    } else if (p < pat.size() && (pat[p] == '_' || pat[p] == text[t])) {
      ++t;
      ++p;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '%') ++p;
  return p == pat.size();
}

// Text comparison of two values (text-comparison nodes and LIKE): 0 for equal / matching.
int TextCompare(const TExprValue& a, const TExprValue& b, bool ignoreCase, uint32_t partial, bool like);

// ---- functions (vnExprFunctions.cpp) ----

// Function numbers; the aggregate functions come first.
enum TFunc {
  fnSum, fnMin, fnMax, fnAvg, fnCount, fnUpper, fnLower, fnSubstring, fnTrim, fnTrimLeft,
  fnTrimRight, fnYear, fnMonth, fnDay, fnHour, fnMinute, fnSecond, fnGetDate, fnDate, fnTime,
  fnIif, fnUnknown
};

// The function of a name, matched without regard to ASCII case; fnUnknown when there is none.
TFunc LookupFunction(std::string_view name);
inline bool IsAggregate(TFunc fn) { return fn <= fnCount; }

}  // namespace vantle::exprdetail
