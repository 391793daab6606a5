// Vantle C++ API: a header-only layer over the three binary interfaces for hosts written in modern
// C++. It adds no engine logic; every operation is a call through IDSBase, IDSCursor or IDSWriter.
//
//   vantle::Library lib = vantle::Library::linked();    // or Library::open("libvantle.so")
//   vantle::Dataset ds = lib.dataset();
//   ds.define("ORDERS", {{"ID", vantle::Type::Int32}, {"NAME", vantle::Type::String, 20}});
//   vantle::Cursor cur(ds);
//   auto rec = cur.prepare();
//   rec.set("ID", 1);
//   rec.set("NAME", "first");
//   cur.add(rec);
//   for (const vantle::Record& r : cur) std::cout << *r.get<int32_t>("ID") << "\n";
//   std::vector<uint8_t> packet = ds.save(vantle::Format::Xml);
//
// What it gives a host:
// - Ref<I>: a smart interface pointer; copying adds a reference, destruction releases it. Every
//   object below holds its interfaces through Ref, so nothing is released twice or leaked.
// - Library: where class objects come from (the linked engine, or one loaded with dlopen); every
//   object made from it keeps the loaded library alive.
// - Dataset, Cursor, Record, Writer: the dataset, a cursor with its current record, a record buffer
//   with typed field access by name or number (nulls as std::optional), and the packet writer.
// - Packets: load and save from bytes and files in either format; deltas and reconcile.
// - Failures: every result code other than 0 is thrown as vantle::Error, carrying the code and the
//   engine's message text. Reaching the start or end of a cursor is not a failure: next() and
//   prev() answer false.
//
// Costs: field lookup by name is a linear scan over the field list (use numbers in tight loops);
// get/set copy at most one field value; iteration reads each record once (ReadCurrentRecord).
//
// Text: string fields hold single-byte text in the engine's code page (Windows-1252); get<std::string>
// and set(std::string) pass those bytes unchanged. Wide-string fields hold UTF-16; get/set convert
// from and to UTF-8. Record::text() renders any field as UTF-8 (string fields decoded from
// Windows-1252), in the forms the command-line tool prints.
//
// REQUIRES: C++20; link libvnplatform.so (safe arrays) and, for Library::linked(), libvantle.so.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantle/vantle.h"

namespace vantle {

// ---- result codes a host meets (the low 16 bits of a method's result) ----
namespace codes {
constexpr uint32_t ok = 0;
constexpr uint32_t bof = 0x2201;                    // before the first record
constexpr uint32_t eof = 0x2202;                    // after the last record
constexpr uint32_t noCurrentRecord = 0x2205;
constexpr uint32_t recordNotFound = 0x2206;
constexpr uint32_t indexCorrupt = 0x2305;
constexpr uint32_t keyViolation = 0x2601;
constexpr uint32_t fieldRequired = 0x2604;
constexpr uint32_t invalidModifyRequest = 0x270C;
constexpr uint32_t noSuchIndex = 0x270D;
constexpr uint32_t invalidFieldType = 0x2710;
constexpr uint32_t notApplicable = 0x2A04;
constexpr uint32_t tableReadOnly = 0x2A0B;
constexpr uint32_t invalidHandle = 0x2B09;
constexpr uint32_t optParamOutOfRange = 0x2D02;
constexpr uint32_t constraintFailed = 0x2EAE;
constexpr uint32_t capabilityNotSupported = 0x3001;
constexpr uint32_t notImplemented = 0x3002;
constexpr uint32_t deltaIsEmpty = 0x4001;
constexpr uint32_t nothingToUndo = 0x4002;
constexpr uint32_t noMetadata = 0x4003;
constexpr uint32_t packetMismatch = 0x4005;
constexpr uint32_t blobNotFetched = 0x4009;
constexpr uint32_t detailsNotFetched = 0x400A;
// Codes of this API itself, outside the engine's range: a host-side misuse or a file failure.
constexpr uint32_t noSuchField = 0xF001;    // a field name or number the dataset does not have
constexpr uint32_t typeMismatch = 0xF002;   // a value type the field cannot give or take
constexpr uint32_t fileError = 0xF003;      // a packet file could not be read or written
constexpr uint32_t libraryError = 0xF004;   // the engine library could not be loaded
}  // namespace codes

// A failed call: the result code and the engine's message for it (or this API's own message).
class Error : public std::runtime_error {
 public:
  Error(uint32_t code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  // The result code (low 16 bits of the method's result, or one of this API's codes above).
  uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// ---- smart interface pointer ----

// Holds one counted reference to an interface. Copying adds a reference; destruction, reset and
// assignment release the one held. Adopting a raw pointer (Ref(p)) takes over the caller's reference.
template <class I>
class Ref {
 public:
  Ref() noexcept = default;
  explicit Ref(I* adopted) noexcept : p_(adopted) {}
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }

  // Releases the held reference, if any.
  void reset() noexcept {
    if (I* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Releases the held reference and hands out the slot for an out argument (`Foo(ref.put())`).
  I** put() noexcept {
    reset();
    return &p_;
  }
  // Gives up ownership without releasing; the caller now holds the reference.
  I* detach() noexcept { return std::exchange(p_, nullptr); }
  I* get() const noexcept { return p_; }
  I* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

// ---- value types ----

using Bytes = std::vector<uint8_t>;

// Field types by name (the codes of vnRecords.h).
enum class Type : uint32_t {
  String = dsfString, Date = dsfDate, Blob = dsfBlob, Boolean = dsfBoolean, Int16 = dsfInt16,
  Int32 = dsfInt32, Float = dsfFloat, Bcd = dsfBcd, Bytes = dsfBytes, Time = dsfTime,
  DateTime = dsfDateTime, UInt16 = dsfUInt16, UInt32 = dsfUInt32, VarBytes = dsfVarBytes,
  Int64 = dsfInt64, UInt64 = dsfUInt64, ADT = dsfADT, Array = dsfArray, Nested = dsfNested,
  FmtBcd = dsfFmtBcd, WideString = dsfWideString,
};

// A stored date: day 1 is 0001-01-01 (proleptic Gregorian calendar).
struct Date {
  int32_t day = 0;
  // The date of a civil year, month (1-12) and day of month (1-31).
  static Date from_civil(int year, unsigned month, unsigned dayOfMonth) {
    // Days since 1970-01-01 (Hinnant's algorithm), then moved to the day-1-is-0001-01-01 scale.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + dayOfMonth - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return Date{static_cast<int32_t>(era * 146097 + static_cast<int>(doe) - 719468 + kUnixDay)};
  }
  // Year, month and day of month.
  void civil(int& year, unsigned& month, unsigned& dayOfMonth) const {
    const int64_t z = static_cast<int64_t>(day) - kUnixDay + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    dayOfMonth = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400) + (month <= 2);
  }
  // YYYY-MM-DD.
  std::string to_string() const {
    int y;
    unsigned m, d;
    civil(y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    return buf;
  }
  friend bool operator==(Date, Date) = default;
  static constexpr int32_t kUnixDay = 719163;  // the day number of 1970-01-01
};

// A stored time: milliseconds since midnight.
struct Time {
  int32_t ms = 0;
  // HH:MM:SS, with .mmm when the milliseconds are not zero.
  std::string to_string() const {
    const int32_t s = ms / 1000, rest = ms % 1000;
    char buf[32];
    if (rest)
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", s / 3600, s / 60 % 60, s % 60, rest);
    else
      std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    return buf;
  }
  friend bool operator==(Time, Time) = default;
};

// A stored date-time: milliseconds from the start of day 0 (day number x 86 400 000 + time of day).
struct DateTime {
  double ms = 0;
  static DateTime from(Date d, Time t) { return DateTime{double(d.day) * 86400000.0 + t.ms}; }
  Date date() const { return Date{static_cast<int32_t>(std::floor(ms / 86400000.0))}; }
  Time time() const { return Time{static_cast<int32_t>(ms - double(date().day) * 86400000.0)}; }
  // YYYY-MM-DDTHH:MM:SS[.mmm].
  std::string to_string() const { return date().to_string() + "T" + time().to_string(); }
  friend bool operator==(DateTime, DateTime) = default;
};

// The 34-byte decimal record (precision, sign and places, 64 packed digits) with text conversion.
struct Decimal {
  DSBcd bcd{1, 0, {}};  // zero, precision 1

  // Parses [-|+]digits[.digits] (at most 64 digits); throws Error(typeMismatch) otherwise.
  static Decimal parse(std::string_view text) {
    Decimal d;
    std::string digits;
    size_t places = 0, i = 0;
    bool negative = false, point = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '.' && !point) {
        point = true;
      } else if (c >= '0' && c <= '9') {
        digits += c;
        if (point) ++places;
      } else {
        throw Error(codes::typeMismatch, "not a decimal number: " + std::string(text));
      }
    }
    if (digits.empty() || digits.size() > 64)
      throw Error(codes::typeMismatch, "not a decimal number: " + std::string(text));
    d.bcd.precision = static_cast<uint8_t>(digits.size());
    d.bcd.signPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
    for (size_t k = 0; k < digits.size(); ++k)
      d.bcd.fraction[k / 2] |= static_cast<uint8_t>((digits[k] - '0') << (k % 2 ? 0 : 4));
    return d;
  }
  // The value as text: an optional minus, the integer digits (at least one) and, when the record has
  // places, a full stop and exactly that many digits.
  std::string to_string() const {
    const unsigned precision = std::min<unsigned>(bcd.precision, 64);
    const unsigned places = std::min<unsigned>(bcd.signPlaces & 0x3F, precision);
    std::string digits;
    for (unsigned k = 0; k < precision; ++k) {
      const uint8_t b = bcd.fraction[k / 2];
      digits += static_cast<char>('0' + ((k % 2 ? b : b >> 4) & 0x0F) % 10);
    }
    std::string whole = digits.substr(0, precision - places);
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    if (whole.empty()) whole = "0";
    std::string out = whole;
    if (places) out += "." + digits.substr(precision - places);
    const bool zero = digits.find_first_not_of('0') == std::string::npos;
    return (bcd.signPlaces & 0x80) && !zero ? "-" + out : out;
  }
  friend bool operator==(const Decimal& a, const Decimal& b) {
    return std::memcmp(&a.bcd, &b.bcd, sizeof a.bcd) == 0;
  }
};

// ---- text helpers ----

namespace detail {

// Appends code point c as UTF-8.
inline void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16LE code units (n bytes) to UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Utf16ToUtf8(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint32_t u = p[i] | p[i + 1] << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
      const uint32_t lo = p[i + 2] | p[i + 3] << 8;
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      } else {
        u = 0xFFFD;
      }
    } else if (u >= 0xD800 && u < 0xE000) {
      u = 0xFFFD;
    }
    AppendUtf8(out, u);
  }
  return out;
}

// UTF-8 to UTF-16LE bytes; a malformed sequence becomes U+FFFD.
inline Bytes Utf8ToUtf16(std::string_view s) {
  Bytes out;
  auto put = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = static_cast<uint8_t>(s[i]);
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
    bool good = n != 0 && i + n <= s.size();
    for (size_t k = 1; good && k < n; ++k) {
      const uint8_t f = static_cast<uint8_t>(s[i + k]);
      good = (f & 0xC0) == 0x80;
      c = c << 6 | (f & 0x3F);
    }
    i += good ? n : 1;
    if (!good) c = 0xFFFD;
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

// Single-byte text in the engine's code page (Windows-1252) to UTF-8.
inline std::string Cp1252ToUtf8(std::string_view s) {
  static constexpr uint16_t k80[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                       0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  for (char ch : s) {
    const uint8_t b = static_cast<uint8_t>(ch);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : b);
  }
  return out;
}

// Shortest text that reads back as the same double.
inline std::string FloatText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Lower-case hexadecimal digits of the bytes.
inline std::string HexText(const uint8_t* p, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;
template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

}  // namespace detail

// ---- safe arrays ----

// Owns a safe array that the engine handed out, and destroys it.
struct SafeArrayDeleter {
  void operator()(SAFEARRAY* sa) const noexcept { SafeArrayDestroy(sa); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// A new byte array holding a copy of the bytes (lower bound 0).
inline SafeArrayPtr MakeSafeArray(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) throw Error(codes::packetMismatch, "packet larger than 4 GiB");
  SafeArrayPtr sa(SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(size)));
  if (!sa) throw Error(codes::fileError, "out of memory for a packet of " + std::to_string(size) + " bytes");
  if (size) std::memcpy(sa->pvData, data, size);
  return sa;
}

// The bytes of a byte array (upper bound + 1 of them).
inline Bytes SafeArrayBytes(SAFEARRAY* sa) {
  int32_t ub = -1;
  if (!sa || SafeArrayGetUBound(sa, 1, &ub) != S_OK || ub < -1) return {};
  void* data = nullptr;
  if (SafeArrayAccessData(sa, &data) != S_OK) return {};
  const uint8_t* p = static_cast<const uint8_t*>(data);
  Bytes out(p, p + (static_cast<size_t>(ub) + 1));
  SafeArrayUnaccessData(sa);
  return out;
}

// ---- files ----

// The whole file; throws Error(fileError) when it cannot be read.
inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error(codes::fileError, "cannot open " + path);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Error(codes::fileError, "cannot read " + path);
  return out;
}

// Writes the bytes as the whole file; throws Error(fileError) when it cannot be written.
inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error(codes::fileError, "cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw Error(codes::fileError, "cannot write " + path);
}

// Packet formats.
enum class Format { Binary, Xml };

// The format of a packet, by its first bytes; nullopt when it starts with neither signature.
inline std::optional<Format> DetectFormat(const uint8_t* data, size_t size) {
  static constexpr char kBinary[] = "Vantle data stream\r\n";  // and its NUL: 21 bytes
  static constexpr char kXml[] = "<?xml version=\"1.0\" standalone=\"yes\"?>";
  if (size >= 21 && std::memcmp(data, kBinary, 21) == 0) return Format::Binary;
  if (size >= sizeof kXml - 1 && std::memcmp(data, kXml, sizeof kXml - 1) == 0) return Format::Xml;
  return std::nullopt;
}

// ---- field definitions ----

// One field for Dataset::define: name, type, size and the children of a composite or nested field.
//   {"NAME", Type::String, 20}, {"PRICE", Type::Bcd, 10, 2}, {"ID", Type::Int32, 0, 0, fldstAutoInc},
//   {"LINES", Type::Nested, {{"QTY", Type::Int32}, ...}}
struct FieldDef {
  std::string name;
  Type type = Type::Int32;
  uint32_t units1 = 0;      // size: characters, bytes, precision, element count (arrays)
  uint32_t units2 = 0;      // decimal places of a decimal field
  uint32_t subType = 0;     // sub-type code (fldst...)
  uint32_t attributes = 0;  // attribute bits (fldAttr...)
  std::vector<FieldDef> children;  // ADT: the children; array: one element; nested: the detail fields

  FieldDef(std::string n, Type t, uint32_t u1 = 0, uint32_t u2 = 0, uint32_t sub = 0, uint32_t attr = 0)
      : name(std::move(n)), type(t), units1(u1), units2(u2), subType(sub), attributes(attr) {}
  FieldDef(std::string n, Type t, std::vector<FieldDef> kids, uint32_t attr = 0)
      : name(std::move(n)), type(t), attributes(attr), children(std::move(kids)) {
    units1 = t == Type::Array ? 0 : static_cast<uint32_t>(children.size());
  }
  // An array of count elements of one element type.
  static FieldDef array(std::string n, uint32_t count, FieldDef element) {
    FieldDef f(std::move(n), Type::Array, {std::move(element)});
    f.units1 = count;
    return f;
  }
};

namespace detail {

inline DSFLDDesc MakeDesc(const FieldDef& f) {
  if (f.name.size() >= dsNameSize) throw Error(codes::noSuchField, "field name longer than 31 characters: " + f.name);
  DSFLDDesc d{};
  std::memcpy(d.name, f.name.data(), f.name.size());
  d.fieldType = static_cast<uint32_t>(f.type);
  d.subType = f.subType;
  d.units1 = f.units1;
  d.units2 = f.units2;
  d.attributes = f.attributes;
  return d;
}

// Appends the descriptors of f and its subtree in the order DefineDataSet consumes them.
inline void Flatten(const FieldDef& f, std::vector<DSFLDDesc>& out) {
  out.push_back(MakeDesc(f));
  for (const FieldDef& c : f.children) Flatten(c, out);
}

// Expands the list GetFieldList returns (one element per array) into the record's field list, in
// which every array element is a field of its own; returns the index after the subtree at i.
inline size_t ExpandField(const std::vector<DSFLDDesc>& list, size_t i, std::vector<DSFLDDesc>* out) {
  if (i >= list.size()) return i;
  const DSFLDDesc& d = list[i];
  if (out) out->push_back(d);
  size_t next = i + 1;
  if (d.fieldType == dsfADT) {
    for (uint32_t k = 0; k < d.units1; ++k) next = ExpandField(list, next, out);
  } else if (d.fieldType == dsfArray) {
    const size_t element = next;
    next = ExpandField(list, element, nullptr);
    for (uint32_t k = 0; out && k < d.units1; ++k) ExpandField(list, element, out);
  }
  return next;
}

}  // namespace detail

// The fields of a dataset as its records lay them out: field number n is fields[n - 1].
struct Layout {
  std::vector<DSFLDDesc> fields;  // every field, array elements included, in field-number order
  uint32_t recordSize = 0;        // bytes of a record buffer

  // The field number of the first field with this name (exact case), or 0.
  uint32_t find(std::string_view name) const {
    for (size_t i = 0; i < fields.size(); ++i)
      if (name == std::string_view(fields[i].name, strnlen(fields[i].name, sizeof fields[i].name)))
        return static_cast<uint32_t>(i + 1);
    return 0;
  }
};

// A field named or numbered (1-based).
struct FieldId {
  FieldId(const char* n) : name(n) {}
  FieldId(std::string_view n) : name(n) {}
  FieldId(const std::string& n) : name(n) {}
  FieldId(uint32_t no) : number(no) {}
  FieldId(int no) : number(no > 0 ? static_cast<uint32_t>(no) : 0) {}
  std::string_view name;
  uint32_t number = 0;
};

// ---- library ----

class Dataset;
class Cursor;
class Writer;

// Where the engine's class objects come from. Cheap to copy; every object made through it keeps a
// loaded library loaded until the last of them is gone.
class Library {
 public:
  // The engine the program is linked with (libvantle.so on the link line).
  static Library linked() { return Library(nullptr, &::DllGetClassObject); }
  // The engine at path, loaded with dlopen; throws Error(libraryError) when it cannot be loaded.
  static Library open(const std::string& path = "libvantle.so") {
    // RTLD_NODELETE: the engine stays mapped once loaded. Its process-wide registries live until
    // exit, and unmapping them with the library would leak them.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!h) throw Error(codes::libraryError, std::string("cannot load ") + path + ": " + dlerror());
    std::shared_ptr<void> handle(h, [](void* p) { dlclose(p); });
    auto get = reinterpret_cast<DllGetClassObjectFn>(dlsym(h, "DllGetClassObject"));
    if (!get) throw Error(codes::libraryError, path + " exports no DllGetClassObject");
    return Library(std::move(handle), get);
  }

  // A new object of the class, as the interface iid; throws Error with the HRESULT on failure.
  template <class I>
  Ref<I> create(const GUID& clsid, const GUID& iid) const {
    Ref<IClassFactory> factory;
    int32_t hr = get_(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(factory.put()));
    if (hr != S_OK || !factory) throw Error(static_cast<uint32_t>(hr), "DllGetClassObject failed");
    Ref<I> obj;
    hr = factory->CreateInstance(nullptr, &iid, reinterpret_cast<void**>(obj.put()));
    if (hr != S_OK || !obj) throw Error(static_cast<uint32_t>(hr), "CreateInstance failed");
    return obj;
  }

  inline Dataset dataset() const;
  inline Writer writer() const;

 private:
  Library(std::shared_ptr<void> handle, DllGetClassObjectFn get) : handle_(std::move(handle)), get_(get) {}
  std::shared_ptr<void> handle_;  // the dlopen handle, or null for the linked engine
  DllGetClassObjectFn get_;
};

namespace detail {

// The engine's message for a code, through the dataset (which also knows the last constraint's).
inline std::string MessageOf(IDSBase* ds, uint32_t code) {
  std::string text(4096, '\0');  // the engine writes without a size; its messages are far shorter
  if (!ds || ds->GetErrorText(code, text.data()) != 0) return "result code " + std::to_string(code);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Throws the code as Error with the dataset's message, prefixed with what was being done.
[[noreturn]] inline void Throw(IDSBase* ds, uint32_t code, std::string_view what) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", code);
  throw Error(code, std::string(what) + ": " + MessageOf(ds, code) + " (" + hex + ")");
}

inline void Check(IDSBase* ds, uint32_t result, std::string_view what) {
  const uint32_t code = result & 0xFFFF;
  if (code != codes::ok) Throw(ds, code, what);
}

}  // namespace detail

// ---- dataset ----

// One optional parameter: field number (0 = the dataset), name, type word and value bytes.
struct OptParam {
  uint32_t fieldNo = 0;
  std::string name;
  uint32_t props = 0;
  Bytes value;
  uint32_t packetType() const { return props >> 16 & 0x3F; }
};

// An index: name, key field numbers, unique.
struct IndexInfo {
  std::string name;
  std::vector<uint32_t> fields;
  bool unique = false;
  std::vector<bool> descending;
};

// What the host answers for a change the server refused (the reconcile handler's result).
enum class ReconcileAction : uint32_t {
  Skip = 1,     // keep the change in the change log, as it is
  Abort = 2,    // stop the reconcile: nothing is applied
  Merge = 3,    // merge the server's values into the change; the change stays logged
  Correct = 4,  // take the delta's values and accept the change
  Cancel = 5,   // accept the record as it was first logged (undo the change and forget it)
  Refresh = 6,  // take the server's values and accept them
};

// One refused change, as the reconcile handler sees it. The records are valid during the call only;
// newRecord is the delta's record, oldRecord its original values, conflictRecord the server's
// values (null when the server sent none).
struct ReconcileError {
  ReconcileAction previous;   // the answer for the previous refused change of the same level (0 first)
  uint8_t status;             // the change: dsRecDeleted, dsRecNew or dsRecModified
  uint32_t response;          // the server's suggested response (ERROR_RESPONSE)
  uint32_t code;              // the server's error code (ERROR_CODE)
  std::string message;        // ERROR_MESSAGE
  std::string context;        // ERROR_CONTEXT
  const void* newRecord;
  const void* oldRecord;
  const void* conflictRecord;
};
using ReconcileHandler = std::function<ReconcileAction(const ReconcileError&)>;

// A dataset: holds one counted reference to IDSBase. Copies share the dataset.
class Dataset {
 public:
  Dataset(Library lib, Ref<IDSBase> ds) : lib_(std::move(lib)), ds_(std::move(ds)) {}

  IDSBase* get() const noexcept { return ds_.get(); }
  const Library& library() const noexcept { return lib_; }

  // Defines the fields anew (the dataset loses its records, fields and parameters first).
  void define(const std::string& name, const std::vector<FieldDef>& fields) {
    std::vector<DSFLDDesc> descs;
    for (const FieldDef& f : fields) detail::Flatten(f, descs);
    check(ds_->DefineDataSet(static_cast<uint32_t>(descs.size()), descs.data(), name.c_str()), "DefineDataSet");
  }
  // Adds one top-level field.
  void append_field(const FieldDef& f) {
    if (!f.children.empty()) throw Error(codes::typeMismatch, "append_field takes a field without children");
    const DSFLDDesc d = detail::MakeDesc(f);
    check(ds_->AppendField(&d), "AppendField");
  }

  // Adds an index over the named fields (ascending, case-sensitive unless given).
  void add_index(const std::string& name, const std::vector<FieldId>& keys, bool unique = false,
                 const std::vector<bool>& descending = {}) {
    if (name.size() >= dsNameSize || keys.size() > dsMaxKeyFields)
      throw Error(codes::noSuchField, "index name or key too long: " + name);
    DSIDXDesc idx{};
    std::memcpy(idx.name, name.data(), name.size());
    idx.fieldCount = static_cast<uint32_t>(keys.size());
    const Layout l = layout();
    for (size_t i = 0; i < keys.size(); ++i) {
      idx.fields[i] = resolve(l, keys[i]);
      idx.descending[i] = i < descending.size() && descending[i];
    }
    idx.unique = unique ? 1 : 0;
    check(ds_->AddIndex(&idx), "AddIndex " + name);
  }
  void drop_index(const std::string& name) { check(ds_->DropIndex(name.c_str()), "DropIndex " + name); }

  DSProps props() const {
    DSProps p{};
    check(ds_->GetDataSetProps(&p), "GetDataSetProps");
    return p;
  }
  std::string name() const { return props().name; }

  // The descriptors GetFieldList returns: the dataset's own fields, one element per array.
  std::vector<DSFLDDesc> field_list() const {
    std::vector<DSFLDDesc> out(props().fieldCount);
    if (!out.empty()) check(ds_->GetFieldList(out.data()), "GetFieldList");
    return out;
  }
  // Every field as the records lay them out (array elements expanded).
  Layout layout() const {
    const DSProps p = props();
    std::vector<DSFLDDesc> list(p.fieldCount);
    if (!list.empty()) check(ds_->GetFieldList(list.data()), "GetFieldList");
    Layout l;
    l.recordSize = p.recordSize;
    for (size_t i = 0; i < list.size();) i = detail::ExpandField(list, i, &l.fields);
    return l;
  }

  std::vector<IndexInfo> indexes() const {
    std::vector<DSIDXDesc> list(props().indexCount);
    if (!list.empty()) check(ds_->GetIndexList(list.data()), "GetIndexList");
    std::vector<IndexInfo> out;
    for (const DSIDXDesc& d : list) {
      IndexInfo i;
      i.name.assign(d.name, strnlen(d.name, sizeof d.name));
      for (uint32_t k = 0; k < std::min<uint32_t>(d.fieldCount, dsMaxKeyFields); ++k) {
        i.fields.push_back(d.fields[k]);
        i.descending.push_back(d.descending[k] != 0);
      }
      i.unique = d.unique != 0;
      out.push_back(std::move(i));
    }
    return out;
  }

  // The nested dataset of a nested field; throws Error(noSuchField) when the field is not nested.
  Dataset nested(FieldId field) const {
    const uint32_t no = resolve(layout(), field);
    Ref<IDSBase> child;
    check(ds_->GetNestedDataSet(no, child.put()), "GetNestedDataSet");
    if (!child) throw Error(codes::noSuchField, "field " + std::to_string(no) + " is not a nested field");
    return Dataset(lib_, std::move(child));
  }

  // Optional parameters, in list order, each with its field number.
  std::vector<OptParam> params() const {
    std::vector<OptParam> out;
    const uint32_t fieldCount = static_cast<uint32_t>(layout().fields.size());
    for (uint32_t index = 1;; ++index) {
      char* name = nullptr;
      uint32_t props = 0, length = 0;
      void* value = nullptr;
      if ((ds_->GetOptParam(index, 0, &name, &props, &length, &value) & 0xFFFF) != codes::ok) break;
      OptParam p;
      p.name = name ? name : "";
      p.props = props;
      if (value && length) p.value.assign(static_cast<uint8_t*>(value), static_cast<uint8_t*>(value) + length);
      // The list does not hand out field numbers: the first number under which a lookup by name
      // finds this very entry is its own.
      for (uint32_t f = 0; f <= fieldCount; ++f) {
        char* n = name;
        uint32_t pr = 0, len = 0;
        void* v = nullptr;
        if ((ds_->GetOptParam(0, f, &n, &pr, &len, &v) & 0xFFFF) == codes::ok && v == value) {
          p.fieldNo = f;
          break;
        }
      }
      out.push_back(std::move(p));
    }
    return out;
  }
  void add_param(uint32_t fieldNo, const std::string& name, uint32_t props, const Bytes& value) {
    check(ds_->AddOptParam(fieldNo, name.c_str(), props, static_cast<uint32_t>(value.size()), value.data()),
          "AddOptParam " + name);
  }
  void drop_param(uint32_t fieldNo, const std::string& name) {
    check(ds_->DropOptParam(fieldNo, name.c_str()), "DropOptParam " + name);
  }

  // A dataset property (dsp...): its 32-bit value.
  uint32_t property(int32_t id) const {
    uint32_t v = 0;
    check(ds_->GetProperty(id, &v), "GetProperty");
    return v;
  }
  void set_property(int32_t id, uint32_t value) { check(ds_->SetProperty(id, value), "SetProperty"); }

  // Appends a packet (either format): into a dataset without fields it loads everything.
  void load(const uint8_t* data, size_t size) {
    SafeArrayPtr sa = MakeSafeArray(data, size);
    check(ds_->AppendPacket(sa.get(), 0), "AppendPacket");
  }
  void load(const Bytes& packet) { load(packet.data(), packet.size()); }
  void load_file(const std::string& path) { load(ReadFile(path)); }

  // The dataset as a packet in the format (the XML-mode property is set for the call and restored).
  Bytes save(Format format = Format::Binary) {
    const uint32_t before = property(dspXMLMode);
    const uint32_t mode = format == Format::Xml ? 1u : 0u;
    if (mode != before) set_property(dspXMLMode, mode);
    SAFEARRAY* raw = nullptr;
    const uint32_t r = ds_->SaveToPacket(&raw);
    SafeArrayPtr sa(raw);
    if (mode != before) ds_->SetProperty(dspXMLMode, before);
    check(r, "SaveToPacket");
    return SafeArrayBytes(sa.get());
  }
  void save_file(const std::string& path, Format format = Format::Binary) { WriteFile(path, save(format)); }

  // The pending changes as a delta: a dataset of the same structure holding the deleted and inserted
  // records and, for each modified record, its original and its changed values. Throws
  // Error(deltaIsEmpty) when nothing is pending.
  Dataset extract_delta() const {
    Ref<IDSBase> delta;
    check(ds_->ExtractDelta(delta.put()), "ExtractDelta");
    return Dataset(lib_, std::move(delta));
  }
  // An empty dataset of the same structure, nested levels included. kind 0: a plain copy; 1: the
  // delta layout (only include-in-delta parameters); 2, of a delta: the layout of a server's error
  // packet, six ERROR_ fields first on every level.
  Dataset clone(uint32_t kind = 0, bool withParams = true) const {
    Ref<IDSBase> copy;
    check(ds_->CloneDataSet(kind, 1, withParams ? 1 : 0, copy.put()), "CloneDataSet");
    return Dataset(lib_, std::move(copy));
  }
  // Applies the server's answer to a delta: for every change the server refused, the handler says
  // what to do; changes it did not refuse are merged into the records and stay logged. An exception
  // thrown by the handler aborts the reconcile and is rethrown here.
  void reconcile(const Bytes& delta, const Bytes& errors, const ReconcileHandler& handler) {
    struct TCall {
      const ReconcileHandler* handler;
      std::exception_ptr failure;
    } call{&handler, nullptr};
    ReconcileFn trampoline = [](uintptr_t data, uint32_t previous, uint32_t status, uint32_t response, uint32_t code,
                                const char* message, const char* context, void* newRec, void* oldRec,
                                void* conflictRec) -> uint32_t {
      auto* c = reinterpret_cast<TCall*>(data);
      try {
        const ReconcileError e{static_cast<ReconcileAction>(previous), static_cast<uint8_t>(status), response, code,
                               message ? message : "", context ? context : "", newRec, oldRec, conflictRec};
        return static_cast<uint32_t>((*c->handler)(e));
      } catch (...) {  // no exception crosses the interface: stop, and rethrow after the call
        c->failure = std::current_exception();
        return static_cast<uint32_t>(ReconcileAction::Abort);
      }
    };
    SafeArrayPtr d = MakeSafeArray(delta.data(), delta.size()), e = MakeSafeArray(errors.data(), errors.size());
    const uint32_t r = ds_->Reconcile(d.get(), e.get(), reinterpret_cast<uintptr_t>(&call), trampoline);
    if (call.failure) std::rethrow_exception(call.failure);
    check(r, "Reconcile");
  }

  // Makes every logged change permanent.
  void merge_changes() { check(ds_->MergeChanges(), "MergeChanges"); }
  // The current length of the change log, for rollback_to.
  int32_t savepoint() const { return static_cast<int32_t>(property(dspSavePoint)); }
  void rollback_to(int32_t savepoint) { check(ds_->RollBackTo(savepoint), "RollBackTo"); }
  void clear_records() { check(ds_->ClearRecords(), "ClearRecords"); }

  // The engine's message for a result code.
  std::string message(uint32_t code) const { return detail::MessageOf(ds_.get(), code); }
  // Throws Error for a failed result (any code but 0), naming the call.
  void check(uint32_t result, std::string_view what) const { detail::Check(ds_.get(), result, what); }

  // The field number of a field id; throws Error(noSuchField) when there is no such field.
  static uint32_t resolve(const Layout& l, FieldId f) {
    const uint32_t no = f.number ? f.number : l.find(f.name);
    if (no == 0 || no > l.fields.size())
      throw Error(codes::noSuchField, f.number ? "no field number " + std::to_string(f.number)
                                               : "no field named " + std::string(f.name));
    return no;
  }

 private:
  Library lib_;        // declared first: destroyed after the reference below is released
  Ref<IDSBase> ds_;
};

inline Dataset Library::dataset() const { return Dataset(*this, create<IDSBase>(CLSID_DSBase_3, IID_IDSBase)); }

// ---- record ----

// A record buffer of one dataset's layout with typed field access; the cursor it came from does the
// reading and writing of fields. Values written with set() go into this buffer only: the dataset
// changes when the buffer is handed to Cursor::add or Cursor::update.
class Record {
 public:
  Record(Ref<IDSCursor> cur, Dataset ds, std::shared_ptr<const Layout> layout)
      : cur_(std::move(cur)), ds_(std::move(ds)), layout_(std::move(layout)), buf_(layout_->recordSize) {}
  Record(const Record& o) : cur_(o.cur_), ds_(o.ds_), layout_(o.layout_), buf_(o.buf_) {}  // no blob edits
  Record& operator=(const Record& o) {
    if (this != &o) {
      release_blobs();
      cur_ = o.cur_, ds_ = o.ds_, layout_ = o.layout_, buf_ = o.buf_;
    }
    return *this;
  }
  Record(Record&& o) noexcept
      : cur_(std::move(o.cur_)), ds_(std::move(o.ds_)), layout_(std::move(o.layout_)), buf_(std::move(o.buf_)),
        wroteBlob_(std::exchange(o.wroteBlob_, false)) {}
  // Frees the blob buffers this record wrote and no insert or modify took over.
  ~Record() { release_blobs(); }

  const Layout& layout() const { return *layout_; }
  uint8_t* data() { return buf_.data(); }
  const uint8_t* data() const { return buf_.data(); }
  // The status byte (dsRec... bits) and the record ID of the header.
  uint8_t status() const { return buf_.empty() ? 0 : buf_[0]; }
  uint32_t id() const {
    uint32_t v = 0;
    if (buf_.size() >= dsRecHeaderSize) std::memcpy(&v, buf_.data() + 1, 4);
    return v;
  }

  uint32_t field_number(FieldId f) const { return Dataset::resolve(*layout_, f); }
  const DSFLDDesc& field(FieldId f) const { return layout_->fields[field_number(f) - 1]; }

  // The null indicator of the field: nullValue, nullNull or nullBlank.
  uint8_t null_state(FieldId f) const {
    const uint32_t no = field_number(f);
    uint32_t blank = 0;
    cur_->ReadField(buf_.data(), no, nullptr, &blank);
    return static_cast<uint8_t>(blank);
  }
  bool is_null(FieldId f) const { return null_state(f) != nullValue; }

  // The field's value as T, or nullopt when it is null. T and the field type must agree:
  //   integers: i2, i4, i8, ui2, ui4, ui8, boolean (range-checked); double: r8, the integers, decimals;
  //   bool: boolean; std::string: string, wide string (as UTF-8); Bytes: bytes, varbytes, blob;
  //   Date, Time, DateTime, Decimal: their own types (Decimal also from the integers).
  // Throws Error(typeMismatch) otherwise.
  template <class T>
  std::optional<T> get(FieldId f) const {
    const uint32_t no = field_number(f);
    const DSFLDDesc& d = layout_->fields[no - 1];
    if constexpr (std::is_same_v<T, Bytes>) {
      if (d.fieldType == dsfBlob) return blob(no);
    }
    Bytes raw;
    if (!read(no, raw)) {
      convert<T>(d, raw);  // a zero value: reports a wrong type whether or not the field is null
      return std::nullopt;
    }
    return convert<T>(d, raw);
  }

  // Writes a value, or null for std::nullopt. The value converts as get() reads; text into a string
  // field longer than the field is cut to it.
  template <class T>
  void set(FieldId f, const T& value) {
    const uint32_t no = field_number(f);
    const DSFLDDesc& d = layout_->fields[no - 1];
    if constexpr (std::is_same_v<T, std::nullopt_t>) {
      set_null(no);
    } else if constexpr (detail::kIsOptional<T>) {
      if (value) set(no, *value);
      else set_null(no);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view> && !std::is_same_v<T, Bytes>) {
      set_text(no, d, std::string_view(value));
    } else if constexpr (std::is_same_v<T, Bytes>) {
      set_bytes(no, d, value);
    } else {
      write(no, encode(d, value));
    }
  }
  // Sets the field null (null indicator nullNull).
  void set_null(FieldId f) {
    const uint32_t no = field_number(f);
    if (layout_->fields[no - 1].fieldType == dsfBlob) {
      check(cur_->WriteBlob(buf_.data(), no, 0, nullptr, 0), "WriteBlob");
      wroteBlob_ = true;
      return;
    }
    check(cur_->WriteField(buf_.data(), no, nullptr), "WriteField");
  }

  // The field as UTF-8 text in the tool's forms, or nullopt when null: numbers in C locale form,
  // booleans true/false, dates YYYY-MM-DD, times HH:MM:SS[.mmm], date-times joined by T, decimals
  // exact, bytes and blobs of sub-type Text or Memo as text, other bytes as lower-case hex; a
  // composite field gives "" and a nested field the number of its detail word; a blob whose data has
  // not been fetched gives "(not fetched)".
  std::optional<std::string> text(FieldId f) const {
    const uint32_t no = field_number(f);
    const DSFLDDesc& d = layout_->fields[no - 1];
    if (d.fieldType == dsfBlob) {
      uint32_t blank = 0;
      cur_->ReadField(buf_.data(), no, nullptr, &blank);
      if (blank != nullValue) return std::nullopt;
      uint32_t size = 0;
      const uint32_t r = cur_->ReadBlobSize(buf_.data(), no, &size) & 0xFFFF;
      if (r == codes::blobNotFetched) return std::string("(not fetched)");
      check(r, "ReadBlobSize");
      const Bytes b = *blob(no);
      return bytes_text(d, b.data(), b.size());
    }
    Bytes raw;
    if (!read(no, raw)) return std::nullopt;
    const uint8_t* p = raw.data();
    switch (d.fieldType) {
      case dsfString: return detail::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), raw.size())));
      case dsfWideString: return *convert<std::string>(d, raw);
      case dsfBoolean: return std::string(*convert<bool>(d, raw) ? "true" : "false");
      case dsfInt16: case dsfInt32: case dsfInt64: return std::to_string(*convert<int64_t>(d, raw));
      case dsfUInt16: case dsfUInt32: case dsfUInt64: return std::to_string(*convert<uint64_t>(d, raw));
      case dsfNested: {
        uint32_t word;
        std::memcpy(&word, p, 4);
        return std::to_string(word);
      }
      case dsfFloat: return detail::FloatText(*convert<double>(d, raw));
      case dsfBcd: case dsfFmtBcd: return convert<Decimal>(d, raw)->to_string();
      case dsfDate: return convert<Date>(d, raw)->to_string();
      case dsfTime: return convert<Time>(d, raw)->to_string();
      case dsfDateTime: return convert<DateTime>(d, raw)->to_string();
      case dsfBytes: return bytes_text(d, p, d.length);
      case dsfVarBytes: {
        const Bytes b = *convert<Bytes>(d, raw);
        return bytes_text(d, b.data(), b.size());
      }
      default: return std::string();  // ADT, array: their values are their children
    }
  }

  // The bytes of a blob field, or nullopt when null; throws Error(blobNotFetched) for a delayed blob.
  std::optional<Bytes> blob(FieldId f) const {
    const uint32_t no = field_number(f);
    uint32_t blank = 0;
    cur_->ReadField(buf_.data(), no, nullptr, &blank);
    if (blank != nullValue) return std::nullopt;
    uint32_t size = 0;
    check(cur_->ReadBlobSize(buf_.data(), no, &size), "ReadBlobSize");
    Bytes out(size);
    uint32_t length = size;
    if (size) check(cur_->ReadBlob(buf_.data(), no, 0, out.data(), &length), "ReadBlob");
    out.resize(length);
    return out;
  }

 private:
  friend class Cursor;

  void check(uint32_t r, std::string_view what) const { ds_.check(r, what); }

  // Copies the field's value out of the buffer (ReadField); false when the field is null.
  bool read(uint32_t no, Bytes& raw) const {
    const DSFLDDesc& d = layout_->fields[no - 1];
    raw.assign(std::max<size_t>(d.length, 8) + 2, 0);
    uint32_t blank = 0;
    cur_->ReadField(buf_.data(), no, raw.data(), &blank);
    return blank == nullValue;
  }
  void write(uint32_t no, const Bytes& value) { check(cur_->WriteField(buf_.data(), no, value.data()), "WriteField"); }

  [[noreturn]] static void mismatch(const DSFLDDesc& d, const char* want) {
    throw Error(codes::typeMismatch, std::string("field ") + d.name + " (type " + std::to_string(d.fieldType) +
                                         ") does not convert to " + want);
  }
  static bool IsInteger(uint32_t t) {
    return t == dsfInt16 || t == dsfInt32 || t == dsfInt64 || t == dsfUInt16 || t == dsfUInt32 ||
           t == dsfUInt64 || t == dsfBoolean || t == dsfNested;
  }
  // An integer field's value widened; `negative` tells the sign for the unsigned 64-bit range.
  static bool ReadInteger(const DSFLDDesc& d, const uint8_t* p, int64_t& s, uint64_t& u) {
    switch (d.fieldType) {
      case dsfInt16: { int16_t v; std::memcpy(&v, p, 2); s = v; u = static_cast<uint64_t>(v); return v < 0; }
      case dsfInt32: { int32_t v; std::memcpy(&v, p, 4); s = v; u = static_cast<uint64_t>(v); return v < 0; }
      case dsfInt64: { int64_t v; std::memcpy(&v, p, 8); s = v; u = static_cast<uint64_t>(v); return v < 0; }
      case dsfUInt16: case dsfBoolean: { uint16_t v; std::memcpy(&v, p, 2); s = v; u = v; return false; }
      case dsfUInt32: case dsfNested: { uint32_t v; std::memcpy(&v, p, 4); s = v; u = v; return false; }
      default: { uint64_t v; std::memcpy(&v, p, 8); s = static_cast<int64_t>(v); u = v; return false; }
    }
  }

  template <class T>
  static std::optional<T> convert(const DSFLDDesc& d, const Bytes& raw) {
    const uint8_t* p = raw.data();
    const uint32_t t = d.fieldType;
    if constexpr (std::is_same_v<T, bool>) {
      if (t != dsfBoolean) mismatch(d, "bool");
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v != 0;
    } else if constexpr (detail::kIsInteger<T>) {
      if (!IsInteger(t) || t == dsfNested) mismatch(d, "an integer");
      int64_t s;
      uint64_t u;
      const bool negative = ReadInteger(d, p, s, u);
      if (t == dsfBoolean) return static_cast<T>(s != 0);
      const bool fits = std::is_signed_v<T>
                            ? (t == dsfUInt64 ? u <= static_cast<uint64_t>(std::numeric_limits<T>::max())
                                              : std::in_range<T>(s))
                            : !negative && u <= static_cast<uint64_t>(std::numeric_limits<T>::max());
      if (!fits) throw Error(codes::typeMismatch, std::string("value of field ") + d.name + " out of range");
      return std::is_signed_v<T> && t != dsfUInt64 ? static_cast<T>(s) : static_cast<T>(u);
    } else if constexpr (std::is_same_v<T, double>) {
      if (t == dsfFloat || t == dsfDateTime) {
        double v;
        std::memcpy(&v, p, 8);
        return v;
      }
      if (t == dsfBcd || t == dsfFmtBcd) return std::stod(convert<Decimal>(d, raw)->to_string());
      if (!IsInteger(t) || t == dsfBoolean || t == dsfNested) mismatch(d, "double");
      int64_t s;
      uint64_t u;
      ReadInteger(d, p, s, u);
      return t == dsfUInt64 ? static_cast<double>(u) : static_cast<double>(s);
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (t == dsfString) return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), d.length));
      if (t != dsfWideString) mismatch(d, "std::string");
      uint16_t n;
      std::memcpy(&n, p, 2);
      return detail::Utf16ToUtf8(p + 2, std::min<size_t>(n, d.length - 2));
    } else if constexpr (std::is_same_v<T, Bytes>) {
      if (t == dsfBytes) return Bytes(p, p + d.length);
      if (t != dsfVarBytes) mismatch(d, "Bytes");
      uint16_t n;
      std::memcpy(&n, p, 2);
      return Bytes(p + 2, p + 2 + std::min<size_t>(n, d.length - 2));
    } else if constexpr (std::is_same_v<T, Date> || std::is_same_v<T, Time> || std::is_same_v<T, DateTime> ||
                         std::is_same_v<T, Decimal>) {
      // Each of these types is exactly the field's stored bytes.
      const bool fits = std::is_same_v<T, Date>       ? t == dsfDate
                        : std::is_same_v<T, Time>     ? t == dsfTime
                        : std::is_same_v<T, DateTime> ? t == dsfDateTime
                                                      : t == dsfBcd || t == dsfFmtBcd;
      if (!fits) mismatch(d, "this value type");
      static_assert(std::is_trivially_copyable_v<T>);
      T v;
      std::memcpy(static_cast<void*>(&v), p, sizeof v);
      return v;
    } else {
      static_assert(sizeof(T) == 0, "no field converts to this type");
    }
  }

  // The value in the form WriteField takes for the field.
  template <class T>
  static Bytes encode(const DSFLDDesc& d, const T& value) {
    const uint32_t t = d.fieldType;
    Bytes out(std::max<size_t>(d.length, 8), 0);
    auto put = [&](const auto& v) { std::memcpy(out.data(), &v, sizeof v); };
    if constexpr (std::is_same_v<T, bool>) {
      if (t != dsfBoolean) mismatch(d, "from bool");
      put(static_cast<uint16_t>(value ? 0xFFFF : 0));
    } else if constexpr (detail::kIsInteger<T>) {
      auto fit = [&](auto target) {
        using U = decltype(target);
        if (!std::in_range<U>(value))
          throw Error(codes::typeMismatch, std::string("value out of range for field ") + d.name);
        put(static_cast<U>(value));
      };
      switch (t) {
        case dsfInt16: fit(int16_t{}); break;
        case dsfInt32: fit(int32_t{}); break;
        case dsfInt64: fit(int64_t{}); break;
        case dsfUInt16: fit(uint16_t{}); break;
        case dsfUInt32: fit(uint32_t{}); break;
        case dsfUInt64: fit(uint64_t{}); break;
        case dsfBoolean: put(static_cast<uint16_t>(value ? 0xFFFF : 0)); break;
        case dsfFloat: put(static_cast<double>(value)); break;
        case dsfBcd: case dsfFmtBcd: put(Decimal::parse(std::to_string(value)).bcd); break;
        default: mismatch(d, "from an integer");
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (t == dsfFloat) put(static_cast<double>(value));
      else if (t == dsfBcd || t == dsfFmtBcd) put(Decimal::parse(detail::FloatText(static_cast<double>(value))).bcd);
      else mismatch(d, "from a floating-point value");
    } else if constexpr (std::is_same_v<T, Date>) {
      if (t != dsfDate) mismatch(d, "from Date");
      put(value.day);
    } else if constexpr (std::is_same_v<T, Time>) {
      if (t != dsfTime) mismatch(d, "from Time");
      put(value.ms);
    } else if constexpr (std::is_same_v<T, DateTime>) {
      if (t != dsfDateTime) mismatch(d, "from DateTime");
      put(value.ms);
    } else if constexpr (std::is_same_v<T, Decimal>) {
      if (t != dsfBcd && t != dsfFmtBcd) mismatch(d, "from Decimal");
      put(value.bcd);
    } else {
      static_assert(sizeof(T) == 0, "no field takes this type");
    }
    return out;
  }

  void set_text(uint32_t no, const DSFLDDesc& d, std::string_view s) {
    if (d.fieldType == dsfString) {
      Bytes v(s.begin(), s.end());
      v.push_back(0);
      write(no, v);
    } else if (d.fieldType == dsfWideString) {
      Bytes u = detail::Utf8ToUtf16(s);
      set_prefixed(no, d, u);
    } else if (d.fieldType == dsfBcd || d.fieldType == dsfFmtBcd) {
      write(no, encode(d, Decimal::parse(s)));
    } else if (d.fieldType == dsfBlob) {
      set_bytes(no, d, Bytes(s.begin(), s.end()));
    } else {
      mismatch(d, "from text");
    }
  }
  void set_bytes(uint32_t no, const DSFLDDesc& d, const Bytes& b) {
    if (d.fieldType == dsfBlob) {
      if (b.size() >= 0x80000000u) throw Error(codes::typeMismatch, "blob of 2 GiB or more");
      check(cur_->WriteBlob(buf_.data(), no, 0, b.data(), static_cast<uint32_t>(b.size())), "WriteBlob");
      wroteBlob_ = true;
    } else if (d.fieldType == dsfBytes) {
      Bytes v(d.length, 0);
      std::memcpy(v.data(), b.data(), std::min<size_t>(b.size(), d.length));
      write(no, v);
    } else if (d.fieldType == dsfVarBytes) {
      set_prefixed(no, d, b);
    } else {
      mismatch(d, "from Bytes");
    }
  }
  // A u16 byte count and the bytes (the engine cuts them to the field).
  void set_prefixed(uint32_t no, const DSFLDDesc& d, const Bytes& b) {
    const uint16_t n = static_cast<uint16_t>(std::min<size_t>(b.size(), d.length - 2));
    Bytes v(2 + n);
    std::memcpy(v.data(), &n, 2);
    std::memcpy(v.data() + 2, b.data(), n);
    write(no, v);
  }
  static std::string bytes_text(const DSFLDDesc& d, const uint8_t* p, size_t n) {
    if (d.subType == fldstMemo || d.subType == fldstFmtMemo || d.subType == fldstHMemo)
      return detail::Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
    return detail::HexText(p, n);
  }
  void release_blobs() noexcept {
    // The result is ignored: a buffer an insert or modify took over is no longer pending.
    if (wroteBlob_ && ds_.get() && !buf_.empty()) ds_.get()->ReleaseBlobs(buf_.data());
    wroteBlob_ = false;
  }

  Ref<IDSCursor> cur_;
  Dataset ds_;
  std::shared_ptr<const Layout> layout_;
  Bytes buf_;
  bool wroteBlob_ = false;  // WriteBlob made pending buffers this record may still own
};

// ---- cursor ----

// A cursor attached to a dataset, with its current record. Range-for walks the records in the
// cursor's order from the first; each step reads the record once.
class Cursor {
 public:
  explicit Cursor(const Dataset& ds)
      : ds_(ds), cur_(ds.library().create<IDSCursor>(CLSID_DSCursor_3, IID_IDSCursor)),
        layout_(std::make_shared<Layout>(ds.layout())), current_(cur_, ds_, layout_) {
    ds_.check(cur_->AttachDataSet(ds_.get()), "AttachDataSet");
  }

  Cursor(const Cursor&) = delete;  // a cursor has one position; make another Cursor for another
  Cursor& operator=(const Cursor&) = delete;

  IDSCursor* get() const noexcept { return cur_.get(); }
  const Dataset& dataset() const noexcept { return ds_; }
  const Layout& layout() const { return *layout_; }

  // Number of records in the cursor's view.
  int32_t count() const {
    int32_t n = 0;
    check(cur_->CountRecords(&n), "CountRecords");
    return n;
  }
  // Before the first record, after the last one.
  void to_start() { check(cur_->MoveToStart(), "MoveToStart"); }
  void to_end() { check(cur_->MoveToEnd(), "MoveToEnd"); }
  // Moves by one and reads the record; false at the end (or start) of the view.
  bool next() { return move(1); }
  bool prev() { return move(-1); }
  bool first() {
    to_start();
    return next();
  }
  // The current record as last read.
  const Record& current() const { return current_; }
  // The state GetRecordState reports for the current record (dsRec... bits).
  uint8_t state() const {
    uint8_t s = 0;
    check(cur_->GetRecordState(&s), "GetRecordState");
    return s;
  }

  template <class T>
  std::optional<T> get(FieldId f) const { return current_.get<T>(f); }
  std::optional<std::string> text(FieldId f) const { return current_.text(f); }
  bool is_null(FieldId f) const { return current_.is_null(f); }

  // Orders: an index by name (DEFAULT_ORDER, CHANGEINDEX or one added), or a sort on fields.
  void select_index(const std::string& name) { check(cur_->SelectIndex(name.c_str()), "SelectIndex " + name); }
  void order_on(const std::vector<FieldId>& fields, const std::vector<bool>& descending = {}) {
    std::vector<uint32_t> nos;
    std::vector<int32_t> desc;
    for (size_t i = 0; i < fields.size(); ++i) {
      nos.push_back(Dataset::resolve(*layout_, fields[i]));
      desc.push_back(i < descending.size() && descending[i] ? vnTrue : vnFalse);
    }
    check(cur_->OrderOnFields(static_cast<uint32_t>(nos.size()), nos.data(), desc.data(), nullptr), "OrderOnFields");
  }

  // Links a cursor on this cursor's nested dataset as its detail: the detail then shows the details of
  // this cursor's current record, and records added through it belong to that record.
  void link_detail(Cursor& detail) {
    check(cur_->LinkDetail(0, 0, 0, detail.get()), "LinkDetail");
    detail.reread();
  }

  // A blank record for an insert (PrepareRecord: defaults applied).
  Record prepare() {
    Record r(cur_, ds_, layout_);
    check(cur_->PrepareRecord(r.data()), "PrepareRecord");
    return r;
  }
  // A copy of the current record to edit and hand to update().
  Record edit() {
    Record r(cur_, ds_, layout_);
    check(cur_->ReadCurrentRecord(r.data()), "ReadCurrentRecord");
    return r;
  }
  // Inserts the record (the cursor moves to it) / replaces the current record / deletes it.
  void add(Record& r) {
    check(cur_->AddRecord(r.data()), "AddRecord");
    reread();
  }
  void update(Record& r) {
    check(cur_->UpdateCurrent(r.data()), "UpdateCurrent");
    reread();
  }
  void remove() {
    check(cur_->RemoveCurrent(), "RemoveCurrent");
    reread();
  }
  // Undoes the newest change of the dataset; false when there was nothing to undo.
  bool undo() {
    const uint32_t code = cur_->UndoNewestChange(1) & 0xFFFF;
    if (code == codes::nothingToUndo) return false;
    check(code, "UndoNewestChange");
    reread();
    return true;
  }
  // Moves to the first record whose leading key fields of the current index equal the record's.
  bool seek(const Record& key, uint32_t fieldCount) {
    const uint32_t code = cur_->SeekKey(0, fieldCount, 0, key.data()) & 0xFFFF;
    if (code == codes::recordNotFound) return false;
    check(code, "SeekKey");
    reread();
    return true;
  }

  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Record;
    using difference_type = std::ptrdiff_t;
    using pointer = const Record*;
    using reference = const Record&;
    iterator() = default;
    explicit iterator(Cursor* c) : c_(c) {}
    reference operator*() const { return c_->current_; }
    pointer operator->() const { return &c_->current_; }
    iterator& operator++() {
      if (!c_->next()) c_ = nullptr;
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& a, const iterator& b) { return a.c_ == b.c_; }

   private:
    Cursor* c_ = nullptr;
  };
  iterator begin() { return first() ? iterator(this) : iterator(); }
  iterator end() { return iterator(); }

  void check(uint32_t r, std::string_view what) const { ds_.check(r, what); }

 private:
  bool move(int32_t by) {
    const uint32_t code = cur_->MoveBy(by) & 0xFFFF;
    if (code == codes::bof || code == codes::eof) return false;
    check(code, "MoveBy");
    reread();
    return true;
  }
  // Reads the current record into current_, if there is one.
  void reread() {
    if ((cur_->ReadCurrentRecord(current_.data()) & 0xFFFF) != codes::ok) std::fill(current_.buf_.begin(), current_.buf_.end(), 0);
  }

  Dataset ds_;
  Ref<IDSCursor> cur_;
  std::shared_ptr<const Layout> layout_;
  Record current_;
};

// ---- packet writer ----

// The packet writer (IDSWriter): builds a packet from column descriptions, parameters and values.
class Writer {
 public:
  Writer(Library lib, Ref<IDSWriter> w) : lib_(std::move(lib)), w_(std::move(w)) {}
  IDSWriter* get() const noexcept { return w_.get(); }

  void set_format(Format f) { check(w_->SetXMLMode(f == Format::Xml ? 1u : 0u), "SetXMLMode"); }
  void init(uint32_t columnCount, uint32_t version = 1) { check(w_->Init(version, columnCount), "Init"); }
  void add_column(const std::string& name, uint32_t props, uint16_t attributes = 0) {
    if (name.size() >= dsNameSize) throw Error(codes::noSuchField, "column name longer than 31 characters: " + name);
    DSColumnDesc c{};
    std::memcpy(c.name, name.data(), name.size());
    c.props = props;
    c.attributes = attributes;
    check(w_->AddColumnDesc(&c), "AddColumnDesc");
  }
  // scope 0: the column described last; 1: the dataset. A null name (nullptr) ends a nested level.
  void add_attribute(uint32_t scope, const char* name, uint32_t props, const void* value, uint32_t length) {
    check(w_->AddAttribute(scope, name, props, length, value), "AddAttribute");
  }
  void put(uint32_t status, const void* data, uint32_t length) { check(w_->PutField(status, length, data), "PutField"); }
  template <class T>
  void put(const T& value) {
    put(nullValue, &value, sizeof value);
  }
  void put_null(uint32_t status = nullNull) { put(status, nullptr, 0); }
  void end_nested() { check(w_->EndNestedRows(), "EndNestedRows"); }
  Bytes packet() {
    SAFEARRAY* raw = nullptr;
    const uint32_t r = w_->GetDataPacket(&raw);
    SafeArrayPtr sa(raw);
    check(r, "GetDataPacket");
    return SafeArrayBytes(sa.get());
  }

 private:
  void check(uint32_t result, std::string_view what) const {
    const uint32_t code = result & 0xFFFF;
    if (code == codes::ok) return;
    std::string text(4096, '\0');
    w_->GetErrorString(code, text.data());
    text.resize(std::strlen(text.c_str()));
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", code);
    throw Error(code, std::string(what) + ": " + text + " (" + hex + ")");
  }
  Library lib_;  // declared first: destroyed after the reference below is released
  Ref<IDSWriter> w_;
};

inline Writer Library::writer() const { return Writer(*this, create<IDSWriter>(CLSID_DSWriter_2, IID_IDSWriter)); }

}  // namespace vantle
