// Store: TAttrInfos, the optional-parameter list of a dataset: named, typed values attached to the
// dataset (field number 0) or to one field. Entries keep their insertion order; names are compared
// byte for byte (case-sensitive) and need not be unique, every lookup finding the earliest match.
//
// Each entry owns its name and value on the heap, so the pointers handed out by Read stay valid
// while entries are added or other entries deleted, until the entry itself is deleted or the list
// is cleared.
//
// Costs: Append O(1) amortised plus the copies; Find and ReplaceOrAppend O(entries); Delete
// O(entries) (the entries after it move down).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace vantle {

// One optional parameter.
struct TAttrInfo {
  uint32_t fieldNo = 0;               // 0 = the dataset; n = field n
  std::unique_ptr<char[]> name;       // NUL-terminated name, own copy
  uint32_t props = 0;                 // packed type word (size, packet type, flags, bit 31 include-in-delta)
  uint32_t length = 0;                // number of value bytes
  std::unique_ptr<uint8_t[]> value;   // value bytes, own copy (null when length is 0)
};

// Bit 31 of props: the parameter travels into a delta.
constexpr uint32_t attrIncludeInDelta = 0x80000000u;
// Packet type of a props word (bits 16-21).
constexpr uint32_t AttrPacketType(uint32_t props) { return (props >> 16) & 0x3F; }
// Packet type of text values, which the list stores behind a 2-byte length prefix.
constexpr uint32_t attrTypeString = 9;

class TAttrInfos {
 public:
  TAttrInfos() = default;
  TAttrInfos(const TAttrInfos&) = delete;
  TAttrInfos& operator=(const TAttrInfos&) = delete;

  // Appends a copy of the entry. Raises std::bad_alloc with the list unchanged.
  void Append(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length, const void* value);
  // Replaces the value and props of the first entry with this field number and name, or appends.
  void ReplaceOrAppend(uint32_t fieldNo, const char* name, uint32_t props, uint32_t length, const void* value);
  // 0-based index of the first entry at or after start with this field number and name; -1 if none.
  int32_t Find(uint32_t fieldNo, const char* name, int32_t start = 0) const;
  // Entry index - 1 (index 1-based), or with index 0 the first entry with this field number and
  // name. Returns 0 with out set, or DBERR_INVALIDOPTPARAM ("Optional param out-of-range or bad").
  uint16_t Read(uint32_t index, uint32_t fieldNo, const char* name, const TAttrInfo*& out) const;
  // Entry k (0-based). REQUIRES: k < Count().
  const TAttrInfo& At(uint32_t k) const { return entries_[k]; }
  // Deletes entry k (0-based); out of range: nothing.
  void Delete(uint32_t k);
  // Removes every entry.
  void Clear() { entries_.clear(); }
  // Number of entries.
  uint32_t Count() const { return static_cast<uint32_t>(entries_.size()); }

 private:
  std::vector<TAttrInfo> entries_;  // the entries, in insertion order
};

}  // namespace vantle
