// Conversions between database values and fields (see vnValues.h).
#include "vnValues.h"

#include "vnResolver.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace vantle::resolver {

namespace {

[[noreturn]] void Mismatch(const DSFLDDesc& d, const TValue& v, const char* what) {
  std::string shown = v.kind == TValue::Kind::Int    ? std::to_string(v.i)
                      : v.kind == TValue::Kind::Real ? detail::FloatText(v.r)
                      : v.kind == TValue::Kind::Blob ? "(" + std::to_string(v.s.size()) + " bytes)"
                                                     : "'" + v.s.substr(0, 40) + "'";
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

// Writes the value bytes of field no straight through the cursor (no Record::set staging).
template <class T>
void WriteRaw(IDSCursor* cur, Record& rec, uint32_t no, const T& value) {
  const uint32_t code = cur->WriteField(rec.data(), no, &value) & 0xFFFF;
  if (code != vantle::codes::ok)
    throw Error(code, std::string("WriteField ") + rec.layout().fields[no - 1].name + " failed");
}

// An integer of the field's own width, or a mismatch.
template <class T>
void WriteInteger(IDSCursor* cur, Record& rec, uint32_t no, const DSFLDDesc& d, const TValue& v, int64_t x) {
  if (!std::in_range<T>(x)) Mismatch(d, v, "an integer of the field's width");
  WriteRaw(cur, rec, no, static_cast<T>(x));
}

// UTF-8 text into a wide-string field: the u16 byte count and the UTF-16 code units, cut to the
// field's size at a whole code unit.
void WriteWide(IDSCursor* cur, Record& rec, uint32_t no, const DSFLDDesc& d, const std::string& s) {
  thread_local std::vector<uint8_t> buf;
  buf.assign(2, 0);
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // ASCII (the common case): each byte is one code unit, widened in place with no temporary.
    buf.resize(2 + 2 * s.size());
    for (size_t i = 0; i < s.size(); ++i) {
      buf[2 + 2 * i] = static_cast<uint8_t>(s[i]);
      buf[3 + 2 * i] = 0;
    }
  } else {
    const Bytes units = detail::Utf8ToUtf16(s);
    buf.insert(buf.end(), units.begin(), units.end());
  }
  const size_t bytes = std::min<size_t>(buf.size() - 2, d.units1 & ~1u);
  buf[0] = static_cast<uint8_t>(bytes);
  buf[1] = static_cast<uint8_t>(bytes >> 8);
  const uint32_t code = cur->WriteField(rec.data(), no, buf.data()) & 0xFFFF;
  if (code != vantle::codes::ok) throw Error(code, std::string("WriteField ") + d.name + " failed");
}

void PutValue(IDSCursor* cur, Record& rec, uint32_t no, const TValue& v) {
  const DSFLDDesc& d = rec.layout().fields[no - 1];
  using K = TValue::Kind;
  if (v.kind == K::Null) {
    rec.set_null(no);
    return;
  }
  switch (d.fieldType) {
    case dsfInt16: case dsfInt32: case dsfInt64: case dsfUInt16: case dsfUInt32: case dsfUInt64: {
      int64_t x = 0;
      if (v.kind == K::Int) x = v.i;
      else if (v.kind == K::Real && std::nearbyint(v.r) == v.r && std::fabs(v.r) < 9.2e18) x = static_cast<int64_t>(v.r);
      else if (v.kind != K::Text || !ParseInteger(v.s, x)) Mismatch(d, v, "an integer");
      switch (d.fieldType) {
        case dsfInt16: return WriteInteger<int16_t>(cur, rec, no, d, v, x);
        case dsfInt32: return WriteInteger<int32_t>(cur, rec, no, d, v, x);
        case dsfUInt16: return WriteInteger<uint16_t>(cur, rec, no, d, v, x);
        case dsfUInt32: return WriteInteger<uint32_t>(cur, rec, no, d, v, x);
        case dsfUInt64: return WriteInteger<uint64_t>(cur, rec, no, d, v, x);
        default: return WriteInteger<int64_t>(cur, rec, no, d, v, x);
      }
    }
    case dsfBoolean: {
      const uint16_t yes = 0xFFFF, no_ = 0;
      if (v.kind == K::Int) return WriteRaw(cur, rec, no, v.i != 0 ? yes : no_);
      if (v.kind == K::Text && (v.s == "t" || v.s == "true" || v.s == "1")) return WriteRaw(cur, rec, no, yes);
      if (v.kind == K::Text && (v.s == "f" || v.s == "false" || v.s == "0")) return WriteRaw(cur, rec, no, no_);
      Mismatch(d, v, "a boolean");
    }
    case dsfFloat: {
      double x = 0;
      if (v.kind == K::Int) x = static_cast<double>(v.i);
      else if (v.kind == K::Real) x = v.r;
      else if (v.kind != K::Text || !ParseDouble(v.s, x)) Mismatch(d, v, "a number");
      return WriteRaw(cur, rec, no, x);
    }
    case dsfBcd: case dsfFmtBcd: {
      std::string text;
      if (v.kind == K::Int) {
        text = std::to_string(v.i);
      } else if (v.kind == K::Real) {
        if (!std::isfinite(v.r)) Mismatch(d, v, "a decimal");
        char buf[400];  // fixed notation with the field's places (to_chars: no locale, no printf)
        const auto r = std::to_chars(buf, buf + sizeof buf, v.r, std::chars_format::fixed,
                                     static_cast<int>(std::min<uint32_t>(d.units2, 60)));
        if (r.ec != std::errc()) Mismatch(d, v, "a decimal of the field's size");
        text.assign(buf, r.ptr);
      } else if (v.kind == K::Text) {
        text = v.s;
      } else {
        Mismatch(d, v, "a decimal");
      }
      try {
        return WriteRaw(cur, rec, no, Decimal::parse(text).bcd);
      } catch (const Error&) {
        Mismatch(d, v, "a decimal");
      }
    }
    case dsfDate: {
      Date x;
      if (v.kind != K::Text || !ParseDate(v.s, x)) Mismatch(d, v, "a date (YYYY-MM-DD)");
      return WriteRaw(cur, rec, no, x.day);
    }
    case dsfTime: {
      Time x;
      if (v.kind != K::Text || !ParseTime(v.s, x)) Mismatch(d, v, "a time (HH:MM:SS)");
      return WriteRaw(cur, rec, no, x.ms);
    }
    case dsfDateTime: {
      DateTime x;
      if (v.kind != K::Text || !ParseDateTime(v.s, x)) Mismatch(d, v, "a timestamp (YYYY-MM-DD HH:MM:SS)");
      return WriteRaw(cur, rec, no, x.ms);
    }
    case dsfString: case dsfWideString: {
      if (v.kind == K::Int || v.kind == K::Real) {
        const std::string text = v.kind == K::Int ? std::to_string(v.i) : detail::FloatText(v.r);
        return d.fieldType == dsfString ? rec.set(no, text) : WriteWide(cur, rec, no, d, text);
      }
      if (d.fieldType == dsfString) return rec.set(no, v.s);
      if (v.s.size() > d.units1 * 3) Mismatch(d, v, "text of the field's width");
      return WriteWide(cur, rec, no, d, v.s);
    }
    case dsfBlob: case dsfBytes: case dsfVarBytes: {
      if (v.kind != K::Text && v.kind != K::Blob) Mismatch(d, v, "bytes");
      return rec.set(no, Bytes(v.s.begin(), v.s.end()));
    }
    default: Mismatch(d, v, "of a field type the resolver handles");
  }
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
