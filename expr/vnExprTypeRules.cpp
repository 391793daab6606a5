// Type classes and the result type rules: which field-type codes count as integer and numeric,
// and the type and size a binary operator's result takes from its operands' (the integer, the
// numeric and the text-aware rule). O(1) each.
#include <algorithm>

#include "expr/vnExprInternal.h"

namespace vantle {

using namespace exprdetail;

bool IsIntegerType(uint32_t t) { return IntWidth(t) != 0; }

bool IsNumericType(uint32_t t) { return IsIntegerType(t) || IsNonIntNumeric(t); }

namespace exprdetail {

TTypeSize IntegerRule(const TExprValue& a, const TExprValue& b) {
  bool ai = IsIntegerType(a.type), bi = IsIntegerType(b.type);
  if (ai && bi) {
    // Both integers: the wider type (the left one when equally wide), unsigned only when both
    // are, so that the result type can hold the result.
    uint32_t wa = IntWidth(a.type), wb = IntWidth(b.type);
    uint32_t t = wa >= wb ? a.type : b.type, w = std::max(wa, wb);
    if (!(IsUnsignedType(a.type) && IsUnsignedType(b.type))) t = SignedOfWidth(w);
    return {t, w};
  }
  if (ai) return {a.type, a.size};
  return {b.type, b.size};
}

TTypeSize NumericRule(const TExprValue& a, const TExprValue& b) {
  if (IsNonIntNumeric(a.type)) return {a.type, a.size};
  if (IsNonIntNumeric(b.type)) return {b.type, b.size};
  return IntegerRule(a, b);
}

TTypeSize TextAwareRule(const TExprValue& a, const TExprValue& b) {
  if (IsTextType(a.type)) return {a.type, IsTextType(b.type) ? std::max(a.size, b.size) : std::max(a.size, 10u)};
  if (IsTextType(b.type)) return {b.type, std::max(b.size, 10u)};
  return NumericRule(a, b);
}

}  // namespace exprdetail

}  // namespace vantle
