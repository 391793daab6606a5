// Field and record comparison (rules and costs in vnCompare.h).
#include "cursor/vnCompare.h"

#include <cstring>
#include <string_view>

#include "frame/vnTypes.h"
#include "platform/vnPlatform.h"
#include "platform/vnTextKeys.h"
#include "platform/vnWorkers.h"

namespace vantle {

namespace {

// Three-way result from two comparisons rather than a subtraction, which could overflow: for
// int32, -2147483648 against 1 gives -1.
template <class T>
int Sign(T a, T b) {
  return (a > b) - (a < b);
}

// Text of a NUL-terminated single-byte string field, cut to its space when known.
std::string_view FieldText(const void* p, uint32_t len) {
  const char* s = static_cast<const char*>(p);
  // A len of 0 means the space is unknown, so the text must then be terminated. With a known len,
  // text that fills the whole field needs no terminator.
  return std::string_view(s, len ? strnlen(s, len) : std::strlen(s));
}

// UTF-16 units of a wide string field: u16 byte count, then the units; a count that claims
// more than the field holds is cut to the field.
std::u16string_view FieldWide(const void* p, uint32_t len, std::u16string& scratch) {
  uint16_t bytes = LoadAt<uint16_t>(p);
  // With len 42 there is room for 40 bytes, so a count of 50 becomes 40. A len below 2 leaves the
  // count uncut.
  if (len >= 2 && bytes > len - 2) bytes = static_cast<uint16_t>(len - 2);
  size_t units = bytes / 2;
  // The units are copied because p need not be aligned for char16_t. The returned view points into
  // scratch and holds only until scratch is next changed.
  scratch.resize(units);
  if (units) std::memcpy(scratch.data(), static_cast<const uint8_t*>(p) + 2, units * 2);
  return scratch;
}

// The collation flags of a text key field.
uint32_t TextFlags(const TKeyField& k) { return k.caseInsensitive ? (cmpStringSort | cmpIgnoreCase) : cmpStringSort; }

}  // namespace

// Null is passed as a null pointer and sorts before every value; two nulls are equal. For dsfBytes
// and dsfVarBytes the result only tells equal (0) from different (1), so it gives no order.
int CompareFieldData(uint32_t lcid, uint32_t fieldType, const void* a, const void* b, uint32_t lenA,
                     uint32_t lenB, bool caseInsensitive) {
  if (!a || !b) return (a != nullptr) - (b != nullptr);
  switch (fieldType) {
    case dsfString:
      return CompareTextA(lcid, caseInsensitive ? (cmpStringSort | cmpIgnoreCase) : cmpStringSort,
                          FieldText(a, lenA), FieldText(b, lenB));
    case dsfWideString: {
      // Both views are alive at once, so each side needs its own buffer. Being per thread, the
      // buffers keep their capacity between calls and can't be shared by concurrent comparisons.
      thread_local std::u16string sa, sb;
      std::u16string_view wa = FieldWide(a, lenA, sa), wb = FieldWide(b, lenB, sb);
      return CompareTextW(lcid, caseInsensitive ? (cmpStringSort | cmpIgnoreCase) : cmpStringSort,
                          wa.data(), wa.size(), wb.data(), wb.size());
    }
    case dsfDate:
    case dsfInt32:
    case dsfTime:
      return Sign(LoadAt<int32_t>(a), LoadAt<int32_t>(b));
    case dsfInt16:
      return Sign(LoadAt<int16_t>(a), LoadAt<int16_t>(b));
    case dsfUInt16:
      return Sign(LoadAt<uint16_t>(a), LoadAt<uint16_t>(b));
    case dsfUInt32:
      return Sign(LoadAt<uint32_t>(a), LoadAt<uint32_t>(b));
    case dsfInt64:
      return Sign(LoadAt<int64_t>(a), LoadAt<int64_t>(b));
    case dsfUInt64:
      return Sign(LoadAt<uint64_t>(a), LoadAt<uint64_t>(b));
    case dsfBoolean:
      // Any nonzero value counts as true, so 1 and 0xFFFF are equal.
      return Sign(LoadAt<uint16_t>(a) != 0, LoadAt<uint16_t>(b) != 0);
    case dsfFloat:
    case dsfDateTime:
      return Sign(LoadAt<double>(a), LoadAt<double>(b));
    case dsfBcd:
    case dsfFmtBcd:
      return BcdCompare(LoadAt<DSBcd>(a), LoadAt<DSBcd>(b));
    case dsfBytes:
      return std::memcmp(a, b, lenA) == 0 ? 0 : 1;
    case dsfVarBytes: {
      uint16_t na = LoadAt<uint16_t>(a), nb = LoadAt<uint16_t>(b);
      if (na != nb) return 1;
      uint32_t room = std::min(lenA, lenB);
      // The counts are equal here, so cutting one is enough: with room 12, a count of 20 compares
      // 10 bytes.
      if (room >= 2 && na > room - 2) na = static_cast<uint16_t>(room - 2);
      return std::memcmp(static_cast<const uint8_t*>(a) + 2, static_cast<const uint8_t*>(b) + 2, na) == 0 ? 0 : 1;
    }
    default:
      return 0;  // blobs, nested tables, timestamps and composites do not order
  }
}

// Without key fields in desc the plan keeps hasKeys unset, and CompareRecordsByPlan then orders by
// record id. Otherwise the first usable key field alone decides the image kind.
TKeyPlan MakeKeyPlan(const DSIDXDesc* desc, const DSFLDDesc* descs, uint32_t fieldCount, uint32_t lcid) {
  TKeyPlan plan;
  plan.lcid = lcid;
  if (!desc || desc->fieldCount == 0) return plan;
  plan.hasKeys = true;
  plan.image = TImageKind::None;
  uint32_t n = desc->fieldCount > dsMaxKeyFields ? dsMaxKeyFields : desc->fieldCount;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t no = desc->fields[i];
    // A skipped number leaves no gap, so positions in plan.fields can differ from those in desc.
    // If all are skipped, hasKeys stays true while the image stays None.
    if (no == 0 || no > fieldCount) continue;  // validated by the caller; never read outside
    const DSFLDDesc& f = descs[no - 1];
    TKeyField k{};
    k.fieldNo = no;
    k.fieldType = f.fieldType;
    k.nullOffset = f.nullOffset;
    k.offset = f.offset;
    k.length = f.length;
    k.descending = desc->descending[i] != 0;
    k.caseInsensitive = desc->caseInsensitive[i] != 0;
    k.isLink = (f.attributes & fldAttrLink) != 0;
    plan.fields.push_back(k);
  }
  if (!plan.fields.empty()) {
    switch (plan.fields[0].fieldType) {
      case dsfInt32:
      case dsfDate:
      case dsfTime:
        plan.image = TImageKind::Int32;
        break;
      case dsfInt16:
        plan.image = TImageKind::Int16;
        break;
      case dsfUInt16:
        plan.image = TImageKind::UInt16;
        break;
      case dsfUInt32:
        plan.image = TImageKind::UInt32;
        break;
      case dsfBoolean:
        plan.image = TImageKind::Boolean;
        break;
      case dsfString:
        plan.image = TImageKind::TextPrefix;
        break;
      default:
        // The remaining types get an image that only separates null from a value; their order must
        // come from CompareFieldData.
        plan.image = TImageKind::Presence;
        break;
    }
  }
  return plan;
}

uint64_t KeyImage(const TKeyPlan& plan, const uint8_t* rec) { return KeyImageWith(plan, rec, nullptr); }

// Maps the first key field to an integer whose ascending order agrees with that field's ascending
// order. Null is 0 and every value at least 1. Descending is not applied here, and equal images
// don't prove equal keys: Presence images and text prefixes can tie between different values.
uint64_t KeyImageWith(const TKeyPlan& plan, const uint8_t* rec, TSortKeyPrefixer* prefixer) {
  if (plan.image == TImageKind::None) return 0;
  // The bias makes unsigned order match the signed order of CompareRecordIds: id -1 gives
  // 0x7FFFFFFF and id 0 gives 0x80000000.
  if (plan.image == TImageKind::RecordId)
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(RecId(rec))) + 0x80000000LL);
  const TKeyField& k = plan.fields[0];
  if (rec[k.nullOffset] != nullValue) return 0;
  const uint8_t* v = rec + k.offset;
  switch (plan.image) {
    case TImageKind::Presence:
      return 1;
    case TImageKind::Int32:
      // -2147483648 maps to 1 and 2147483647 to 0x100000000, which is why the sum needs 64 bits.
      return 1 + static_cast<uint64_t>(static_cast<int64_t>(LoadAt<int32_t>(v)) + 0x80000000LL);
    case TImageKind::Int16:
      return 1 + static_cast<uint64_t>(static_cast<int32_t>(LoadAt<int16_t>(v)) + 0x8000);
    case TImageKind::UInt16:
      return 1 + static_cast<uint64_t>(LoadAt<uint16_t>(v));
    case TImageKind::UInt32:
      return 1 + static_cast<uint64_t>(LoadAt<uint32_t>(v));
    case TImageKind::Boolean:
      return LoadAt<uint16_t>(v) != 0 ? 2 : 1;
    case TImageKind::TextPrefix: {
      // Big-endian, so that the integer order of images is the byte order of the prefixes.
      uint8_t prefix[7];
      if (prefixer)
        prefixer->Prefix(FieldText(v, k.length), prefix, sizeof prefix);
      else
        SortKeyPrefixA(plan.lcid, TextFlags(k), FieldText(v, k.length), prefix, sizeof prefix);
      // After seven shifts of 8 bits this leading 1 sits in bit 56, which keeps any text above
      // null's 0.
      uint64_t image = 1;
      for (uint8_t b : prefix) image = (image << 8) | b;
      return image;
    }
    default:
      return 0;
  }
}

// For text, record may be called from several threads at once, so it must allow that. Each part
// writes only its own range of images, so no lock is needed.
void KeyImages(const TKeyPlan& plan, size_t n, const std::function<const uint8_t*(size_t)>& record, uint64_t* images) {
  if (plan.image != TImageKind::TextPrefix) {
    for (size_t i = 0; i < n; ++i) images[i] = KeyImage(plan, record(i));
    return;
  }
  const TKeyField& k = plan.fields[0];
  if (n >= sortKeyTableMinTexts) SortKeyTableFor(plan.lcid, TextFlags(k));  // worth its cost now
  ParallelFor(n, kImagesPerWorker, [&](size_t begin, size_t end, unsigned) {
    // With workers every part has a collator of its own: one collator must not be used by two
    // threads at once. (A part that is the whole batch runs alone, on the calling thread.)
    const bool alone = begin == 0 && end == n;
    TSortKeyPrefixer prefixer(plan.lcid, TextFlags(k), k.length, !alone);
    for (size_t i = begin; i < end; ++i) images[i] = KeyImageWith(plan, record(i), &prefixer);
  });
}

// Tells whether images computed under one plan hold for the other. Direction is ignored because
// images don't contain it, and int32, date and time fields can match since they share one image
// kind.
bool SameImage(const TKeyPlan& a, const TKeyPlan& b) {
  if (a.image != b.image) return false;
  // These kinds must be settled first, as their plans may have no fields[0] to read.
  if (a.image == TImageKind::None || a.image == TImageKind::RecordId) return true;
  if (a.image == TImageKind::Presence) return a.fields[0].nullOffset == b.fields[0].nullOffset;
  if (a.image == TImageKind::TextPrefix) {
    // Locale and case rule shape the sort key, and the length bounds the text that is read.
    const TKeyField &x = a.fields[0], &y = b.fields[0];
    if (a.lcid != b.lcid || x.caseInsensitive != y.caseInsensitive || x.length != y.length) return false;
  }
  return a.fields[0].offset == b.fields[0].offset && a.fields[0].nullOffset == b.fields[0].nullOffset;
}

int CompareRecordIds(const uint8_t* a, const uint8_t* b) {
  // Ids compare as signed, so 0xFFFFFFFF comes before 1.
  return Sign(static_cast<int32_t>(RecId(a)), static_cast<int32_t>(RecId(b)));
}

// Compares the first n key fields, or all of them when n is 0 or too large. Link fields passed
// over by skipLink still count towards n. Without keys the record ids decide, whatever the other
// arguments say.
int CompareRecordsByPlan(const TKeyPlan& plan, uint32_t n, const uint8_t* a, const uint8_t* b,
                         bool skipLink, bool tieById) {
  if (a == b) return 0;
  if (!plan.hasKeys) return CompareRecordIds(a, b);
  size_t count = plan.fields.size();
  if (n > 0 && n < count) count = n;
  for (size_t i = 0; i < count; ++i) {
    const TKeyField& k = plan.fields[i];
    if (skipLink && k.isLink) continue;
    const uint8_t* va = a[k.nullOffset] == nullValue ? a + k.offset : nullptr;
    const uint8_t* vb = b[k.nullOffset] == nullValue ? b + k.offset : nullptr;
    int c;
    // Shortcut for int32 keys, with the same result as CompareFieldData.
    if (va && vb && k.fieldType == dsfInt32)
      c = Sign(LoadAt<int32_t>(va), LoadAt<int32_t>(vb));
    else
      c = CompareFieldData(plan.lcid, k.fieldType, va, vb, k.length, k.length, k.caseInsensitive);
    // The sign flip covers nulls too, so they come last in a descending field.
    if (c != 0) return k.descending ? -c : c;
  }
  // The tie-break stays ascending by id even when the key fields are descending.
  return tieById ? CompareRecordIds(a, b) : 0;
}

}  // namespace vantle
