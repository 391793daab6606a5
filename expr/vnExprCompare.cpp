// Comparisons and pattern matching: the typed comparison (decimal when either type is a BCD
// type), the plain comparison by kind, the text comparison of text-comparison nodes (locale
// collation with a partial length or ignoring case, else byte order) and LIKE.
//
// Comparisons never raise: values that cannot be compared answer 1 (unequal and greater).
// Costs: O(1) for numbers, O(length) for texts, O(text * pattern) for LIKE.
#include <algorithm>
#include <cstring>

#include "expr/vnExprInternal.h"
#include "platform/vnBcd.h"
#include "platform/vnText.h"

namespace vantle {

using namespace exprdetail;

namespace {

int PlatformBcdCompare(const DSBcd& a, const DSBcd& b) { return BcdCompare(a, b); }

int PlatformCompareDefault(std::string_view a, std::string_view b, bool ignoreCase, size_t n) {
  return CompareTextDefault(a, b, ignoreCase, n);
}

int UnitCompare(std::u16string_view a, std::u16string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

namespace exprdetail {

int ByteCompare(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Text comparison of two values (text-comparison nodes and LIKE): 0 for equal / matching.
int TextCompare(const TExprValue& a, const TExprValue& b, bool ignoreCase, uint32_t partial, bool like) {
  std::string ta, tb;
  std::string_view x, y;
  try {
    x = TextOf(a, ta);
    y = TextOf(b, tb);
  } catch (...) {
    return 1;
  }
  if (like) {
    if (!ignoreCase) return LikeMatch(x, y) ? 0 : 1;
    std::string ux(x), uy(y);
    PlatformCase(ux, true);
    PlatformCase(uy, true);
    return LikeMatch(ux, uy) ? 0 : 1;
  }
  if (partial > 0) return PlatformCompareDefault(x, y, ignoreCase, partial);
  if (ignoreCase) return PlatformCompareDefault(x, y, true, 0);
  return ByteCompare(x, y);
}

}  // namespace exprdetail

int PlainCompare(const TExprValue& a, const TExprValue& b) {
  using K = TValueKind;
  try {
    if (a.kind == K::Null || b.kind == K::Null) return a.kind == b.kind ? 0 : 1;
    if (a.kind == K::Array || b.kind == K::Array) return 1;
    if (a.kind == K::Text && b.kind == K::Text) return ByteCompare(a.Text(), b.Text());
    if (a.kind == K::WideText || b.kind == K::WideText) {
      if ((a.kind == K::WideText || a.kind == K::Text) && (b.kind == K::WideText || b.kind == K::Text))
        return UnitCompare(ValueToWide(a), ValueToWide(b));
    }
    if (a.kind == K::Bcd || b.kind == K::Bcd) return PlatformBcdCompare(ValueToBcd(a), ValueToBcd(b));
    if (a.kind == K::Boolean || b.kind == K::Boolean) {
      bool x = ValueToBool(a), y = ValueToBool(b);
      return x == y ? 0 : (!x ? -1 : 1);
    }
    if (a.kind == K::DateTime || b.kind == K::DateTime) {
      double x = ValueToDateTime(a), y = ValueToDateTime(b);
      return x < y ? -1 : x > y ? 1 : x == y ? 0 : 1;
    }
    return CompareNum(ToNum(a), ToNum(b));
  } catch (...) {
    return 1;
  }
}

int TypedCompare(const TExprValue& a, uint32_t ta, const TExprValue& b, uint32_t tb) {
  if (IsBcdType(ta) || IsBcdType(tb)) {
    try {
      return PlatformBcdCompare(ValueToBcd(a), ValueToBcd(b));
    } catch (...) {
      return 1;
    }
  }
  // Common path: two numbers of the same kind, without the conversion machinery.
  if (a.kind == TValueKind::Integer && b.kind == TValueKind::Integer && !a.isUnsigned64 && !b.isUnsigned64)
    return a.i < b.i ? -1 : a.i > b.i ? 1 : 0;
  return PlainCompare(a, b);
}

bool LikeMatch(std::string_view text, std::string_view pat) { return MatchPattern(text, pat); }

}  // namespace vantle
