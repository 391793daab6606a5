// Packet: TXMLWriter, TXMLParser and the text functions of the XML text layer (see vnXML.h).
#include "packet/vnXML.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "frame/vnErrConsts.h"
#include "frame/vnErrors.h"
#include "platform/vnBcd.h"
#include "platform/vnDateTime.h"

namespace vantle {

namespace {

constexpr uint16_t DBERR_MARKACTIVE = 0x2107;  // a second Mark: no message of its own

// Character classes of the tokenizer, one table lookup per byte.
enum TCharClass : uint8_t { ccOther, ccSpace, ccName, ccSingle, ccQuote };

struct TCharTable {
  uint8_t cls[256];
  constexpr TCharTable() : cls() {
    for (int c = 0; c < 256; ++c) cls[c] = ccOther;
    for (unsigned char c : {' ', '\t', '\n', '\r'}) cls[c] = ccSpace;
    for (int c = 'A'; c <= 'Z'; ++c) cls[c] = ccName;
    for (int c = 'a'; c <= 'z'; ++c) cls[c] = ccName;
    for (int c = '0'; c <= '9'; ++c) cls[c] = ccName;
    for (unsigned char c : {'-', '.', '_'}) cls[c] = ccName;
    for (unsigned char c : {'<', '>', '/', '='}) cls[c] = ccSingle;
    cls[static_cast<unsigned char>('"')] = ccQuote;
  }
};
constexpr TCharTable charTable;

[[noreturn]] void Mismatch() { RaiseCode(DBERR_DATAPACKETMISMATCH); }

[[noreturn]] void NotValid(std::string_view text, const char* kind) {
  throw EConvertError("'" + std::string(text) + "' is not a valid " + kind);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && charTable.cls[static_cast<uint8_t>(s.front())] == ccSpace) s.remove_prefix(1);
  while (!s.empty() && charTable.cls[static_cast<uint8_t>(s.back())] == ccSpace) s.remove_suffix(1);
  return s;
}

void AppendDigits(std::string& out, uint32_t value, int width) {
  char buf[12];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  for (int n = static_cast<int>(r.ptr - buf); n < width; ++n) out += '0';
  out.append(buf, r.ptr);
}

// A decimal integer field of the date and time text; raises for anything else.
uint32_t Field(std::string_view all, std::string_view field) {
  uint32_t v = 0;
  if (field.empty()) NotValid(all, "date and time");
  for (char c : field) {
    if (c < '0' || c > '9') NotValid(all, "date and time");
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

std::string_view Sub(std::string_view s, size_t from, size_t n) { return from < s.size() ? s.substr(from, n) : std::string_view(); }

// The parts of a date-time text: day number (0 when absent) and milliseconds of the day.
struct TTextParts {
  bool hasDate;
  int32_t dayNumber;
  uint32_t msOfDay;
};

TTextParts ParseDateTimeText(std::string_view original) {
  std::string_view s = Trim(original);
  TTextParts p{false, 0, 0};
  if (s.empty()) return p;
  std::string_view date, time;
  const size_t t = s.find_first_of("Tt");
  if (t == 8) {
    date = s.substr(0, 8);
    time = s.substr(9);
  } else if (s.find(':') != 2) {
    date = s;
  } else {
    time = s;
  }
  if (!date.empty()) {
    if (date.size() != 8) NotValid(original, "date and time");
    const uint32_t year = Field(original, Sub(date, 0, 4));
    const uint32_t month = Field(original, Sub(date, 4, 2));
    const uint32_t day = Field(original, Sub(date, 6, 2));
    if (!IsValidDate(static_cast<int32_t>(year), month, day)) NotValid(original, "date and time");
    p.hasDate = true;
    p.dayNumber = DayNumberFromDate(static_cast<int32_t>(year), month, day);
  }
  if (!time.empty()) {
    if (time.size() != 11 || time[2] != ':' || time[5] != ':') NotValid(original, "date and time");
    const uint32_t hour = Field(original, Sub(time, 0, 2));
    const uint32_t minute = Field(original, Sub(time, 3, 2));
    const uint32_t ms = Field(original, Sub(time, 6, 5));
    if (hour >= 24 || minute >= 60 || ms / 1000 >= 60) NotValid(original, "date and time");
    p.msOfDay = (hour * 60 + minute) * 60000 + ms;
  }
  return p;
}

void AppendPartsText(std::string& out, bool withDate, int32_t dayNumber, uint32_t msOfDay) {
  // Built in a buffer from digit pairs, appended once: every field has a fixed width (a year of
  // 1 to 9999 four digits, the milliseconds of the minute five; an hour of at least two).
  char text[24];
  char* q = text;
  auto pair = [&](uint32_t v) {
    std::memcpy(q, decimalPairs + 2 * v, 2);
    q += 2;
  };
  if (withDate) {
    int32_t year;
    uint32_t month, day;
    if (!DateFromDayNumber(dayNumber, year, month, day)) throw EConvertError("date out of range");
    pair(static_cast<uint32_t>(year) / 100);
    pair(static_cast<uint32_t>(year) % 100);
    pair(month);
    pair(day);
  }
  if (msOfDay > 0) {
    if (withDate) *q++ = 'T';
    const uint32_t hour = msOfDay / 3600000;  // below 24 from every caller; wider ones in full
    if (hour < 100)
      pair(hour);
    else
      q = WriteUnsignedText(q, hour);
    *q++ = ':';
    pair(msOfDay / 60000 % 60);
    *q++ = ':';
    const uint32_t ms = msOfDay % 60000;
    *q++ = static_cast<char>('0' + ms / 10000);
    pair(ms / 100 % 100);
    pair(ms % 100);
  }
  out.append(text, q);
}

// Code point of a numeric reference's digits, or -1 when it is not a valid code point.
int32_t NumericReference(std::string_view digits) {
  uint32_t v = 0;
  for (char c : digits) {
    v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 0x10FFFF) return -1;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return -1;
  return static_cast<int32_t>(v);
}

void AppendCodePoint(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// The character a named reference stands for (ASCII case ignored), or 0.
char NamedReference(std::string_view name) {
  static constexpr struct {
    const char* name;
    char c;
  } refs[] = {{"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"amp", '&'}};
  for (const auto& r : refs) {
    const size_t n = std::strlen(r.name);
    if (name.size() != n) continue;
    bool same = true;
    for (size_t i = 0; i < n && same; ++i) same = (name[i] | 0x20) == r.name[i];
    if (same) return r.c;
  }
  return 0;
}

}  // namespace

// ---- TXMLWriter ----

void TXMLWriter::NewLine(int32_t depth) {
  const size_t n = 2 + 2 * static_cast<size_t>(depth);
  uint8_t* p = stream_.Extend(n);
  p[0] = '\r';
  p[1] = '\n';
  std::memset(p + 2, ' ', n - 2);
}

void TXMLWriter::Reserve(size_t n) {
  const size_t at = stream_.Size();
  stream_.SetSize(at + n);
  stream_.SetSize(at);
}

namespace {

// Copies a short name byte by byte (names are a few characters: no call).
inline char* CopyName(char* q, std::string_view name) {
  for (char c : name) *q++ = c;
  return q;
}

}  // namespace

int32_t TXMLWriter::OpenElement(std::string_view name) {
  // One room check for the whole start: >, CR LF, the indentation, < and the name.
  bool closeParent = false;
  if (depth_ > 0) {
    TOpenElement& inner = stack_[static_cast<size_t>(depth_ - 1)];
    closeParent = !inner.hasContent;
    inner.hasContent = true;
  }
  const size_t indent = 2 * static_cast<size_t>(depth_);
  const size_t n = closeParent + 3 + indent + name.size();
  if (depth_ <= lineStartDepth) {
    const size_t room = 1 + (sizeof lineStart - 1) + 1 + name.size();
    if (static_cast<size_t>(stream_.WriteEnd() - stream_.WriteCursor()) < room) Reserve(room);
    char* q = reinterpret_cast<char*>(stream_.WriteCursor());
    *q = '>';
    q += closeParent;
    CopyLineStart(q, depth_);
    q += 2 + indent;
    *q++ = '<';
    q = CopyName(q, name);
    stream_.CommitWrite(reinterpret_cast<uint8_t*>(q));
  } else {
    uint8_t* p = stream_.Extend(n);
    if (closeParent) *p++ = '>';
    p[0] = '\r';
    p[1] = '\n';
    std::memset(p + 2, ' ', indent);
    p[2 + indent] = '<';
    std::memcpy(p + 3 + indent, name.data(), name.size());
  }
  if (static_cast<size_t>(depth_) == stack_.size()) stack_.push_back({});
  TOpenElement& e = stack_[static_cast<size_t>(depth_)];
  bool same = e.name.size() == name.size();
  for (size_t i = 0; same && i < name.size(); ++i) same = e.name[i] == name[i];
  if (!same) e.name.assign(name);
  e.hasContent = false;
  innermostHasContent_ = false;
  return depth_++;
}

void TXMLWriter::WriteAttribute(std::string_view name, std::string_view value) {
  uint8_t* p = stream_.Extend(name.size() + value.size() + 4);
  *p++ = ' ';
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '=';
  *p++ = '"';
  if (!value.empty()) std::memcpy(p, value.data(), value.size());
  p[value.size()] = '"';
}

void TXMLWriter::CloseElementSlow() {
  if (depth_ == 0) return;
  const TOpenElement& e = stack_[static_cast<size_t>(depth_ - 1)];
  --depth_;
  innermostHasContent_ = depth_ > 0;  // the element closed was a child of the one around it
  if (e.hasContent) {
    NewLine(depth_);
    Put("</");
    Put(e.name);
    Put(">");
  } else {
    uint8_t* p = stream_.Extend(2);
    p[0] = '/';
    p[1] = '>';
  }
}

void TXMLWriter::CloseToDepth(int32_t depth) {
  while (depth_ > depth && depth_ > 0) CloseElement();
}

// ---- TXMLParser ----

TXMLToken TXMLParser::NextToken() {
  text_ = {};
  const uint8_t* p = data_ + position_;
  const uint8_t* end = data_ + size_;
  while (p < end && charTable.cls[*p] == ccSpace) ++p;
  if (p == end) {
    position_ = size_;
    return kind_ = TXMLToken::End;
  }
  const uint8_t* start = p;
  switch (charTable.cls[*p]) {
    case ccSingle:
      ++p;
      text_ = {reinterpret_cast<const char*>(start), 1};
      kind_ = *start == '<' ? TXMLToken::LessThan
              : *start == '>' ? TXMLToken::GreaterThan
              : *start == '/' ? TXMLToken::Slash
                              : TXMLToken::Equals;
      break;
    case ccName:
      while (p < end && charTable.cls[*p] == ccName) ++p;
      text_ = {reinterpret_cast<const char*>(start), static_cast<size_t>(p - start)};
      kind_ = TXMLToken::Name;
      break;
    case ccQuote: {
      ++p;
      const uint8_t* from = p;
      kind_ = TXMLToken::Invalid;
      while (p < end) {
        const uint8_t c = *p;
        if (c == '"') {
          text_ = {reinterpret_cast<const char*>(from), static_cast<size_t>(p - from)};
          kind_ = TXMLToken::Quoted;
          ++p;
          break;
        }
        if (c == '\t' || c == '\n' || c == '\r') break;
        ++p;
      }
      break;
    }
    default:
      ++p;
      text_ = {reinterpret_cast<const char*>(start), 1};
      kind_ = TXMLToken::Invalid;
      break;
  }
  position_ = static_cast<size_t>(p - data_);
  return kind_;
}

void TXMLParser::Expect(TXMLToken kind) const {
  if (kind_ != kind) Mismatch();
}

void TXMLParser::Expect(TXMLToken kind, std::string_view text) const {
  if (kind_ != kind || text_ != text) Mismatch();
}

void TXMLParser::ExpectStartTag(std::string_view name) {
  ExpectNext(TXMLToken::LessThan);
  ExpectNext(TXMLToken::Name, name);
}

void TXMLParser::ExpectEndTag(std::string_view name) {
  if (!name.empty()) {
    ExpectNext(TXMLToken::LessThan);
    ExpectNext(TXMLToken::Slash);
    ExpectNext(TXMLToken::Name, name);
    ExpectNext(TXMLToken::GreaterThan);
  } else {
    ExpectNext(TXMLToken::Slash);
    ExpectNext(TXMLToken::GreaterThan);
  }
}

bool TXMLParser::PeekStartTag(std::string_view name) {
  Mark();
  bool yes = NextToken() == TXMLToken::LessThan && NextToken() == TXMLToken::Name &&
             (name.empty() || text_ == name);
  Unmark(!yes);
  return yes;
}

bool TXMLParser::PeekName() {
  Mark();
  const bool yes = NextToken() == TXMLToken::Name;
  Unmark(!yes);
  return yes;
}

void TXMLParser::Mark() {
  if (marked_) RaiseCode(DBERR_MARKACTIVE);
  marked_ = true;
  markPosition_ = position_;
  markKind_ = kind_;
  markText_ = text_;
}

void TXMLParser::Unmark(bool goBack) {
  if (!marked_) return;
  marked_ = false;
  if (goBack) {
    position_ = markPosition_;
    kind_ = markKind_;
    text_ = markText_;
  }
}

// ---- escaping ----

void AppendEscapedText(std::string& out, std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 32) {
          out += "&#";
          AppendDigits(out, c, 2);
          out += ';';
        } else {
          out += ch;
        }
    }
  }
}

std::string EscapeText(std::string_view text) {
  std::string out;
  AppendEscapedText(out, text);
  return out;
}

void UnescapeTextTo(std::string& out, std::string_view text) {
  out.clear();
  bool inRef = false;      // inside a reference
  bool dropSemi = false;   // a ; right after a completed named reference is dropped
  std::string_view name;   // the reference's name so far (a view into text)
  size_t nameStart = 0;
  // Writes a reference that ended without a match; returns whether it was a valid numeric one.
  auto flush = [&]() {
    inRef = false;
    if (name.size() >= 2 && name[0] == '#') {
      const int32_t cp = NumericReference(name.substr(1));
      if (cp >= 0) {
        AppendCodePoint(out, static_cast<uint32_t>(cp));
        return true;
      }
    }
    out += '&';
    out += name;
    return false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (dropSemi) {
      dropSemi = false;
      if (c == ';') continue;
    }
    if (inRef) {
      const bool digit = c >= '0' && c <= '9';
      if (!name.empty() && name[0] == '#' && !digit) {
        const bool numeric = flush();
        if (c == ';' && (numeric || name.size() < 2)) continue;
      } else if (c == ' ' || c == '&' || c == ';') {
        flush();
      } else {
        name = text.substr(nameStart, name.size() + 1);
        if (const char r = NamedReference(name)) {
          out += r;
          inRef = false;
          dropSemi = true;
        }
        continue;
      }
    }
    if (c == '&') {
      inRef = true;
      nameStart = i + 1;
      name = {};
    } else {
      out += c;
    }
  }
  if (inRef) flush();
}

std::string UnescapeText(std::string_view text) {
  std::string out;
  UnescapeTextTo(out, text);
  return out;
}

// ---- UTF-8 ----

void AppendUtf8(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendCodePoint(out, u);  // an unpaired surrogate as three bytes of its own
    }
  }
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  AppendUtf8(out, text);
  return out;
}

void DecodeUtf8To(std::u16string& out, std::string_view bytes) {
  out.clear();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t lead = p[i];
    size_t len;
    uint32_t v;
    if (lead < 0xC0) {
      len = 1, v = lead;
    } else if (lead < 0xE0) {
      len = 2, v = lead & 0x1F;
    } else if (lead < 0xF0) {
      len = 3, v = lead & 0x0F;
    } else if (lead < 0xF8) {
      len = 4, v = lead & 0x07;
    } else if (lead < 0xFC) {
      len = 5, v = lead & 0x03;
    } else {
      len = 6, v = lead & 0x01;
    }
    if (len > n - i) {  // cut short by the end of the bytes
      out += u'\xFFFD';
      break;
    }
    for (size_t k = 1; k < len; ++k) v = (v << 6) | (p[i + k] & 0x3Fu);
    i += len;
    if (v <= 0xFFFF) {
      out += static_cast<char16_t>(v);
    } else if (v <= 0x10FFFF) {
      out += static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      out += u'\xFFFD';
    }
  }
}

std::u16string DecodeUtf8(std::string_view bytes) {
  std::u16string out;
  DecodeUtf8To(out, bytes);
  return out;
}

// ---- dates and times ----

std::string DateTimeToText(double days) {
  TDateTimeParts parts;
  if (!PartsFromDays(days, parts)) throw EConvertError("date and time out of range");
  std::string out;
  AppendPartsText(out, parts.dayNumber != dtDay1899, parts.dayNumber, parts.msOfDay);
  return out;
}

double TextToDateTime(std::string_view text) {
  const TTextParts p = ParseDateTimeText(text);
  double days = 0;
  if (!DaysFromParts(p.hasDate ? p.dayNumber : dtDay1899, p.msOfDay, days)) NotValid(text, "date and time");
  return days;
}

bool AppendDateText(std::string& out, int32_t dayNumber) {
  int32_t y;
  uint32_t m, d;
  if (!DateFromDayNumber(dayNumber, y, m, d)) return false;
  AppendPartsText(out, dayNumber != dtDay1899, dayNumber, 0);
  return true;
}

bool AppendTimeText(std::string& out, uint32_t msOfDay) {
  if (msOfDay >= dtMsPerDay) return false;
  AppendPartsText(out, false, 0, msOfDay);
  return true;
}

bool AppendDateTimeMsText(std::string& out, double ms) {
  TDateTimeParts parts;
  if (!DateTimeMsToParts(ms, parts)) return false;
  AppendPartsText(out, parts.dayNumber != dtDay1899, parts.dayNumber, parts.msOfDay);
  return true;
}

int32_t TextToDayNumber(std::string_view text) {
  const TTextParts p = ParseDateTimeText(text);
  return p.hasDate ? p.dayNumber : dtDay1899;
}

uint32_t TextToMsOfDay(std::string_view text) { return ParseDateTimeText(text).msOfDay; }

double TextToDateTimeMs(std::string_view text) {
  const TTextParts p = ParseDateTimeText(text);
  return DateTimeMsFromParts(p.hasDate ? p.dayNumber : dtDay1899, p.msOfDay);
}

// ---- booleans and numbers ----

bool TextToBool(std::string_view text) {
  const std::string_view s = Trim(text);
  double v;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return v != 0;
  auto same = [&](const char* word) {
    const size_t n = std::strlen(word);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if ((s[i] | 0x20) != (word[i] | 0x20)) return false;
    return true;
  };
  if (same("true")) return true;
  if (same("false")) return false;
  NotValid(text, "boolean");
}

namespace {

// Exactly width decimal digits of v (v < 10^width, leading zeros) at q, two at a time.
inline void WritePaddedDigits(char* q, uint64_t v, int width) {
  while (width >= 2) {
    width -= 2;
    std::memcpy(q + width, decimalPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (width) q[0] = static_cast<char>('0' + v);
}

}  // namespace

// A value that is N / 10^k with N a whole number below 10^15 and 1e-4 <= |value| < 1e15 is
// written from N directly: N's digits are the first significant digits of the value (the
// product is off by at most half an ulp, far below half a unit of the 15th digit), which is
// what the general form with 15 digits prints, trailing zeros dropped, in fixed notation.
// Every other value goes through the library's general form.
char* WriteFloatText(char* out, double value) {
  static constexpr double scale[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  static constexpr uint32_t power[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
  const double a = std::fabs(value);
  if (a >= 1e-4 && a < 1e15) {
    // Below 1e7 k = 8 (any k that makes the product whole gives the digits); above, the k that
    // keep the product below 10^15, every other one.
    uint64_t n = 0;
    uint64_t integral = 0;  // the digits before the point (0: "0.")
    uint32_t fraction = 0;  // and the places digits after it
    int places = 0;
    bool found = false;
    if (a < 1e13) {
      // Two places first, the most that values as amounts have: a point and one pair at most.
      const double s = a * scale[2];
      const auto hundredths = static_cast<int64_t>(s);
      if (static_cast<double>(hundredths) == s) {
        char* q = out;
        if (value < 0) *q++ = '-';
        q = WriteUnsignedText(q, static_cast<uint64_t>(hundredths / 100));
        const auto cents = static_cast<uint32_t>(hundredths % 100);
        if (cents == 0) return q;
        *q = '.';
        std::memcpy(q + 1, decimalPairs + 2 * cents, 2);
        return q + (cents % 10 == 0 ? 2 : 3);
      }
    }
    if (a < 1e7) {
      // k = 8 at once, whole values too, split at the point by a constant divisor.
      const double s = a * scale[8];
      n = static_cast<uint64_t>(static_cast<int64_t>(s));  // signed: one instruction each way
      found = static_cast<double>(static_cast<int64_t>(n)) == s;
      integral = n / 100000000;
      fraction = static_cast<uint32_t>(n % 100000000);
      places = 8;
    } else {
      for (int k = 0; k < 9 && !found; k += 2) {
        const double s = a * scale[k];
        if (s >= 1e15) break;
        n = static_cast<uint64_t>(s);  // below 1e15: exact when s is whole
        found = static_cast<double>(n) == s;
        integral = n / power[k];
        fraction = static_cast<uint32_t>(n % power[k]);
        places = k;
      }
    }
    if (found) {
      // Trailing zeros of the fraction go (a product that rounded, or fewer decimals than k).
      if (fraction == 0) places = 0;
      if (places == 8 && fraction % 10000 == 0) fraction /= 10000, places = 4;
      if (places >= 4 && fraction % 100 == 0) fraction /= 100, places -= 2;
      while (places > 0 && fraction % 10 == 0) fraction /= 10, --places;
      char* q = out;
      if (value < 0) *q++ = '-';
      q = WriteUnsignedText(q, integral);
      if (places > 0) {
        *q++ = '.';
        WritePaddedDigits(q, fraction, places);
        q += places;
      }
      return q;
    }
  }
  return std::to_chars(out, out + 32, value, std::chars_format::general, 15).ptr;
}

void AppendFloatText(std::string& out, double value) {
  char buf[32];
  out.append(buf, WriteFloatText(buf, value));
}

double TextToFloat(std::string_view text) {
  const std::string_view s = Trim(text);
  double v;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size() && !s.empty()) return v;
  // Without a full stop the locale's own decimal separator stands for it.
  const char sep = NumberDecimalSeparator();
  if (sep != '.' && s.find('.') == std::string_view::npos) {
    const size_t at = s.rfind(sep);
    if (at != std::string_view::npos) {
      std::string copy(s);
      copy[at] = '.';
      r = std::from_chars(copy.data(), copy.data() + copy.size(), v);
      if (r.ec == std::errc() && r.ptr == copy.data() + copy.size()) return v;
    }
  }
  NotValid(text, "floating point value");
}

}  // namespace vantle
