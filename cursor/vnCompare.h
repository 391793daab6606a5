// Comparison of field values and of records under an order: the rules every view order, key
// search, range and unique check uses.
//
// A field value is compared by type (nulls first; text under the dataset's locale with string
// sort and optional case folding; numbers by value; bytes only for equality; blobs, nested and
// composite fields do not order). An order is compiled once into a TKeyPlan (one entry per key
// field with its offsets and flags), so that comparing two records walks a small array and
// never the field list. Costs: a field comparison is O(1) for numbers, O(length) for text and
// bytes; a record comparison is at most one field comparison per key field. The 64-bit image of
// a record (KeyImage) orders by its first key field without the record: O(1) for integers, a
// sort-key prefix for single-byte text (a few comparisons' worth once, then integer compares).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "vantle/vnRecords.h"

namespace vantle {

// Sign of a - b for two values of one field type; nullptr stands for a null value. lenA/lenB
// are the data lengths (for text: the space the NUL-terminated text may occupy; 0 = unknown,
// the text is read up to its NUL). caseInsensitive applies to text types only.
int CompareFieldData(uint32_t lcid, uint32_t fieldType, const void* a, const void* b, uint32_t lenA,
                     uint32_t lenB, bool caseInsensitive);

// One key field of a compiled order.
struct TKeyField {
  uint32_t fieldNo;        // 1-based field number
  uint32_t fieldType;      // type code
  uint32_t nullOffset;     // null-indicator byte in the record
  uint32_t offset;         // data in the record
  uint32_t length;         // data bytes
  bool descending;         // result negated
  bool caseInsensitive;    // text folded
  bool isLink;             // the dataset's link field (attribute 8)
};

// What the 64-bit key image of a record holds (see KeyImage).
enum class TImageKind : uint8_t {
  None,      // nothing: every image is 0, records are always compared in full
  Presence,  // 0 for a null first key field, 1 for a value (the value itself is not imaged)
  RecordId,  // the record id as a signed integer (record-id order)
  Int32,     // a signed 32-bit first key field (i4, date, time)
  Int16,     // a signed 16-bit first key field
  UInt16,    // an unsigned 16-bit first key field
  UInt32,    // an unsigned 32-bit first key field
  Boolean,   // a boolean first key field
  TextPrefix,  // a single-byte text first key field: 1, then the first 7 bytes of its sort key
               // under the plan's locale and the field's case flag (ties compare in full)
};

// True when equal images of kind prove the first key fields equal (not only unordered).
inline bool ImageIsExact(TImageKind kind) {
  return kind != TImageKind::None && kind != TImageKind::Presence && kind != TImageKind::TextPrefix;
}

// An order compiled against a field list. Empty fields with hasKeys false: record-id order
// (the default order and the change view).
struct TKeyPlan {
  std::vector<TKeyField> fields;      // key fields in order
  uint32_t lcid = 0x400;              // locale of text comparison
  bool hasKeys = false;               // the order has a descriptor with key fields
  TImageKind image = TImageKind::RecordId;  // what KeyImage reads
};

// An order-preserving 64-bit image of the record under plan: for two records whose images
// differ, the image order (reversed when the first key field is descending) is their order;
// equal images say nothing. Nulls image to 0, values to 1 + the value moved to be unsigned (a
// text: 1 in the top byte, then a sort-key prefix, which costs a few text comparisons).
uint64_t KeyImage(const TKeyPlan& plan, const uint8_t* rec);

class TSortKeyPrefixer;

// KeyImage with the text prefix (if any) from prefixer (nullptr: the calling thread's shared
// collator).
uint64_t KeyImageWith(const TKeyPlan& plan, const uint8_t* rec, TSortKeyPrefixer* prefixer);

// Records whose text images one worker computes at the least (a thread start is worth about as
// much as a few thousand images): a batch of fewer than twice as many runs on the calling thread.
constexpr std::size_t kImagesPerWorker = 32768;

// images[i] = KeyImage(plan, record(i)) for i < n. The text images of a large batch are computed
// on worker threads (platform/vnWorkers.h), each with a collator of its own, so record must be
// safe to call from several threads at once; a failure in a worker (std::bad_alloc) is raised on
// the calling thread. The images are the same whatever the number of threads.
void KeyImages(const TKeyPlan& plan, size_t n, const std::function<const uint8_t*(size_t)>& record, uint64_t* images);

// True when two plans image records the same way (their images can be mixed).
bool SameImage(const TKeyPlan& a, const TKeyPlan& b);

// The order of two records decided by their images ia and ib alone: -1 or 1, or 0 when the
// images are equal (or image the skipped link field) and the records must be compared.
inline int ImageOrder(const TKeyPlan& plan, uint64_t ia, uint64_t ib, bool skipLink) {
  if (ia == ib || (skipLink && plan.hasKeys && plan.fields[0].isLink)) return 0;
  int c = ia < ib ? -1 : 1;
  return plan.hasKeys && plan.fields[0].descending ? -c : c;
}

// True when equal images alone prove the compare over n key fields equal: the image is exact
// (an integer first field, or the record id) and nothing after the first field is compared.
inline bool ImageDecidesEqual(const TKeyPlan& plan, uint32_t n, bool skipLink, bool tieById) {
  if (plan.image == TImageKind::RecordId) return true;
  if (!ImageIsExact(plan.image) || tieById || plan.fields.empty()) return false;
  if (skipLink && plan.fields[0].isLink) return false;
  std::size_t count = plan.fields.size();
  if (n > 0 && n < count) count = n;
  return count == 1;
}

// CompareRecordsByPlan(plan, n, a, b, skipLink, tieById), decided by the images ia and ib of a
// and b when they differ (and the link field is not skipped there).
inline int CompareWithImages(const TKeyPlan& plan, uint32_t n, const uint8_t* a, uint64_t ia, const uint8_t* b,
                             uint64_t ib, bool skipLink, bool tieById);

// Builds the plan of desc over the field list descs[0..fieldCount). REQUIRES: every field
// number of desc is in 1..fieldCount (the caller validates descriptors first).
// noDescriptor: the default order or the change view.
TKeyPlan MakeKeyPlan(const DSIDXDesc* desc, const DSFLDDesc* descs, uint32_t fieldCount, uint32_t lcid);

// Compares record a against record b under plan: over n key fields (0 or more than the plan's
// count = all), link fields counted equal when skipLink, ties broken by record id when tieById.
// Without keys the record ids decide (as signed integers). Returns -1, 0 or 1.
int CompareRecordsByPlan(const TKeyPlan& plan, uint32_t n, const uint8_t* a, const uint8_t* b,
                         bool skipLink, bool tieById);

// The record ids compared as signed 32-bit integers: -1, 0, 1.
int CompareRecordIds(const uint8_t* a, const uint8_t* b);

inline int CompareWithImages(const TKeyPlan& plan, uint32_t n, const uint8_t* a, uint64_t ia, const uint8_t* b,
                             uint64_t ib, bool skipLink, bool tieById) {
  if (int c = ImageOrder(plan, ia, ib, skipLink)) return c;
  return CompareRecordsByPlan(plan, n, a, b, skipLink, tieById);
}

}  // namespace vantle
