// Comparison of field values and of records under an order: the rules every view order, key
// search, range and unique check uses.
//
// A field value is compared by type (nulls first; text under the dataset's locale with string
// sort and optional case folding; numbers by value; bytes only for equality; blobs, nested and
// composite fields do not order). An order is compiled once into a TKeyPlan (one entry per key
// field with its offsets and flags), so that comparing two records walks a small array and
// never the field list. Costs: a field comparison is O(1) for numbers, O(length) for text and
// bytes; a record comparison is at most one field comparison per key field.
#pragma once
#include <cstdint>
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

// An order compiled against a field list. Empty fields with hasKeys false: record-id order
// (the default order and the change view).
struct TKeyPlan {
  std::vector<TKeyField> fields;  // key fields in order
  uint32_t lcid = 0x400;          // locale of text comparison
  bool hasKeys = false;           // the order has a descriptor with key fields
};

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

}  // namespace vantle
