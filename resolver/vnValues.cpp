// Conversions between database values and fields (see vnValues.h).
#include "vnValues.h"

#include "vnResolver.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <cstdio>
#include <utility>
#include <vector>

namespace vantle::resolver {

namespace {

[[noreturn]] void Mismatch(const DSFLDDesc& d, const TValueRef& v, const char* what) {
  std::string shown = v.kind == TValue::Kind::Int    ? std::to_string(v.i)
                      : v.kind == TValue::Kind::Real ? detail::FloatText(v.r)
                      : v.kind == TValue::Kind::Blob ? "(" + std::to_string(v.s.size()) + " bytes)"
                                                     : "'" + std::string(v.s.substr(0, 40)) + "'";
  throw Error(vantle::codes::typeMismatch,
              std::string("field ") + d.name + ": " + shown + " is not " + what);
}

// Digits [from, from+n) of s as a number; false unless they are all digits.
bool Digits(std::string_view s, size_t from, size_t n, int& out) {
  if (from + n > s.size()) return false;
  out = 0;
  for (size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

bool ParseInteger(std::string_view s, int64_t& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty();
}

bool ParseDouble(const std::string& s, double& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}


}  // namespace

std::string DateText(Date d) { return d.to_string(); }
std::string DateTimeText(DateTime t) { return DateText(t.date()) + " " + t.time().to_string(); }

bool ParseDate(std::string_view s, Date& out) {
  int y, m, d;
  if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !Digits(s, 0, 4, y) || !Digits(s, 5, 2, m) ||
      !Digits(s, 8, 2, d) || m < 1 || m > 12 || d < 1 || d > 31 || y < 1)
    return false;
  out = Date::from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  int y2;
  unsigned m2, d2;
  out.civil(y2, m2, d2);
  return y2 == y && static_cast<int>(m2) == m && static_cast<int>(d2) == d;  // no 31 February
}

bool ParseTime(std::string_view s, Time& out) {
  int h, m, sec = 0, ms = 0;
  if (s.size() < 5 || s[2] != ':' || !Digits(s, 0, 2, h) || !Digits(s, 3, 2, m)) return false;
  size_t i = 5;
  if (i < s.size()) {
    if (s[i] != ':' || !Digits(s, i + 1, 2, sec)) return false;
    i += 3;
  }
  if (i < s.size()) {
    if (s[i] != '.') return false;
    // Milliseconds: the first three digits of the fraction, the rest dropped.
    size_t k = i + 1, n = 0;
    for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; ++k, ++n)
      if (n < 3) ms = ms * 10 + (s[k] - '0');
    if (n == 0 || k != s.size()) return false;
    for (; n < 3; ++n) ms *= 10;
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  out = Time{((h * 60 + m) * 60 + sec) * 1000 + ms};
  return true;
}

bool ParseDateTime(std::string_view s, DateTime& out) {
  Date d;
  if (s.size() < 10 || !ParseDate(s.substr(0, 10), d)) return false;
  std::string_view rest = s.substr(10);
  if (rest.empty()) {
    out = DateTime::from(d, Time{0});
    return true;
  }
  if (rest[0] != ' ' && rest[0] != 'T') return false;
  rest.remove_prefix(1);
  if (rest.ends_with("Z")) rest.remove_suffix(1);
  else if (rest.ends_with("+00")) rest.remove_suffix(3);
  else if (rest.ends_with("+00:00")) rest.remove_suffix(6);
  Time t;
  if (!ParseTime(rest, t)) return false;
  out = DateTime::from(d, t);
  return true;
}

namespace {

// m as Decimal::parse makes the record of its digits with at least minDigits of them (zeros in
// front), places of them after the point: precision the digit count, two digits a byte from the
// first. Up to 16 digits the digits are packed in one 64-bit word, two at a time.
void PackUnsigned(uint64_t m, size_t minDigits, uint32_t places, bool negative, DSBcd& out) {
  static constexpr auto kPairs = [] {  // 0..99 as two packed digits
    std::array<uint8_t, 100> t{};
    for (int k = 0; k < 100; ++k) t[static_cast<size_t>(k)] = static_cast<uint8_t>((k / 10) << 4 | (k % 10));
    return t;
  }();
  static constexpr uint64_t kPow10[] = {10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u,
                                        1000000000u, 10000000000u, 100000000000u, 1000000000000u,
                                        10000000000000u, 100000000000000u, 1000000000000000u,
                                        10000000000000000u, 100000000000000000u, 1000000000000000000u,
                                        10000000000000000000u};
  std::memset(&out, 0, sizeof out);
  size_t n = 1;  // the digits of m
  while (n < std::size(kPow10) + 1 && m >= kPow10[n - 1]) ++n;
  const size_t count = std::max(n, minDigits);
  out.precision = static_cast<uint8_t>(count);
  out.signPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  if (count <= 16) {
    uint64_t packed = 0;  // the digits, the last in the lowest nibble
    for (unsigned shift = 0; m; shift += 8, m /= 100) packed |= static_cast<uint64_t>(kPairs[m % 100]) << shift;
    packed <<= 4 * (16 - count);  // the first digit to the highest nibble
    for (size_t k = 0; k < 8; ++k) out.fraction[k] = static_cast<uint8_t>(packed >> (56 - 8 * k));
    return;
  }
  for (size_t k = 0; k < n; ++k, m /= 10) {
    const size_t i = count - 1 - k;
    out.fraction[i / 2] |= static_cast<uint8_t>((m % 10) << (i % 2 ? 0 : 4));
  }
}

// v x 10^places rounded to a whole number as std::to_chars's fixed notation with places digits
// rounds the exact binary value (to nearest, ties to even), without going through text. False
// when v is outside the range where the product v x 10^places and its rounding error are exact in
// doubles (|v| x 10^places below 2^52).
[[gnu::always_inline]] inline bool RoundScaled(double v, uint32_t places, double& rounded) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (places >= std::size(kPow10) || !std::isfinite(v)) return false;
  const double scaled = v * kPow10[places];
  if (!(std::fabs(scaled) < 4503599627370496.0)) return false;  // 2^52: halves are exact
  // Ties to even. Short of a half, scaled is an ulp or more from the tie and the product's
  // rounding error half an ulp at most, so the exact product rounds the same way. On a half, the
  // error decides which side of the tie the exact product lies (none: a true tie, left to even).
  // Below 2^52, adding 2^52 rounds to a whole number, to nearest with ties to even, and taking it
  // away again is exact.
  constexpr double kTwo52 = 4503599627370496.0;
  double n = scaled >= 0 ? (scaled + kTwo52) - kTwo52 : -((-scaled + kTwo52) - kTwo52);
  const double rest = scaled - n;  // exact: both are below 2^52
  if (rest == 0.5 || rest == -0.5) [[unlikely]] {
    const double error = std::fma(v, kPow10[places], -scaled);  // the product is scaled + error, exactly
    if (rest == 0.5 && error > 0) n += 1;
    if (rest == -0.5 && error < 0) n -= 1;
  }
  rounded = n;
  return true;
}

// v with places digits after the point as the decimal record Decimal::parse would make of its
// fixed notation text (see RoundScaled).
bool FixedDecimal(double v, uint32_t places, DSBcd& out) {
  double n = 0;
  if (!RoundScaled(v, places, n)) return false;
  PackUnsigned(static_cast<uint64_t>(std::fabs(n)), places + 1, places, std::signbit(v), out);
  return true;
}

}  // namespace

bool TFieldValue::PackedDecimal(double v, uint32_t places, uint32_t digits) {
  double n = 0;
  if (digits > 16 || places > digits || !RoundScaled(v, places, n)) return false;
  uint64_t m = static_cast<uint64_t>(std::fabs(n));
  static constexpr uint64_t kLimit[] = {1u, 10u, 100u, 1000u, 10000u, 100000u, 1000000u, 10000000u, 100000000u,
                                        1000000000u, 10000000000u, 100000000000u, 1000000000000u,
                                        10000000000000u, 100000000000000u, 1000000000000000u,
                                        10000000000000000u};
  if (m >= kLimit[digits]) return false;  // more digits than the field holds: rounded by the writer
  static constexpr auto kPairs = [] {  // 0..99 as two packed digits
    std::array<uint8_t, 100> t{};
    for (int k = 0; k < 100; ++k) t[static_cast<size_t>(k)] = static_cast<uint8_t>((k / 10) << 4 | (k % 10));
    return t;
  }();
  uint64_t packed = 0;  // the digits, the last in the lowest nibble
  for (unsigned shift = 0; m; shift += 8, m /= 100) packed |= static_cast<uint64_t>(kPairs[m % 100]) << shift;
  packed <<= 4 * (16 - digits);  // the first of the field's digits to the highest nibble
  decimal_.precision = static_cast<uint8_t>(digits);
  decimal_.signPlaces = static_cast<uint8_t>(places | (packed != 0 && std::signbit(v) ? 0x80 : 0));
  const uint64_t firstHigh = __builtin_bswap64(packed);  // the highest nibble into the first byte
  std::memcpy(decimal_.fraction, &firstHigh, 8);
  record_ = data_ = &decimal_;
  length_ = sizeof decimal_;
  return true;
}

// UTF-8 text into a wide string: the u16 byte count and the UTF-16 code units, cut to the field's
// size at a whole code unit.
void TFieldValue::Wide(const DSFLDDesc& d, std::string_view s) {
  const size_t room = d.units1 & ~1u;  // bytes of code units the field holds
  const size_t n = std::min(s.size(), room / 2);
  if (wide_.size() < 2 + 2 * n) wide_.resize(2 + 2 * n);
  // ASCII (the common case): each byte is one code unit, widened in place. Only what fits is
  // looked at: past it, what the text holds does not change the units kept.
  uint8_t* out = wide_.data();
  size_t i = 0;
  // Eight bytes at a time while they are ASCII, each spread into the low byte of its unit; the
  // last eight (overlapping those before) when the text is not a multiple of eight.
  auto block = [&](size_t at) {
    uint64_t x;
    std::memcpy(&x, s.data() + at, 8);
    if (x & 0x8080808080808080ull) return false;
    auto spread = [](uint64_t v) {  // four bytes into four 16-bit units
      v = (v | v << 16) & 0x0000FFFF0000FFFFull;
      return (v | v << 8) & 0x00FF00FF00FF00FFull;
    };
    const uint64_t lo = spread(x & 0xFFFFFFFFu), hi = spread(x >> 32);
    std::memcpy(out + 2 + 2 * at, &lo, 8);
    std::memcpy(out + 10 + 2 * at, &hi, 8);
    return true;
  };
  while (i + 8 <= n && block(i)) i += 8;
  if (i < n && i + 8 > n && n >= 8 && block(n - 8)) i = n;  // the blocks before were all ASCII
  for (; i < n && static_cast<unsigned char>(s[i]) < 0x80; ++i) {
    out[2 + 2 * i] = static_cast<uint8_t>(s[i]);
    out[3 + 2 * i] = 0;
  }
  size_t bytes = 2 * n;
  if (i < n) {
    const Bytes units = detail::Utf8ToUtf16(s);
    bytes = std::min(units.size(), room);
    if (wide_.size() < 2 + bytes) wide_.resize(2 + bytes);
    out = wide_.data();
    std::memcpy(out + 2, units.data(), bytes);
  }
  out[0] = static_cast<uint8_t>(bytes);
  out[1] = static_cast<uint8_t>(bytes >> 8);
  record_ = out;
  data_ = out + 2;
  length_ = static_cast<uint32_t>(bytes);
}

void TFieldValue::Decimal(const DSFLDDesc& d, const TValueRef& v) {
  using K = TValue::Kind;
  DSBcd& bcd = *reinterpret_cast<DSBcd*>(fixed_);  // built in place
  record_ = data_ = fixed_;
  length_ = sizeof bcd;
  if (v.kind == K::Int) {
    const uint64_t magnitude = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
    return PackUnsigned(magnitude, 1, 0, v.i < 0, bcd);
  }
  const uint32_t places = std::min<uint32_t>(d.units2, 60);
  if (v.kind == K::Real && FixedDecimal(v.r, places, bcd)) return;
  std::string_view text = v.s;
  char buf[400];
  if (v.kind == K::Real) {
    if (!std::isfinite(v.r)) Mismatch(d, v, "a decimal");
    // Fixed notation with the field's places (to_chars: no locale, no printf).
    const auto r = std::to_chars(buf, buf + sizeof buf, v.r, std::chars_format::fixed, static_cast<int>(places));
    if (r.ec != std::errc()) Mismatch(d, v, "a decimal of the field's size");
    text = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
  } else if (v.kind != K::Text) {
    Mismatch(d, v, "a decimal");
  }
  try {
    Fixed(vantle::Decimal::parse(text).bcd);
  } catch (const Error&) {
    Mismatch(d, v, "a decimal");
  }
}

void TFieldValue::Convert(const DSFLDDesc& d, const TValueRef& v) {
  using K = TValue::Kind;
  switch (d.fieldType) {
    case dsfInt16: case dsfInt32: case dsfInt64: case dsfUInt16: case dsfUInt32: case dsfUInt64: {
      int64_t x = 0;
      if (v.kind == K::Int) x = v.i;
      else if (v.kind == K::Real && std::nearbyint(v.r) == v.r && std::fabs(v.r) < 9.2e18) x = static_cast<int64_t>(v.r);
      else if (v.kind != K::Text || !ParseInteger(v.s, x)) Mismatch(d, v, "an integer");
      auto put = [&]<class T>(T) {
        if (!std::in_range<T>(x)) Mismatch(d, v, "an integer of the field's width");
        Fixed(static_cast<T>(x));
      };
      switch (d.fieldType) {
        case dsfInt16: return put(int16_t{});
        case dsfInt32: return put(int32_t{});
        case dsfUInt16: return put(uint16_t{});
        case dsfUInt32: return put(uint32_t{});
        case dsfUInt64: return put(uint64_t{});
        default: return put(int64_t{});
      }
    }
    case dsfBoolean: {
      const uint16_t yes = 0xFFFF, no = 0;
      if (v.kind == K::Int) return Fixed(v.i != 0 ? yes : no);
      if (v.kind == K::Text && (v.s == "t" || v.s == "true" || v.s == "1")) return Fixed(yes);
      if (v.kind == K::Text && (v.s == "f" || v.s == "false" || v.s == "0")) return Fixed(no);
      Mismatch(d, v, "a boolean");
    }
    case dsfFloat: {
      double x = 0;
      if (v.kind == K::Int) x = static_cast<double>(v.i);
      else if (v.kind == K::Real) x = v.r;
      else if (v.kind != K::Text || !ParseDouble(std::string(v.s), x)) Mismatch(d, v, "a number");
      return Fixed(x);
    }
    case dsfBcd: case dsfFmtBcd: return Decimal(d, v);
    case dsfDate: {
      Date x;
      if (v.kind != K::Text || !ParseDate(v.s, x)) Mismatch(d, v, "a date (YYYY-MM-DD)");
      return Fixed(x.day);
    }
    case dsfTime: {
      Time x;
      if (v.kind != K::Text || !ParseTime(v.s, x)) Mismatch(d, v, "a time (HH:MM:SS)");
      return Fixed(x.ms);
    }
    case dsfDateTime: {
      DateTime x;
      if (v.kind != K::Text || !ParseDateTime(v.s, x)) Mismatch(d, v, "a timestamp (YYYY-MM-DD HH:MM:SS)");
      return Fixed(x.ms);
    }
    case dsfWideString: {
      if (v.kind == K::Int) return Wide(d, std::to_string(v.i));
      if (v.kind == K::Real) return Wide(d, detail::FloatText(v.r));
      if (!QuickWide(d, v.s)) Mismatch(d, v, "text of the field's width");
      return;
    }
    case dsfBlob: case dsfBytes: case dsfVarBytes: {
      if (v.kind != K::Text && v.kind != K::Blob) Mismatch(d, v, "bytes");
      record_ = data_ = v.s.data();
      length_ = static_cast<uint32_t>(v.s.size());
      return;
    }
    default: Mismatch(d, v, "of a field type the resolver handles");
  }
}

void PutValue(IDSCursor* cur, Record& rec, uint32_t no, const TValue& v) {
  const DSFLDDesc& d = rec.layout().fields[no - 1];
  using K = TValue::Kind;
  if (v.kind == K::Null) {
    rec.set_null(no);
    return;
  }
  switch (d.fieldType) {
    case dsfString:
      if (v.kind == K::Int) return rec.set(no, std::to_string(v.i));
      if (v.kind == K::Real) return rec.set(no, detail::FloatText(v.r));
      return rec.set(no, v.s);
    case dsfBlob: case dsfBytes: case dsfVarBytes:
      if (v.kind != K::Text && v.kind != K::Blob) Mismatch(d, TValueRef(v), "bytes");
      return rec.set(no, Bytes(v.s.begin(), v.s.end()));
    default: break;
  }
  thread_local TFieldValue value;
  value.Convert(d, TValueRef(v));
  const uint32_t code = cur->WriteField(rec.data(), no, value.record()) & 0xFFFF;
  if (code != vantle::codes::ok) throw Error(code, std::string("WriteField ") + d.name + " failed");
}

TValue GetValue(const Record& rec, uint32_t no) {
  const DSFLDDesc& d = rec.layout().fields[no - 1];
  if (rec.is_null(no)) return TValue{};
  switch (d.fieldType) {
    case dsfInt16: case dsfInt32: case dsfInt64: case dsfUInt16: case dsfUInt32:
      return TValue::Int(*rec.get<int64_t>(no));
    case dsfUInt64: {
      const uint64_t u = *rec.get<uint64_t>(no);
      return u <= static_cast<uint64_t>(INT64_MAX) ? TValue::Int(static_cast<int64_t>(u)) : TValue::Text(std::to_string(u));
    }
    case dsfBoolean: return TValue::Int(*rec.get<bool>(no) ? 1 : 0);
    case dsfFloat: return TValue::Real(*rec.get<double>(no));
    case dsfBcd: case dsfFmtBcd: return TValue::Text(rec.get<Decimal>(no)->to_string());
    case dsfDate: return TValue::Text(DateText(*rec.get<Date>(no)));
    case dsfTime: return TValue::Text(rec.get<Time>(no)->to_string());
    case dsfDateTime: return TValue::Text(DateTimeText(*rec.get<DateTime>(no)));
    case dsfString: case dsfWideString: return TValue::Text(*rec.text(no));
    case dsfBlob: case dsfBytes: case dsfVarBytes: {
      const Bytes b = *rec.get<Bytes>(no);
      return TValue::Blob(std::string(b.begin(), b.end()));
    }
    default:
      throw Error(codes::badDelta, std::string("field ") + d.name + " has a type the resolver does not handle");
  }
}

}  // namespace vantle::resolver
