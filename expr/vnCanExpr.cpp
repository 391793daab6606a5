// TCanExprEvaluator: the values, their conversions and comparisons, the block check and the
// tree walk. See vnCanExpr.h for the contract, the invariants and the costs.
#include "expr/vnCanExpr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"
#include "platform/vnText.h"

namespace vantle {

namespace {

using i128 = __int128;

// Raised while a block is being checked, this ends up in CheckBlock, which keeps the code in
// blockError_. The caller of SetExpression therefore sees no exception; the error appears when the
// expression is evaluated.
[[noreturn]] void Malformed() { RaiseCode(exprErrMalformed); }
// Signals that a value, not the block, is at fault: a failed conversion, an overflow or a division
// by zero. EvalBinary catches this type when it tests the operand beside a null in an OR, and the
// comparison functions turn it into "not equal".
[[noreturn]] void ValueError(const char* message) { throw EExprValueError(message); }
[[noreturn]] void NotSupported() { throw EExprNotSupported(); }

constexpr const char* kBadConvert = "Could not convert variant";
constexpr const char* kBadOperation = "Invalid variant operation";
constexpr const char* kNoArgument = "Variant array index out of bounds";
constexpr const char* kDivByZero = "Division by zero";
constexpr const char* kOverflow = "Overflow while converting variant";

// ---- platform services, each behind one call ----

int PlatformBcdCompare(const DSBcd& a, const DSBcd& b) { return BcdCompare(a, b); }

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

double PlatformNowDays() { return CurrentLocalDays(); }

int PlatformCompareDefault(std::string_view a, std::string_view b, bool ignoreCase, size_t n) {
  return CompareTextDefault(a, b, ignoreCase, n);
}

// Works in place on bytes the string owns, so the length cannot change. Callers pass either a copy
// or the ownText of a value just filled by SetText. A borrowed text must be copied first, because
// its bytes belong to the block or to a record.
void PlatformCase(std::string& text, bool upper) {
  if (text.empty()) return;
  if (upper) UpperCaseInPlace(text.data(), text.size());
  else LowerCaseInPlace(text.data(), text.size());
}

// ---- numbers ----

uint32_t IntWidth(uint32_t t) {
  // Zero means "not an integer type", and IsIntegerType is built on that answer. A new integer
  // type has to be entered here before the result type rules can recognise it.
  switch (t) {
    case dsfInt16: case dsfUInt16: return 2;
    case dsfInt32: case dsfUInt32: return 4;
    case dsfInt64: case dsfUInt64: return 8;
    default: return 0;
  }
}
// IntegerRule keeps an unsigned result type only when this holds for both operands.
bool IsUnsignedType(uint32_t t) { return t == dsfUInt16 || t == dsfUInt32 || t == dsfUInt64; }
uint32_t SignedOfWidth(uint32_t w) { return w == 2 ? dsfInt16 : w == 4 ? dsfInt32 : dsfInt64; }
bool IsNonIntNumeric(uint32_t t) { return t == dsfFloat || IsBcdType(t); }

// An operand of arithmetic: an exact integer, currency (scaled by 10 000) or a float.
struct TNum {
  // For Cur, iv holds the amount times 10 000, so 12.5 is stored as 125000. The 128 bits hold
  // signed and unsigned 64-bit values alike, and leave room to add two of them, multiply them or
  // scale one by 10 000 without overflow.
  enum Kind { Int, Cur, Flt } kind = Int;  // which member holds the value
  i128 iv = 0;                             // Int, Cur
  double fv = 0;                           // Flt
  bool isDate = false;                     // came from a date-time
};

// The conversion is exact for integers up to 2^53; beyond that the low digits are rounded. Arith
// and CompareNum therefore come here only when an operand is already a float, or when the exact
// 128-bit result has overflowed.
double NumAsDouble(const TNum& n) {
  switch (n.kind) {
    case TNum::Int: return static_cast<double>(n.iv);
    case TNum::Cur: return static_cast<double>(n.iv) / 10000.0;
    default: return n.fv;
  }
}

// Strips control characters as well as blanks, since each byte up to 32 counts. The cast to
// unsigned matters: where char is signed, bytes above 127 would be negative and accented letters
// would be cut off as if they were white space.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

// A whole text (white space around it allowed, an optional '+') as a number of type T.
template <class T>
bool ParseNumber(std::string_view s, T& out) {
  // std::from_chars accepts neither leading white space nor a '+', so both are removed beforehand.
  // The final test on r.ptr refuses a text with something left over: "12abc" fails although its
  // first two characters parse. In that case out may already hold 12, so it must be read only
  // after a true result.
  s = TrimSpaces(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
bool ParseDouble(std::string_view s, double& out) { return ParseNumber(s, out); }
bool ParseInt(std::string_view s, int64_t& out) { return ParseNumber(s, out); }

bool ParseDateText(std::string_view s, double& days);

// Null and array values raise, so callers test for null before converting. A text becomes a float
// even when it holds a whole number, which makes arithmetic on it inexact beyond 2^53.
TNum ToNum(const TExprValue& v) {
  TNum n;
  switch (v.kind) {
    // True counts as -1, as it does in ValueToInt64, so True + 1 gives 0.
    case TValueKind::Boolean: n.iv = v.b ? -1 : 0; break;
    case TValueKind::Integer:
      // The bits of a large unsigned value sit in the signed member i. Going through uint64_t
      // first keeps 2^63 positive; a direct widening would carry the sign along and give -2^63.
      n.iv = v.isUnsigned64 ? static_cast<i128>(static_cast<uint64_t>(v.i)) : static_cast<i128>(v.i);
      break;
    case TValueKind::Currency: n.kind = TNum::Cur; n.iv = v.i; break;
    case TValueKind::Float: n.kind = TNum::Flt; n.fv = v.f; break;
    // A date-time takes part as its number of days. The isDate mark lets Arith decide whether the
    // result is again a date-time, and FromNum acts on that mark.
    case TValueKind::DateTime: n.kind = TNum::Flt; n.fv = v.f; n.isDate = true; break;
    case TValueKind::Text: {
      n.kind = TNum::Flt;
      if (!ParseDouble(v.Text(), n.fv)) ValueError(kBadConvert);
      break;
    }
    case TValueKind::WideText: {
      n.kind = TNum::Flt;
      if (!ParseDouble(Utf16ToCodePage(v.wide), n.fv)) ValueError(kBadConvert);
      break;
    }
    case TValueKind::Bcd: n.kind = TNum::Flt; n.fv = BcdToDouble(v.bcd); break;
    default: ValueError(kBadConvert);
  }
  return n;
}

// Chooses the narrowest kind that holds the result: a signed integer, then an unsigned one, then a
// float. The sum of 2^63 - 1 and 1 therefore comes back as the unsigned value 2^63. This sets the
// value's kind; the callers in EvalUnary and EvalBinary set the field type and size afterwards.
void FromNum(const TNum& n, TExprValue& out) {
  switch (n.kind) {
    case TNum::Int:
      if (n.iv >= std::numeric_limits<int64_t>::min() && n.iv <= std::numeric_limits<int64_t>::max())
        out.SetInt(static_cast<int64_t>(n.iv));
      else if (n.iv > 0 && n.iv <= static_cast<i128>(std::numeric_limits<uint64_t>::max()))
        out.SetUInt(static_cast<uint64_t>(n.iv));
      else
        out.SetFloat(static_cast<double>(n.iv));
      break;
    case TNum::Cur:
      if (n.iv >= std::numeric_limits<int64_t>::min() && n.iv <= std::numeric_limits<int64_t>::max())
        out.SetCurrency(static_cast<int64_t>(n.iv));
      else
        out.SetFloat(static_cast<double>(n.iv) / 10000.0);
      break;
    default:
      if (n.isDate) out.SetDateTime(n.fv);
      else out.SetFloat(n.fv);
  }
}

// a op b for op in +, -, *: integers stay exact (falling back to a float past 128 bits),
// currency stays currency, anything with a float is a float; a date-time plus or minus a number
// stays a date-time, the difference of two date-times is a float.
TNum Arith(uint32_t op, const TNum& a, const TNum& b) {
  TNum r;
  // With one date-time operand, a sum or difference is a date-time. With two, a sum is still a
  // date-time but a difference is a plain number of days: 45000.5 - 45000.0 gives the float 0.5. A
  // product is not marked as a date-time.
  if (op == opAdd || op == opSub) r.isDate = (a.isDate != b.isDate) || (op == opAdd && a.isDate);
  if (a.kind == TNum::Flt || b.kind == TNum::Flt) {
    double x = NumAsDouble(a), y = NumAsDouble(b);
    r.kind = TNum::Flt;
    r.fv = op == opAdd ? x + y : op == opSub ? x - y : x * y;
    return r;
  }
  bool cur = a.kind == TNum::Cur || b.kind == TNum::Cur;
  i128 x = a.iv, y = b.iv;
  bool overflow = false;
  // Sums need both sides on the same scale: 2 + 1.50 becomes 20000 + 15000 = 35000, which is 3.5.
  // A product of an integer and a currency must not be scaled, as 2 * 15000 = 30000 is already 3.0
  // in currency.
  if (cur && op != opMul) {
    if (a.kind == TNum::Int) overflow |= __builtin_mul_overflow(x, static_cast<i128>(10000), &x);
    if (b.kind == TNum::Int) overflow |= __builtin_mul_overflow(y, static_cast<i128>(10000), &y);
  }
  i128 z = 0;
  if (!overflow) {
    if (op == opAdd) overflow = __builtin_add_overflow(x, y, &z);
    else if (op == opSub) overflow = __builtin_sub_overflow(x, y, &z);
    else overflow = __builtin_mul_overflow(x, y, &z);
    // Two currency factors carry the scale twice, so one is divided out: 1.5 * 2 is 15000 * 20000
    // = 300000000, and dividing by 10000 leaves 30000, which is 3.0. Digits past the fourth
    // decimal are cut off, not rounded.
    if (!overflow && cur && op == opMul && a.kind == TNum::Cur && b.kind == TNum::Cur) z /= 10000;
  }
  if (overflow) {
    // Starts again from the original operands a and b, because x and y may already have been
    // scaled or overwritten by the step that overflowed.
    double fx = NumAsDouble(a), fy = NumAsDouble(b);
    r.kind = TNum::Flt;
    r.fv = op == opAdd ? fx + fy : op == opSub ? fx - fy : fx * fy;
    return r;
  }
  r.kind = cur ? TNum::Cur : TNum::Int;
  r.iv = z;
  return r;
}

int CompareNum(const TNum& a, const TNum& b) {
  // Without a float the comparison is exact, so neighbouring integers above 2^53 are still told
  // apart. For 5 against 5.0001 the integer is scaled and 50000 is compared with 50001.
  if (a.kind != TNum::Flt && b.kind != TNum::Flt) {
    i128 x = a.iv, y = b.iv;
    if (a.kind != b.kind) {  // one integer, one currency: compare scaled
      if (a.kind == TNum::Int) x *= 10000;
      else y *= 10000;
    }
    return x < y ? -1 : x > y ? 1 : 0;
  }
  double x = NumAsDouble(a), y = NumAsDouble(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return x == y ? 0 : 1;  // NaN cannot be compared
}

// ---- date-times ----

bool ParseTimePart(std::string_view& s, int64_t& ms) {
  // Takes digits off the front of s and stops at digitsMax, so the text itself moves forward. It
  // returns false when fewer than digitsMin were found. ParseTimePart thus leaves the unread rest
  // in s, and ParseDateText refuses the text unless that rest is empty.
  auto num = [&](int digitsMin, int digitsMax, int& v) {
    int n = 0;
    v = 0;
    while (n < digitsMax && !s.empty() && s.front() >= '0' && s.front() <= '9') {
      v = v * 10 + (s.front() - '0');
      s.remove_prefix(1);
      ++n;
    }
    return n >= digitsMin;
  };
  int h, m, sec = 0, milli = 0;
  if (!num(1, 2, h) || s.empty() || s.front() != ':') return false;
  s.remove_prefix(1);
  if (!num(2, 2, m)) return false;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    if (!num(2, 2, sec)) return false;
    if (!s.empty() && s.front() == '.') {
      s.remove_prefix(1);
      std::string_view before = s;
      if (!num(1, 3, milli)) return false;
      // The digits after the point are a fraction, not a count of milliseconds, so missing places
      // are filled with zeros: ".5" becomes 500 and ".25" becomes 250. The number of digits read
      // is the difference between the two view lengths.
      for (size_t k = before.size() - s.size(); k < 3; ++k) milli *= 10;
    }
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  ms = ((h * 60LL + m) * 60 + sec) * 1000 + milli;
  return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.mmm]]" (or with 'T'), "HH:MM[:SS[.mmm]]".
bool ParseDateText(std::string_view s, double& days) {
  s = TrimSpaces(s);
  int64_t ms = 0;
  // The two hyphens decide the form: with them the text must be a date with an optional time,
  // without them it must be a time alone. The length test comes first because it keeps the reads
  // of s[4] and s[7] inside the text.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    int64_t y = 0, mo = 0, d = 0;
    if (!ParseInt(s.substr(0, 4), y) || !ParseInt(s.substr(5, 2), mo) || !ParseInt(s.substr(8, 2), d))
      return false;
    if (!IsValidDate(static_cast<int32_t>(y), static_cast<uint32_t>(mo), static_cast<uint32_t>(d))) return false;
    std::string_view rest = s.substr(10);
    if (!rest.empty()) {
      if (rest.front() != ' ' && rest.front() != 'T') return false;
      rest.remove_prefix(1);
      if (!ParseTimePart(rest, ms) || !rest.empty()) return false;
    }
    int32_t dayNo = DayNumberFromDate(static_cast<int32_t>(y), static_cast<uint32_t>(mo), static_cast<uint32_t>(d));
    return DaysFromParts(dayNo, ms, days);
  }
  if (!ParseTimePart(s, ms) || !s.empty()) return false;
  // A time without a date is placed on dtDay1899, the same day BytesToValue uses for a stored
  // dsfTime, so the two compare equal for the same time of day.
  return DaysFromParts(dtDay1899, ms, days);
}

std::string FormatDays(double days) {
  TDateTimeParts p;
  if (!PartsFromDays(days, p)) ValueError(kBadConvert);
  char buf[40];
  std::string out;
  int32_t y;
  uint32_t mo, d;
  // The date is printed when the whole-day part is not zero, and the time when it is not midnight
  // or when there is no date to print. A date at midnight thus shows the date alone, and the value
  // 0 shows "00:00:00". ParseDateText accepts these forms for four-digit years.
  bool hasDate = std::trunc(days) != 0;
  if (hasDate && DateFromDayNumber(p.dayNumber, y, mo, d)) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, mo, d);
    out = buf;
  }
  if (p.msOfDay != 0 || !hasDate) {
    // Splits the milliseconds by division and remainder: 45296007 gives 12 hours, 34 minutes, 56
    // seconds and 7 ms, printed as "12:34:56.007". The fraction is left out when it is zero.
    uint32_t ms = p.msOfDay;
    if (ms % 1000)
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    else
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// ---- text ----

int ByteCompare(std::string_view a, std::string_view b) {
  // Compares bytes as unsigned values, and a text that is the start of the other sorts first, so
  // "ab" precedes "abc". The memcmp call is skipped for a zero length because an empty view may
  // hold a null pointer. The result is reduced to -1, 0 or 1, which the operator masks in
  // EvalBinary rely on.
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Orders by 16-bit code unit, without any regard to language, and reduces the result to -1, 0 or 1
// like ByteCompare.
int UnitCompare(std::u16string_view a, std::u16string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Folds just the letters a to z, independent of locale and code page. That is enough for the
// function names and the words true and false; text data goes through the platform functions
// instead.
bool EqualsNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t k = 0; k < n; ++k) {
    char x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Tries the two words first and then a number: " TRUE " is true, "0" is false, "2.5" is true and
// "yes" fails. On failure out is left untouched, so callers must look at the return value first.
bool TextToBool(std::string_view t, bool& out) {
  t = TrimSpaces(t);
  if (EqualsNoCase(t, "true")) { out = true; return true; }
  if (EqualsNoCase(t, "false")) { out = false; return true; }
  double d;
  if (ParseDouble(t, d)) { out = d != 0; return true; }
  return false;
}

// The text of v; tmp holds it when v is not a text value.
std::string_view TextOf(const TExprValue& v, std::string& tmp) {
  // The returned view points into v or into tmp, so both must outlive it, and tmp must not be
  // filled again while an earlier view of it is still needed. Null and array values raise in
  // ValueToText.
  if (v.kind == TValueKind::Text) return v.Text();
  tmp = ValueToText(v);
  return tmp;
}

// ---- result type rules ----

struct TTypeSize {
  uint32_t type;  // field-type code
  uint32_t size;  // size in bytes
};

TTypeSize IntegerRule(const TExprValue& a, const TExprValue& b) {
  bool ai = IsIntegerType(a.type), bi = IsIntegerType(b.type);
  if (ai && bi) {
    // Both integers: the wider type (the left one when equally wide), unsigned only when both
    // are, so that the result type can hold the result.
    uint32_t wa = IntWidth(a.type), wb = IntWidth(b.type);
    // For dsfInt16 with dsfUInt32 the wider type is dsfUInt32, but as one side is signed the
    // result becomes dsfInt32 with size 4. For dsfUInt16 with dsfUInt32 both are unsigned and
    // dsfUInt32 stays.
    uint32_t t = wa >= wb ? a.type : b.type, w = std::max(wa, wb);
    if (!(IsUnsignedType(a.type) && IsUnsignedType(b.type))) t = SignedOfWidth(w);
    return {t, w};
  }
  // With just one integer type present, that type is used. This covers a null operand without a
  // type: adding it to a dsfInt32 gives a null of type dsfInt32.
  if (ai) return {a.type, a.size};
  return {b.type, b.size};
}

TTypeSize NumericRule(const TExprValue& a, const TExprValue& b) {
  // A float or decimal type wins over an integer type, and when both sides are such types the left
  // one wins. Integers are compared by width only after this.
  if (IsNonIntNumeric(a.type)) return {a.type, a.size};
  if (IsNonIntNumeric(b.type)) return {b.type, b.size};
  return IntegerRule(a, b);
}

TTypeSize TextAwareRule(const TExprValue& a, const TExprValue& b) {
  // When one side is not a text, the size is at least 10. For a concatenation without nulls
  // EvalBinary replaces this size by the sum of both sizes, so the value computed here shows in
  // null results and in the maximum of two values.
  if (IsTextType(a.type)) return {a.type, IsTextType(b.type) ? std::max(a.size, b.size) : std::max(a.size, 10u)};
  if (IsTextType(b.type)) return {b.type, std::max(b.size, 10u)};
  return NumericRule(a, b);
}

// Text comparison of two values (text-comparison nodes and LIKE): 0 for equal / matching.
int TextCompare(const TExprValue& a, const TExprValue& b, bool ignoreCase, uint32_t partial, bool like) {
  std::string ta, tb;
  std::string_view x, y;
  // A value that cannot be shown as text counts as different instead of raising. In
  // EvalCompareNode this makes = and LIKE false and <> true. Nulls are handled there before the
  // call.
  try {
    x = TextOf(a, ta);
    y = TextOf(b, tb);
  } catch (...) {
    return 1;
  }
  if (like) {
    if (!ignoreCase) return LikeMatch(x, y) ? 0 : 1;
    // Both sides are copied before folding, because x and y may be views of bytes that belong to
    // the block or to a record. LIKE takes no notice of the partial length, which is used below
    // for = and <> alone.
    std::string ux(x), uy(y);
    PlatformCase(ux, true);
    PlatformCase(uy, true);
    return LikeMatch(ux, uy) ? 0 : 1;
  }
  // A partial length or ignored case selects the platform's comparison; without either the bytes
  // must match exactly. The two routes may order texts differently, but the callers here test the
  // result for zero only.
  if (partial > 0) return PlatformCompareDefault(x, y, ignoreCase, partial);
  if (ignoreCase) return PlatformCompareDefault(x, y, true, 0);
  return ByteCompare(x, y);
}

// Function numbers.
enum TFunc {
  // The order carries meaning: IsAggregate takes everything up to fnCount as an aggregate. A new
  // aggregate belongs before fnCount, and any other function after it.
  fnSum, fnMin, fnMax, fnAvg, fnCount, fnUpper, fnLower, fnSubstring, fnTrim, fnTrimLeft,
  fnTrimRight, fnYear, fnMonth, fnDay, fnHour, fnMinute, fnSecond, fnGetDate, fnDate, fnTime,
  fnIif, fnUnknown
};

struct TFuncName {
  const char* name;  // upper-case name
  TFunc fn;          // function number
};

constexpr TFuncName kFunctions[] = {
    {"SUM", fnSum},         {"MIN", fnMin},         {"MAX", fnMax},           {"AVG", fnAvg},
    {"COUNT", fnCount},     {"COUNT(*)", fnCount},  {"UPPER", fnUpper},       {"LOWER", fnLower},
    {"SUBSTRING", fnSubstring}, {"TRIM", fnTrim},   {"TRIMLEFT", fnTrimLeft}, {"TRIMRIGHT", fnTrimRight},
    {"YEAR", fnYear},       {"MONTH", fnMonth},     {"DAY", fnDay},           {"HOUR", fnHour},
    {"MINUTE", fnMinute},   {"SECOND", fnSecond},   {"GETDATE", fnGetDate},   {"DATE", fnDate},
    {"TIME", fnTime},       {"IIF", fnIif},
};

// Runs while the block is checked, and the number found is kept in the node, so evaluation does no
// name search. An unknown name is not refused here: fnUnknown is stored, and EvalFunction raises
// when the node is evaluated.
TFunc LookupFunction(std::string_view name) {
  for (const TFuncName& f : kFunctions)
    if (EqualsNoCase(name, f.name)) return f.fn;
  return fnUnknown;
}

bool IsAggregate(TFunc fn) { return fn <= fnCount; }

}  // namespace

// ======================================================================================
// TExprValue

void TExprValue::SetUInt(uint64_t v) {
  // A value that fits in a signed 64-bit integer is stored as an ordinary integer with the flag
  // clear, so it can use the fast integer paths. Above that, i holds the same bits read as a
  // negative number, and code that reads i must look at isUnsigned64 first.
  SetInt(static_cast<int64_t>(v));
  isUnsigned64 = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

void TExprValue::SetText(std::string_view t) {
  // A view into this value's own text needs a complete copy before the string changes, or its
  // bytes would be overwritten while they are read. The upper bound is inclusive to catch an empty
  // view at the very end.
  if (kind == TValueKind::Text && ownsText && t.data() >= ownText.data() &&
      t.data() <= ownText.data() + ownText.size()) {
    ownText = std::string(t);  // t points into our own text
    return;
  }
  SetNull();
  kind = TValueKind::Text;
  ownsText = true;
  ownText.assign(t.data(), t.size());
}

TExprValue& TExprValue::AppendItem() {
  // Entries are reused: itemCount says how many are live, while items keeps its length, so
  // evaluating a list again for the next record need not allocate. Entries past itemCount hold old
  // values. The returned reference is good until the next AppendItem, which may move the entries.
  if (itemCount == items.size()) items.emplace_back();
  TExprValue& e = items[itemCount++];
  e.SetNull();
  e.type = 0;
  e.size = 0;
  return e;
}

void TExprValue::Assign(const TExprValue& o) {
  if (&o == this) return;
  switch (o.kind) {
    case TValueKind::Text:
      // A borrowed text stays borrowed in the copy, which makes copying constants cheap but ties
      // the copy to the same bytes. Anything that must outlast the block or the current record
      // needs MakeOwned afterwards.
      if (o.ownsText) SetText(o.ownText);
      else SetTextView(o.textPtr, o.textLen);
      break;
    case TValueKind::WideText: SetWide(o.wide); break;
    case TValueKind::Bcd: SetBcd(o.bcd); break;
    case TValueKind::Array:
      SetArray();
      for (uint32_t k = 0; k < o.itemCount; ++k) AppendItem().Assign(o.items[k]);
      break;
    default:
      SetNull();
      kind = o.kind;
      isUnsigned64 = o.isUnsigned64;
      i = o.i;  // the union's widest member carries b, i and f alike
  }
  type = o.type;
  size = o.size;
}

// Afterwards no text in the value, including those in nested arrays, points at bytes held
// elsewhere. EvalAggregate depends on this when it carries a value from one record to the next.
void TExprValue::MakeOwned() {
  if (kind == TValueKind::Text && !ownsText) {
    ownText.assign(textPtr, textLen);
    ownsText = true;
  } else if (kind == TValueKind::Array) {
    for (uint32_t k = 0; k < itemCount; ++k) items[k].MakeOwned();
  }
}

// ======================================================================================
// Type classes and conversions

bool IsIntegerType(uint32_t t) { return IntWidth(t) != 0; }

bool IsNumericType(uint32_t t) { return IsIntegerType(t) || IsNonIntNumeric(t); }

// Anything other than zero is true. Null has no truth value and raises, so the callers deal with
// null first.
bool ValueToBool(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Boolean: return v.b;
    case TValueKind::Integer: case TValueKind::Currency: return v.i != 0;
    case TValueKind::Float: case TValueKind::DateTime: return v.f != 0;
    case TValueKind::Bcd: return !BcdIsZero(v.bcd);
    case TValueKind::Text: {
      bool b;
      if (!TextToBool(v.Text(), b)) ValueError(kBadConvert);
      return b;
    }
    case TValueKind::WideText: {
      bool b;
      if (!TextToBool(Utf16ToCodePage(v.wide), b)) ValueError(kBadConvert);
      return b;
    }
    default: ValueError(kBadConvert);
  }
}

double ValueToDouble(const TExprValue& v) { return NumAsDouble(ToNum(v)); }

// Fractions are cut off towards zero: the currency 12.5, stored as 125000, gives 12, and so does
// the text "12.7". A result outside the signed 64-bit range raises and is not wrapped.
int64_t ValueToInt64(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Integer:
      if (v.isUnsigned64) ValueError(kOverflow);
      return v.i;
    case TValueKind::Boolean: return v.b ? -1 : 0;
    case TValueKind::Currency: return v.i / 10000;
    case TValueKind::Text: case TValueKind::WideText: {
      int64_t n;
      std::string tmp;
      // Whole numbers in a text are read as integers first, which keeps 19-digit values exact. A
      // text with a fraction or an exponent fails here and continues below through a double.
      if (ParseInt(TextOf(v, tmp), n)) return n;
      break;
    }
    case TValueKind::Bcd: {
      try {
        return BcdToInt64(v.bcd);
      } catch (const EBcdError&) {
        ValueError(kOverflow);
      }
    }
    case TValueKind::Null: case TValueKind::Array: ValueError(kBadConvert);
    default: break;
  }
  double d = std::trunc(ValueToDouble(v));
  // The upper bound is exclusive because 2^63 is exact as a double but does not fit in int64_t.
  // Written as a negated range, the test also refuses NaN, for which both comparisons are false.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) ValueError(kOverflow);
  return static_cast<int64_t>(d);
}

// Numbers are taken as a count of days, but a text must be written as a date or a time: the text
// "45000.5" raises while the float 45000.5 is accepted. Null and boolean values raise.
double ValueToDateTime(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::DateTime: case TValueKind::Float: return v.f;
    case TValueKind::Text: case TValueKind::WideText: {
      std::string tmp;
      double d;
      if (ParseDateText(TextOf(v, tmp), d)) return d;
      ValueError(kBadConvert);
    }
    case TValueKind::Integer: case TValueKind::Currency: case TValueKind::Bcd: return ValueToDouble(v);
    default: ValueError(kBadConvert);
  }
}

std::string ValueToText(const TExprValue& v) {
  char buf[64];
  switch (v.kind) {
    case TValueKind::Text: return std::string(v.Text());
    case TValueKind::WideText: return Utf16ToCodePage(v.wide);
    case TValueKind::Boolean: return v.b ? "True" : "False";
    case TValueKind::Integer: {
      auto r = v.isUnsigned64 ? std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v.i))
                              : std::to_chars(buf, buf + sizeof buf, v.i);
      return std::string(buf, r.ptr);
    }
    case TValueKind::Float: {
      // Fifteen significant digits hide the rounding noise of a double, so 0.1 prints as "0.1".
      // Two floats that differ only beyond that give the same text.
      std::snprintf(buf, sizeof buf, "%.15g", v.f);
      return buf;
    }
    case TValueKind::Currency: {
      // The magnitude is formed in unsigned arithmetic because the lowest int64_t cannot be
      // negated. For -125000 it is 125000, split into 12 and 2500, which gives "-12.2500" only if
      // the remainder were 2500; here the remainder is 5000 and the text is "-12.5000".
      uint64_t mag = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v.i < 0 ? "-" : "",
                    static_cast<unsigned long long>(mag / 10000), static_cast<unsigned long long>(mag % 10000));
      // Four decimals have been printed, so stripping zeros stops at the point at the latest and
      // leaves the whole part alone: "100.0000" becomes "100." and then "100", while "-12.5000"
      // becomes "-12.5".
      std::string s = buf;
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
      return s;
    }
    case TValueKind::DateTime: return FormatDays(v.f);
    case TValueKind::Bcd: return BcdToText(v.bcd);
    default: ValueError(kBadConvert);
  }
}

std::u16string ValueToWide(const TExprValue& v) {
  if (v.kind == TValueKind::WideText) return v.wide;
  return CodePageToUtf16(ValueToText(v));
}

int64_t ValueToCurrency(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Currency: return v.i;
    case TValueKind::Bcd:
      try {
        return BcdToCurrency(v.bcd);
      } catch (const EBcdError&) {
        ValueError(kOverflow);
      }
    case TValueKind::Integer: case TValueKind::Boolean: {
      // Scaled in 128 bits so that the range test sees the true product. The largest integer that
      // passes is 922337203685477; the next one times 10 000 exceeds the signed 64-bit range.
      TNum n = ToNum(v);
      i128 c = n.iv * 10000;
      if (c < std::numeric_limits<int64_t>::min() || c > std::numeric_limits<int64_t>::max()) ValueError(kOverflow);
      return static_cast<int64_t>(c);
    }
    default: {
      // The fifth decimal is rounded, halves away from zero: 1.23456 becomes 12345.6 and then
      // 12346, which is 1.2346. The negated range test below also refuses NaN.
      double d = std::round(ValueToDouble(v) * 10000.0);
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) ValueError(kOverflow);
      return static_cast<int64_t>(d);
    }
  }
}

// Texts are parsed directly and keep their decimals. Floats, date-times and booleans arrive by way
// of currency, so four decimals survive: the float 0.12346 becomes 0.1235.
DSBcd ValueToBcd(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Bcd: return v.bcd;
    case TValueKind::Text: return BcdGuard([&] { return BcdFromText(v.Text()); });
    case TValueKind::WideText: {
      std::string t = Utf16ToCodePage(v.wide);
      return BcdGuard([&] { return BcdFromText(t); });
    }
    case TValueKind::Null: case TValueKind::Array: ValueError(kBadConvert);
    case TValueKind::Integer:
      // The limit is the largest integer whose product with 10 000 still fits in 64 bits, so
      // smaller values can take the currency route below. An unsigned value above the signed range
      // goes through its decimal text, since i would read as negative.
      if (v.isUnsigned64 || v.i > 922337203685477LL || v.i < -922337203685477LL) {
        // Past the currency range an integer is encoded exactly.
        if (v.isUnsigned64) return BcdGuard([&] { return BcdFromText(ValueToText(v), '.'); });
        return BcdFromInt64(v.i);
      }
      [[fallthrough]];
    default: return BcdFromCurrency(ValueToCurrency(v));
  }
}

// ======================================================================================
// Comparisons and pattern matching

int PlainCompare(const TExprValue& a, const TExprValue& b) {
  using K = TValueKind;
  // The order of the tests ranks the kinds: each test settles the pairs it covers, and the rest
  // fall to the next. Null equals only null. A pair that cannot be compared, including one whose
  // conversion raises, gives 1, so that it is never reported as equal.
  try {
    if (a.kind == K::Null || b.kind == K::Null) return a.kind == b.kind ? 0 : 1;
    if (a.kind == K::Array || b.kind == K::Array) return 1;
    if (a.kind == K::Text && b.kind == K::Text) return ByteCompare(a.Text(), b.Text());
    // Two texts of which at least one is wide are compared as wide texts. A wide text beside a
    // number passes through and is converted to the number's kind further down.
    if (a.kind == K::WideText || b.kind == K::WideText) {
      if ((a.kind == K::WideText || a.kind == K::Text) && (b.kind == K::WideText || b.kind == K::Text))
        return UnitCompare(ValueToWide(a), ValueToWide(b));
    }
    if (a.kind == K::Bcd || b.kind == K::Bcd) return PlatformBcdCompare(ValueToBcd(a), ValueToBcd(b));
    // Compared by truth, with false before true, although true counts as -1 in arithmetic.
    if (a.kind == K::Boolean || b.kind == K::Boolean) {
      bool x = ValueToBool(a), y = ValueToBool(b);
      return x == y ? 0 : (!x ? -1 : 1);
    }
    if (a.kind == K::DateTime || b.kind == K::DateTime) {
      double x = ValueToDateTime(a), y = ValueToDateTime(b);
      return x < y ? -1 : x > y ? 1 : x == y ? 0 : 1;
    }
    // What is left is compared as numbers, so the text "10" is greater than the integer 9, where a
    // comparison of the bytes would say the opposite.
    return CompareNum(ToNum(a), ToNum(b));
  } catch (...) {
    return 1;
  }
}

int TypedCompare(const TExprValue& a, uint32_t ta, const TExprValue& b, uint32_t tb) {
  // The types are passed apart from the values because EvalAggregate gives the first record's type
  // for both sides. A decimal type on either side forces a decimal comparison whatever kind the
  // values have, and a failed conversion gives 1.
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

bool LikeMatch(std::string_view text, std::string_view pat) {
  // Backtracking to the last '%' only: a later '%' makes every earlier choice final, so this
  // finds a match exactly when the step-by-step recursive definition does, in O(n * m).
  size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    // The '%' test comes before the comparison of characters; otherwise a '%' in the text would be
    // matched with the wildcard as a plain character. An underscore takes exactly one byte.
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
  // The text is used up here. Trailing '%' signs match nothing and were skipped, so a rest in the
  // pattern asks for characters the text does not have.
  return p == pat.size();
}

// ======================================================================================
// Literal and stored bytes

void BytesToValue(uint32_t type, const uint8_t* p, size_t avail, uint32_t textSize, bool isField,
                  TExprValue& out) {
  // Each case calls this before it reads, so a literal or field that would run past the available
  // bytes raises instead.
  auto need = [&](size_t n) {
    if (avail < n) Malformed();
  };
  switch (type) {
    case dsfString: {
      // The size of a text literal includes its terminator, so 6 means five characters; size 0
      // means searching for the terminator. A field may fill its whole width without one, but a
      // literal without one is malformed. Either way the value borrows the bytes at p, which must
      // stay in place while it is used.
      if (!isField && textSize != 0) {
        need(textSize - 1);
        out.SetTextView(reinterpret_cast<const char*>(p), textSize - 1);
        out.size = textSize;
      } else {
        const void* nul = std::memchr(p, 0, avail);
        if (!nul && !isField) Malformed();
        size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : avail;
        out.SetTextView(reinterpret_cast<const char*>(p), n);
        out.size = static_cast<uint32_t>(n + 1);
      }
      break;
    }
    case dsfDate: {
      need(4);
      double d;
      if (!DaysFromParts(LoadAt<int32_t>(p), 0, d)) throw EExprDateError();
      out.SetDateTime(d);
      out.size = 8;
      break;
    }
    case dsfBoolean: need(2); out.SetBool(LoadAt<uint16_t>(p) != 0); out.size = 2; break;
    case dsfInt16: need(2); out.SetInt(LoadAt<int16_t>(p)); out.size = 2; break;
    case dsfInt32: need(4); out.SetInt(LoadAt<int32_t>(p)); out.size = 4; break;
    case dsfFloat: need(8); out.SetFloat(LoadAt<double>(p)); out.size = 8; break;
    // Unsigned values of 16 and 32 bits fit in the signed 64-bit member, so they need no unsigned
    // mark; dsfUInt64 below is the one type that goes through SetUInt.
    case dsfUInt16: need(2); out.SetInt(LoadAt<uint16_t>(p)); out.size = 2; break;
    case dsfUInt32: need(4); out.SetInt(LoadAt<uint32_t>(p)); out.size = 4; break;
    case dsfInt64: need(8); out.SetInt(LoadAt<int64_t>(p)); out.size = 8; break;
    case dsfUInt64: need(8); out.SetUInt(LoadAt<uint64_t>(p)); out.size = 8; break;
    case dsfBcd: case dsfFmtBcd: {
      // A literal carries the first 18 bytes of the record; the rest of it is zero.
      size_t n = isField ? sizeof(DSBcd) : 18;
      need(n);
      DSBcd v{};
      std::memcpy(&v, p, n);
      out.SetBcd(v);
      out.size = sizeof(DSBcd);
      break;
    }
    case dsfTime: {
      need(4);
      double d;
      if (!DaysFromParts(dtDay1899, LoadAt<int32_t>(p), d)) throw EExprDateError();
      out.SetDateTime(d);
      out.size = 8;
      break;
    }
    case dsfDateTime: {
      need(8);
      TDateTimeParts parts;
      double d;
      if (!DateTimeMsToParts(LoadAt<double>(p), parts) || !DaysFromParts(parts.dayNumber, parts.msOfDay, d))
        throw EExprDateError();
      out.SetDateTime(d);
      out.size = 8;
      break;
    }
    case dsfWideString: {
      need(2);
      // The count in front of the text is in bytes, not characters: a count of 6 gives three
      // 16-bit units and a size of 8, prefix included. The units are copied with memcpy because
      // the bytes may not be aligned for them.
      uint16_t count = LoadAt<uint16_t>(p);
      need(2u + count);
      std::u16string w(count / 2, u'\0');
      if (count >= 2) std::memcpy(w.data(), p + 2, w.size() * 2);
      out.SetWide(w);
      out.size = count + 2u;
      break;
    }
    case dsfBlob: case dsfBytes: case dsfVarBytes: RaiseCode(DBERR_NOTIMPLEMENTED);
    default: RaiseCode(DBERR_NOTSUPPORTED2);
  }
  out.type = type;
}

// ======================================================================================
// TCanExprEvaluator: the block and its check

TCanExprEvaluator::TCanExprEvaluator() : scratch_(1) {}

// Clears the constants before the block whose bytes they borrow. The qualified name selects this
// class's own version, as the derived part of the object is already gone at this point.
TCanExprEvaluator::~TCanExprEvaluator() { TCanExprEvaluator::SetExpression(nullptr); }

// Default for an evaluator without data: fields are null, and with AtEnd returning true a COUNT
// gives 0. A derived class supplies the records by overriding these functions.
void TCanExprEvaluator::GetFieldValue(uint32_t, const char*, TExprValue& out) {
  out.SetNull();
  out.SetTyped(0, 0);
}
void TCanExprEvaluator::FirstRecord() {}
void TCanExprEvaluator::NextRecord() {}
bool TCanExprEvaluator::AtEnd() { return true; }
void TCanExprEvaluator::BeginAggregate() {}
void TCanExprEvaluator::EndAggregate() {}
void TCanExprEvaluator::BeginEvaluate() {}
void TCanExprEvaluator::EndEvaluate() {}

void TCanExprEvaluator::SetExpression(const void* block) {
  nodes_.clear();
  constants_.clear();  // before the block their texts borrow from
  block_.clear();
  block_.shrink_to_fit();
  blockError_ = 0;
  hasBlock_ = block != nullptr;
  if (!block) return;
  // The length comes from the block's own header, the 16-bit word at offset 2, and that many bytes
  // are copied, so the caller may release its block afterwards. Callers that know how many bytes
  // they hold use SetExpressionBounded, which compares the two first.
  uint16_t total = LoadAt<uint16_t>(static_cast<const uint8_t*>(block) + 2);
  block_.assign(static_cast<const uint8_t*>(block), static_cast<const uint8_t*>(block) + total);
  CheckBlock();
}

void TCanExprEvaluator::SetExpressionBounded(const void* block, size_t available) {
  // Four bytes are needed before the length word can be read, so that test comes first. On failure
  // hasBlock_ is set again after the reset: evaluation then raises the stored error, whereas
  // without a block it would quietly give null.
  if (block && (available < 4 || LoadAt<uint16_t>(static_cast<const uint8_t*>(block) + 2) > available)) {
    SetExpression(nullptr);
    hasBlock_ = true;
    blockError_ = exprErrMalformed;
    return;
  }
  SetExpression(block);
}

const uint8_t* TCanExprEvaluator::NodeAt(uint32_t off, uint32_t need) const {
  // Node offsets count from the start of the node area, not of the block. The sum is formed in
  // size_t and compared with the size of the copy, so a link that leads outside the block raises.
  size_t at = exprNodeAreaOffset + static_cast<size_t>(off);
  if (at + need > block_.size()) Malformed();
  return block_.data() + at;
}

uint16_t TCanExprEvaluator::NodeU16(uint32_t off, uint32_t at) const {
  return LoadAt<uint16_t>(NodeAt(off, at + 2) + at);
}

uint32_t TCanExprEvaluator::NodeU32(uint32_t off, uint32_t at) const {
  return LoadAt<uint32_t>(NodeAt(off, at + 4) + at);
}

std::string_view TCanExprEvaluator::LiteralName(uint32_t litOff) const {
  // The name must end with a zero byte inside the block. The view leaves that byte out, but it
  // does follow the characters, which is why Visit can keep the bare pointer as a field's name.
  // The pointer is good as long as block_ is unchanged.
  size_t at = static_cast<size_t>(literalBase_) + litOff;
  if (at >= block_.size()) Malformed();
  const void* nul = std::memchr(block_.data() + at, 0, block_.size() - at);
  if (!nul) Malformed();
  return std::string_view(reinterpret_cast<const char*>(block_.data() + at),
                          static_cast<const uint8_t*>(nul) - (block_.data() + at));
}

void TCanExprEvaluator::ReadConstant(uint32_t off, TExprValue& out) const {
  // Reads the type at 8, the size at 10 and the literal's offset at 12. A text read this way
  // borrows from block_, so it is tied to the current expression.
  uint16_t type = NodeU16(off, 8), size = NodeU16(off, 10), lit = NodeU16(off, 12);
  size_t at = static_cast<size_t>(literalBase_) + lit;
  if (at > block_.size()) Malformed();
  BytesToValueFast(type, block_.data() + at, block_.size() - at, size, false, out);
}

// The check of a block: a depth-first walk over the nodes reachable from the root, following
// exactly the links evaluation follows, which decodes every node once into nodes_ (children
// before parents). A node reached twice is decoded once and shared; a node met again while it
// is on the current path is a cycle.
struct TCanExprEvaluator::TBlockCheck {
  TCanExprEvaluator& ev;          // the evaluator whose block is checked
  // The four vectors are indexed by node offset and have one entry for each byte of the node area.
  // An offset must have passed NodeAt before it is used as an index, and the other three hold
  // something meaningful only where state is 2.
  std::vector<uint8_t> state;     // per node offset: 0 new, 1 on the path, 2 done
  std::vector<uint32_t> index;    // per done node: its index in nodes_
  std::vector<uint32_t> height;   // per done node: tree levels below it
  std::vector<uint32_t> work;     // per done node: evaluations one pass over it takes

  struct TResult {
    uint32_t index;   // the node's index in nodes_
    uint32_t height;  // levels below the node
    uint32_t work;    // evaluations of one pass
  };

  static uint32_t AddWork(uint64_t a, uint64_t b) {
    // Work counts a shared node each time it is reached. Without this limit a small block could
    // ask for a huge evaluation: thirty levels whose two operands both link to the next level take
    // over a billion steps. The sum is formed in 64 bits, so it cannot wrap before the test.
    if (a + b > exprMaxWork) Malformed();
    return static_cast<uint32_t>(a + b);
  }

  TResult Done(uint32_t off, const TNode& d, uint32_t h, uint32_t w) {
    // A node is added after its children, so links in nodes_ point to lower indexes and the root
    // comes last. State 2 allows later links to the same offset to reuse this entry.
    ev.nodes_.push_back(d);
    uint32_t idx = static_cast<uint32_t>(ev.nodes_.size() - 1);
    state[off] = 2;
    index[off] = idx;
    height[off] = h;
    work[off] = w;
    return {idx, h, w};
  }

  TResult Visit(uint32_t off, uint32_t depth) {
    // Bounds the recursion of the check itself. NodeAt on the next line must come before
    // state[off] is read, since it is what proves the offset lies in the node area.
    if (depth > exprMaxDepth) Malformed();
    const uint8_t* n = ev.NodeAt(off, 1);
    if (state[off] == 1) Malformed();
    // A finished node hands back its stored height and work, so the totals above it are the same
    // as if it had been walked again.
    if (state[off] == 2) return {index[off], height[off], work[off]};
    if (n[0] == nodeListElem) return VisitChain(off, depth);
    state[off] = 1;
    uint32_t h = 0, w = 1;
    TNode d;
    d.cls = n[0];
    d.off = off;
    // Adds one child to the running totals: the height is one more than the highest child, the
    // work is one plus that of the children. For a field plus a constant that gives height 1 and
    // work 3.
    auto child = [&](uint32_t c) {
      TResult cr = Visit(c, depth + 1);
      h = std::max(h, cr.height + 1);
      w = AddWork(w, cr.work);
      return cr.index;
    };
    switch (d.cls) {
      case nodeUnary:
        ev.NodeAt(off, 10);
        // The operator is stored without a check; one that the evaluation does not know raises
        // NotSupported when the node is evaluated.
        d.op = ev.NodeU32(off, 4);
        d.a = child(ev.NodeU16(off, 8));
        break;
      case nodeBinary:
        ev.NodeAt(off, 12);
        d.op = ev.NodeU32(off, 4);
        d.a = child(ev.NodeU16(off, 8));
        d.b = child(ev.NodeU16(off, 10));
        break;
      case nodeCompare:
        ev.NodeAt(off, 16);
        d.op = ev.NodeU32(off, 4);
        d.ignoreCase = ev.NodeU16(off, 8) != 0;
        d.partial = ev.NodeU16(off, 10);
        d.a = child(ev.NodeU16(off, 12));
        d.b = child(ev.NodeU16(off, 14));
        break;
      case nodeField:
        ev.NodeAt(off, 12);
        d.fieldNo = ev.NodeU16(off, 8);
        d.name = ev.LiteralName(ev.NodeU16(off, 10)).data();
        break;
      case nodeConst: {
        ev.NodeAt(off, 14);
        // Decoded once here; a constant that cannot be read raises when it is evaluated.
        TExprValue v;
        try {
          ev.ReadConstant(off, v);
          d.constant = static_cast<int32_t>(ev.constants_.size());
          ev.constants_.push_back(std::move(v));
        } catch (...) {
          d.constant = -1;
        }
        break;
      }
      case nodeList: {
        ev.NodeAt(off, 18);
        uint16_t first = ev.NodeU16(off, 16);
        // Offset 0 is the root, so it can stand for "no elements". The chain is visited at the
        // list's own depth and its height is taken without adding one, because EvalList evaluates
        // the elements one level below the list.
        if (first != 0) {
          TResult cr = VisitChain(first, depth);
          h = std::max(h, cr.height);
          w = AddWork(w, cr.work);
          d.a = cr.index;
        }
        break;
      }
      case nodeFunc: {
        ev.NodeAt(off, 12);
        d.op = LookupFunction(ev.LiteralName(ev.NodeU16(off, 8)));
        uint16_t args = ev.NodeU16(off, 10);
        if (args != 0) d.a = child(args);
        break;
      }
      default: break;  // null, true, and classes evaluation refuses
    }
    return Done(off, d, h, w);
  }

  // A chain of list elements, walked iteratively (chains can be long); each element's expression
  // is one level below the chain.
  TResult VisitChain(uint32_t first, uint32_t depth) {
    // Links are followed first and marked as on the path, so a chain that returns to itself, or an
    // element whose expression links back into it, is refused as a cycle. A chain that runs into a
    // finished element shares the rest of that chain.
    std::vector<uint32_t> chain;
    TResult tail{kNoNode, 0, 0};
    for (uint32_t e = first;;) {
      const uint8_t* n = ev.NodeAt(e, 12);
      if (n[0] != nodeListElem || state[e] == 1) Malformed();
      if (state[e] == 2) {
        tail = {index[e], height[e], work[e]};
        break;
      }
      state[e] = 1;
      chain.push_back(e);
      uint16_t next = ev.NodeU16(e, 10);
      if (next == 0) break;
      e = next;
    }
    // Goes backwards because each element stores the index of its successor, which must exist by
    // then. For three constants the work grows from the end as 2, 4 and 6, one step for each
    // element and one for its expression, while the height stays 1.
    for (size_t k = chain.size(); k-- > 0;) {
      uint32_t e = chain[k];
      TResult xr = Visit(ev.NodeU16(e, 8), depth + 1);
      TNode d;
      d.cls = nodeListElem;
      d.off = e;
      d.a = xr.index;
      d.b = tail.index;
      tail = Done(e, d, std::max(tail.height, xr.height + 1), AddWork(AddWork(tail.work, xr.work), 1));
    }
    return tail;
  }
};

void TCanExprEvaluator::CheckBlock() {
  scratch_.resize(1);
  nodes_.clear();
  constants_.clear();
  try {
    if (block_.size() < exprNodeAreaOffset + 1) Malformed();
    literalBase_ = LoadAt<uint16_t>(block_.data() + 8);
    // The node area is taken to run to the end of the block, so this is a count of bytes, not of
    // nodes.
    size_t nodes = block_.size() - exprNodeAreaOffset;
    TBlockCheck check{*this, std::vector<uint8_t>(nodes), std::vector<uint32_t>(nodes),
                      std::vector<uint32_t>(nodes), std::vector<uint32_t>(nodes)};
    TBlockCheck::TResult r = check.Visit(0, 0);
    root_ = r.index;
    // One scratch entry for each level, sized before evaluation starts. The vector does not grow
    // while an expression is evaluated, so references into it hold across the recursive calls.
    scratch_.resize(r.height + 1);
  } catch (const EVDBError& e) {
    // The error is kept for EvaluateRoot, which raises it at each evaluation. The partly decoded
    // nodes are dropped.
    blockError_ = e.code;
    nodes_.clear();
    constants_.clear();
  }
}

TCanExprEvaluator::TScratch& TCanExprEvaluator::Scratch(uint32_t depth) {
  if (depth >= scratch_.size()) Malformed();
  return scratch_[depth];
}

// ======================================================================================
// TCanExprEvaluator: evaluation

void TCanExprEvaluator::Evaluate(uint32_t& type, uint32_t& size, TExprValue& value) {
  EvaluateRoot(type, size, value, false);
}

void TCanExprEvaluator::EvaluateTruth(uint32_t& type, uint32_t& size, TExprValue& value) {
  EvaluateRoot(type, size, value, true);
}

void TCanExprEvaluator::EvaluateRoot(uint32_t& type, uint32_t& size, TExprValue& value, bool truth) {
  // BeginEvaluate and EndEvaluate are paired on both ways out. If evaluation raises, type and size
  // are left as the caller had them. Without a block the result is a null of type 0.
  BeginEvaluate();
  try {
    value.SetNull();
    value.SetTyped(0, 0);
    if (hasBlock_) {
      if (blockError_ != 0) RaiseCode(blockError_);
      Eval(root_, 0, value, truth);
    }
  } catch (...) {
    EndEvaluate();
    throw;
  }
  EndEvaluate();
  type = value.type;
  size = value.size;
}

// Recognises an expression that is just a field compared for equality with a constant, the field
// on the left. Other shapes, a partial comparison and a block with an error give false. Field
// number and case flag are written only on success, and a text value borrows from the block.
bool TCanExprEvaluator::FieldEqualsConstant(uint32_t& fieldNo, TExprValue& value, bool& ignoreCase) {
  if (!hasBlock_ || blockError_ != 0) return false;
  try {
    const uint8_t* root = NodeAt(0, 1);
    uint32_t l, r;
    bool ic = false;
    if (root[0] == nodeBinary && NodeU32(0, 4) == opEQ) {
      l = NodeU16(0, 8);
      r = NodeU16(0, 10);
    } else if (root[0] == nodeCompare && NodeU32(0, 4) == opEQ && NodeU16(0, 10) == 0) {
      ic = NodeU16(0, 8) != 0;
      l = NodeU16(0, 12);
      r = NodeU16(0, 14);
    } else {
      return false;
    }
    if (NodeAt(l, 1)[0] != nodeField || NodeAt(r, 1)[0] != nodeConst) return false;
    uint32_t f = NodeU16(l, 8);
    ReadConstant(r, value);
    value.type = NodeU16(r, 8);
    fieldNo = f;
    ignoreCase = ic;
    return true;
  } catch (...) {
    return false;
  }
}

void TCanExprEvaluator::Eval(uint32_t idx, uint32_t depth, TExprValue& out, bool truth) {
  // The result is emptied before the node is looked at, so a case that returns without setting
  // anything leaves a null of type 0.
  if (depth >= scratch_.size()) Malformed();
  out.SetNull();
  out.SetTyped(0, 0);
  const TNode& n = nodes_[idx];
  switch (n.cls) {
    case nodeNull: return;
    case nodeTrue: out.SetBool(true); out.SetTyped(dsfBoolean, 2); return;
    case nodeField: GetFieldValue(n.fieldNo, n.name, out); return;
    case nodeConst: EvalConstant(n, out); return;
    case nodeUnary: EvalUnary(n, depth, out); return;
    case nodeBinary: EvalBinary(n, depth, out, truth); return;
    case nodeCompare: EvalCompareNode(n, depth, out); return;
    // A list node starts from its first element, while a bare element reached through a link
    // starts the chain at itself. Both give an array, which is the form the functions expect for
    // their arguments.
    case nodeList: out.SetArray(); EvalList(n.a, depth, out); return;
    case nodeListElem: out.SetArray(); EvalList(idx, depth, out); return;
    case nodeFunc: EvalFunction(n, depth, out); return;
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalConstant(const TNode& n, TExprValue& out) {
  if (n.constant >= 0) out.Assign(constants_[static_cast<size_t>(n.constant)]);
  else ReadConstant(n.off, out);  // raises what reading it raises
}

// The operands of binary and text-comparison nodes: fields and constants, by far the most
// common ones, are read here directly rather than through the general dispatch of Eval.
inline void TCanExprEvaluator::EvalOperand(uint32_t idx, uint32_t depth, TExprValue& out, bool truth) {
  const TNode& n = nodes_[idx];
  if (n.cls == nodeField) {
    out.SetNull();
    out.SetTyped(0, 0);
    GetFieldValue(n.fieldNo, n.name, out);
  } else if (n.cls == nodeConst) {
    EvalConstant(n, out);
  } else {
    Eval(idx, depth, out, truth);
  }
}

void TCanExprEvaluator::EvalList(uint32_t first, uint32_t depth, TExprValue& out) {
  // out is an Array already; each element's value goes into an entry of its own.
  for (uint32_t e = first; e != kNoNode;) {
    const TNode& el = nodes_[e];
    // The reference holds during the evaluation below, because a nested list appends to the items
    // of this entry and not to those of out.
    TExprValue& item = out.AppendItem();
    Eval(el.a, depth + 1, item);
    e = el.b;
  }
  out.SetTyped(0, 0);
}

void TCanExprEvaluator::EvalUnary(const TNode& n, uint32_t depth, TExprValue& out) {
  const uint32_t op = n.op;
  // The operand is kept in this level's scratch and evaluated one level deeper, where other
  // scratch entries are used, so nothing overwrites it before the operator is applied.
  TExprValue& v = Scratch(depth).a;
  Eval(n.a, depth + 1, v);
  switch (op) {
    case opIsNull: case opIsNotNull:
      out.SetBool(v.IsNull() == (op == opIsNull));
      out.SetTyped(dsfBoolean, 2);
      return;
    case opNot:
      out.SetTyped(dsfBoolean, 2);
      if (v.IsNull()) return;
      // For integers NOT inverts the bits: 0 gives -1, -1 gives 0 and 5 gives -6. Other kinds are
      // turned into a truth value first.
      if (v.kind == TValueKind::Integer) out.SetInt(~v.i);
      else out.SetBool(!ValueToBool(v));
      return;
    case opNegate: {
      uint32_t t = v.type, s = v.size;
      if (v.IsNull()) {
        out.SetTyped(t, s);
        return;
      }
      if (v.kind == TValueKind::Bcd) {
        DSBcd b = v.bcd;
        // Flipping the sign bit leaves digits and decimal places untouched, where a detour through
        // a float could round them.
        b.signPlaces ^= bcdSignBit;
        out.SetBcd(b);
      } else {
        // The sign is changed in 128 bits, so negating the lowest int64_t gives 2^63, which
        // FromNum then stores as unsigned.
        TNum n = ToNum(v);
        if (n.kind == TNum::Flt) n.fv = -n.fv;
        else n.iv = -n.iv;
        FromNum(n, out);
      }
      out.SetTyped(t, s);
      return;
    }
    case opUpper: case opLower: {
      uint32_t t = v.type, s = v.size;
      if (!v.IsNull()) {
        if (v.kind == TValueKind::Text) out.SetText(v.Text());
        else out.SetText(ValueToText(v));
        PlatformCase(out.ownText, op == opUpper);
      }
      out.SetTyped(t, s);
      return;
    }
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalBinary(const TNode& n, uint32_t depth, TExprValue& out, bool truth) {
  const uint32_t op = n.op;
  // Gives the value of the left operand; the right one is not evaluated.
  if (op == opAssign) {
    Eval(n.a, depth + 1, out);
    return;
  }
  TScratch& s = Scratch(depth);
  TExprValue& a = s.a;
  TExprValue& b = s.b;
  // The permission to stop early passes down only through a run of ANDs from the root. With x = 2,
  // "x = 1 AND 1 / 0 = 2" is false for EvaluateTruth but raises for Evaluate. Below an OR or a
  // comparison it is withdrawn, because a false there can make the whole true.
  truth = truth && op == opAnd;
  EvalOperand(n.a, depth + 1, a, truth);
  if (truth && (a.IsNull() || (a.kind == TValueKind::Boolean && !a.b) || (a.kind == TValueKind::Integer && a.i == 0))) {
    // Whatever the right side gives, the AND is false or a failure, which the caller counts
    // as false too.
    out.SetBool(false);
    out.SetTyped(dsfBoolean, 2);
    return;
  }
  EvalOperand(n.b, depth + 1, b, truth);
  const bool anyNull = a.IsNull() || b.IsNull();
  switch (op) {
    case opEQ: case opNE: case opGT: case opLT: case opGE: case opLE: {
      // The type is set before the test for null, so a comparison with a null gives a null that is
      // still typed as boolean. The arithmetic cases below follow the same pattern.
      out.SetTyped(dsfBoolean, 2);
      if (anyNull) return;
      int c;
      if (a.kind == TValueKind::Integer && b.kind == TValueKind::Integer && !a.isUnsigned64 && !b.isUnsigned64 &&
          !IsBcdType(a.type) && !IsBcdType(b.type))
        c = (a.i > b.i) - (a.i < b.i);  // the common case, without the conversion machinery
      else
        c = TypedCompare(a, a.type, b, b.type);
      // Bit k of the mask: the operator holds for a comparison result of k - 1.
      static constexpr uint8_t kHolds[] = {0, 0, 0, 0b010, 0b101, 0b100, 0b001, 0b110, 0b011};
      // For 3 >= 5 the comparison gives -1 and bit 0 of 0b110 is clear, so the result is false;
      // for 5 >= 5 bit 1 is set. The table is indexed by operator code, so a change to the codes
      // must be repeated in it.
      out.SetBool((kHolds[op] >> (c + 1)) & 1);
      return;
    }
    case opAnd: case opOr: {
      if (anyNull) {
        // null AND x is false; null OR x is true exactly when x is true.
        bool r = false;
        if (op == opOr) {
          const TExprValue& other = a.IsNull() ? b : a;
          bool t = false;
          // A text beside the null that cannot be read as a truth value counts as not true, so
          // null OR "abc" is false and does not raise.
          try {
            t = !other.IsNull() && ValueToBool(other);
          } catch (const EExprValueError&) {
          }
          r = t;
        }
        out.SetBool(r);
      } else if (a.kind == TValueKind::Integer && b.kind == TValueKind::Integer) {
        // Two integers are combined bit by bit: 6 AND 3 gives 2, and 6 OR 3 gives 7. The result is
        // typed as boolean although its value is an integer.
        out.SetInt(op == opAnd ? (a.i & b.i) : (a.i | b.i));
      } else {
        bool x = ValueToBool(a), y = ValueToBool(b);
        out.SetBool(op == opAnd ? (x && y) : (x || y));
      }
      out.SetTyped(dsfBoolean, 2);
      return;
    }
    case opAdd: case opSub: case opMul: case opDiv: {
      // Tested before the other rules, so one decimal operand makes the whole operation decimal,
      // division included.
      if (IsBcdType(a.type) || IsBcdType(b.type)) {
        out.SetTyped(dsfBcd, sizeof(DSBcd));
        if (anyNull) return;
        DSBcd x = ValueToBcd(a), y = ValueToBcd(b);
        DSBcd r = BcdGuard([&] {
          return op == opAdd ? BcdAdd(x, y) : op == opSub ? BcdSubtract(x, y)
               : op == opMul ? BcdMultiply(x, y) : BcdDivide(x, y);
        });
        out.SetBcd(r);
        out.SetTyped(dsfBcd, sizeof(DSBcd));
        return;
      }
      if (op == opDiv) {
        // Division gives a float even for two integers, so 7 / 2 is 3.5. A null operand is dealt
        // with before the divisor is examined, so null / 0 is null.
        out.SetTyped(dsfFloat, 8);
        if (anyNull) return;
        double y = ValueToDouble(b);
        if (y == 0) ValueError(kDivByZero);
        out.SetFloat(ValueToDouble(a) / y);
        return;
      }
      TTypeSize ts = op == opAdd ? TextAwareRule(a, b) : NumericRule(a, b);
      if (anyNull) {
        out.SetTyped(ts.type, ts.size);
        return;
      }
      if (ts.type == dsfString) {
        std::string tmp;
        // The view x may point into tmp, and tmp is used again for the right operand. SetText has
        // copied the left text by then, so the order of these steps must stay as it is.
        std::string_view x = TextOf(a, tmp);
        out.SetText(x);
        out.ownText.append(TextOf(b, tmp));
        ts.size = a.size + b.size;
      } else if (ts.type == dsfWideString) {
        std::u16string w = ValueToWide(a);
        w += ValueToWide(b);
        out.SetWide(w);
        ts.size = a.size + b.size;
      } else {
        FromNum(Arith(op, ToNum(a), ToNum(b)), out);
      }
      out.SetTyped(ts.type, ts.size);
      return;
    }
    case opMod: case opRem: case opMin: case opMax: case opAvg: {
      // Decimal operands take part as currency.
      for (TExprValue* v : {&a, &b}) {
        if (IsBcdType(v->type)) {
          if (!v->IsNull()) v->SetCurrency(ValueToCurrency(*v));
          v->SetTyped(dsfFloat, 8);
        }
      }
      TTypeSize ts = op == opAvg ? TTypeSize{dsfFloat, 8}
                   : op == opMax ? TextAwareRule(a, b)
                   : op == opMin ? NumericRule(a, b) : IntegerRule(a, b);
      if (!anyNull) {
        if (op == opMin) {
          // Equal values give the right operand, for the minimum as for the maximum. Where
          // PlainCompare cannot compare the two it returns 1, so the minimum takes the right one
          // and the maximum the left.
          out.Assign(PlainCompare(a, b) < 0 ? a : b);
        } else if (op == opMax) {
          out.Assign(PlainCompare(a, b) > 0 ? a : b);
        } else if (op == opAvg) {
          out.SetFloat((ValueToDouble(a) + ValueToDouble(b)) / 2);
        } else {
          TNum x = ToNum(a), y = ToNum(b);
          if (op == opMod || (x.kind != TNum::Flt && y.kind != TNum::Flt)) {
            int64_t l = ValueToInt64(a), r = ValueToInt64(b);
            if (r == 0) ValueError(kDivByZero);
            // The lowest int64_t divided by -1 overflows, even when only the remainder is wanted,
            // so that divisor is answered directly with 0. Otherwise the remainder has the sign of
            // the left value: -7 and 3 give -1.
            out.SetInt(r == -1 ? 0 : l % r);
          } else {
            // left - (left div right) * right, with the left value kept as it is.
            int64_t l = ValueToInt64(a), r = ValueToInt64(b);
            if (r == 0) ValueError(kDivByZero);
            // For 7.5 and 2 the whole parts 7 and 2 give q = 3, and 7.5 - 3 * 2 leaves 1.5.
            double q = static_cast<double>(r == -1 ? -l : l / r);
            out.SetFloat(NumAsDouble(x) - q * NumAsDouble(y));
          }
        }
      }
      out.SetTyped(ts.type, ts.size);
      return;
    }
    case opIn: {
      out.SetTyped(dsfBoolean, 2);
      if (anyNull) return;
      if (b.kind != TValueKind::Array) ValueError(kBadOperation);
      // Elements are compared as = compares them, so a decimal on either side is compared as a
      // decimal and IN agrees with =.
      bool found = false;
      // Stops at the first match. A null element is passed over and does not turn the result into
      // null: 4 IN (1, null) is false.
      for (uint32_t k = 0; k < b.itemCount && !found; ++k) {
        const TExprValue& e = b.items[k];
        found = !e.IsNull() && TypedCompare(a, a.type, e, e.type) == 0;
      }
      out.SetBool(found);
      return;
    }
    case opLike:
      out.SetTyped(dsfBoolean, 2);
      if (anyNull) return;
      if (a.kind == TValueKind::Text && b.kind == TValueKind::Text) out.SetBool(LikeMatch(a.Text(), b.Text()));
      else out.SetBool(TextCompare(a, b, false, 0, true) == 0);
      out.SetTyped(dsfBoolean, 2);
      return;
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalCompareNode(const TNode& n, uint32_t depth, TExprValue& out) {
  const uint32_t op = n.op;
  if (op != opEQ && op != opNE && op != opLike) return;  // stays null, type and size unset
  const bool ignoreCase = n.ignoreCase;
  const uint32_t partial = n.partial;
  TScratch& s = Scratch(depth);
  // The operands are evaluated in full, without permission to stop early, because <> would turn a
  // false obtained that way into true.
  EvalOperand(n.a, depth + 1, s.a, false);
  EvalOperand(n.b, depth + 1, s.b, false);
  out.SetTyped(dsfBoolean, 2);
  if (s.a.IsNull() || s.b.IsNull()) return;
  bool r = TextCompare(s.a, s.b, ignoreCase, partial, op == opLike) == 0;
  out.SetBool(op == opNE ? !r : r);
  out.SetTyped(dsfBoolean, 2);
}

void TCanExprEvaluator::EvalArgs(uint32_t argOff, uint32_t depth, TExprValue& args) {
  // A call without arguments gives a null here and not an empty array. The functions that need an
  // argument then raise through arg, while COUNT takes it as counting records.
  if (argOff == kNoNode) {
    args.SetNull();
    args.SetTyped(0, 0);
    return;
  }
  Eval(argOff, depth + 1, args);
}

void TCanExprEvaluator::EvalFunction(const TNode& n, uint32_t depth, TExprValue& out) {
  const TFunc fn = static_cast<TFunc>(n.op);
  if (fn == fnUnknown) NotSupported();
  const uint32_t argOff = n.a;
  if (IsAggregate(fn)) {
    EvalAggregate(fn, argOff, depth, out);
    return;
  }
  TExprValue& args = Scratch(depth).a;
  EvalArgs(argOff, depth, args);
  // Arguments were evaluated together beforehand, so this only looks one up. Asking for one that
  // was not given raises, and so does an argument that was not passed as a list.
  auto arg = [&](uint32_t k) -> const TExprValue& {
    if (args.kind != TValueKind::Array || k >= args.itemCount) ValueError(kNoArgument);
    return args.items[k];
  };
  switch (fn) {
    case fnUpper: case fnLower: case fnSubstring: case fnTrim: case fnTrimLeft: case fnTrimRight: {
      const TExprValue& a0 = arg(0);
      uint32_t size = a0.type == dsfString ? a0.size : 10;
      if (fn == fnSubstring) {
        // Called for their check alone: a missing start or length raises even when the text is
        // null and would not be cut.
        arg(1);
        arg(2);
      }
      if (!a0.IsNull()) {
        std::string tmp;
        std::string_view t = TextOf(a0, tmp);
        if (fn == fnSubstring) {
          // Positions count from 1, and a start below 1 is raised to 1. SUBSTRING("walnut", 3, 2)
          // takes two characters from index 2 and gives "ln". A start past the end gives an empty
          // text, and a negative length counts as 0.
          int64_t start = std::max<int64_t>(ValueToInt64(arg(1)), 1);
          int64_t len = std::max<int64_t>(ValueToInt64(arg(2)), 0);
          if (static_cast<uint64_t>(start) > t.size()) t = {};
          else t = t.substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min<int64_t>(len, static_cast<int64_t>(t.size()))));
        } else if (fn == fnTrim || fn == fnTrimLeft || fn == fnTrimRight) {
          if (fn != fnTrimRight)
            while (!t.empty() && static_cast<unsigned char>(t.front()) <= 32) t.remove_prefix(1);
          if (fn != fnTrimLeft)
            while (!t.empty() && static_cast<unsigned char>(t.back()) <= 32) t.remove_suffix(1);
        }
        out.SetText(t);
        if (fn == fnUpper || fn == fnLower) PlatformCase(out.ownText, fn == fnUpper);
      }
      out.SetTyped(dsfString, size);
      return;
    }
    case fnYear: case fnMonth: case fnDay: case fnHour: case fnMinute: case fnSecond: {
      // When the argument link leads straight to a null, the current time is used. A null inside
      // an argument list is different: arg(0) returns it and ValueToDateTime raises.
      double days = argOff != kNoNode && args.IsNull() ? PlatformNowDays() : ValueToDateTime(arg(0));
      TDateTimeParts p;
      int32_t y;
      uint32_t mo, d;
      if (!PartsFromDays(days, p) || !DateFromDayNumber(p.dayNumber, y, mo, d)) throw EExprDateError();
      int64_t r = fn == fnYear ? y : fn == fnMonth ? mo : fn == fnDay ? d
                : fn == fnHour ? p.msOfDay / 3600000 : fn == fnMinute ? p.msOfDay / 60000 % 60
                : p.msOfDay / 1000 % 60;
      out.SetInt(r);
      out.SetTyped(dsfUInt16, 2);
      return;
    }
    case fnGetDate:
      out.SetDateTime(PlatformNowDays());
      out.SetTyped(dsfDateTime, 8);
      return;
    case fnDate: case fnTime: {
      const TExprValue& a0 = arg(0);
      if (!a0.IsNull()) {
        double d = ValueToDateTime(a0);
        // The fraction of a day counts forward even before day zero, so it is taken without its
        // sign: -1.25 splits into the date -1 and the time 0.25, which is six in the morning.
        out.SetDateTime(fn == fnDate ? std::trunc(d) : std::fabs(d - std::trunc(d)));
      }
      out.SetTyped(dsfDateTime, 8);
      return;
    }
    case fnIif: {
      const TExprValue& c = arg(0);
      // Both branches have been evaluated by now, so an error in the one not chosen still raises.
      // A null condition gives null and chooses neither.
      if (!c.IsNull()) out.Assign(ValueToBool(c) ? arg(1) : arg(2));
      out.SetTyped(dsfBoolean, 2);
      return;
    }
    default: NotSupported();
  }
}

void TCanExprEvaluator::EvalAggregate(int fn, uint32_t argOff, uint32_t depth, TExprValue& out) {
  TScratch& s = Scratch(depth);
  TExprValue& args = s.a;
  TExprValue& run = s.b;
  auto hasArgs = [&] { return args.kind == TValueKind::Array && args.itemCount > 0; };
  // Stands outside the try block, so EndAggregate is called only for a BeginAggregate that
  // returned.
  BeginAggregate();
  try {
    if (fn == fnCount) {
      int64_t n = 0;
      FirstRecord();
      while (!AtEnd()) {
        EvalArgs(argOff, depth, args);
        // Without arguments each record counts; with one, only records where it is not null.
        if (!hasArgs() || !args.items[0].IsNull()) ++n;
        NextRecord();
      }
      out.SetInt(n);
      out.SetTyped(dsfInt32, 4);
    } else {
      // The first record is handled outside the loop because it fixes the result type for the
      // whole aggregate. Its argument is evaluated without asking AtEnd, so GetFieldValue may be
      // called when there are no records and has to cope with that.
      FirstRecord();
      EvalArgs(argOff, depth, args);
      if (hasArgs()) {
        const uint32_t rtype = args.items[0].type, rsize = args.items[0].size;
        const bool dec = IsBcdType(rtype);
        run.Assign(args.items[0]);
        run.MakeOwned();  // the walk moves on to other records
        int64_t count = run.IsNull() ? 0 : 1;
        NextRecord();
        while (!AtEnd()) {
          EvalArgs(argOff, depth, args);
          const TExprValue& v = hasArgs() ? args.items[0] : args;
          if (!v.IsNull()) {
            // Leading nulls are passed over: the first value that is not null becomes the running
            // value, and the aggregate stays null if there is none.
            if (run.IsNull()) {
              run.Assign(v);
              run.MakeOwned();
            } else if (fn == fnSum || fn == fnAvg) {
              if (dec) {
                DSBcd x = ValueToBcd(run), y = ValueToBcd(v);
                run.SetBcd(BcdGuard([&] { return BcdAdd(x, y); }));
              } else {
                // Both operands are copied into numbers before run is overwritten. A sum that
                // outgrows 64 bits continues as a float from then on.
                TNum sum = Arith(opAdd, ToNum(run), ToNum(v));
                FromNum(sum, run);
              }
            } else if (fn == fnMin ? TypedCompare(run, rtype, v, rtype) > 0 : TypedCompare(run, rtype, v, rtype) < 0) {
              // The comparison is strict, so among equal values the first one met is kept.
              run.Assign(v);
              run.MakeOwned();
            }
            // Counts the values that are not null, which is the divisor of the average: 10, null
            // and 20 give 30 / 2 = 15.
            ++count;
          }
          NextRecord();
        }
        uint32_t t = rtype, sz = rsize;
        if (fn == fnAvg && !run.IsNull()) {
          if (dec) {
            DSBcd x = ValueToBcd(run), y = BcdFromInt64(count);
            run.SetBcd(BcdGuard([&] { return BcdDivide(x, y); }));
          } else {
            run.SetFloat(ValueToDouble(run) / static_cast<double>(count));
          }
        }
        // The type is set to float even when the average is null, so the result type does not
        // depend on whether values were found. A decimal average keeps its decimal type.
        if (fn == fnAvg && !dec) {
          t = dsfFloat;
          sz = 8;
        }
        out.Assign(run);
        out.SetTyped(t, sz);
      }
    }
  } catch (...) {
    EndAggregate();
    throw;
  }
  EndAggregate();
}

}  // namespace vantle
