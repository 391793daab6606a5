// Platform: locale text services on ICU. Collation of single-byte (Windows-1252) and UTF-16
// texts under a locale identifier, comparison and one-to-one case mapping under the process
// locale, and conversion between Windows-1252 and UTF-16.
//
// Locale identifiers are mapped through ICU's LCID table; 0, 0x400 and 0x800 stand for the
// process locale (LC_ALL, then LC_COLLATE or LC_NUMERIC, then LANG; unset, "C" or "POSIX", with
// or without a codeset, mean en_US). The process locale is read from the environment once, at
// first use, and again only after ReloadProcessLocale.
//
// Invariants: a collator is opened once per (locale, flags) pair and lives until process exit;
// the per-thread cache in front of the registry makes a comparison allocation-free once the
// collator is known and the texts fit the per-thread conversion buffers (they grow, never
// shrink). Costs: a comparison is O(n) (conversion of single-byte text by table, then ICU's
// collation); a sort key or its prefix is O(n) too, several times a comparison; case mapping is
// one table lookup per byte; code-page conversion is O(n).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantle {

// ---- comparison flags (the values the engine passes) ----
constexpr uint32_t cmpIgnoreCase = 0x0001;   // compare at secondary strength: case does not count
constexpr uint32_t cmpStringSort = 0x1000;   // punctuation (hyphen, apostrophe) is significant

// ---- locale identifiers that mean the process locale ----
constexpr uint32_t lcidNeutral = 0x000;
constexpr uint32_t lcidUserDefault = 0x400;
constexpr uint32_t lcidSystemDefault = 0x800;

// Which environment category a process-locale lookup consults after LC_ALL.
enum class TLocaleCategory { Collate, Numeric };

// Re-reads the process locale from the environment. Comparisons, case mappings and number
// separators asked for afterwards use the new locale. Safe to call from any thread, but texts
// being compared at the same moment may still use the previous locale.
void ReloadProcessLocale();

// The ICU locale name ("de_DE", "de_DE@collation=phonebook") used for the locale identifier.
// Unknown identifiers map to "en_US".
std::string LocaleNameForLcid(uint32_t lcid, TLocaleCategory category = TLocaleCategory::Collate);

// The process locale for a category as an ICU locale name ("de_DE"; "en_US" for C/POSIX/unset).
std::string ProcessLocaleName(TLocaleCategory category);

// Compares two Windows-1252 texts under a locale identifier with flags (cmpStringSort,
// cmpIgnoreCase; other bits are ignored). Without cmpStringSort punctuation and spaces only
// break ties between texts that are otherwise equal (word sort; with cmpIgnoreCase they do not
// count at all). Returns -1, 0 or 1.
int CompareTextA(uint32_t lcid, uint32_t flags, std::string_view a, std::string_view b);

// The sort key of a Windows-1252 text under a locale identifier with flags (as CompareTextA
// reads them): a byte string without zero bytes such that two texts compare under CompareTextA
// as their keys compare bytewise (a key that is a prefix of the other comes first), equal keys
// meaning 0. O(n) in the text; the whole key is computed, which costs several comparisons.
std::string SortKeyA(uint32_t lcid, uint32_t flags, std::string_view text);

// The first count bytes of a sort key of a Windows-1252 text under lcid and flags, zero-filled
// when the key is shorter (ICU stops after count bytes, so this is cheaper than SortKeyA for a
// long text). For two texts whose prefixes differ, the bytewise order of the prefixes is the
// order CompareTextA gives; equal prefixes say nothing. (The bytes need not be those of
// SortKeyA: compare prefixes only with prefixes of the same count.)
void SortKeyPrefixA(uint32_t lcid, uint32_t flags, std::string_view text, uint8_t* out, size_t count);

// Compares two UTF-16 texts (lengths in code units) as CompareTextA does. Returns -1, 0 or 1.
int CompareTextW(uint32_t lcid, uint32_t flags, const char16_t* a, size_t lenA, const char16_t* b,
                 size_t lenB);

// Compares two Windows-1252 texts under the process locale with string-sort semantics,
// ignoring case when asked; maxChars > 0 compares at most that many leading characters of each
// text, 0 compares the whole texts. Returns -1, 0 or 1.
int CompareTextDefault(std::string_view a, std::string_view b, bool ignoreCase, size_t maxChars);

// Upper- or lower-cases a Windows-1252 text in place under the process locale. Each byte maps to
// exactly one byte (a character whose case partner is not in the code page, or needs more than
// one character, is left as it is), so the length never changes.
void UpperCaseInPlace(char* text, size_t length);
void LowerCaseInPlace(char* text, size_t length);
std::string UpperCaseText(std::string_view text);
std::string LowerCaseText(std::string_view text);

// Windows-1252 -> UTF-16 through ICU's converter. Every byte maps to one code unit (the five
// bytes the code page leaves undefined map to U+0081, U+008D, U+008F, U+0090, U+009D).
std::u16string CodePageToUtf16(std::string_view text);

// UTF-16 -> Windows-1252 through ICU's converter. A character the code page cannot hold becomes
// '?'; an unpaired surrogate becomes '?' too.
std::string Utf16ToCodePage(std::u16string_view text);

// The UTF-16 code unit of one Windows-1252 byte (table lookup, no conversion call).
char16_t CodePageCharToUtf16(uint8_t byte);

// The Windows-1252 byte of one UTF-16 code unit, or -1 when the code page has no byte for it.
int Utf16CharToCodePage(char16_t unit);

// A number that changes whenever ReloadProcessLocale runs; other modules key their own
// per-locale caches on it.
uint32_t ProcessLocaleEpoch();

}  // namespace vantle
