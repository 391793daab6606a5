// Platform: locale text services on ICU (collation, case mapping, Windows-1252 conversion).
//
// Three process-wide registries, each guarded by one mutex and only ever appended to, so what
// they hand out stays valid until exit: the collators by (locale name, flags), the case tables by
// locale name, and the resolved process locale names (replaced by ReloadProcessLocale, which also
// bumps the epoch). Every thread keeps a few recent (lcid, flags, epoch) -> collator answers, so
// the hot path of a comparison takes no lock and allocates nothing once its buffers are warm.
#include "platform/vnText.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uiter.h>
#include <unicode/uloc.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/vnIcuMemory.h"
#include "platform/vnTextKeys.h"

namespace vantle {

constexpr const char* kFallbackLocale = "en_US";
constexpr uint32_t kFlagMask = cmpIgnoreCase | cmpStringSort;

// ---- Windows-1252 tables, built once from ICU's converter ----

struct TTextCodePage {
  char16_t toUtf16[256];  // byte -> UTF-16 code unit
};

static const TTextCodePage& CodePage() {
  static const TTextCodePage table = [] {
    TTextCodePage t{};
    const TIcuCall icu;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open("windows-1252", &err);
    icu.Check(err);  // a table built without the converter would stay wrong until exit
    for (int b = 0; b < 256; ++b) {
      char16_t unit = static_cast<char16_t>(b);  // Latin-1 identity where ICU gives nothing
      if (conv != nullptr) {
        char in = static_cast<char>(b);
        UChar out[4];
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &e);
        if (U_SUCCESS(e) && n == 1 && out[0] != 0xFFFD && out[0] != 0x1A) unit = out[0];
      }
      t.toUtf16[b] = unit;
    }
    if (conv != nullptr) ucnv_close(conv);
    icu.Check();
    return t;
  }();
  return table;
}

// A Windows-1252 converter per thread (UConverter is not thread-safe), '?' as substitute.
static UConverter* ThreadConverter() {
  struct THolder {
    UConverter* conv = nullptr;  // open converter or null
    ~THolder() {
      if (conv != nullptr) ucnv_close(conv);
    }
  };
  thread_local THolder holder;
  if (holder.conv == nullptr) {
    const TIcuCall icu;
    UErrorCode err = U_ZERO_ERROR;
    holder.conv = ucnv_open("windows-1252", &err);
    icu.Check(err);
    if (U_FAILURE(err) || holder.conv == nullptr) throw std::runtime_error("windows-1252 converter unavailable");
    err = U_ZERO_ERROR;
    ucnv_setSubstChars(holder.conv, "?", 1, &err);
  }
  return holder.conv;
}

// ---- the process locale ----

static std::atomic<uint32_t> gEpoch{1};  // bumped by ReloadProcessLocale

// "de_DE.UTF-8@euro" -> "de_DE"; "C", "POSIX", "C.UTF-8" and empty -> en_US.
static std::string LocaleFromEnvValue(const char* value) {
  std::string name(value);
  size_t cut = name.find_first_of(".@");
  if (cut != std::string::npos) name.resize(cut);
  if (name.empty() || name == "C" || name == "POSIX") return kFallbackLocale;
  char canonical[ULOC_FULLNAME_CAPACITY];
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &err);
  icu.Check(err);  // the fallback locale would be kept as the process locale
  if (U_FAILURE(err) || n <= 0 || n >= static_cast<int32_t>(sizeof canonical)) return kFallbackLocale;
  return std::string(canonical, static_cast<size_t>(n));
}

static std::string ReadProcessLocale(TLocaleCategory category) {
  const char* order[] = {"LC_ALL", category == TLocaleCategory::Collate ? "LC_COLLATE" : "LC_NUMERIC", "LANG"};
  for (const char* var : order) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return LocaleFromEnvValue(value);
  }
  return kFallbackLocale;
}

struct TTextProcessLocale {
  std::mutex mutex;            // guards the names below
  bool loaded = false;         // names read from the environment
  std::string collate;         // collation locale
  std::string numeric;         // number-text locale
};

static TTextProcessLocale& ProcessLocale() {
  static TTextProcessLocale* p = new TTextProcessLocale;  // lives until exit
  return *p;
}

// ---- collators ----

struct TTextCollatorEntry {
  std::string locale;   // ICU locale name
  uint32_t flags;       // masked comparison flags
  UCollator* collator;  // opened for them; never closed
};

struct TTextCollatorRegistry {
  std::mutex mutex;                      // guards entries
  std::vector<TTextCollatorEntry> entries;   // every collator opened so far
};

static TTextCollatorRegistry& Collators() {
  static TTextCollatorRegistry* r = new TTextCollatorRegistry;  // lives until exit
  return *r;
}

// Raises std::bad_alloc when ICU ran out of memory: the root collation in place of the locale's
// would be kept for the locale until exit.
static UCollator* OpenCollator(const std::string& locale, uint32_t flags) {
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = ucol_open(locale.c_str(), &err);
  if (err == U_MEMORY_ALLOCATION_ERROR || (c != nullptr && U_FAILURE(err))) {
    if (c != nullptr) ucol_close(c);
    icu.Check(err);
    c = nullptr;
  }
  if (c == nullptr) {
    err = U_ZERO_ERROR;
    c = ucol_open("", &err);  // root collation
    if (U_FAILURE(err) || c == nullptr) {
      if (c != nullptr) ucol_close(c);
      throw std::bad_alloc();
    }
  }
  err = U_ZERO_ERROR;
  // Word sort (no string-sort flag) shifts punctuation out of the first three levels; unless
  // case is ignored, a fourth level still tells "co-op" from "coop".
  UColAttributeValue strength = (flags & cmpIgnoreCase) ? UCOL_SECONDARY
                                : (flags & cmpStringSort) ? UCOL_TERTIARY
                                                          : UCOL_QUATERNARY;
  ucol_setAttribute(c, UCOL_STRENGTH, strength, &err);
  ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, (flags & cmpStringSort) ? UCOL_NON_IGNORABLE : UCOL_SHIFTED,
                    &err);
  try {
    icu.Check(err);
  } catch (...) {
    ucol_close(c);
    throw;
  }
  return c;
}

static UCollator* CollatorFor(const std::string& locale, uint32_t flags) {
  TTextCollatorRegistry& reg = Collators();
  std::lock_guard<std::mutex> lock(reg.mutex);
  for (const TTextCollatorEntry& e : reg.entries)
    if (e.flags == flags && e.locale == locale) return e.collator;
  UCollator* c = OpenCollator(locale, flags);
  reg.entries.push_back({locale, flags, c});
  return c;
}

static bool IsProcessLcid(uint32_t lcid) { return lcid == lcidNeutral || lcid == lcidUserDefault || lcid == lcidSystemDefault; }

// Per-thread answers of recent lookups; replaced round-robin.
struct TTextCollatorSlot {
  uint32_t lcid = 0;              // locale identifier asked for
  uint32_t flags = 0;             // masked flags
  uint32_t epoch = 0;             // 0 = empty slot
  UCollator* collator = nullptr;  // the answer
};

static UCollator* CollatorForLcid(uint32_t lcid, uint32_t flags) {
  thread_local std::array<TTextCollatorSlot, 4> slots;
  thread_local size_t next = 0;
  flags &= kFlagMask;
  uint32_t epoch = gEpoch.load(std::memory_order_acquire);
  for (const TTextCollatorSlot& s : slots)
    if (s.epoch == epoch && s.lcid == lcid && s.flags == flags) return s.collator;
  UCollator* c = CollatorFor(LocaleNameForLcid(lcid, TLocaleCategory::Collate), flags);
  slots[next] = {lcid, flags, epoch, c};
  next = (next + 1) % slots.size();
  return c;
}

static int Sign(UCollationResult r) { return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0); }

// Per-thread UTF-16 buffer for single-byte text; grows to the longest text seen.
static const char16_t* Widen(std::u16string& buffer, std::string_view text) {
  if (buffer.size() < text.size()) buffer.resize(text.size());
  const char16_t* table = CodePage().toUtf16;
  char16_t* out = buffer.data();
  for (size_t i = 0; i < text.size(); ++i) out[i] = table[static_cast<uint8_t>(text[i])];
  return out;
}

static int32_t ClampLength(size_t n) { return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n); }

static int CompareWithCollator(UCollator* c, std::string_view a, std::string_view b) {
  thread_local std::u16string bufA, bufB;
  const char16_t* wa = Widen(bufA, a);
  const char16_t* wb = Widen(bufB, b);
  const TIcuCall icu;
  const UCollationResult r = ucol_strcoll(c, wa, ClampLength(a.size()), wb, ClampLength(b.size()));
  icu.Check();  // ucol_strcoll answers "equal" when it runs out of memory
  return Sign(r);
}

// ---- case tables ----

struct TTextCaseTables {
  std::string locale;   // ICU locale name they were built for
  uint8_t upper[256];   // byte -> upper-case byte
  uint8_t lower[256];   // byte -> lower-case byte
};

int Utf16CharToCodePage(char16_t unit) {
  const char16_t* table = CodePage().toUtf16;
  if ((unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) && table[unit] == unit) return unit;
  for (int b = 0x80; b < 0x100; ++b)
    if (table[b] == unit) return b;
  return -1;
}

static void BuildCaseTable(const char* locale, bool upper, uint8_t* out) {
  const char16_t* table = CodePage().toUtf16;
  for (int b = 0; b < 256; ++b) {
    out[b] = static_cast<uint8_t>(b);
    UChar src = table[b];
    UChar dst[4];
    const TIcuCall icu;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = upper ? u_strToUpper(dst, 4, &src, 1, locale, &err) : u_strToLower(dst, 4, &src, 1, locale, &err);
    icu.Check(err);  // the table is kept until exit
    if (U_FAILURE(err) || n != 1) continue;  // a one-to-many mapping (sharp s) keeps the byte
    int mapped = Utf16CharToCodePage(dst[0]);
    // The locale's partner may lie outside the code page (Turkish dotted capital I): then the
    // locale-independent simple mapping, which the code page can hold more often.
    if (mapped < 0) mapped = Utf16CharToCodePage(static_cast<char16_t>(upper ? u_toupper(src) : u_tolower(src)));
    if (mapped >= 0) out[b] = static_cast<uint8_t>(mapped);
  }
}

static const TTextCaseTables& CaseTables() {
  struct TRegistry {
    std::mutex mutex;                                   // guards tables
    std::vector<std::unique_ptr<TTextCaseTables>> tables;   // every table built so far
  };
  static TRegistry* reg = new TRegistry;  // lives until exit
  thread_local uint32_t cachedEpoch = 0;
  thread_local const TTextCaseTables* cached = nullptr;
  uint32_t epoch = gEpoch.load(std::memory_order_acquire);
  if (cached != nullptr && cachedEpoch == epoch) return *cached;
  std::string locale = ProcessLocaleName(TLocaleCategory::Collate);
  std::lock_guard<std::mutex> lock(reg->mutex);
  const TTextCaseTables* found = nullptr;
  for (const auto& t : reg->tables)
    if (t->locale == locale) found = t.get();
  if (found == nullptr) {
    auto t = std::make_unique<TTextCaseTables>();
    t->locale = locale;
    BuildCaseTable(locale.c_str(), true, t->upper);
    BuildCaseTable(locale.c_str(), false, t->lower);
    found = t.get();
    reg->tables.push_back(std::move(t));
  }
  cached = found;
  cachedEpoch = epoch;
  return *found;
}

static void MapInPlace(char* text, size_t length, const uint8_t* table) {
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

uint32_t ProcessLocaleEpoch() { return gEpoch.load(std::memory_order_acquire); }

void ReloadProcessLocale() {
  TTextProcessLocale& p = ProcessLocale();
  {
    std::lock_guard<std::mutex> lock(p.mutex);
    p.loaded = false;
  }
  gEpoch.fetch_add(1, std::memory_order_acq_rel);
}

std::string ProcessLocaleName(TLocaleCategory category) {
  TTextProcessLocale& p = ProcessLocale();
  std::lock_guard<std::mutex> lock(p.mutex);
  if (!p.loaded) {
    p.collate = ReadProcessLocale(TLocaleCategory::Collate);
    p.numeric = ReadProcessLocale(TLocaleCategory::Numeric);
    p.loaded = true;
  }
  return category == TLocaleCategory::Collate ? p.collate : p.numeric;
}

std::string LocaleNameForLcid(uint32_t lcid, TLocaleCategory category) {
  if (IsProcessLcid(lcid)) return ProcessLocaleName(category);
  char name[ULOC_FULLNAME_CAPACITY];
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_getLocaleForLCID(lcid, name, sizeof name, &err);
  icu.Check(err);
  if (U_FAILURE(err) || n <= 0 || n >= static_cast<int32_t>(sizeof name)) return kFallbackLocale;
  return std::string(name, static_cast<size_t>(n));
}

int CompareTextA(uint32_t lcid, uint32_t flags, std::string_view a, std::string_view b) {
  return CompareWithCollator(CollatorForLcid(lcid, flags), a, b);
}

std::string SortKeyA(uint32_t lcid, uint32_t flags, std::string_view text) {
  UCollator* c = CollatorForLcid(lcid, flags);
  thread_local std::u16string wide;
  const char16_t* w = Widen(wide, text);
  std::string key(64, '\0');
  const TIcuCall icu;  // ucol_getSortKey has no error code
  int32_t n = ucol_getSortKey(c, w, ClampLength(text.size()), reinterpret_cast<uint8_t*>(key.data()),
                              static_cast<int32_t>(key.size()));
  icu.Check();
  if (n <= 0) throw std::runtime_error("sort key unavailable");
  if (static_cast<size_t>(n) > key.size()) {
    key.assign(static_cast<size_t>(n), '\0');
    n = ucol_getSortKey(c, w, ClampLength(text.size()), reinterpret_cast<uint8_t*>(key.data()), n);
    icu.Check();
  }
  key.resize(static_cast<size_t>(n) - 1);  // the terminating zero byte is not part of the key
  return key;
}

void SortKeyPrefixA(uint32_t lcid, uint32_t flags, std::string_view text, uint8_t* out, size_t count) {
  UCollator* c = CollatorForLcid(lcid, flags);
  const TSortKeyTable* table = detail::FindSortKeyTable(c);
  if (table && DirectSortKeyPrefix(*table, text, out, count)) return;
  thread_local std::u16string wide;
  detail::CollatorSortKeyPrefix(c, Widen(wide, text), text.size(), out, count);
}

UCollator* detail::SharedCollator(uint32_t lcid, uint32_t flags) { return CollatorForLcid(lcid, flags); }

void detail::CollatorSortKeyPrefix(UCollator* c, const char16_t* w, size_t length, uint8_t* out, size_t count) {
  UCharIterator it;
  uiter_setString(&it, w, ClampLength(length));
  uint32_t state[2] = {0, 0};
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  // ICU produces the key level by level and stops after count bytes.
  int32_t n = ucol_nextSortKeyPart(c, &it, state, out, ClampLength(count), &err);
  icu.Check(err);
  if (U_FAILURE(err) || n < 0) throw std::runtime_error("sort key unavailable");
  std::memset(out + n, 0, count - static_cast<size_t>(n));
}

int CompareTextW(uint32_t lcid, uint32_t flags, const char16_t* a, size_t lenA, const char16_t* b,
                 size_t lenB) {
  UCollator* c = CollatorForLcid(lcid, flags);
  const TIcuCall icu;
  const UCollationResult r = ucol_strcoll(c, a, ClampLength(lenA), b, ClampLength(lenB));
  icu.Check();
  return Sign(r);
}

int CompareTextDefault(std::string_view a, std::string_view b, bool ignoreCase, size_t maxChars) {
  if (maxChars > 0) {
    if (a.size() > maxChars) a = a.substr(0, maxChars);
    if (b.size() > maxChars) b = b.substr(0, maxChars);
  }
  return CompareTextA(lcidUserDefault, cmpStringSort | (ignoreCase ? cmpIgnoreCase : 0), a, b);
}

void UpperCaseInPlace(char* text, size_t length) { MapInPlace(text, length, CaseTables().upper); }
void LowerCaseInPlace(char* text, size_t length) { MapInPlace(text, length, CaseTables().lower); }

std::string UpperCaseText(std::string_view text) {
  std::string s(text);
  UpperCaseInPlace(s.data(), s.size());
  return s;
}

std::string LowerCaseText(std::string_view text) {
  std::string s(text);
  LowerCaseInPlace(s.data(), s.size());
  return s;
}

char16_t CodePageCharToUtf16(uint8_t byte) { return CodePage().toUtf16[byte]; }

std::u16string CodePageToUtf16(std::string_view text) {
  std::u16string out;
  if (text.empty()) return out;
  if (text.size() > INT32_MAX) throw std::length_error("text too long");
  UConverter* conv = ThreadConverter();
  ucnv_resetToUnicode(conv);
  out.resize(text.size());  // one code unit per byte
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(conv, out.data(), ClampLength(out.size()), text.data(), ClampLength(text.size()), &err);
  icu.Check(err);
  if (U_FAILURE(err)) throw std::runtime_error("windows-1252 conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Utf16ToCodePage(std::u16string_view text) {
  std::string out;
  if (text.empty()) return out;
  if (text.size() > INT32_MAX) throw std::length_error("text too long");
  UConverter* conv = ThreadConverter();
  ucnv_resetFromUnicode(conv);
  out.resize(text.size());  // at most one byte per code unit
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(conv, out.data(), ClampLength(out.size()), text.data(), ClampLength(text.size()), &err);
  icu.Check(err);
  if (err == U_STRING_NOT_TERMINATED_WARNING) err = U_ZERO_ERROR;
  if (U_FAILURE(err)) throw std::runtime_error("windows-1252 conversion failed");
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace vantle
