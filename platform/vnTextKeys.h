// Platform: sort-key prefixes of single-byte texts, fast and in bulk.
//
// Direct prefixes: for many collations (the root order and most locales) an ASCII letter or digit
// is one collation element with a one-byte primary weight that no neighbour changes, so the
// first bytes of a sort key of a text that starts with enough such characters are those weights,
// one a character. Every collator gets a table of the characters for which that holds, built
// once from the collator itself: a letter or digit qualifies when its own key and the key of it
// doubled read that way, and it starts no contraction (or prefix rule) whose second character is
// a letter or digit too; the table is then tried on a set of sample texts against the collator,
// and any difference empties it. DirectSortKeyPrefix reads the prefix off the table when the
// first count + 1 characters (or the whole text, when it has exactly count) qualify, so a
// contraction of a qualifying character with a following character that does not qualify lies
// past the prefix. The bytes are exactly those the collator gives (see vnText.h), so prefixes read
// off the table and prefixes from the collator mix freely.
//
// A table costs about as much as ten thousand prefixes from the collator (listing the collator's
// contractions takes most of it), so it is built only when asked for (SortKeyTableFor), by a
// caller about to compute at least sortKeyTableMinTexts prefixes; once built, every prefix under
// that collator reads it, also the single prefixes of later inserts.
//
// TSortKeyPrefixer gives a thread its own clone of a collator (one collator must not be used by
// two threads at once), for sort-key prefixes computed on worker threads.
//
// Costs: building a collator's table (once per collator, under a lock) takes a few hundred sort
// keys; a direct prefix is one table lookup per byte; otherwise a prefix costs ICU's key
// generation for the first count bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct UCollator;

namespace vantle {

// Per collator: the one-byte primary weight of every character that qualifies (0: it does not).
struct TSortKeyTable {
  uint8_t weight[256];  // by Windows-1252 byte
};

// Prefixes a batch should need before it builds a table (see above).
constexpr size_t sortKeyTableMinTexts = 16384;

// The table of the collator for (lcid, flags) as SortKeyPrefixA uses it, built now when it does
// not exist yet. Raises std::bad_alloc when memory runs out while it is built (nothing is then
// kept).
const TSortKeyTable& SortKeyTableFor(uint32_t lcid, uint32_t flags);

// True, out[0 .. count) filled with the prefix, when the text qualifies as described above;
// false (out untouched) otherwise.
inline bool DirectSortKeyPrefix(const TSortKeyTable& table, std::string_view text, uint8_t* out, size_t count) {
  if (text.size() < count || count == 0) return false;
  const auto* t = reinterpret_cast<const uint8_t*>(text.data());
  if (text.size() > count && table.weight[t[count]] == 0) return false;
  uint8_t all = 0xFF;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t w = table.weight[t[i]];
    out[i] = w;
    all &= static_cast<uint8_t>(w != 0 ? 0xFF : 0);
  }
  return all != 0;
}

// Sort-key prefixes under one locale identifier and flags, the collator and its table looked up
// once: with a collator of its own (a clone) for a worker thread, or with the calling thread's
// shared one. Prefix gives the bytes SortKeyPrefixA gives.
class TSortKeyPrefixer {
 public:
  // Clones the collator when own (else uses the thread's shared one) and makes room for texts of
  // maxLength bytes; reads the collator's table when it was built before. Raises std::bad_alloc
  // when memory runs out.
  TSortKeyPrefixer(uint32_t lcid, uint32_t flags, size_t maxLength, bool own);
  ~TSortKeyPrefixer();
  TSortKeyPrefixer(const TSortKeyPrefixer&) = delete;
  TSortKeyPrefixer& operator=(const TSortKeyPrefixer&) = delete;

  // SortKeyPrefixA(lcid, flags, text, out, count) with this object's collator. Raises
  // std::bad_alloc when memory runs out.
  void Prefix(std::string_view text, uint8_t* out, size_t count);

 private:
  UCollator* collator_ = nullptr;      // the collator used
  bool own_ = false;                   // collator_ is a clone, owned
  const TSortKeyTable* table_;         // the direct prefixes of the collator, if built
  std::u16string wide_;                // the text widened to UTF-16
};

namespace detail {
// The collator SortKeyPrefixA uses for (lcid, flags) on this thread (shared, never closed).
UCollator* SharedCollator(uint32_t lcid, uint32_t flags);
// The table of collator c (a collator SharedCollator gave), built now when it does not exist.
// Raises std::bad_alloc as SortKeyTableFor does.
const TSortKeyTable& SortKeyTableOf(UCollator* c);
// The table of collator c when one was built, else nullptr (nothing is built).
const TSortKeyTable* FindSortKeyTable(UCollator* c);
// The prefix of the widened text w from collator c, as SortKeyPrefixA computes it.
void CollatorSortKeyPrefix(UCollator* c, const char16_t* w, size_t length, uint8_t* out, size_t count);
}  // namespace detail

}  // namespace vantle
