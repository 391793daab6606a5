// Platform: direct sort-key prefixes and per-thread prefixers (contract in vnTextKeys.h).
//
// The tables live in one registry guarded by a mutex and are only ever appended to (like the
// collators they describe, which are never closed), so a table handed out stays valid until
// exit; every thread remembers the last (collator, table) pair it asked for.
#include "platform/vnTextKeys.h"

#include <unicode/ucol.h>
#include <unicode/uset.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/vnIcuMemory.h"
#include "platform/vnText.h"

namespace vantle {

namespace {

constexpr size_t kProbeBytes = 8;        // key bytes read when a character is probed
constexpr size_t kSampleTexts = 96;      // sample texts the finished table is tried on
constexpr size_t kSampleCount = 7;       // prefix bytes compared per sample (as images use)
constexpr int32_t kItemCapacity = 256;   // UTF-16 units of a contraction read from the set

bool IsCandidate(uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct TSetCloser {
  void operator()(USet* s) const { uset_close(s); }
};

// Removes from t every character that starts a contraction or prefix rule whose second character
// is a letter or digit. False when the collator's contractions cannot be listed (t must then not
// be used). Raises std::bad_alloc when ICU runs out of memory.
bool DropContractions(UCollator* c, TSortKeyTable& t) {
  const TIcuCall icu;
  std::unique_ptr<USet, TSetCloser> set(uset_openEmpty());
  icu.Check();
  if (!set) throw std::bad_alloc();
  UErrorCode err = U_ZERO_ERROR;
  ucol_getContractionsAndExpansions(c, set.get(), nullptr, true, &err);
  icu.Check(err);
  if (U_FAILURE(err)) return false;
  const int32_t items = uset_getItemCount(set.get());
  for (int32_t i = 0; i < items; ++i) {
    UChar32 lo = 0, hi = 0;
    UChar text[kItemCapacity];
    UErrorCode e = U_ZERO_ERROR;
    const int32_t length = uset_getItem(set.get(), i, &lo, &hi, text, kItemCapacity, &e);
    icu.Check(e);
    if (U_FAILURE(e)) return false;
    if (length >= 2 && IsCandidate(text[0]) && IsCandidate(text[1])) t.weight[text[0]] = 0;
  }
  return true;
}

// True when the direct prefix of every sample text agrees with the collator's.
bool SamplesAgree(UCollator* c, const TSortKeyTable& t) {
  std::vector<uint8_t> chars;
  for (uint32_t ch = 0; ch < 128; ++ch)
    if (t.weight[ch]) chars.push_back(static_cast<uint8_t>(ch));
  if (chars.empty()) return true;
  uint32_t seed = 0x2545F491u;
  for (size_t s = 0; s < kSampleTexts; ++s) {
    const size_t length = kSampleCount + s % 6;  // exactly the prefix, and longer
    char text[kSampleCount + 6];
    char16_t wide[kSampleCount + 6];
    for (size_t i = 0; i < length; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // Every character in turn at the front, then pseudo-random ones.
      const size_t pick = i == 0 ? s % chars.size() : (seed >> 8) % chars.size();
      text[i] = static_cast<char>(chars[pick]);
      wide[i] = chars[pick];
    }
    uint8_t direct[kSampleCount], icu[kSampleCount];
    if (!DirectSortKeyPrefix(t, std::string_view(text, length), direct, kSampleCount)) return false;
    detail::CollatorSortKeyPrefix(c, wide, length, icu, kSampleCount);
    if (std::memcmp(direct, icu, kSampleCount) != 0) return false;
  }
  return true;
}

// The table of collator c (see vnTextKeys.h). Raises std::bad_alloc when memory runs out.
void BuildTable(UCollator* c, TSortKeyTable& t) {
  std::memset(t.weight, 0, sizeof t.weight);
  for (uint32_t ch = 0; ch < 128; ++ch) {
    if (!IsCandidate(ch)) continue;
    const char16_t one[1] = {static_cast<char16_t>(ch)};
    const char16_t two[2] = {static_cast<char16_t>(ch), static_cast<char16_t>(ch)};
    uint8_t a[kProbeBytes], b[kProbeBytes];
    detail::CollatorSortKeyPrefix(c, one, 1, a, kProbeBytes);
    detail::CollatorSortKeyPrefix(c, two, 2, b, kProbeBytes);
    // One primary byte, then the level separator; doubled, the byte twice (it is not compressed).
    if (a[0] > 0x02 && a[1] == 0x01 && b[0] == a[0] && b[1] == a[0] && b[2] == 0x01) t.weight[ch] = a[0];
  }
  if (!DropContractions(c, t) || !SamplesAgree(c, t)) std::memset(t.weight, 0, sizeof t.weight);
}

struct TTableEntry {
  UCollator* collator;                   // the collator described
  std::unique_ptr<TSortKeyTable> table;  // its table
};

struct TTableRegistry {
  std::mutex mutex;                     // guards entries
  std::vector<TTableEntry> entries;     // every table built so far
  std::atomic<uint32_t> generation{1};  // bumped whenever a table is added
};

TTableRegistry& Tables() {
  static TTableRegistry* r = new TTableRegistry;  // lives until exit
  return *r;
}

}  // namespace

namespace {

// The table of c, built first when build is true; nullptr when there is none.
const TSortKeyTable* LookUpTable(UCollator* c, bool build) {
  // This thread's last answer, good while no table has been added since.
  thread_local UCollator* lastCollator = nullptr;
  thread_local const TSortKeyTable* lastTable = nullptr;
  thread_local uint32_t lastGeneration = 0;
  TTableRegistry& r = Tables();
  const uint32_t generation = r.generation.load(std::memory_order_acquire);
  // A table, once there, stays; an absence holds only until a table is added.
  if (c == lastCollator && (lastTable || (!build && generation == lastGeneration))) return lastTable;
  std::lock_guard<std::mutex> lock(r.mutex);
  const TSortKeyTable* found = nullptr;
  for (const TTableEntry& e : r.entries)
    if (e.collator == c) found = e.table.get();
  if (!found && build) {
    auto table = std::make_unique<TSortKeyTable>();
    BuildTable(c, *table);
    r.entries.reserve(r.entries.size() + 1);
    found = table.get();
    r.entries.push_back({c, std::move(table)});
    r.generation.fetch_add(1, std::memory_order_acq_rel);
  }
  lastCollator = c;
  lastTable = found;
  lastGeneration = r.generation.load(std::memory_order_acquire);
  return found;
}

}  // namespace

const TSortKeyTable& detail::SortKeyTableOf(UCollator* c) { return *LookUpTable(c, true); }

const TSortKeyTable* detail::FindSortKeyTable(UCollator* c) { return LookUpTable(c, false); }

const TSortKeyTable& SortKeyTableFor(uint32_t lcid, uint32_t flags) {
  return detail::SortKeyTableOf(detail::SharedCollator(lcid, flags));
}

TSortKeyPrefixer::TSortKeyPrefixer(uint32_t lcid, uint32_t flags, size_t maxLength, bool own) {
  UCollator* shared = detail::SharedCollator(lcid, flags);
  table_ = detail::FindSortKeyTable(shared);
  wide_.resize(maxLength);
  if (!own) {
    collator_ = shared;
    return;
  }
  const TIcuCall icu;
  UErrorCode err = U_ZERO_ERROR;
  collator_ = ucol_clone(shared, &err);
  if (U_FAILURE(err) && collator_ != nullptr) {
    ucol_close(collator_);
    collator_ = nullptr;
  }
  icu.Check(err);
  if (collator_ == nullptr) throw std::runtime_error("collator unavailable");
  own_ = true;
}

TSortKeyPrefixer::~TSortKeyPrefixer() {
  if (own_) ucol_close(collator_);
}

void TSortKeyPrefixer::Prefix(std::string_view text, uint8_t* out, size_t count) {
  if (table_ && DirectSortKeyPrefix(*table_, text, out, count)) return;
  if (wide_.size() < text.size()) wide_.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) wide_[i] = CodePageCharToUtf16(static_cast<uint8_t>(text[i]));
  detail::CollatorSortKeyPrefix(collator_, wide_.data(), text.size(), out, count);
}

}  // namespace vantle
