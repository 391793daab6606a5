// Evaluation values and their conversions: TExprValue's setters and copies, the arithmetic
// operand (TNum) with exact integer, currency and float arithmetic, the parsing of numbers and
// date-time texts, the conversions of a value to each kind (ValueTo*), and the decoding of
// literal and stored bytes (BytesToValue).
//
// Every conversion raises EExprValueError when the value cannot be converted; a decimal text
// that does not parse keeps its own error. Costs: O(1) for numbers, O(length) for texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "expr/vnExprInternal.h"
#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"
#include "platform/vnText.h"

namespace vantle {

using namespace exprdetail;

namespace {

// A whole text (white space around it allowed, an optional '+') as a number of type T.
template <class T>
bool ParseNumber(std::string_view s, T& out) {
  // std::from_chars accepts neither leading white space nor a '+', so both are removed first.
  s = TrimSpaces(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The parse must use up the whole text: "12a" stops at 'a' and fails, and a number out of T's
  // range fails through r.ec.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
bool ParseDouble(std::string_view s, double& out) { return ParseNumber(s, out); }
bool ParseInt(std::string_view s, int64_t& out) { return ParseNumber(s, out); }

// ---- date-times ----

bool ParseTimePart(std::string_view& s, int64_t& ms) {
  // Takes up to digitsMax digits off the front of s and succeeds if at least digitsMin were there.
  // Digits stay consumed even on failure, so the caller has to give up then.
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
      // The length difference between before and s is the number of fraction digits read, which
      // scales them to milliseconds: ".5" reads 5 from one digit and becomes 50, then 500.
      std::string_view before = s;
      if (!num(1, 3, milli)) return false;
      for (size_t k = before.size() - s.size(); k < 3; ++k) milli *= 10;
    }
  }
  // num yields no negative values, so upper bounds are enough. 24:00 and a 60th second are
  // rejected.
  if (h > 23 || m > 59 || sec > 59) return false;
  // 1:02:03.5 gives (62 * 60 + 3) * 1000 + 500 = 3,723,500. ms is written on success alone.
  ms = ((h * 60LL + m) * 60 + sec) * 1000 + milli;
  return true;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS[.mmm]]" (or with 'T'), "HH:MM[:SS[.mmm]]".
bool ParseDateText(std::string_view s, double& days) {
  s = TrimSpaces(s);
  int64_t ms = 0;
  // The length test comes first because it makes s[4], s[7] and the fixed substr positions valid.
  if (s.size() >= 10 && s[4] == '-' && s[7] == '-') {
    int64_t y = 0, mo = 0, d = 0;
    if (!ParseInt(s.substr(0, 4), y) || !ParseInt(s.substr(5, 2), mo) || !ParseInt(s.substr(8, 2), d))
      return false;
    if (!IsValidDate(static_cast<int32_t>(y), static_cast<uint32_t>(mo), static_cast<uint32_t>(d))) return false;
    std::string_view rest = s.substr(10);
    if (!rest.empty()) {
      // After the date exactly one separator is taken, then a time that must reach the end of the
      // text; a lone trailing 'T' fails because no hour follows.
      if (rest.front() != ' ' && rest.front() != 'T') return false;
      rest.remove_prefix(1);
      if (!ParseTimePart(rest, ms) || !rest.empty()) return false;
    }
    int32_t dayNo = DayNumberFromDate(static_cast<int32_t>(y), static_cast<uint32_t>(mo), static_cast<uint32_t>(d));
    return DaysFromParts(dayNo, ms, days);
  }
  // A time without a date is placed on day dtDay1899, as BytesToValue does for dsfTime.
  if (!ParseTimePart(s, ms) || !s.empty()) return false;
  return DaysFromParts(dtDay1899, ms, days);
}

std::string FormatDays(double days) {
  TDateTimeParts p;
  if (!PartsFromDays(days, p)) ValueError(kBadConvert);
  char buf[40];
  std::string out;
  int32_t y;
  uint32_t mo, d;
  // A value whose whole part is zero counts as a time alone, so 0.25 prints no date. trunc also
  // turns -0.25 into a zero.
  bool hasDate = std::trunc(days) != 0;
  if (hasDate && DateFromDayNumber(p.dayNumber, y, mo, d)) {
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, mo, d);
    out = buf;
  }
  // A dated value at midnight prints just its date, while 0.0 still prints "00:00:00" because it
  // has no date to show.
  if (p.msOfDay != 0 || !hasDate) {
    uint32_t ms = p.msOfDay;
    // Milliseconds appear only when not zero: 3,723,500 splits into 1, 62 % 60 = 2, 3723 % 60 = 3
    // and 500, giving "01:02:03.500".
    if (ms % 1000)
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%03u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    else
      std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// The two words are tried before the number, so "TRUE", "2" and "0.5" are true and "0.0" is false.
// An empty text is neither and fails.
bool TextToBool(std::string_view t, bool& out) {
  t = TrimSpaces(t);
  if (EqualsNoCase(t, "true")) { out = true; return true; }
  if (EqualsNoCase(t, "false")) { out = false; return true; }
  double d;
  if (ParseDouble(t, d)) { out = d != 0; return true; }
  return false;
}

}  // namespace

namespace exprdetail {

void PlatformCase(std::string& text, bool upper) {
  if (text.empty()) return;
  if (upper) UpperCaseInPlace(text.data(), text.size());
  else LowerCaseInPlace(text.data(), text.size());
}

// The casts to unsigned char matter: where char is signed, bytes from 128 up would be negative,
// pass the <= 32 test and be trimmed as if they were spaces.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

TNum ToNum(const TExprValue& v) {
  TNum n;
  switch (v.kind) {
    // True counts as -1, so true + 1 is 0. ValueToInt64 uses the same number.
    case TValueKind::Boolean: n.iv = v.b ? -1 : 0; break;
    case TValueKind::Integer:
      // i holds the bit pattern of an unsigned value. Without the step through uint64_t, 2^64 - 1
      // would widen to -1.
      n.iv = v.isUnsigned64 ? static_cast<i128>(static_cast<uint64_t>(v.i)) : static_cast<i128>(v.i);
      break;
    case TValueKind::Currency: n.kind = TNum::Cur; n.iv = v.i; break;
    case TValueKind::Float: n.kind = TNum::Flt; n.fv = v.f; break;
    // A date-time calculates as its day count in a float; isDate lets Arith decide whether the
    // result is a date-time again.
    case TValueKind::DateTime: n.kind = TNum::Flt; n.fv = v.f; n.isDate = true; break;
    case TValueKind::Text: {
      // Text becomes a float even when it spells an integer, so arithmetic with "12" gives a float
      // result.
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

void FromNum(const TNum& n, TExprValue& out) {
  switch (n.kind) {
    // Tries signed, then unsigned, then float: 2^63 no longer fits int64_t and is stored unsigned,
    // while 2^64 or anything below -2^63 becomes a float and may lose digits.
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
  // Exactly one date-time operand makes + or - a date-time, and so does the sum of two. Their
  // difference is a plain number of days, and a product is not a date-time.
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
  // Adding needs both sides on the same scale: 2 + 1.5 becomes 20,000 + 15,000 = 35,000, which is
  // 3.5. A product is left out because integer times currency already has the right scale.
  if (cur && op != opMul) {
    if (a.kind == TNum::Int) overflow |= __builtin_mul_overflow(x, static_cast<i128>(10000), &x);
    if (b.kind == TNum::Int) overflow |= __builtin_mul_overflow(y, static_cast<i128>(10000), &y);
  }
  i128 z = 0;
  if (!overflow) {
    if (op == opAdd) overflow = __builtin_add_overflow(x, y, &z);
    else if (op == opSub) overflow = __builtin_sub_overflow(x, y, &z);
    else overflow = __builtin_mul_overflow(x, y, &z);
    // Two currencies multiply their scales too, so one is divided out: 1.5 * 2.5 is 15,000 *
    // 25,000 = 375,000,000, then 37,500 for 3.75. Digits past the fourth decimal are cut off, not
    // rounded.
    if (!overflow && cur && op == opMul && a.kind == TNum::Cur && b.kind == TNum::Cur) z /= 10000;
  }
  if (overflow) {
    // Starts again from a and b, since x and y may already be scaled or wrapped.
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
  if (a.kind != TNum::Flt && b.kind != TNum::Flt) {
    // Without a float the comparison is exact. Integer 2 against currency 2.5 compares 20,000 with
    // 25,000. An operand from ToNum needs at most 65 bits, so scaling it stays well within 128.
    i128 x = a.iv, y = b.iv;
    if (a.kind != b.kind) {  // one integer, one currency: compare scaled
      if (a.kind == TNum::Int) x *= 10000;
      else y *= 10000;
    }
    return x < y ? -1 : x > y ? 1 : 0;
  }
  // One float side turns both into doubles, so integers beyond 2^53 may compare equal to a
  // neighbouring value.
  double x = NumAsDouble(a), y = NumAsDouble(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return x == y ? 0 : 1;  // NaN cannot be compared
}

bool EqualsNoCase(std::string_view a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  // Both sides are folded, so b may be given in lower case too, as TextToBool does. Bytes outside
  // a to z must match exactly; no locale is involved.
  for (size_t k = 0; k < n; ++k) {
    char x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The text of v; tmp holds it when v is not a text value.
std::string_view TextOf(const TExprValue& v, std::string& tmp) {
  // The view points into v for a Text value and into tmp otherwise, so whichever holds the bytes
  // must stay alive and unchanged while the view is used.
  if (v.kind == TValueKind::Text) return v.Text();
  tmp = ValueToText(v);
  return tmp;
}

}  // namespace exprdetail

// ======================================================================================
// TExprValue

void TExprValue::SetUInt(uint64_t v) {
  SetInt(static_cast<int64_t>(v));
  // The flag is set just for values above the int64_t maximum. Smaller ones are ordinary signed
  // integers, which keeps them eligible for AddInPlace and the quick comparison.
  isUnsigned64 = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

void TExprValue::SetText(std::string_view t) {
  // Tests whether t lies inside ownText, as a trimmed part of this same value would. The temporary
  // string copies those bytes before ownText is replaced.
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
  // items may hold more slots than itemCount, and a leftover slot is reused, hence the reset
  // below. Use the returned reference before the next call, which may grow items.
  if (itemCount == items.size()) items.emplace_back();
  TExprValue& e = items[itemCount++];
  e.SetNull();
  e.type = 0;
  e.size = 0;
  return e;
}

void TExprValue::Assign(const TExprValue& o) {
  // Without this test, resetting the target would wipe the source.
  if (&o == this) return;
  switch (o.kind) {
    case TValueKind::Text:
      // Owned text is copied, but a borrowed view stays a view of the same bytes. Call MakeOwned
      // on the copy if it must outlive them.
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
  // Set after the value so that the copy ends with o's type and size.
  type = o.type;
  size = o.size;
}

// Call this before the buffer behind a borrowed text goes away. Arrays are followed into their
// items, nested arrays included.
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

bool ValueToBool(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Boolean: return v.b;
    // Currency can be tested in its scaled form, since scaling does not change whether it is zero.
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

int64_t ValueToInt64(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Integer:
      // The flag means the value is above the int64_t maximum, so no range test is needed.
      if (v.isUnsigned64) ValueError(kOverflow);
      return v.i;
    case TValueKind::Boolean: return v.b ? -1 : 0;
    // Cuts toward zero like the float path below: -1.5 is stored as -15,000 and gives -1.
    case TValueKind::Currency: return v.i / 10000;
    case TValueKind::Text: case TValueKind::WideText: {
      int64_t n;
      std::string tmp;
      // An integer text is parsed directly to stay exact beyond 2^53. Others, such as "2.9", drop
      // to the float path and give 2.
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
  // The negated form also rejects NaN, which fails both comparisons. The upper bound is strict
  // because 2^63 itself does not fit, and casting an out-of-range double is undefined.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) ValueError(kOverflow);
  return static_cast<int64_t>(d);
}

double ValueToDateTime(const TExprValue& v) {
  switch (v.kind) {
    // A plain number is taken as a day count without conversion.
    case TValueKind::DateTime: case TValueKind::Float: return v.f;
    case TValueKind::Text: case TValueKind::WideText: {
      std::string tmp;
      double d;
      // Text has to be a date or a time here; "45000" is not read as a day count and raises.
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
      // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 prints "0.3", but the text
      // may not read back as the same double.
      std::snprintf(buf, sizeof buf, "%.15g", v.f);
      return buf;
    }
    case TValueKind::Currency: {
      // Negating in unsigned arithmetic keeps the smallest int64_t from overflowing.
      uint64_t mag = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
      // The sign is written separately because -0.5 has a whole part of 0, which would lose it.
      std::snprintf(buf, sizeof buf, "%s%llu.%04llu", v.i < 0 ? "-" : "",
                    static_cast<unsigned long long>(mag / 10000), static_cast<unsigned long long>(mag % 10000));
      // Four decimals are printed first, so the point stops the zero trimming: 1.2500 becomes
      // "1.25", and 100.0000 becomes "100." and then "100".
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
      TNum n = ToNum(v);
      // The product is formed in 128 bits and checked afterwards; the largest integer that passes
      // is 922,337,203,685,477.
      i128 c = n.iv * 10000;
      if (c < std::numeric_limits<int64_t>::min() || c > std::numeric_limits<int64_t>::max()) ValueError(kOverflow);
      return static_cast<int64_t>(c);
    }
    default: {
      // Rounds to the nearest ten-thousandth, halves away from zero: 1.23456 gives 12,345.6 and is
      // stored as 12,346. Text comes this way too, through a double.
      double d = std::round(ValueToDouble(v) * 10000.0);
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) ValueError(kOverflow);
      return static_cast<int64_t>(d);
    }
  }
}

DSBcd ValueToBcd(const TExprValue& v) {
  switch (v.kind) {
    case TValueKind::Bcd: return v.bcd;
    // Text is parsed straight to decimal, so its digits do not pass through a double. Through
    // BcdGuard, malformed text raises EBcdError instead of a value error.
    case TValueKind::Text: return BcdGuard([&] { return BcdFromText(v.Text()); });
    case TValueKind::WideText: {
      std::string t = Utf16ToCodePage(v.wide);
      return BcdGuard([&] { return BcdFromText(t); });
    }
    case TValueKind::Null: case TValueKind::Array: ValueError(kBadConvert);
    case TValueKind::Integer:
      if (v.isUnsigned64 || v.i > 922337203685477LL || v.i < -922337203685477LL) {
        // Past the currency range an integer is encoded exactly.
        if (v.isUnsigned64) return BcdGuard([&] { return BcdFromText(ValueToText(v), '.'); });
        return BcdFromInt64(v.i);
      }
      [[fallthrough]];
    // Floats, date-times, booleans and smaller integers go through currency, so a float keeps four
    // decimals: 0.00001 becomes 0.
    default: return BcdFromCurrency(ValueToCurrency(v));
  }
}

// ======================================================================================
// Literal and stored bytes

void BytesToValue(uint32_t type, const uint8_t* p, size_t avail, uint32_t textSize, bool isField,
                  TExprValue& out) {
  // Each case calls this before reading a fixed number of bytes, so a short buffer raises instead
  // of being read past its end.
  auto need = [&](size_t n) {
    if (avail < n) Malformed();
  };
  switch (type) {
    case dsfString: {
      // textSize counts the terminator: "abc" has size 4 and needs 3 bytes. The text keeps its
      // full length even with a NUL inside.
      if (!isField && textSize != 0) {
        need(textSize - 1);
        out.SetTextView(reinterpret_cast<const char*>(p), textSize - 1);
        out.size = textSize;
      } else {
        // A field that fills its whole width has no NUL and takes all avail bytes; a literal
        // without one is malformed. The view borrows p's bytes, so they must outlive out or be
        // copied by MakeOwned.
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
      // The stored integer is the milliseconds of the day, placed on the fixed day for times
      // without a date.
      if (!DaysFromParts(dtDay1899, LoadAt<int32_t>(p), d)) throw EExprDateError();
      out.SetDateTime(d);
      out.size = 8;
      break;
    }
    case dsfDateTime: {
      need(8);
      TDateTimeParts parts;
      double d;
      // The stored double counts milliseconds, so it is split into day and time of day and rebuilt
      // as a day count.
      if (!DateTimeMsToParts(LoadAt<double>(p), parts) || !DaysFromParts(parts.dayNumber, parts.msOfDay, d))
        throw EExprDateError();
      out.SetDateTime(d);
      out.size = 8;
      break;
    }
    case dsfWideString: {
      need(2);
      uint16_t count = LoadAt<uint16_t>(p);
      // The two-byte prefix counts bytes, not characters, and has to be read before the full
      // length can be checked. A count of 6 gives 3 characters and a size of 8.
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

}  // namespace vantle
