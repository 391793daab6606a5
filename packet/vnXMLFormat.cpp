// Packet: type names and value texts of the XML packet format (see vnXMLFormat.h).
#include "packet/vnXMLFormat.h"

#include <charconv>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <limits>
#include <type_traits>

#include "frame/vnErrConsts.h"
#include "frame/vnErrors.h"
#include "packet/vnXML.h"
#include "platform/vnBcd.h"
#include "platform/vnText.h"

namespace vantle {

namespace {

// Being noreturn, it can end a path of a function that has a result, such as PrefixLimit or the
// nibble lambda in HexToBytes, without a return after it.
[[noreturn]] void Mismatch() { RaiseCode(DBERR_DATAPACKETMISMATCH); }

// Copies the value out byte by byte, so p needs no alignment for T. It does need sizeof(T)
// readable bytes, which callers check against the length first.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The escaped UTF-8 form of every code-page byte: one table lookup a byte on the write path.
struct TEscapeTable {
  // The text field is a full 8 bytes so that writers can copy it with one fixed-size memcpy and
  // then advance by length alone. The longest reference has 6 characters, so every entry fits.
  struct TEntry {
    char text[8];    // the text: the byte itself, a reference, or the UTF-8 sequence (padded)
    uint8_t length;  // bytes of text
  };
  TEntry e[256];
  TEscapeTable() {
    for (int c = 0; c < 256; ++c) {
      std::string s;
      if (c < 0x80) {
        // The view covers the first byte of the int c, which on a little-endian machine is its low
        // byte, the character itself.
        AppendEscapedText(s, std::string_view(reinterpret_cast<const char*>(&c), 1));
      } else {
        const char16_t u = CodePageCharToUtf16(static_cast<uint8_t>(c));
        AppendUtf8(s, std::u16string_view(&u, 1));
      }
      // Clearing the entry first gives the padding after the text a defined value, since writers
      // copy all 8 bytes whatever the length.
      e[c] = {};
      e[c].length = static_cast<uint8_t>(s.size());
      std::memcpy(e[c].text, s.data(), s.size());
    }
  }
};

// The table is built on the first call, and C++ makes that initialization thread-safe. Later calls
// still pass the guard check, so the writers fetch the reference once before their loops.
const TEscapeTable& EscapeTable() {
  static const TEscapeTable table;
  return table;
}

#if defined(__SSE2__)
// Whether any of 16 bytes needs more than itself: a byte below 32 or from 128 on (a signed
// compare finds both) or one of the five markup characters.
inline bool NeedsEscape(__m128i v) {
  const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(' '));
  const __m128i quote = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  const __m128i amp = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  const __m128i gt = _mm_cmpeq_epi8(v, _mm_set1_epi8('>'));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(low, quote), _mm_or_si128(amp, gt))) != 0;
}

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_set1_epi32(v);
}
#endif

}  // namespace

// The block paths return early only when the bytes they test need no escape. Otherwise control
// falls to the table loop, which starts at i: still 0 for texts of up to 32 bytes, or the start of
// the first block not copied for longer ones. q and i must therefore advance together.
char* WriteEscapedCodePage(char* q, const uint8_t* p, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  // A text that needs no escape is copied as it is, tested 16 bytes at a time; a short one in
  // two overlapping halves of 8 or 4 bytes, a long one's end as its last 16 bytes (which
  // overlap those copied before). The first block with a byte to escape goes byte by byte.
  if (n >= 16 && n <= 32) {
    // Two overlapping blocks: the first 16 bytes and the last.
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
    // Both blocks are tested before either is stored, so on failure q has not moved and the table
    // loop writes the text from its first byte.
    if (!NeedsEscape(head) && !NeedsEscape(tail)) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q), head);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + n - 16), tail);
      return q + n;
    }
  } else if (n > 32) {
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      if (NeedsEscape(v)) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v);
      q += 16;
    }
    // True only when the loop ran out of whole blocks; a break leaves i + 16 <= n. For n = 40 the
    // loop copies 32 bytes and rest is 8: the load starts at p + 24 and the store at q - 8,
    // rewriting 8 bytes already there with the same values. That works because up to here each
    // output byte has the same offset as its input byte.
    if (i + 16 > n) {
      const size_t rest = n - i;
      if (rest == 0) return q;
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
      if (!NeedsEscape(v)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(q + rest - 16), v);
        return q + rest;
      }
    }
  } else if (n >= 8) {
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
    if (!NeedsEscape(_mm_unpacklo_epi64(head, tail))) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q), head);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + n - 8), tail);
      return q + n;
    }
  } else if (n >= 4) {
    // Load4 repeats its 4 bytes across the register, so the interleaved result holds only bytes of
    // the two halves. Zero filling would not do here, because NeedsEscape counts a zero byte as
    // one below 32.
    if (!NeedsEscape(_mm_unpacklo_epi32(Load4(p), Load4(p + n - 4)))) {
      std::memcpy(q, p, 4);
      std::memcpy(q + n - 4, p + n - 4, 4);
      return q + n;
    }
  }
#endif
  const TEscapeTable& t = EscapeTable();
  for (; i < n; ++i) {
    const auto& e = t.e[p[i]];
    // Copies 8 bytes even when the text is one byte long, and the next entry overwrites the
    // surplus. The last copy may run up to 7 bytes past the returned end, which is why the caller
    // must provide 8 bytes beyond 6 * n.
    std::memcpy(q, e.text, 8);
    q += e.length;
  }
  return q;
}

namespace {

// UTF-16LE bytes as escaped UTF-8 at q, which has room for 3 * bytes + 8: a unit below 0x80
// through the escape table (at most 6 bytes for 2 bytes of input), a pair as four bytes, any
// other unit as two or three.
char* WriteEscapedUtf16(char* q, const uint8_t* p, size_t bytes) {
  const TEscapeTable& t = EscapeTable();
  // A last odd byte is left out, since only whole units are converted.
  const size_t n = bytes / 2;
  size_t i = 0;
#if defined(__SSE2__)
  // Eight units at a time while all are ASCII that needs no escape: narrowed to their bytes.
  for (; i + 8 <= n; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
    // A unit is ASCII when none of its bits from 7 up is set, so masking with 0xFF80 gives zero
    // for it and the compare fills its lane with ones.
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80))), _mm_setzero_si128());
    if (_mm_movemask_epi8(ascii) != 0xFFFF) break;
    // Packing v with itself also fills the upper half with text bytes. Zeros there would make
    // NeedsEscape report every block.
    const __m128i narrow = _mm_packus_epi16(v, v);  // the eight bytes twice
    if (NeedsEscape(narrow)) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(q), narrow);
    q += 8;
  }
#endif
  for (; i < n; ++i) {
    const uint32_t u = Load<uint16_t>(p + 2 * i);
    uint32_t v = u;
    if (u < 0x80) {
      std::memcpy(q, t.e[u].text, 8);
      q += t.e[u].length;
      continue;
    }
    // The test of i + 1 keeps the look at the second unit inside the input. As an example, D83D
    // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80; the extra ++i
    // skips the second unit.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const uint32_t low = Load<uint16_t>(p + 2 * i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        v = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Each branch writes the lead byte and any middle bytes, and the last six bits are written
    // once after them for all forms. 0xE9, for instance, becomes C3 A9.
    if (v < 0x800) {
      *q++ = static_cast<char>(0xC0 | (v >> 6));
    } else if (v < 0x10000) {
      *q++ = static_cast<char>(0xE0 | (v >> 12));
      *q++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    } else {
      *q++ = static_cast<char>(0xF0 | (v >> 18));
      *q++ = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      *q++ = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    }
    *q++ = static_cast<char>(0x80 | (v & 0x3F));
  }
  return q;
}

// Hex digits of n bytes at q.
char* WriteHex(char* q, const uint8_t* bytes, size_t n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    *q++ = digits[bytes[i] >> 4];
    *q++ = digits[bytes[i] & 15];
  }
  return q;
}

template <class T>
char* WriteNumber(char* q, T v) {
  if constexpr (std::is_signed_v<T>)
    return WriteSignedText(q, v);
  else
    return WriteUnsignedText(q, v);
}

// Integer of size bytes at data; null for a size other than 1, 2, 4, 8.
char* WriteInt(char* q, uint32_t size, const void* data, bool isSigned) {
  // The caller must have checked that size bytes are readable at data; only the width is checked
  // here, and nothing is written for an unsupported one.
  switch (size) {
    case 1: return isSigned ? WriteNumber(q, Load<int8_t>(data)) : WriteNumber(q, Load<uint8_t>(data));
    case 2: return isSigned ? WriteNumber(q, Load<int16_t>(data)) : WriteNumber(q, Load<uint16_t>(data));
    case 4: return isSigned ? WriteNumber(q, Load<int32_t>(data)) : WriteNumber(q, Load<uint32_t>(data));
    case 8: return isSigned ? WriteNumber(q, Load<int64_t>(data)) : WriteNumber(q, Load<uint64_t>(data));
    default: return nullptr;
  }
}

// Writes a string text at q (room for s.size()).
char* WriteText(char* q, std::string_view s) {
  std::memcpy(q, s.data(), s.size());
  return q + s.size();
}

bool AppendInt(std::string& out, uint32_t size, const void* data, bool isSigned) {
  // The longest integer text has 20 characters, that of the smallest signed or the largest
  // unsigned 8-byte value. Building it here first leaves out unchanged when the size is not
  // supported.
  char buf[24];
  char* end = WriteInt(buf, size, data, isSigned);
  if (end == nullptr) return false;
  out.append(buf, end);
  return true;
}

// A whole decimal integer text; raises DBERR_DATAPACKETMISMATCH for anything else or a value outside T.
template <class T>
T ParseInteger(std::string_view s) {
  T v{};
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end pointer must be compared to
  // reject "12x". It also takes no leading blank or plus sign, and no minus sign for an unsigned
  // T.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || s.empty()) Mismatch();
  return v;
}

// An integer text stored in size bytes (1, 2, 4 or 8), signed or not; an 8-byte unsigned value
// is also read in the signed form older documents carry.
void StoreInteger(std::string& out, uint32_t size, bool isSigned, std::string_view text) {
  uint8_t b[8];
  // The second condition lets an unsigned 8-byte column accept "-1", which is stored as eight FF
  // bytes, the same bits as 18446744073709551615.
  if (isSigned || (size == 8 && !text.empty() && text[0] == '-')) {
    const int64_t v = ParseInteger<int64_t>(text);
    // The range of the stored width: for size 2 these are -32768 and 32767. Eight bytes are
    // handled apart, because the shifted bound would not fit in an int64_t.
    const int64_t lo = size >= 8 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (8 * size - 1));
    const int64_t hi = size >= 8 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (8 * size - 1)) - 1;
    if (v < lo || v > hi || (!isSigned && size != 8)) Mismatch();
    std::memcpy(b, &v, 8);
  } else {
    const uint64_t v = ParseInteger<uint64_t>(text);
    // Any bit left above the width means the value does not fit: 256 >> 8 is 1 for size 1. The
    // size < 8 test comes first because shifting a 64-bit value by 64 is undefined.
    if (size < 8 && v >> (8 * size) != 0) Mismatch();
    std::memcpy(b, &v, 8);
  }
  if (size != 1 && size != 2 && size != 4 && size != 8) Mismatch();
  // Takes the first size bytes of the 8-byte value, which on a little-endian machine are its low
  // ones. After the range check the dropped bytes hold only sign or zero bits.
  out.append(reinterpret_cast<const char*>(b), size);
}

template <class T>
void AppendRaw(std::string& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Unescaped UTF-8 text as code-page bytes.
void CodePageFromText(std::string& out, std::string_view text) {
  // Text that is all ASCII and has no '&' holds neither a multi-byte sequence nor a reference, so
  // it is appended unchanged and the two conversions below are skipped.
  bool plain = true;
  for (char c : text) plain = plain && static_cast<uint8_t>(c) < 0x80 && c != '&';
  if (plain) {
    out.append(text);
    return;
  }
  // Scratch texts whose capacity stays with the thread: no allocation per value.
  thread_local std::string raw;
  thread_local std::u16string units;
  // References are resolved before decoding, so that the decoder sees the finished UTF-8 text.
  UnescapeTextTo(raw, text);
  DecodeUtf8To(units, raw);
  for (char16_t u : units) {
    const int b = Utf16CharToCodePage(u);
    // A character the code page does not have becomes '?' and raises no error, so this direction
    // can lose information.
    out += b < 0 ? '?' : static_cast<char>(b);
  }
}

void Utf16FromText(std::string& out, std::string_view text) {
  thread_local std::string raw;
  thread_local std::u16string units;
  UnescapeTextTo(raw, text);
  DecodeUtf8To(units, raw);
  // Appends the units in memory order, two bytes each and without a terminator, so the length in
  // bytes is always even.
  out.append(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// Largest length a variable-length value of props may have (its prefix width).
uint64_t PrefixLimit(uint32_t props) {
  switch (PropsSize(props)) {
    case 1: return 0xFF;
    case 2: return 0xFFFF;
    // Bit 31 of a blob length is the not-fetched mark, so only 31 bits are left for the length
    // itself.
    case 4: return 0x7FFFFFFF;
    default: Mismatch();
  }
}

// Calls convert, turning a conversion failure into DBERR_DATAPACKETMISMATCH.
template <class F>
void Converted(F&& convert) {
  // Only these two exception types are translated; whatever else convert throws passes through
  // unchanged.
  try {
    convert();
  } catch (const EConvertError&) {
    Mismatch();
  } catch (const EBcdError&) {
    Mismatch();
  }
}

}  // namespace

// ---- type names ----

std::string XmlTypeName(uint32_t props) {
  const uint32_t type = PropsType(props);
  const uint32_t size = PropsSize(props);
  const bool array = PropsIsArrayValued(props);
  const char* name = nullptr;
  switch (type) {
    case pftInt:
    case pftUInt:
      // One-byte array elements are raw bytes and get the name "bytes.arr" once the suffix is
      // added; AppendParamText writes such values as hex.
      if (array && size == 1) {
        name = "bytes";
      } else {
        static const char* const names[2][3] = {{"i2", "i4", "i8"}, {"ui2", "ui4", "ui8"}};
        // Row by signedness, column by width. Every size other than 2 and 8 takes the 4-byte name,
        // so an unsigned column of size 8 gives "ui8" and one of size 1 gives "ui4".
        name = names[type == pftUInt][size == 2 ? 0 : size == 8 ? 2 : 1];
      }
      break;
    case pftBool: name = "boolean"; break;
    case pftFloat: name = "r8"; break;
    case pftBcd: name = "bcd"; break;
    case pftDate: name = "date"; break;
    case pftTime: name = "time"; break;
    case pftDateTime: name = "datetime"; break;
    case pftString: name = "string"; break;
    case pftWString: name = "string.uni"; break;
    case pftBytes:
      if (!PropsIsVarLen(props)) name = "bytes";
      else if (size == 4) name = "blob";
      else if (size == 1 || size == 2) name = "varbytes";
      else RaiseCode(DBERR_NOTSUPPORTED2);
      break;
    case pftNested: name = "nested"; break;
    case pftADT:
    case pftArray:
    case pftReference:
      RaiseCode(DBERR_DATATYPENOTSUPPORTED);
    case pftTimeStamp:
    case pftFmtBcd:
      RaiseCode(DBERR_NOTIMPLEMENTED);
    default:
      RaiseCode(DBERR_NOTSUPPORTED2);
  }
  std::string s(name);
  if (array) s += ".arr";
  return s;
}

bool XmlFieldHasSize(uint32_t props) {
  const uint32_t type = PropsType(props);
  // XmlPropsOfTypeName returns size 0 for the names of these types, so the size has to travel in
  // an attribute of its own.
  return (type == pftBytes && !PropsIsVarLen(props)) || type == pftNested;
}

bool XmlParamHasElemSize(uint32_t props) {
  if (!PropsIsArrayValued(props)) return false;
  const uint32_t type = PropsType(props);
  // All of these are named "bytes.arr", which tells neither the element size nor that the elements
  // were integers.
  return type == pftBytes || ((type == pftInt || type == pftUInt) && PropsSize(props) == 1);
}

uint32_t XmlPropsOfTypeName(std::string_view full) {
  // Splits at the first dot, so whatever follows it has to be "arr", or "uni" after "string"; a
  // second suffix raises.
  const size_t dot = full.find('.');
  const std::string_view name = full.substr(0, dot);
  const std::string_view suffix = dot == std::string_view::npos ? std::string_view() : full.substr(dot + 1);
  uint32_t flags = 0;
  if (suffix == "arr") flags = propsArrayValued;
  else if (!suffix.empty() && !(suffix == "uni" && name == "string")) RaiseCode(DBERR_NOTSUPPORTED2);
  // Sizes are those of the binary form, such as 34 for the decimal record. "timestamp" and
  // "fmtbcd" are accepted here although XmlTypeName raises for their types.
  static constexpr struct {
    const char* name;
    uint32_t props;
  } table[] = {
      {"string", MakeProps(pftString, 2, propsVarLen)},   {"date", MakeProps(pftDate, 4)},
      {"blob", MakeProps(pftBytes, 4, propsVarLen)},      {"varbytes", MakeProps(pftBytes, 2, propsVarLen)},
      {"bytes", MakeProps(pftBytes, 0)},                  {"boolean", MakeProps(pftBool, 2)},
      {"i2", MakeProps(pftInt, 2)},                       {"i4", MakeProps(pftInt, 4)},
      {"i8", MakeProps(pftInt, 8)},                       {"ui2", MakeProps(pftUInt, 2)},
      {"ui4", MakeProps(pftUInt, 4)},                     {"ui8", MakeProps(pftUInt, 8)},
      {"r8", MakeProps(pftFloat, 8)},                     {"bcd", MakeProps(pftBcd, 34)},
      {"time", MakeProps(pftTime, 4)},                    {"datetime", MakeProps(pftDateTime, 8)},
      {"nested", MakeProps(pftNested, 0, propsNestedColumn)}, {"timestamp", MakeProps(pftTimeStamp, 0)},
      {"fmtbcd", MakeProps(pftFmtBcd, 34)},
  };
  // The suffix check above has already made sure that the name is "string", so it need not be
  // compared again.
  if (suffix == "uni") return MakeProps(pftWString, 2, propsVarLen);
  for (const auto& t : table)
    if (name == t.name) return t.props | flags;
  RaiseCode(DBERR_NOTSUPPORTED2);
}

bool IsXmlName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Explicit ranges keep the answer independent of the locale and reject bytes from 128 on,
    // whether char is signed or not.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

uint32_t XmlPropertyProps(std::string_view name) {
  if (name == "DATASET_DELTA" || name == "READONLY" || name == "CONSTRAINTS") return MakeProps(pftBool, 2);
  if (name == "MD_SEMANTICS" || name == "LCID") return MakeProps(pftInt, 4);
  if (name == "CHANGE_LOG") return MakeProps(pftBytes, 12, propsArrayValued);
  return 0;
}

// ---- value text ----

void AppendHex(std::string& out, const uint8_t* bytes, size_t n) {
  const size_t at = out.size();
  out.resize(at + 2 * n);
  WriteHex(out.data() + at, bytes, n);
}

void HexToBytes(std::string& out, std::string_view hex) {
  if (hex.size() % 2 != 0) Mismatch();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    Mismatch();
  };
  const size_t at = out.size();
  // out grows before the digits are checked, so a bad digit raises with out already longer.
  // Callers must not use its content after an error.
  out.resize(at + hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2)
    out[at + i / 2] = static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
}

namespace {

// The text BcdToText(v, '.') gives, from the record's digits directly (no big-number work, no
// allocation): the sign of a non-zero value, the digits without leading zeros, at least
// places + 1 of them, the point before the last places. Null, writing nothing, for a record
// with a digit above 9, which only the general conversion reads.
char* WriteBcdDigits(char* q, const DSBcd& v) {
  // A stored precision above the maximum is cut to it, which keeps the loop inside digits.
  const uint32_t count = v.precision < bcdMaxPrecision ? v.precision : bcdMaxPrecision;
  const uint32_t places = BcdPlaces(v);
  char digits[bcdMaxPrecision];
  uint32_t first = count;  // the first digit that is not 0
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t byte = v.fraction[i / 2];
    const uint32_t d = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    // q has not been written to yet, so the caller can run the general conversion into the same
    // place.
    if (d > 9) return nullptr;
    if (d != 0 && first == count) first = i;
    digits[i] = static_cast<char>('0' + d);
  }
  const uint32_t significant = count - first;
  // At least one digit stands before the point. With digits 0012345 and 2 places, 5 digits are
  // significant and give 123.45; with 0005 and 2 places only 1 is, so total is 3 and the text is
  // 0.05.
  const uint32_t total = significant > places ? significant : places + 1;  // digits written
  // A zero with its sign bit set is written without the minus sign.
  if (BcdIsNegative(v) && significant > 0) *q++ = '-';
  for (uint32_t j = 0; j < total; ++j) {
    if (places > 0 && j == total - places) *q++ = '.';
    // With precision 2, digits 05 and 2 places, total is 3 and the first position would be -1,
    // which wraps. The test j + count >= total below catches this before digits is read and writes
    // '0', giving 0.05.
    const uint32_t from = count - total + j;  // may wrap: the zeros in front of the digits
    *q++ = j + count >= total && from >= first ? digits[from] : '0';
  }
  return q;
}

// The types whose text other services build (decimals, dates and times): out of line, so that
// the common types' path keeps a small frame.
[[gnu::noinline]] char* WriteServiceText(char* q, uint32_t type, uint32_t length, const uint8_t* p) {
  thread_local std::string text;  // its capacity stays with the thread: no allocation per value
  text.clear();
  switch (type) {
    case pftBcd: {
      if (length == 0) return nullptr;
      // Zeroed first, so that a value shorter than the record is completed with zero bytes rather
      // than leftovers.
      DSBcd v{};
      std::memcpy(&v, p, length < sizeof v ? length : sizeof v);
      if (char* end = WriteBcdDigits(q, v)) return end;
      try {
        text = BcdToText(v, '.');
      } catch (const EBcdError&) {
        return nullptr;
      }
      // 72 is the fixed room that textBounds gives a decimal; the two must change together.
      return text.size() <= 72 ? WriteText(q, text) : nullptr;
    }
    case pftDate:
      // The text is built apart from q, so a value that cannot be converted leaves nothing
      // half-written there.
      if (length < 4 || !AppendDateText(text, Load<int32_t>(p))) return nullptr;
      return WriteText(q, text);
    case pftTime:
      if (length < 4 || !AppendTimeText(text, Load<uint32_t>(p))) return nullptr;
      return WriteText(q, text);
    case pftDateTime:
      if (length < 8 || !AppendDateTimeMsText(text, Load<double>(p))) return nullptr;
      return WriteText(q, text);
    default:
      return nullptr;
  }
}

}  // namespace

char* WriteValueText(char* q, uint32_t props, uint32_t length, const void* data) {
  const uint32_t type = PropsType(props);
  const auto* p = static_cast<const uint8_t*>(data);
  // Null data is accepted for an empty value and for one marked not fetched, where the length
  // carries a flag rather than a byte count.
  if (length != 0 && p == nullptr && !(length & notFetchedBit)) return nullptr;
  switch (type) {
    case pftInt:
    case pftUInt: {
      const uint32_t size = PropsSize(props);
      // Surplus bytes are ignored, but fewer than the column's size would make the load read past
      // the value.
      return length >= size ? WriteInt(q, size, p, type == pftInt) : nullptr;
    }
    case pftString:
      return WriteEscapedCodePage(q, p, length);
    case pftFloat:
      return length >= 8 ? WriteFloatText(q, Load<double>(p)) : nullptr;
    case pftBool:
      if (length < 2) return nullptr;
      return WriteText(q, Load<int16_t>(p) != 0 ? xvTrue : xvFalse);
    case pftWString:
      return WriteEscapedUtf16(q, p, length);
    case pftBytes:
      // Must come before WriteHex, which would otherwise take the flag in bit 31 as part of the
      // byte count.
      if (length & notFetchedBit) return PropsIsVarLen(props) ? WriteText(q, xvDelayed) : nullptr;
      return WriteHex(q, p, length);
    default:
      return WriteServiceText(q, type, length, p);
  }
}

bool AppendValueText(std::string& out, uint32_t props, uint32_t length, const void* data) {
  // A bound of 0 marks a type without text. For the others out is grown to the worst case, written
  // in place and then cut to the real end, or back to its old size on failure.
  const size_t bound = ValueTextBound(props, length);
  if (bound == 0) return false;
  const size_t at = out.size();
  out.resize(at + bound);
  char* end = WriteValueText(out.data() + at, props, length, data);
  out.resize(end ? static_cast<size_t>(end - out.data()) : at);
  return end != nullptr;
}

bool AppendParamText(std::string& out, uint32_t props, uint32_t length, const void* value) {
  const uint32_t type = PropsType(props);
  const uint32_t size = PropsSize(props);
  const auto* p = static_cast<const uint8_t*>(value);
  if (length != 0 && p == nullptr) return false;
  if (PropsIsArrayValued(props)) {
    if (length < 4) return false;
    const uint32_t count = Load<uint32_t>(p);
    // The product is taken in 64 bits: a count of 0x40000000 with 4-byte elements would wrap to 0
    // in 32 bits and pass the check.
    if (size == 0 || static_cast<uint64_t>(count) * size > length - 4) return false;
    if (type == pftBytes || size == 1) {
      if (type != pftBytes && type != pftInt && type != pftUInt) return false;
      AppendHex(out, p + 4, static_cast<size_t>(count) * size);
      return true;
    }
    if (type != pftInt && type != pftUInt) return false;
    for (uint32_t i = 0; i < count; ++i) {
      if (i) out += ' ';
      // The size is the same for all elements, so an unsupported one fails at the first, before
      // anything has been appended.
      if (!AppendInt(out, size, p + 4 + static_cast<size_t>(i) * size, type == pftInt)) return false;
    }
    return true;
  }
  switch (type) {
    case pftString: {
      if (length < 3) return false;
      const uint16_t n = Load<uint16_t>(p);
      // The stored count includes the terminator. "abc" has count 4 in a value of 6 bytes, which
      // gives 3. A count of 0, or one that reaches past the value, is replaced by all that lies
      // between the prefix and the last byte.
      const size_t textLength = n >= 1 && n - 1u <= length - 2u ? n - 1u : length - 3u;
      const size_t at = out.size();
      out.resize(at + 6 * textLength + 8);
      out.resize(static_cast<size_t>(WriteEscapedCodePage(out.data() + at, p + 2, textLength) - out.data()));
      return true;
    }
    case pftBytes:
      if (length < 4) return false;
      // The first test has made sure that length - 4 cannot wrap, so the stored count can be
      // compared with what really follows it.
      if (Load<uint32_t>(p) > length - 4) return false;
      AppendHex(out, p + 4, Load<uint32_t>(p));
      return true;
    case pftBcd:
      if (length < 8) return false;
      // A decimal parameter is held as an 8-byte currency integer, unlike a row value, which is
      // the decimal record.
      out += BcdToText(BcdFromCurrency(Load<int64_t>(p)), '.');
      return true;
    case pftFloat:
      if (size == 4 && length >= 4) {
        // Widening shows the digits of the float itself: 0.1 stored in 4 bytes is written as
        // 0.100000001490116. The type name is r8 for both sizes, so it reads back as 8 bytes.
        AppendFloatText(out, static_cast<double>(Load<float>(p)));
        return true;
      }
      return AppendValueText(out, props, length, value);
    default:
      return AppendValueText(out, props, length, value);
  }
}

uint32_t ValueFromText(std::string& out, uint32_t props, std::string_view text) {
  out.clear();
  const uint32_t type = PropsType(props);
  const uint32_t size = PropsSize(props);
  Converted([&] {
    switch (type) {
      case pftInt:
      case pftUInt:
        StoreInteger(out, size, type == pftInt, text);
        break;
      case pftBool:
        // True is stored as -1, all bits set, while WriteValueText takes any non-zero value as
        // True.
        AppendRaw<int16_t>(out, TextToBool(text) ? -1 : 0);
        break;
      case pftFloat:
        AppendRaw<double>(out, TextToFloat(text));
        break;
      case pftBcd:
      case pftFmtBcd: {
        const DSBcd v = BcdFromText(text, '.');
        out.append(reinterpret_cast<const char*>(&v), sizeof v);
        break;
      }
      case pftDate:
        AppendRaw<int32_t>(out, TextToDayNumber(text));
        break;
      case pftTime:
        AppendRaw<uint32_t>(out, TextToMsOfDay(text));
        break;
      case pftDateTime:
        AppendRaw<double>(out, TextToDateTimeMs(text));
        break;
      case pftString:
        CodePageFromText(out, text);
        break;
      case pftWString:
        Utf16FromText(out, text);
        break;
      case pftBytes:
        // Leaves only the lambda, with out empty; the same test after the call then returns the
        // not-fetched mark.
        if (PropsIsVarLen(props) && text == xvDelayed) return;
        HexToBytes(out, text);
        break;
      default:
        Mismatch();
    }
  });
  if (type == pftBytes && PropsIsVarLen(props) && text == xvDelayed) return notFetchedBit;
  // Only these types have a length that depends on the text. A 2-byte prefix allows 65535 bytes,
  // and a fixed column of size 4 needs exactly 8 hex digits.
  if (type == pftString || type == pftWString || type == pftBytes) {
    if (PropsIsVarLen(props)) {
      if (out.size() > PrefixLimit(props)) Mismatch();
    } else if (out.size() != size) {
      Mismatch();
    }
  }
  return static_cast<uint32_t>(out.size());
}

void ParamFromText(std::string& out, uint32_t props, std::string_view text) {
  out.clear();
  const uint32_t type = PropsType(props);
  const uint32_t size = PropsSize(props);
  std::string bytes;
  if (PropsIsArrayValued(props)) {
    if (type == pftBytes || size == 1) {
      // Must come before the remainder and the division below, which size 0 would make undefined.
      if (size == 0) Mismatch();
      HexToBytes(bytes, text);
      // Only whole elements are accepted: with element size 12, 48 hex digits are 24 bytes and the
      // count is 2.
      if (bytes.size() % size != 0) Mismatch();
      AppendRaw<uint32_t>(out, static_cast<uint32_t>(bytes.size() / size));
      out += bytes;
      return;
    }
    if (type != pftInt && type != pftUInt) Mismatch();
    uint32_t count = 0;
    std::string element;
    size_t from = 0;
    // Holds the place of the count, which is known only after the last element and is copied over
    // these 4 bytes at the end.
    AppendRaw<uint32_t>(out, 0);
    for (;;) {
      const size_t space = text.find(' ', from);
      // The last part runs to the end of the text. Exactly one space must separate elements, since
      // a doubled or trailing one gives an empty part, which StoreInteger rejects.
      const std::string_view part = text.substr(from, space == std::string_view::npos ? space : space - from);
      StoreInteger(out, size, type == pftInt, part);
      ++count;
      if (space == std::string_view::npos) break;
      from = space + 1;
    }
    std::memcpy(out.data(), &count, 4);
    return;
  }
  switch (type) {
    case pftString: {
      Converted([&] { CodePageFromText(bytes, text); });
      // The 2-byte count includes the terminator, so the text itself may have at most 65534 bytes.
      if (bytes.size() + 1 > 0xFFFF) Mismatch();
      AppendRaw<uint16_t>(out, static_cast<uint16_t>(bytes.size() + 1));
      out += bytes;
      out += '\0';
      return;
    }
    case pftBytes:
      // The bytes are decoded apart from out because their count has to be written first. The
      // 'Delayed' text of row values is not known here and raises as bad hex.
      HexToBytes(bytes, text);
      AppendRaw<uint32_t>(out, static_cast<uint32_t>(bytes.size()));
      out += bytes;
      return;
    case pftBcd:
      Converted([&] { AppendRaw<int64_t>(out, BcdToCurrency(BcdFromText(text, '.'))); });
      return;
    default:
      // The remaining types have the same bytes as a parameter and as a row value. The returned
      // length is not needed, since out carries it.
      ValueFromText(out, props, text);
      return;
  }
}

}  // namespace vantle
