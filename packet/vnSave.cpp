// Packet: SaveToPacket. The dataset tree is first laid out as levels (each nested dataset's rows
// in packet order, with the range of detail rows of every master row), then written through a
// private TDSWriter: the header, the metadata of every level, the rows, the packet.
#include "packet/vnSave.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <vector>

#include "frame/vnErrors.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnStream.h"
#include "packet/vnUtils.h"
#include "store/vnBlobHeap.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

constexpr uint32_t streamedVersion = 1;  // the version the engine's own packets carry
constexpr uint32_t noRow = 0xFFFFFFFFu;  // a record that goes into no packet row

// How the row loop writes a value: a copy of the field's bytes, a string up to its NUL, or
// the general case (out of line).
enum TSlotKind : uint8_t { skFixed, skString, skOther };

// One value of a row as the row loop reads it from a record, decided once per level.
struct TValueSlot {
  uint32_t offset;      // the field's bytes in the record
  uint32_t nullOffset;  // its null indicator
  uint32_t length;      // skFixed: bytes written; skString: the field's length
  TSlotKind kind;
  size_t field;         // field index
};

// One dataset of the tree as it goes into the packet.
struct TSaveLevel {
  TDSBase* ds = nullptr;                             // the dataset
  uint32_t rows = 0;                                 // packet rows of the level
  std::vector<uint32_t> order;                       // record numbers in packet order; empty for
                                                     // the top level, whose order is the record list's
  bool renumber = false;                             // a nested level: log positions become packet rows
  std::vector<uint32_t> rowOf;                       // nested level: record number -> packet row (noRow)
  std::vector<std::unique_ptr<TSaveLevel>> nested;   // one per nested field, in field order
  std::vector<size_t> nestedField;                   // field index of each nested level's field
  std::vector<std::vector<uint32_t>> detailStart;    // per nested level: first detail row of each
                                                     // row of this level (rows + 1 entries)
  std::vector<size_t> valueFields;                   // field indexes of a row's values, in order
  std::vector<TValueSlot> slots;                     // the same values as the row loop reads them
  std::vector<uint8_t> rawKinds;                     // top level of strings (up to 255 bytes) and
                                                     // fixed-size values only: the writer's short
                                                     // kind of each slot (see RawRowsFit); else empty
  size_t rawRowBytes = 0;                            // the longest raw row
};

// Zeroes n bytes at p: a few stores for a bitmap of up to 32 bytes.
[[gnu::always_inline]] inline void ZeroSmall(uint8_t* p, size_t n) {
  static constexpr uint8_t zeros[32] = {};
  if (n <= sizeof zeros)
    stream_detail::CopySmall(p, zeros, n);
  else
    std::memset(p, 0, n);
}

// Copies a field of n bytes (n the same for every row of a column, so the branches repeat).
[[gnu::always_inline]] inline void CopyField(uint8_t* dst, const uint8_t* src, size_t n) {
  if (n <= 32) [[likely]]
    stream_detail::CopySmall(dst, src, n);
  else
    std::memcpy(dst, src, n);
}

// strnlen(v, n) without a call for the common field sizes: the zero bytes of words read within
// [v, v + n), the last one overlapping.
[[gnu::always_inline]] inline size_t BoundedLength(const uint8_t* v, size_t n) {
#if defined(__SSE2__)
  if (n >= 16 && n <= 32) {
    const __m128i zero = _mm_setzero_si128();
    const auto head = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), zero)));
    const auto tail = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n - 16)), zero)));
    const uint64_t zeros = head | (uint64_t{tail} << (n - 16));  // bit i: byte i is 0
    return zeros != 0 ? static_cast<size_t>(__builtin_ctzll(zeros)) : n;
  }
#endif
  if (n >= 8 && n < 16) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    // The lowest byte flagged is the first zero byte (a borrow flags only bytes above it).
    const uint64_t head = LoadAt<uint64_t>(v), tail = LoadAt<uint64_t>(v + n - 8);
    const uint64_t h = (head - ones) & ~head & highs, t = (tail - ones) & ~tail & highs;
    if (h != 0) return static_cast<size_t>(__builtin_ctzll(h)) / 8;
    if (t != 0) return n - 8 + static_cast<size_t>(__builtin_ctzll(t)) / 8;
    return n;
  }
  return strnlen(reinterpret_cast<const char*>(v), n);
}

// The record number of packet row p of level.
uint32_t RecordOfRow(const TSaveLevel& level, uint32_t p) { return level.order.empty() ? p : level.order[p]; }

// True when the details of nested field d of record r go into the packet: the field has a value
// and its detail word announces rows.
bool DetailsFollow(const DSFLDDesc& d, const uint8_t* r) {
  return r[d.nullOffset] == nullValue && DetailWordHasRows(LoadAt<uint32_t>(r + d.offset));
}

// Lays out the nested levels below level: each nested dataset's rows are those whose link
// field holds the identifier of a master row, under the first master row (in packet order)
// that holds that identifier, each group in record-list order.
void BuildNestedLevels(TSaveLevel& level) {
  TDSBase& ds = *level.ds;
  ForEachValueField(ds, [&](size_t i) {
    level.valueFields.push_back(i);
    const DSFLDDesc& d = ds.fieldDescs[i];
    TSlotKind kind = skOther;
    switch (d.fieldType) {
      case dsfString: kind = skString; break;
      case dsfBlob: case dsfVarBytes: case dsfWideString: case dsfADT: case dsfArray: case dsfNested: break;
      default: kind = skFixed; break;
    }
    level.slots.push_back({d.offset, d.nullOffset, d.length, kind, i});
  });
  for (size_t i = 0; i < ds.fieldDescs.size(); ++i) {
    const DSFLDDesc& d = ds.fieldDescs[i];
    if (d.fieldType != dsfNested) continue;
    TDSBase* child = ChildOfFieldIndex(ds, i);
    if (!child || IsUnstreamedField(d)) continue;
    auto sub = std::make_unique<TSaveLevel>();
    sub->ds = child;
    sub->renumber = true;
    // Detail records by master identifier, as lists in record-list order (head, next).
    const uint32_t ids = ds.nextRecordId;
    std::vector<uint32_t> head(ids, noRow), tail(ids, noRow), next(child->records.size(), noRow);
    for (uint32_t k = 0; k < child->records.size(); ++k) {
      const uint32_t id = child->LinkValue(child->records[k]);
      if (id >= ids) continue;
      if (head[id] == noRow) head[id] = k; else next[tail[id]] = k;
      tail[id] = k;
    }
    std::vector<uint32_t> start;
    start.reserve(level.rows + 1);
    sub->order.reserve(child->records.size());
    for (uint32_t p = 0; p < level.rows; ++p) {
      const uint32_t r = RecordOfRow(level, p);
      start.push_back(static_cast<uint32_t>(sub->order.size()));
      const uint8_t* rec = ds.records[r];
      if (!DetailsFollow(d, rec)) continue;
      const uint32_t id = RecId(rec);
      if (id >= ids) continue;
      for (uint32_t k = head[id]; k != noRow; k = next[k]) sub->order.push_back(k);
      head[id] = noRow;  // a detail record goes under one master row at most
    }
    start.push_back(static_cast<uint32_t>(sub->order.size()));
    sub->rows = static_cast<uint32_t>(sub->order.size());
    sub->rowOf.assign(child->records.size(), noRow);
    for (uint32_t p = 0; p < sub->order.size(); ++p) sub->rowOf[sub->order[p]] = p;
    BuildNestedLevels(*sub);
    level.nested.push_back(std::move(sub));
    level.nestedField.push_back(i);
    level.detailStart.push_back(std::move(start));
  }
}

// The raw row plan of the top level: the writer's short kind of each value, when every value
// is a fixed-size copy or a string a 1-byte length counts (the writer checks the kinds against
// its own columns before any raw row).
void PlanRawRows(TSaveLevel& top) {
  size_t bytes = 1 + BitmapBytes(top.slots.size());
  std::vector<uint8_t> kinds;
  for (const TValueSlot& slot : top.slots) {
    if (slot.kind == skOther || (slot.kind == skString && slot.length > 0xFF)) return;
    kinds.push_back(slot.kind == skFixed ? fkFixed : fkVar1);
    bytes += slot.length + (slot.kind == skString ? 1 : 0);
  }
  top.rawKinds = std::move(kinds);
  top.rawRowBytes = bytes;
}

// Number of column descriptions of ds with everything below it.
uint32_t CountColumns(const TDSBase& ds) {
  uint64_t count = 0;
  ForEachDescribedField(ds, [&](size_t i) {
    ++count;
    if (ds.fieldDescs[i].fieldType == dsfNested)
      if (const TDSBase* child = ChildOfFieldIndex(ds, i)) count += CountColumns(*child);
  });
  if (count > propsSizeMask) RaiseCode(DBERR_NOTSUPPORTED2);
  return static_cast<uint32_t>(count);
}

class TStreamer {
 public:
  explicit TStreamer(TDSWriter* writer) : w_(writer) {}

  void Metadata(const TSaveLevel& level, bool nestedLevel) {
    TDSBase& ds = *level.ds;
    size_t nestedIndex = 0;
    ForEachDescribedField(ds, [&](size_t i) {
      TAttrInfos derived;
      const DSColumnDesc column = ColumnOfField(ds, i, derived);
      CheckCode(w_->AddColumnDesc(&column));
      const uint32_t fieldNo = static_cast<uint32_t>(i + 1);
      for (uint32_t k = 0; k < derived.Count(); ++k) {
        const TAttrInfo& e = derived.At(k);
        if (ds.optParams.Find(fieldNo, e.name.get()) >= 0) continue;  // the dataset's own replaces it
        CheckCode(w_->AddAttribute(psColumn, e.name.get(), e.props, e.length, e.value.get()));
      }
      WriteParams(ds.optParams, fieldNo, w_);
      if (ds.fieldDescs[i].fieldType == dsfNested) {
        while (nestedIndex < level.nested.size() && level.nestedField[nestedIndex] < i) ++nestedIndex;
        if (nestedIndex < level.nested.size() && level.nestedField[nestedIndex] == i) {
          const TSaveLevel& sub = *level.nested[nestedIndex];
          sub.ds->xmlMode = ds.xmlMode;
          Metadata(sub, true);
        }
      }
    });
    Flag(rnDataSetDelta, ds.isDelta);
    Flag(rnReadOnly, ds.readOnly);
    Flag(rnConstraints, ds.constraints);
    Word(rnMDSemantics, ds.mdSemantics, ds.mdSemantics != 0);
    Word(rnLcid, ds.localeId, ds.localeId != 0x400);
    ChangeLog(level);
    WriteParams(ds.optParams, 0, w_);
    if (nestedLevel) CheckCode(w_->AddAttribute(psDataSet, nullptr, 0, 0, nullptr));
  }

  // The rows at positions [begin, end) of level's packet order. Rows of a level of fixed-size
  // values and strings only, at the top, are written whole into the writer's stream (RawRow);
  // otherwise fixed-size values and strings go to the writer's inline short path, everything
  // else to Other.
  void Rows(const TSaveLevel& level, uint32_t begin, uint32_t end) {
    TDSBase& ds = *level.ds;
    const TValueSlot* const slots = level.slots.data();
    const size_t count = level.slots.size();
    uint8_t* const* const records = ds.records.data();
    bool raw = false;  // RawRowsFit was asked (after the first row, which opens the row section)
    for (uint32_t p = begin; p < end; ++p) {
      if (raw || (p > begin && (raw = level.rawKinds.size() == count && w_->RawRowsFit(level.rawKinds.data(), count)))) {
        p = RawRows(level, records, p, end);
        if (p == end) break;
      }
      const uint8_t* rec = records[RecordOfRow(level, p)];
      const uint8_t state = RecStatus(rec);
      CheckCode(w_->PutFieldDirect(pstValue, 1, &state));
      size_t nestedIndex = 0;
      for (size_t k = 0; k < count; ++k) {
        const TValueSlot& slot = slots[k];
        const uint8_t indicator = rec[slot.nullOffset];
        if (indicator != nullValue) {
          CheckCode(w_->PutFieldDirect(indicator == nullBlank ? pstBlank : pstNull, 0, nullptr));
          continue;
        }
        const uint8_t* v = rec + slot.offset;
        if (slot.kind == skFixed) {
          CheckCode(w_->PutFieldDirect(pstValue, slot.length, v));
        } else if (slot.kind == skString) {
          const auto n = static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(v), slot.length));
          CheckCode(w_->PutFieldDirect(pstValue, n, v));
        } else {
          Other(level, slot.field, p, v, nestedIndex);
        }
      }
    }
  }

 private:
  // Writes the rows from packet row p on, before end, as raw rows (see TDSWriter::RawRowsFit)
  // while the stream has room for the longest; returns the first row not written (a row without
  // room then goes value by value, which grows the stream).
  uint32_t RawRows(const TSaveLevel& level, uint8_t* const* records, uint32_t p, uint32_t end) {
    const size_t maxRow = level.rawRowBytes;
    uint8_t* cur = w_->RawRowRoom(maxRow);
    if (cur == nullptr) return p;
    // A row may start at or before last: the longest row then ends within the limit.
    const uint8_t* const last = w_->RawRowLimit() - maxRow;
    const TValueSlot* const slots = level.slots.data();
    const size_t count = level.slots.size();
    const size_t bitmapBytes = BitmapBytes(count);
    const uint32_t* const order = level.order.empty() ? nullptr : level.order.data();
    uint8_t* bitmap = nullptr;
    for (; p < end && cur <= last; ++p) {
      const uint8_t* rec = records[order ? order[p] : p];
      cur[0] = RecStatus(rec);
      bitmap = cur + 1;
      ZeroSmall(bitmap, bitmapBytes);
      uint8_t* q = bitmap + bitmapBytes;
      for (size_t k = 0; k < count; ++k) {
        const TValueSlot& slot = slots[k];
        const uint8_t indicator = rec[slot.nullOffset];
        if (indicator != nullValue) [[unlikely]] {
          const uint32_t status = indicator == nullBlank ? pstBlank : pstNull;
          bitmap[k >> 2] |= static_cast<uint8_t>(status << (2 * (k & 3)));
          continue;
        }
        const uint8_t* v = rec + slot.offset;
        const size_t length = slot.length;
        if (slot.kind == skFixed) {
          CopyField(q, v, length);
          q += length;
        } else {
          // The whole field is copied (the row's room counts it), the length byte tells how
          // much of it the value is, and the next value goes right after that.
          const size_t n = BoundedLength(v, length);
          q[0] = static_cast<uint8_t>(n);
          CopyField(q + 1, v, length);
          q += 1 + n;
        }
      }
      cur = q;
    }
    if (bitmap != nullptr) w_->CommitRawRow(cur, bitmap);
    return p;
  }

  // A value of field i of packet row p that is not a plain copy: blobs, counted bytes, ADT and
  // array headers, nested fields with their detail rows.
  [[gnu::noinline]] void Other(const TSaveLevel& level, size_t i, uint32_t p, const uint8_t* v, size_t& nestedIndex) {
    const DSFLDDesc& d = level.ds->fieldDescs[i];
    switch (d.fieldType) {
      case dsfBlob: Blob(v); break;
      case dsfVarBytes:
      case dsfWideString: {
        const uint32_t n = LoadAt<uint16_t>(v);
        CheckCode(w_->PutFieldDirect(pstValue, n <= d.length - 2 ? n : d.length - 2, v + 2));
        break;
      }
      case dsfADT:
      case dsfArray: CheckCode(w_->PutFieldDirect(pstValue, 0, nullptr)); break;
      case dsfNested: {
        const uint32_t word = LoadAt<uint32_t>(v);
        CheckCode(w_->PutFieldDirect(pstValue, 4, &word));
        if (!DetailWordHasRows(word)) break;
        while (nestedIndex < level.nested.size() && level.nestedField[nestedIndex] < i) ++nestedIndex;
        if (nestedIndex < level.nested.size() && level.nestedField[nestedIndex] == i) {
          const std::vector<uint32_t>& start = level.detailStart[nestedIndex];
          Rows(*level.nested[nestedIndex], start[p], start[p + 1]);
        }
        CheckCode(w_->EndNestedRows());
        break;
      }
      default: CheckCode(w_->PutFieldDirect(pstValue, d.length, v)); break;
    }
  }

  // A set flag is written as the 16-bit boolean true; a clear one is left out.
  void Flag(const char* name, bool on) {
    const uint16_t value = 0xFFFF;
    if (on) CheckCode(w_->AddAttribute(psDataSet, name, MakeProps(pftBool, 2), 2, &value));
  }
  void Word(const char* name, uint32_t value, bool write) {
    if (write) CheckCode(w_->AddAttribute(psDataSet, name, MakeProps(pftInt, 4), 4, &value));
  }

  // The dataset's own entries (a nested level's by packet row), markers left out.
  void ChangeLog(const TSaveLevel& level) {
    const TDSBase& ds = *level.ds;
    std::vector<uint8_t> value(4);
    uint32_t count = 0;
    for (const TChangeEntry* e : ds.ownChanges) {
      DSChangeInfo info = e->info;
      if (info.kind == chkDetail) continue;
      if (level.renumber) {
        const auto row = [&](uint32_t n) { return n < level.rowOf.size() ? level.rowOf[n] : noRow; };
        info.recordNo = row(info.recordNo);
        info.otherRecordNo = row(info.otherRecordNo);
        if (info.recordNo == noRow || info.otherRecordNo == noRow) continue;
      }
      const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
      value.insert(value.end(), bytes, bytes + sizeof info);
      ++count;
    }
    if (count == 0) return;
    std::memcpy(value.data(), &count, 4);
    CheckCode(w_->AddAttribute(psDataSet, rnChangeLog, MakeProps(pftBytes, sizeof(DSChangeInfo), propsArrayValued),
                               static_cast<uint32_t>(value.size()), value.data()));
  }

  void Blob(const uint8_t* slot) {
    // The current half of the slot: the pending one while it is marked current.
    const bool pending = slot[16] != 0;
    const uint32_t length = LoadAt<uint32_t>(slot + (pending ? 8 : 0));
    const uint32_t handle = LoadAt<uint32_t>(slot + (pending ? 12 : 4));
    if (length & notFetchedBit) {
      CheckCode(w_->PutField(pstValue, length, nullptr));
      return;
    }
    const uint8_t* data = nullptr;
    if (length) {
      uint32_t size = 0;
      data = BlobFind(handle, &size);
      if (!data || size < length) RaiseCode(DBERR_INVALIDBLOBHANDLE);
    }
    CheckCode(w_->PutField(pstValue, length, data));
  }

  TDSWriter* w_;  // the private writer (its slots called through IDSWriter's, values directly)
};

// Holds one reference to a new writer.
struct TWriterRef {
  TDSWriter* writer = new TDSWriter;
  TWriterRef() { writer->AddRef(); }
  ~TWriterRef() { writer->Release(); }
  TWriterRef(const TWriterRef&) = delete;
  TWriterRef& operator=(const TWriterRef&) = delete;
};

}  // namespace

bool IsUnstreamedField(const DSFLDDesc& d) { return (d.attributes & fldAttrLink) != 0 || d.calculated != 0; }

size_t FieldSubtreeEnd(const TDSBase& ds, size_t i) {
  // The subtree of field i is every following field whose parent chain reaches i + 1.
  size_t j = i + 1;
  while (j < ds.fieldDescs.size() && ds.fieldDescs[j].parentField > i) ++j;
  return j;
}

TDSBase* ChildOfFieldIndex(const TDSBase& ds, size_t i) {
  size_t j = 0;
  for (size_t k = 0; k < i; ++k)
    if (ds.fieldDescs[k].fieldType == dsfNested) ++j;
  return j < ds.children.size() ? ds.children[j] : nullptr;
}

namespace {

// Describes the field at index i and its subtree; returns the index past it.
size_t DescribeTree(const TDSBase& ds, size_t i, bool describe, const std::function<void(size_t)>& visit) {
  const DSFLDDesc& d = ds.fieldDescs[i];
  const size_t end = FieldSubtreeEnd(ds, i);
  if (IsUnstreamedField(d)) return end;
  if (describe) visit(i);
  size_t next = i + 1;
  if (d.fieldType == dsfADT) {
    for (uint32_t k = 0; k < d.units1 && next < end; ++k) next = DescribeTree(ds, next, describe, visit);
  } else if (d.fieldType == dsfArray) {
    for (uint32_t k = 0; k < d.units1 && next < end; ++k) {
      const uint32_t type = ds.fieldDescs[next].fieldType;
      if (type == dsfADT || type == dsfArray || type == dsfNested) RaiseCode(DBERR_NOTSUPPORTED2);
      next = DescribeTree(ds, next, describe && k == 0, visit);
    }
  }
  return end;
}

}  // namespace

void ForEachDescribedField(const TDSBase& ds, const std::function<void(size_t)>& describe) {
  for (size_t i = 0; i < ds.fieldDescs.size();) i = DescribeTree(ds, i, true, describe);
}

void ForEachValueField(const TDSBase& ds, const std::function<void(size_t)>& value) {
  for (size_t i = 0; i < ds.fieldDescs.size();) {
    if (IsUnstreamedField(ds.fieldDescs[i])) {
      i = FieldSubtreeEnd(ds, i);
      continue;
    }
    value(i++);
  }
}

DSColumnDesc ColumnOfField(const TDSBase& ds, size_t i, TAttrInfos& params) {
  DSFLDDesc d = ds.fieldDescs[i];
  if (d.fieldType == dsfNested) {
    // The size bits of a nested column count the descriptions of its whole subtree.
    const TDSBase* child = ChildOfFieldIndex(ds, i);
    d.units2 = child ? CountColumns(*child) : 0;
  }
  return FieldDescToColumnDesc(d, static_cast<uint32_t>(i + 1), params);
}

SAFEARRAY* SaveDataSetToPacket(TDSBase& ds) {
  TSaveLevel top;
  top.ds = &ds;
  top.rows = static_cast<uint32_t>(ds.records.size());
  BuildNestedLevels(top);
  PlanRawRows(top);

  TWriterRef ref;
  TDSWriter* w = ref.writer;
  CheckCode(w->SetXMLMode(ds.xmlMode));
  CheckCode(w->Init(streamedVersion, CountColumns(ds)));
  TStreamer streamer(w);
  streamer.Metadata(top, false);
  if (ds.omitMetadata) CheckCode(w->Reset());
  streamer.Rows(top, 0, top.rows);
  // The packet is built in the memory the safe array then owns (no copy for a large one).
  return w->DoHandOverPacket();
}

}  // namespace vantle
