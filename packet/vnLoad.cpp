// Packet: AppendPacket's stages and its apply pass: the load levels a reader fills, the
// preparation that can fail without touching the dataset, the building of fields, nested
// datasets, indexes, parameters, properties, records and change logs, and the rollback that
// puts the dataset tree back as it was when the apply pass fails.
#include "packet/vnLoad.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "expr/vnDSExpr.h"
#include "frame/vnErrors.h"
#include "packet/vnPacketFormat.h"
#include "packet/vnPacketHooks.h"
#include "packet/vnPacketReader.h"
#include "packet/vnSave.h"
#include "packet/vnUtils.h"
#include "platform/vnBcd.h"
#include "platform/vnWorkers.h"
#include "store/vnCore.h"
#include "store/vnRecMM.h"
#include "store/vnStoreGuards.h"

namespace vantle {

namespace {

constexpr uint32_t maxNesting = 256;      // deepest nesting of nested datasets a packet may describe
constexpr uint32_t noRow = 0xFFFFFFFFu;   // no row / no record
constexpr size_t roomChunk = 64 * 1024;   // StageBytes allocates in chunks of this size at least
constexpr size_t largeLoadRows = 65536;   // from this many rows on, a level's records go on huge pages

// Bits of TLoadLevel::propsSeen.
constexpr uint8_t seenDelta = 1, seenReadOnly = 2, seenConstraints = 4, seenMDSemantics = 8, seenLcid = 16;

[[noreturn]] void Mismatch() { RaiseCode(DBERR_DATAPACKETMISMATCH); }

// The column list a binary load leaves with a dataset for later appends, and the field count
// it was made for (a list that no longer matches the fields is not used).
struct TKeptColumns {
  size_t fieldCount;      // the dataset's field count when the list was kept
  TLoadColumns columns;   // the list
};

// Appends c to columns, marking an entry after an array column as its element description.
void AppendColumn(TLoadColumns& columns, const DSColumnDesc& c) {
  TLoadColumn col{c, false, 0};
  if (!columns.empty() && PropsType(columns.back().desc.props) == pftArray) {
    col.isArrayElement = true;
    col.count = PropsSize(columns.back().desc.props);
  }
  columns.push_back(col);
}

// Prepares the level of dataset ds: a dataset with fields decodes rows by its own columns (the
// list an earlier binary load kept, or one built from its fields), and so do its nested
// datasets.
void PrepareLevel(TLoadLevel& level, TDSBase& ds) {
  level.ds = &ds;
  if (ds.fieldDescs.empty()) return;
  level.predefined = true;
  auto kept = std::static_pointer_cast<TKeptColumns>(PacketLayer(ds).loaderColumns);
  const bool useKept = kept && kept->fieldCount == ds.fieldDescs.size();
  if (useKept) level.columns = kept->columns;
  ForEachDescribedField(ds, [&](size_t i) {
    if (!useKept) {
      TAttrInfos derived;
      AppendColumn(level.columns, ColumnOfField(ds, i, derived));
    }
    if (ds.fieldDescs[i].fieldType != dsfNested) return;
    auto sub = std::make_unique<TLoadLevel>();
    sub->parent = &level;
    if (TDSBase* child = ChildOfFieldIndex(ds, i)) PrepareLevel(*sub, *child);
    level.nested.push_back(std::move(sub));
  });
}

// Refuses a column whose packet type no dataset can hold, with the code a descriptor would get.
void CheckColumnType(const DSColumnDesc& c) {
  const uint32_t t = PropsType(c.props);
  if (t == 0 || t == pftNone) RaiseCode(DBERR_NOTSUPPORTED2);
  if (t == pftReference || t == pftTimeStamp || t > pftFmtBcd) RaiseCode(DBERR_NOTIMPLEMENTED);
}

uint32_t Depth(const TLoadLevel* level) {
  uint32_t d = 0;
  for (; level->parent; level = level->parent) ++d;
  return d;
}

// One field a new level's columns give, in the order AddFieldInternal takes them.
struct TFieldPlan {
  DSFLDDesc desc;       // the descriptor
  int32_t parent;       // plan index of the ADT or array it belongs to, or -1
  uint32_t columnNo;    // its column's number (1-based); 0 for the later elements of an array
  int32_t nested;       // nested field: index into the level's nested levels, else -1
};
using TFieldPlans = std::vector<TFieldPlan>;

// Plans of every new level of a load, by level.
struct TPlanned {
  TLoadLevel* level;    // the level
  TFieldPlans plans;    // its fields
};

class TPlanner {
 public:
  explicit TPlanner(std::vector<TPlanned>& out) : out_(out) {}

  // Plans the fields of level (and of its nested levels first); returns the number of fields.
  uint32_t Plan(TLoadLevel& level) {
    TFieldPlans plans;
    size_t c = 0;
    int32_t nested = 0;
    while (c < level.columns.size()) c = Tree(level, c, -1, plans, nested, 0);
    const uint32_t count = static_cast<uint32_t>(plans.size());
    out_.push_back({&level, std::move(plans)});
    return count;
  }

 private:
  // Plans the column tree at c; returns the column index past it.
  size_t Tree(TLoadLevel& level, size_t c, int32_t parent, TFieldPlans& plans, int32_t& nested, uint32_t depth) {
    if (depth > maxNesting) Mismatch();
    const TLoadColumn& col = level.columns[c];
    if (col.isArrayElement) Mismatch();  // an element description without its array
    TFieldPlan p{ColumnDescToFieldDesc(col.desc, static_cast<uint32_t>(c + 1), level.params), parent,
                 static_cast<uint32_t>(c + 1), -1};
    const int32_t self = static_cast<int32_t>(plans.size());
    if (p.desc.fieldType == dsfNested) {
      if (nested >= static_cast<int32_t>(level.nested.size())) Mismatch();
      p.nested = nested++;
      p.desc.units1 = Plan(*level.nested[static_cast<size_t>(p.nested)]);
    }
    plans.push_back(p);
    size_t next = c + 1;
    if (p.desc.fieldType == dsfADT) {
      for (uint32_t k = 0; k < p.desc.units1; ++k) {
        if (next >= level.columns.size()) Mismatch();
        next = Tree(level, next, self, plans, nested, depth + 1);
      }
    } else if (p.desc.fieldType == dsfArray) {
      if (next >= level.columns.size() || !level.columns[next].isArrayElement) Mismatch();
      const TLoadColumn& e = level.columns[next];
      const uint32_t type = PropsType(e.desc.props);
      if (type == pftADT || type == pftArray || type == pftNested) RaiseCode(DBERR_NOTSUPPORTED2);
      DSFLDDesc element = ColumnDescToFieldDesc(e.desc, static_cast<uint32_t>(next + 1), level.params);
      for (uint32_t k = 0; k < p.desc.units1; ++k)
        plans.push_back({element, self, k == 0 ? static_cast<uint32_t>(next + 1) : 0, -1});
      ++next;
    }
    return next;
  }

  std::vector<TPlanned>& out_;  // every planned level
};

// A deep copy of a parameter list entry.
struct TParamCopy {
  uint32_t fieldNo;
  std::string name;
  uint32_t props;
  std::vector<uint8_t> value;
};

// What the apply pass may change in one dataset, as it was before.
struct TSnapshot {
  TDSBase* ds;
  size_t fields, children, indexes, records, ownChanges;
  uint32_t recordSize, linkField, nextRecordId, mdSemantics, localeId;
  bool hasLinkField, hasBlobs;
  uint8_t olderVersions;
  bool readOnly, constraints, isDelta;
  bool duplicateKey;
  std::vector<TParamCopy> params;
};

void TakeSnapshots(TDSBase& ds, std::vector<TSnapshot>& out) {
  TSnapshot s{&ds, ds.fieldDescs.size(), ds.children.size(), ds.indexes.size(), ds.records.size(),
              ds.ownChanges.size(), ds.recordSize, ds.linkField, ds.nextRecordId, ds.mdSemantics, ds.localeId,
              ds.hasLinkField, ds.hasBlobs, ds.olderVersions, ds.readOnly, ds.constraints, ds.isDelta,
              ds.duplicateKey, {}};
  for (uint32_t k = 0; k < ds.optParams.Count(); ++k) {
    const TAttrInfo& e = ds.optParams.At(k);
    const uint8_t* v = e.value.get();
    s.params.push_back({e.fieldNo, e.name.get(), e.props, std::vector<uint8_t>(v, v + (v ? e.length : 0))});
  }
  out.push_back(std::move(s));
  for (TDSBase* c : ds.children) TakeSnapshots(*c, out);
}

// Puts one dataset back as its snapshot holds it. Runs children before parents; never raises.
void RollBack(const TSnapshot& s) noexcept {
  TDSBase& ds = *s.ds;
  try {
    while (ds.children.size() > s.children) {
      TDSBase* c = ds.children.back();
      c->ClearAllRecords();  // its entries leave this dataset's logs with their markers
      ds.children.pop_back();
      c->master = nullptr;
      c->Release();
    }
    if (ds.ownChanges.size() > s.ownChanges) {
      for (size_t k = s.ownChanges; k < ds.ownChanges.size(); ++k) ds.ownChanges[k]->dropped = true;
      ds.PurgeDroppedEntries();
    }
    if (ds.records.size() > s.records) {
      std::vector<uint8_t> drop(ds.records.size(), 0);
      std::fill(drop.begin() + static_cast<std::ptrdiff_t>(s.records), drop.end(), 1);
      ds.RemoveRecordsBatch(drop);
    }
    ds.nextRecordId = s.nextRecordId;
    ds.olderVersions = s.olderVersions;
    while (ds.indexes.size() > s.indexes) {
      char name[sizeof ds.indexes.back().name + 1] = {};
      std::memcpy(name, ds.indexes.back().name, sizeof ds.indexes.back().name);
      if (ds.DropIndex(name) != 0) ds.indexes.pop_back();
    }
    if (ds.fieldDescs.size() > s.fields) ds.fieldDescs.resize(s.fields);
    ds.recordSize = s.recordSize;
    ds.linkField = s.linkField;
    ds.hasLinkField = s.hasLinkField;
    ds.hasBlobs = s.hasBlobs;
    ds.optParams.Clear();
    for (const TParamCopy& p : s.params)
      ds.optParams.Append(p.fieldNo, p.name.c_str(), p.props, static_cast<uint32_t>(p.value.size()),
                          p.value.empty() ? nullptr : p.value.data());
    ds.readOnly = s.readOnly;
    ds.constraints = s.constraints;
    ds.isDelta = s.isDelta;
    ds.mdSemantics = s.mdSemantics;
    ds.localeId = s.localeId;
    ds.duplicateKey = s.duplicateKey;
  } catch (...) {
    // Out of memory while putting things back: what could be restored is.
  }
}

// Record buffers of a dataset's pool taken in batches (one hold of its lock for many), for one
// thread; frees those not handed out.
class TPoolBuffers {
 public:
  explicit TPoolBuffers(TDSBase& ds) : ds_(ds) {}
  ~TPoolBuffers() {
    for (size_t k = next_; k < count_; ++k) PoolFree(spare_[k]);
  }
  TPoolBuffers(const TPoolBuffers&) = delete;
  TPoolBuffers& operator=(const TPoolBuffers&) = delete;
  // A new buffer, its contents undefined. Raises std::bad_alloc.
  [[gnu::always_inline]] uint8_t* Take() {
    if (next_ == count_) Refill();
    return static_cast<uint8_t*>(spare_[next_++]);
  }

 private:
  [[gnu::noinline]] void Refill() {
    next_ = count_ = 0;
    if (ds_.pool != nullptr) {
      count_ = PoolAllocManyFrom(ds_.pool, spare_, batch);
      return;
    }
    // No pool found yet: one buffer the ordinary way, which finds it (one thread only).
    spare_[0] = ds_.AllocRecordForCopy();
    count_ = 1;
  }

  static constexpr size_t batch = 256;  // buffers taken from the pool at once
  TDSBase& ds_;                  // the dataset the buffers come from
  void* spare_[batch];           // buffers taken and not handed out: [next_, count_)
  size_t next_ = 0, count_ = 0;
};

// The records created for one level before they go into the store; frees what is left. Without
// blobs the buffers come from the pool in batches.
class TNewRecords {
 public:
  // Room for n records, stamped with the identifiers from the dataset's next one on.
  TNewRecords(TDSBase& ds, size_t n)
      : ds_(ds), firstId_(ds.nextRecordId), recs_(ds.records.get_allocator()), buffers_(ds) {
    recs_.reserve(n);
  }
  ~TNewRecords() {
    for (uint8_t* r : recs_) {
      if (!r) continue;
      ds_.ReleaseBlobsOf(r);
      ds_.FreeRecord(r);
    }
  }
  TNewRecords(const TNewRecords&) = delete;
  TNewRecords& operator=(const TNewRecords&) = delete;
  // A new record, a copy of blank (a record as BlankRecord leaves it), stamped with the
  // identifier it takes when the records are appended in order.
  [[gnu::always_inline]] uint8_t* Add(const uint8_t* blank) {
    recs_.push_back(nullptr);
    const uint32_t id = firstId_ + static_cast<uint32_t>(recs_.size() - 1);
    if (ds_.hasBlobs) {
      uint8_t* rec = recs_.back() = ds_.AllocRecord();
      SetRecId(rec, id);
      return rec;
    }
    uint8_t* rec = recs_.back() = buffers_.Take();
    const size_t size = ds_.recordSize;
    if (size <= stream_detail::shortCopyLimit)
      stream_detail::CopyShort(rec, blank, size);  // a few moves, no call
    else
      std::memcpy(rec, blank, size);
    SetRecId(rec, id);
    return rec;
  }
  // Entries for n records (none made yet), to be filled in any order, from any thread, each
  // with a buffer of the pool stamped with FirstId() + its index. REQUIRES: no record made yet.
  uint8_t** Entries(size_t n) {
    recs_.assign(n, nullptr);
    return recs_.data();
  }
  uint32_t FirstId() const { return firstId_; }
  uint8_t* At(size_t i) const { return recs_[i]; }
  // The record went into the store.
  void Release(size_t i) { recs_[i] = nullptr; }
  // All of them go into the store (an empty record list takes the list itself).
  void AppendAll() { ds_.AppendStampedRecords(recs_); }

 private:
  TDSBase& ds_;                  // the dataset the buffers come from
  uint32_t firstId_;             // the identifier of the first record
  TRecordList recs_;             // the buffers (null once stored), on the record list's allocator
  TPoolBuffers buffers_;         // where Add takes its buffers
};

// Cursor notifications suspended and user positions saved for the records a load inserts; at
// the end the positions are restored (fallback: keep), then the notifications resumed.
class TBulkInsert {
 public:
  explicit TBulkInsert(TDSBase& ds) : suspension_(ds), positions_(ds, posByRecordNo, false) {}

 private:
  TNotifySuspension suspension_;      // ends second
  TSavedCursorPositions positions_;   // restored first
};

// Stores staged value v into field index f of rec. Raises DBERR_DATAPACKETMISMATCH for a value that does not fit
// the field (a packet of another shape than the dataset, or a corrupted one).
void StoreValue(TDSBase& ds, uint8_t* rec, size_t f, const TStagedValue& v) {
  const DSFLDDesc& d = ds.fieldDescs[f];
  uint8_t* p = rec + d.offset;
  const uint32_t n = v.length;
  switch (d.fieldType) {
    case dsfString:
      if (n >= d.length) Mismatch();
      if (n) std::memcpy(p, v.data, n);
      break;
    case dsfVarBytes:
    case dsfWideString:
      if (n > d.length - 2) Mismatch();
      StoreAt<uint16_t>(p, static_cast<uint16_t>(n));
      if (n) std::memcpy(p + 2, v.data, n);
      break;
    case dsfBlob:
      CheckCode(ds.WriteBlob(rec, static_cast<uint32_t>(f + 1), 0, v.data, n));
      break;
    case dsfBcd:
    case dsfFmtBcd: {
      if (n > sizeof(DSBcd)) Mismatch();
      DSBcd value{};
      if (n) std::memcpy(&value, v.data, n);
      if (!BcdIsValid(value)) Mismatch();
      // A value with more integer digits than the field's packed form holds (a column larger
      // than its WIDTH gives, an XML text) would make a record no packet can carry: refused as
      // the writer refuses it (a long fraction the writer rounds is kept).
      uint8_t packed[sizeof(DSBcd)];
      PackBcdValue(value, BcdColumnSize(d.units1), packed);
      StoreAt<DSBcd>(p, value);
      break;
    }
    case dsfADT:
    case dsfArray:
      break;
    default:
      if (n != d.length) Mismatch();
      std::memcpy(p, v.data, n);
      break;
  }
  rec[d.nullOffset] = nullValue;
}

// How the apply pass stores a staged value into a field, decided once per level: a copy of a
// fixed size (4, 8 or another), a string, or StoreValue's general case.
enum TStoreKind : uint8_t { stFixed4, stFixed8, stFixed, stString, stOther };

struct TStoreSlot {
  uint32_t offset;      // the field's bytes in the record
  uint32_t nullOffset;  // its null indicator
  uint32_t length;      // the field's length
  TStoreKind kind;
  size_t field;         // field index
};

TStoreKind StoreKindOf(const DSFLDDesc& d) {
  switch (d.fieldType) {
    case dsfString: return stString;
    case dsfVarBytes: case dsfWideString: case dsfBlob: case dsfBcd: case dsfFmtBcd:
    case dsfADT: case dsfArray: case dsfNested: return stOther;
    default: return d.length == 4 ? stFixed4 : d.length == 8 ? stFixed8 : stFixed;
  }
}

// Stores staged value v through slot s of rec, as StoreValue does.
[[gnu::always_inline]] inline void StoreSlot(TDSBase& ds, uint8_t* rec, const TStoreSlot& s, const TStagedValue& v) {
  uint8_t* p = rec + s.offset;
  const uint32_t n = v.length;
  switch (s.kind) {
    case stFixed4:
      if (n != 4) Mismatch();
      std::memcpy(p, v.data, 4);
      break;
    case stFixed8:
      if (n != 8) Mismatch();
      std::memcpy(p, v.data, 8);
      break;
    case stFixed:
      if (n != s.length) Mismatch();
      std::memcpy(p, v.data, n);
      break;
    case stString:
      if (n >= s.length) Mismatch();
      if (n) std::memcpy(p, v.data, n);
      break;
    case stOther:
      return StoreValue(ds, rec, s.field, v);
  }
  rec[s.nullOffset] = nullValue;
}

// Reads the rows of a flat level from the packet one after another, as the parse pass checked
// them: every value lies within the packet, every status is a value, null or blank.
class TFlatRowReader {
 public:
  explicit TFlatRowReader(const TLoadLevel& level)
      : p_(level.flatRows),
        columns_(level.flatColumns.data()),
        n_(level.flatColumns.size()),
        bitmapBytes_(BitmapBytes(n_)) {}

  // Decodes the next row's values into row (n entries, as the stages would have staged them).
  void Next(TStagedValue* row) {
    const uint8_t* bitmap = p_ + 1;  // after the row-state byte
    const uint8_t* p = bitmap + bitmapBytes_;
    for (size_t k = 0; k < n_; ++k) {
      const uint32_t status = (bitmap[k >> 2] >> (2 * (k & 3))) & 3;
      TStagedValue& v = row[k];
      v.status = status;
      v.data = nullptr;
      v.length = 0;
      if (status != pstValue) continue;
      const TFlatColumn& c = columns_[k];
      uint32_t length = c.size;
      if (c.prefixed) {
        length = c.size == 1 ? p[0] : c.size == 2 ? LoadAt<uint16_t>(p) : LoadAt<uint32_t>(p);
        p += c.size;
        if (c.size == 4 && (length & notFetchedBit)) {  // a blob that was not fetched: its length only
          v.length = length;
          continue;
        }
      }
      v.data = p;
      v.length = length;
      p += length;
    }
    p_ = p;
  }

 private:
  const uint8_t* p_;               // the next row's state byte
  const TFlatColumn* columns_;     // how each value is read
  size_t n_;                       // values in a row
  size_t bitmapBytes_;             // bytes of a row's bitmap
};

// The unique index a key parameter names.
DSIDXDesc KeyIndex(const TDSBase& ds, const TAttrInfo& e, bool primary) {
  const TvnVariant v = ParamToVariant(e.props, e.length, e.value.get());
  if (v.type != TvnVarType::Array || v.elements.empty() || v.elements.size() > dsMaxKeyFields)
    RaiseCode(DBERR_INVALIDINDEXSTRUCT);
  DSIDXDesc x{};
  std::string name;
  x.fieldCount = static_cast<uint32_t>(v.elements.size());
  for (size_t k = 0; k < v.elements.size(); ++k) {
    const int64_t f = v.elements[k].integer;
    if (f < 1 || f > static_cast<int64_t>(ds.fieldDescs.size())) RaiseCode(DBERR_INVALIDINDEXSTRUCT);
    x.fields[k] = static_cast<uint32_t>(f);
    if (k) name += ';';
    name += std::string(ds.fieldDescs[f - 1].name, strnlen(ds.fieldDescs[f - 1].name, sizeof x.name));
  }
  if (primary) name = rnPrimaryKey;
  if (name.size() > sizeof x.name - 1) name.resize(sizeof x.name - 1);
  CopyName(x.name, sizeof x.name, name.c_str());
  x.unique = 1;
  return x;
}

// Builds the fields of a new level from its plan, its nested datasets' fields with them, its
// parameters, properties and key indexes.
void BuildFields(TLoadLevel& level, const std::vector<TPlanned>& planned) {
  TDSBase& ds = *level.ds;
  const TFieldPlans* plans = nullptr;
  for (const TPlanned& p : planned)
    if (p.level == &level) plans = &p.plans;
  if (!plans) Mismatch();
  for (const TFieldPlan& p : *plans) {
    const uint16_t parent = p.parent < 0 ? 0 : static_cast<uint16_t>(p.parent + 1);
    const uint32_t fieldNo = ds.AddFieldInternal(parent, p.desc, true);
    if (p.nested >= 0) {
      TLoadLevel& sub = *level.nested[static_cast<size_t>(p.nested)];
      sub.ds = ds.children.back();
      BuildFields(sub, planned);
    }
    if (p.columnNo == 0) continue;
    for (uint32_t k = 0; k < level.params.Count(); ++k) {
      const TAttrInfo& e = level.params.At(k);
      if (e.fieldNo == p.columnNo) ds.optParams.ReplaceOrAppend(fieldNo, e.name.get(), e.props, e.length, e.value.get());
    }
  }
  if (ds.master && !ds.hasLinkField) ds.AddFieldInternal(0, LinkFieldDesc(), false);
  if (level.propsSeen & seenDelta) ds.isDelta = level.isDelta;
  if (level.propsSeen & seenReadOnly) ds.readOnly = level.readOnly;
  if (level.propsSeen & seenConstraints) ds.constraints = level.constraints;
  if (level.propsSeen & seenMDSemantics) ds.mdSemantics = level.mdSemantics;
  if (level.propsSeen & seenLcid) ds.localeId = level.localeId;
  for (uint32_t k = 0; k < level.params.Count(); ++k) {
    const TAttrInfo& e = level.params.At(k);
    if (e.fieldNo == 0) ds.optParams.ReplaceOrAppend(0, e.name.get(), e.props, e.length, e.value.get());
  }
  ds.EnsurePool();
  for (uint32_t k = 0; k < level.params.Count(); ++k) {
    const TAttrInfo& e = level.params.At(k);
    if (e.fieldNo != 0) continue;
    const bool primary = SameNameIgnoreCase(e.name.get(), rnPrimaryKey);
    if (primary || SameNameIgnoreCase(e.name.get(), rnUniqueKey)) ds.Hooks().DefineIndex(ds, KeyIndex(ds, e, primary));
  }
}

// Stores the value at p of column c through slot s of rec (the checks and results of StoreSlot
// for the plain kinds); returns the end of the value in the packet.
[[gnu::always_inline]] inline const uint8_t* StorePlainValue(uint8_t* rec, const TStoreSlot& s, const TFlatColumn& c,
                                                             const uint8_t* p) {
  uint32_t length = c.size;
  if (c.prefixed) {
    length = c.size == 1 ? p[0] : c.size == 2 ? LoadAt<uint16_t>(p) : LoadAt<uint32_t>(p);
    p += c.size;
    if (c.size == 4 && (length & notFetchedBit)) Mismatch();  // only a blob may be not fetched
  }
  uint8_t* dst = rec + s.offset;
  switch (s.kind) {
    case stFixed4:
      if (length != 4) Mismatch();
      std::memcpy(dst, p, 4);
      break;
    case stFixed8:
      if (length != 8) Mismatch();
      std::memcpy(dst, p, 8);
      break;
    case stFixed:
      if (length != s.length) Mismatch();
      std::memcpy(dst, p, length);
      break;
    case stString:
      if (length >= s.length) Mismatch();
      if (length <= stream_detail::shortCopyLimit)
        stream_detail::CopyShort(dst, p, length);
      else
        std::memcpy(dst, p, length);
      break;
    case stOther:
      Mismatch();  // not given to this loop
  }
  return p + length;
}

// How FillPlainRecords stores one value of a row without nulls or blanks, decided once per
// level from the column and its field: the checks of StorePlainValue that depend on them alone
// are made here, the rest (a string's length) per value.
enum TPlainOp : uint8_t {
  poFixed4,    // 4 bytes into a 4-byte field
  poFixed8,    // 8 bytes into an 8-byte field
  poString1,   // a 1-byte length prefix and that many bytes into a string field
  poGeneral,   // StorePlainValue
};
struct TPlainStep {
  uint32_t offset;  // the field's bytes in the record
  TPlainOp op;
};

TPlainOp PlainOpOf(const TStoreSlot& s, const TFlatColumn& c) {
  if (!c.prefixed && c.size == 4 && s.kind == stFixed4) return poFixed4;
  if (!c.prefixed && c.size == 8 && s.kind == stFixed8) return poFixed8;
  if (c.prefixed && c.size == 1 && s.kind == stString) return poString1;
  return poGeneral;
}

// A record of size bytes copied from a blank one: a few moves for the common sizes, no call.
[[gnu::always_inline]] inline void CopyRecord(uint8_t* dst, const uint8_t* src, size_t size) {
  if (size >= 32 && size <= 64) {
    std::memcpy(dst, src, 32);
    std::memcpy(dst + size - 32, src + size - 32, 32);
  } else if (size <= stream_detail::shortCopyLimit) {
    stream_detail::CopyShort(dst, src, size);
  } else {
    std::memcpy(dst, src, size);
  }
}

// The rows [begin, end) of a flat level whose values are all plain copies, the first of them at
// p in the packet, decoded into new records: entry i of out gets the next buffer of buffers
// (TPoolBuffers, or TTakenBuffers over out itself), filled and stamped with firstId + i. A row
// without nulls or blanks (the common one) starts from the blank record full whose null
// indicators say "value" already, and its values are stored by the steps decided for its
// columns; other rows start from blank.
template <class TBuffers>
void FillPlainRows(const TLoadLevel& level, const TStoreSlot* slot, const TPlainStep* step, const uint8_t* full,
                   const uint8_t* blank, size_t begin, size_t end, const uint8_t* p, uint8_t** out, uint32_t firstId,
                   TBuffers& buffers) {
  const TFlatColumn* const columns = level.flatColumns.data();
  const size_t n = level.flatColumns.size();
  const size_t bitmapBytes = BitmapBytes(n);
  const size_t size = level.ds->recordSize;
  for (size_t i = begin; i < end; ++i) {
    const uint8_t state = p[0];  // the row-state byte the parse pass took
    const uint8_t* const bitmap = p + 1;
    p = bitmap + bitmapBytes;
    uint8_t any = bitmap[0];
    for (size_t b = 1; b < bitmapBytes; ++b) any |= bitmap[b];
    uint8_t* rec = out[i] = buffers.Take();
    if (any == 0) [[likely]] {
      CopyRecord(rec, full, size);
      for (size_t k = 0; k < n; ++k) {
        uint8_t* dst = rec + step[k].offset;
        switch (step[k].op) {
          case poFixed4:
            std::memcpy(dst, p, 4);
            p += 4;
            break;
          case poFixed8:
            std::memcpy(dst, p, 8);
            p += 8;
            break;
          case poString1: {
            const uint32_t length = p[0];
            if (length >= slot[k].length) Mismatch();
            stream_detail::CopyShort(dst, p + 1, length);
            p += 1 + length;
            break;
          }
          case poGeneral:
            p = StorePlainValue(rec, slot[k], columns[k], p);
            break;
        }
      }
    } else {
      CopyRecord(rec, blank, size);
      for (size_t k = 0; k < n; ++k) {
        const TStoreSlot& s = slot[k];
        const uint32_t status = (bitmap[k >> 2] >> (2 * (k & 3))) & 3;
        if (status != pstValue) {
          rec[s.nullOffset] = status == pstNull ? nullNull : nullBlank;
          continue;
        }
        p = StorePlainValue(rec, s, columns[k], p);
        rec[s.nullOffset] = nullValue;
      }
    }
    SetRecStatus(rec, state);
    SetRecId(rec, firstId + static_cast<uint32_t>(i));
  }
}

// The buffers taken for a part of a large flat load before it starts, handed out in row order.
class TTakenBuffers {
 public:
  explicit TTakenBuffers(uint8_t* const* next) : next_(next) {}
  [[gnu::always_inline]] uint8_t* Take() { return *next_++; }

 private:
  uint8_t* const* next_;  // the buffer of the next row
};

// The parts of a large flat load decoded at once: at least this many marks (runs of
// flatMarkRows rows) each, so that a part is worth far more than starting its thread.
constexpr size_t marksPerPart = 2;

// The records of a flat level whose values are all plain copies (fixed sizes and strings, no
// blobs, no link, no insert checks) decoded from the packet, with the checks and the results of
// TFlatRowReader and StoreSlot. A large level is decoded in parts on worker threads, each from
// a row the parse pass marked, into buffers taken before: the parts only read the packet and
// the level and write records of their own, and the first failure in row order is the one
// raised. A failure leaves every buffer in the entries, for TNewRecords to free.
void FillPlainRecords(const TLoadLevel& level, TNewRecords& recs, const std::vector<TStoreSlot>& slots,
                      const std::vector<uint8_t>& blank) {
  const size_t n = slots.size();
  std::vector<uint8_t> full = blank;
  for (const TStoreSlot& s : slots) full[s.nullOffset] = nullValue;
  std::vector<TPlainStep> steps;
  for (size_t k = 0; k < n; ++k) steps.push_back({slots[k].offset, PlainOpOf(slots[k], level.flatColumns[k])});
  const size_t rows = level.rowStates.size();
  uint8_t** const out = recs.Entries(rows);
  const uint32_t firstId = recs.FirstId();
  TDSBase& ds = *level.ds;
  const std::vector<const uint8_t*>& marks = level.flatMarks;
  if (ds.pool == nullptr) ds.pool = FindPool(ds.poolKey);  // found once, before the parts share it
  if (ds.pool == nullptr || PartsFor(marks.size(), marksPerPart) <= 1) {
    TPoolBuffers buffers(ds);
    return FillPlainRows(level, slots.data(), steps.data(), full.data(), blank.data(), 0, rows, level.flatRows, out,
                         firstId, buffers);
  }
  // Every buffer is taken here, in runs of the pool's chunks (its lock is held once per run, by
  // this thread alone), so that the parts share nothing they write.
  for (size_t k = 0; k < rows;) k += PoolAllocManyFrom(ds.pool, reinterpret_cast<void**>(out) + k, rows - k);
  ParallelFor(marks.size(), marksPerPart, [&](size_t b, size_t e, unsigned) {
    TTakenBuffers buffers(out + b * flatMarkRows);
    FillPlainRows(level, slots.data(), steps.data(), full.data(), blank.data(), b * flatMarkRows,
                  std::min(e * flatMarkRows, rows), marks[b], out, firstId, buffers);
  });
}

// Inserts the rows of level into its dataset and logs its change log; then the nested levels.
void ApplyRecords(TLoadLevel& level) {
  if (!level.ds) Mismatch();
  TDSBase& ds = *level.ds;
  const size_t rows = level.rowStates.size();
  const uint32_t e = ds.RecordCount();
  if (rows > 0) {
    std::vector<TStoreSlot> slots;
    ForEachValueField(ds, [&](size_t i) {
      const DSFLDDesc& d = ds.fieldDescs[i];
      slots.push_back({d.offset, d.nullOffset, d.length, StoreKindOf(d), i});
    });
    const bool flat = level.flatRows != nullptr;
    if (slots.size() != level.valueCount || level.values.size() != (flat ? 0 : rows * slots.size())) Mismatch();
    const TLoadLevel* parent = level.parent;
    const DSFLDDesc* link = ds.linkField ? &ds.fieldDescs[ds.linkField - 1] : nullptr;
    // A delta carries original values that need not pass the insert checks; other loads run
    // the required-field check and the constraints where the dataset has any.
    bool checkRequired = false, checkConstraints = false;
    if (!ds.isDelta) {
      for (const DSFLDDesc& d : ds.fieldDescs) checkRequired |= (d.attributes & fldAttrRequired) != 0;
      for (uint32_t k = 0; k < ds.optParams.Count(); ++k)
        for (const char* name : {exprDomainX, exprRecordX, exprDomainCL, exprRecordCL})
          checkConstraints |= std::strcmp(ds.optParams.At(k).name.get(), name) == 0;
    }
    // A large load fills many pool chunks and a long record list at once: on huge pages, where
    // the kernel gives them, that is a page fault per 2 MiB in place of one per 4 KiB.
    if (rows >= largeLoadRows) ds.UseLargePages();
    TNewRecords recs(ds, rows);
    std::vector<uint8_t> blank(ds.recordSize);
    ds.BlankRecord(blank.data());
    // A flat level's values come from the packet a row at a time, the others from staging.
    std::optional<TFlatRowReader> reader;
    if (flat) reader.emplace(level);
    std::vector<TStagedValue> row(flat ? slots.size() : 0);
    size_t next = 0;  // the next staged value
    const bool plain = flat && !(link && parent) && !checkRequired && !checkConstraints && !ds.hasBlobs &&
                       std::none_of(slots.begin(), slots.end(), [](const TStoreSlot& x) { return x.kind == stOther; });
    if (plain) FillPlainRecords(level, recs, slots, blank);
    for (size_t i = plain ? rows : 0; i < rows; ++i) {
      uint8_t* rec = recs.Add(blank.data());
      if (flat) reader->Next(row.data());
      for (size_t k = 0; k < slots.size(); ++k) {
        const TStoreSlot& slot = slots[k];
        const TStagedValue& v = flat ? row[k] : level.values[next++];
        if (v.status == pstValue)
          StoreSlot(ds, rec, slot, v);
        else
          rec[slot.nullOffset] = v.status == pstNull ? nullNull : nullBlank;
      }
      SetRecStatus(rec, level.rowStates[i]);
      if (link && parent) {
        StoreAt<uint32_t>(rec + link->offset, parent->rowIds[level.masterRows[i]]);
        rec[link->nullOffset] = nullValue;
      }
      ds.CompleteRecord(rec, false);
      if ((checkRequired || checkConstraints) && (level.rowStates[i] & (dsRecOrg | dsRecDeleted)) == 0) {
        if (checkRequired) ds.Hooks().CheckRequiredAndAutoInc(ds, rec, false);
        if (checkConstraints) ds.Hooks().CheckConstraints(ds, rec);
      }
    }
    // A modified version takes over the identifier of the version it replaces (without a
    // change log, no row does).
    std::vector<uint32_t> takeFrom(level.changeLog.empty() ? 0 : rows, noRow);
    for (const DSChangeInfo& c : level.changeLog)
      if (c.kind == chkModify && c.recordNo < c.otherRecordNo && takeFrom[c.otherRecordNo] == noRow)
        takeFrom[c.otherRecordNo] = c.recordNo;
    const bool stamped = !ds.calcHandler && ds.nextRecordId == recs.FirstId();
    if (!stamped || e != 0) ds.records.reserve(e + rows);
    // The identifiers of the rows are kept where detail rows will name them.
    const bool keepIds = !level.nested.empty();
    level.rowIds.resize(keepIds ? rows : 0);
    TBulkInsert bulk(ds);
    // No cursor can see an insert (nor attach while none runs): the announcements are left out.
    // Into a dataset that had no records and has no cursors but its index cursors, the index
    // views are built from the records once all are in, in place of one placement per record.
    const bool indexesAfter = stamped && e == 0 && ds.Hooks().HasOnlyIndexCursors(ds);
    const bool announce = ds.Hooks().HasCursors(ds) && !indexesAfter;
    // Without a calculation handler (which sees each record as it goes in) the records, stamped
    // with their identifiers while they were made, go into the list at once, untouched: those
    // made long ago are no longer in the cache. Then each is announced in turn.
    if (stamped) recs.AppendAll();
    const bool perRecord = !stamped || announce || !takeFrom.empty() || keepIds;
    for (size_t i = 0; perRecord && i < rows; ++i) {
      uint32_t n = e + static_cast<uint32_t>(i);
      if (!stamped) {
        uint8_t* rec = recs.At(i);
        if (ds.calcHandler) {
          ds.RunCalcHandler(rec);
          ds.CompleteRecord(rec, false);
        }
        n = ds.AppendRecord(rec);
        recs.Release(i);
      }
      if (!takeFrom.empty() && takeFrom[i] != noRow) ds.SetStoredRecordId(n, RecId(ds.records[e + takeFrom[i]]));
      if (keepIds) level.rowIds[i] = RecId(ds.records[n]);
      // A calculation handler is the host's code: it may attach a cursor on the way.
      if (stamped ? announce : ds.Hooks().HasCursors(ds))
        ds.Hooks().Notify(ds, TDSEventArgs::Inserted(static_cast<int32_t>(n), false));
    }
    if (indexesAfter) ds.Hooks().RebuildIndexViews(ds);
  }
  for (const DSChangeInfo& c : level.changeLog) ds.LogChange(c.kind, e + c.recordNo, e + c.otherRecordNo);
  for (auto& sub : level.nested) ApplyRecords(*sub);
}

// Refuses change logs that name rows the packet does not have, or kinds a log cannot hold.
void CheckChangeLogs(const TLoadLevel& level) {
  const size_t rows = level.rowStates.size();
  for (const DSChangeInfo& c : level.changeLog) {
    if (c.kind != chkInsert && c.kind != chkModify && c.kind != chkDelete) Mismatch();
    if (c.recordNo >= rows || c.otherRecordNo >= rows) Mismatch();
  }
  for (const auto& sub : level.nested) CheckChangeLogs(*sub);
}

// The column list each new level leaves with its dataset, and where it goes.
using TKeptLists = std::vector<std::pair<TPacketHooks*, std::shared_ptr<void>>>;

// Builds the kept lists (everything that can fail), to be handed over after the load.
void CollectKeptColumns(TLoadLevel& level, TKeptLists& out) {
  if (level.ds && !level.predefined) {
    auto kept = std::make_shared<TKeptColumns>();
    kept->fieldCount = level.ds->fieldDescs.size();
    kept->columns = level.columns;
    out.emplace_back(&PacketLayer(*level.ds), std::move(kept));
  }
  for (auto& sub : level.nested) CollectKeptColumns(*sub, out);
}

bool AnyDuplicateKey(const TDSBase& ds) {
  if (ds.duplicateKey) return true;
  for (const TDSBase* c : ds.children)
    if (AnyDuplicateKey(*c)) return true;
  return false;
}

void ClearDuplicateKeys(TDSBase& ds) {
  ds.duplicateKey = false;
  for (TDSBase* c : ds.children) ClearDuplicateKeys(*c);
}

}  // namespace

TPacketLoad::TPacketLoad(TDSBase& ds) : target_(&top_) { PrepareLevel(top_, ds); }

TPacketLoad::~TPacketLoad() = default;

void TPacketLoad::Column(const DSColumnDesc& column) {
  TLoadLevel& t = *target_;
  if (!t.predefined) {
    CheckColumnType(column);
    AppendColumn(t.columns, column);
  }
  ++t.columnsRead;
  if (PropsType(column.props) != pftNested) return;
  if (Depth(&t) >= maxNesting) Mismatch();
  TLoadLevel* sub;
  if (!t.predefined) {
    t.nested.push_back(std::make_unique<TLoadLevel>());
    sub = t.nested.back().get();
  } else if (t.nestedRead < t.nested.size()) {
    sub = t.nested[t.nestedRead].get();
  } else {
    // A nested dataset the dataset does not have: its metadata is read and dropped.
    discard_.push_back(std::make_unique<TLoadLevel>());
    sub = discard_.back().get();
    sub->predefined = true;
  }
  sub->parent = &t;
  ++t.nestedRead;
  target_ = sub;
}

void TPacketLoad::Param(uint32_t scope, const char* name, uint32_t props, uint32_t length, const uint8_t* value) {
  TLoadLevel& t = *target_;
  if (name == nullptr || *name == '\0') {
    if (!t.parent) Mismatch();
    target_ = t.parent;
    return;
  }
  // A text value carries a 2-byte length and a NUL: anything shorter would read a negative length.
  if (PropsType(props) == pftString && !PropsIsArrayValued(props) && length < 3) Mismatch();
  if (scope == psColumn) {
    if (t.predefined) return;
    // Parameters right after a nested column, before any column of its own, belong to the
    // nested column in the enclosing level.
    if (t.parent && t.columnsRead == 0)
      t.parent->params.Append(t.parent->columnsRead, name, props, length, value);
    else
      t.params.Append(t.columnsRead, name, props, length, value);
    return;
  }
  if (scope != psDataSet) return;
  if (SameNameIgnoreCase(name, rnChangeLog)) {
    if (length < 4) Mismatch();
    const uint32_t count = LoadAt<uint32_t>(value);
    if (count > (length - 4) / sizeof(DSChangeInfo)) Mismatch();
    const size_t old = t.changeLog.size();
    t.changeLog.resize(old + count);
    if (count) std::memcpy(&t.changeLog[old], value + 4, count * sizeof(DSChangeInfo));
    return;
  }
  if (t.predefined) return;
  const auto flag = [&](uint16_t& out, uint8_t bit) {
    if (length < 2) Mismatch();
    out = LoadAt<uint16_t>(value) ? 0xFFFF : 0;
    t.propsSeen |= bit;
  };
  const auto word = [&](uint32_t& out, uint8_t bit) {
    if (length < 4) Mismatch();
    out = LoadAt<uint32_t>(value);
    t.propsSeen |= bit;
  };
  if (SameNameIgnoreCase(name, rnDataSetDelta)) flag(t.isDelta, seenDelta);
  else if (SameNameIgnoreCase(name, rnReadOnly)) flag(t.readOnly, seenReadOnly);
  else if (SameNameIgnoreCase(name, rnConstraints)) flag(t.constraints, seenConstraints);
  else if (SameNameIgnoreCase(name, rnMDSemantics)) word(t.mdSemantics, seenMDSemantics);
  else if (SameNameIgnoreCase(name, rnLcid)) word(t.localeId, seenLcid);
  else t.params.Append(0, name, props, length, value);
}

TLoadLevel& TPacketLoad::RowsBegin() {
  if (target_ != &top_) Mismatch();
  if (top_.columns.empty()) RaiseCode(DBERR_NOMETADATA);
  return top_;
}

TLoadLevel& TPacketLoad::Walk(TLoadLevel& level) {
  if (level.walkReady) return level;
  uint64_t count = 0;
  for (const TLoadColumn& c : level.columns) count += c.isArrayElement ? c.count : 1;
  // Every value takes two bits of the packet at least: a row cannot have more.
  if (count > std::max<uint64_t>(0xFFFF, uint64_t{4} * inputSize_)) Mismatch();
  level.valueCount = static_cast<uint32_t>(count);
  level.ordinalColumn.reserve(count);
  level.ordinalNested.reserve(count);
  level.stageColumns.reserve(level.columns.size());
  int32_t nested = 0;
  for (const TLoadColumn& c : level.columns) {
    TFldInfo info{};
    info.desc = c.desc;
    info.isArrayElement = c.isArrayElement;
    info.count = static_cast<int32_t>(c.count);
    const uint32_t column = static_cast<uint32_t>(level.stageColumns.size());
    level.stageColumns.push_back(info);
    const uint32_t n = c.isArrayElement ? c.count : 1;
    const bool isNested = PropsType(c.desc.props) == pftNested;
    if (isNested && nested >= static_cast<int32_t>(level.nested.size())) Mismatch();
    for (uint32_t k = 0; k < n; ++k) {
      level.ordinalColumn.push_back(column);
      level.ordinalNested.push_back(isNested ? nested : -1);
    }
    if (isNested) ++nested;
  }
  level.walkReady = true;
  return level;
}

void TPacketLoad::RowStart(TLoadLevel& level, uint8_t state) {
  if (state & ~loadRowStateBits) Mismatch();
  Walk(level);
  if (level.parent) {
    if (level.parent->rowStates.empty()) Mismatch();
    level.masterRows.push_back(static_cast<uint32_t>(level.parent->rowStates.size() - 1));
  }
  level.rowStates.push_back(state);
}

TLoadLevel* TPacketLoad::Value(TLoadLevel& level, uint32_t k, uint32_t status, const uint8_t* data, uint32_t length) {
  // Values come in row order: value k of row r is entry r * valueCount + k.
  const size_t at = (level.rowStates.size() - 1) * size_t{level.valueCount} + k;
  if (status > pstBlank || k >= level.valueCount || level.rowStates.empty() || level.values.size() != at) Mismatch();
  level.values.push_back(TStagedValue{data, length, status});
  const int32_t nested = level.ordinalNested[k];
  if (nested < 0 || status != pstValue) return nullptr;
  if (length != 4 || !data) Mismatch();
  if (!DetailWordHasRows(LoadAt<uint32_t>(data))) return nullptr;
  return &Walk(*level.nested[static_cast<size_t>(nested)]);
}

void TPacketLoad::FlatRows(TLoadLevel& level, const uint8_t* first, std::vector<TFlatColumn> columns) {
  if (level.values.size() != 0 || columns.size() != Walk(level).valueCount) Mismatch();
  level.flatRows = first;
  level.flatColumns = std::move(columns);
}

uint8_t* TPacketLoad::StageBytes(size_t n) {
  if (n > roomLeft_) {
    const size_t size = std::max(n, roomChunk);
    room_.emplace_back(new uint8_t[size]);
    roomLeft_ = size;
    roomUsed_ = 0;
  }
  uint8_t* p = room_.back().get() + roomUsed_;
  roomUsed_ += n;
  roomLeft_ -= n;
  return p;
}

void TPacketLoad::End() {
  if (target_ != &top_) Mismatch();
}

uint16_t TPacketLoad::Apply(bool keepTopColumns) {
  TDSBase& ds = *top_.ds;
  CheckChangeLogs(top_);
  // Everything that can be refused without changing the dataset: the fields of the new levels.
  std::vector<TPlanned> planned;
  if (!top_.predefined) TPlanner(planned).Plan(top_);
  std::vector<TSnapshot> snapshots;
  TakeSnapshots(ds, snapshots);
  ClearDuplicateKeys(ds);
  TKeptLists kept;
  TPacketHooks* topHooks = nullptr;
  try {
    if (!top_.predefined) BuildFields(top_, planned);
    ApplyRecords(top_);
    // The last step that may fail: after it, the load only hands things over.
    CollectKeptColumns(top_, kept);
    topHooks = &PacketLayer(ds);
  } catch (...) {
    for (size_t k = snapshots.size(); k-- > 0;) RollBack(snapshots[k]);
    throw;
  }
  for (auto& [hooks, list] : kept) hooks->loaderColumns = std::move(list);
  if (!keepTopColumns) topHooks->loaderColumns.reset();
  return AnyDuplicateKey(ds) ? DBERR_INDEXCORRUPT : 0;
}

}  // namespace vantle
