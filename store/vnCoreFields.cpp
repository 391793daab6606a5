// TDSBase: the dataset object itself and its field layout. Construction, Reset and destruction;
// DefineDataSet and AppendField with their ADT, array and nested trees; record lengths by type;
// null indicators and their propagation through composite fields; BlankRecord; ListFields and
// the interface methods built on it; GetProperty and SetProperty.
//
// Layout invariant: fields follow one another in fieldDescs order with no gap; field i's null
// indicator is at nullOffset and its data at offset = nullOffset + 1; recordSize is 5 plus the
// sum of (length + 1). A field list never holds more than 65535 fields (parent numbers are u16)
// and a record is never larger than kMaxRecordSize, so a malformed descriptor list is refused
// before any offset can wrap.
//
// Costs: AddFieldInternal is O(1), or O(records) on a dataset holding records; DefineDataSet is
// O(fields); SetNullState is O(children + depth) for composite fields.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "store/vnCore.h"
#include "platform/vnBcd.h"
#include "store/vnRecMM.h"

namespace vantle {

namespace {

std::atomic<uint32_t> gLastPoolKey{0};  // pool keys handed out so far (first dataset: 1)

constexpr uint64_t kMaxRecordSize = 16u << 20;  // largest record buffer the layout accepts
constexpr uint32_t kMaxFields = 0xFFFF;         // largest field count (parent numbers are u16)
constexpr uint32_t kMaxDepth = 256;             // deepest nesting of composite and nested fields
constexpr uint32_t kMaxCountedBytes = 0xFFFF;   // widest varbytes or wide string field (u16 byte count)

// A built-in order: no key fields, the given unique word.
DSIDXDesc BuiltInOrder(const char* name, uint32_t unique) {
  DSIDXDesc d{};
  CopyName(d.name, sizeof d.name, name);
  d.unique = unique;
  return d;
}

bool IsDecimal(uint32_t type) { return type == dsfBcd || type == dsfFmtBcd; }
bool IsComposite(uint32_t type) { return type == dsfADT || type == dsfArray; }

// Data bytes of a field of this type, adjusting units1 for fixed-size types; raises DBERR_NOTSUPPORTED2 for
// a type that cannot be stored.
uint64_t FieldLength(DSFLDDesc& d) {
  switch (d.fieldType) {
    case dsfString: return uint64_t{d.units1} + 1;
    case dsfDate: case dsfTime: case dsfInt32: case dsfUInt32: d.units1 = 4; return 4;
    case dsfBoolean: case dsfInt16: case dsfUInt16: d.units1 = 2; return 2;
    case dsfFloat: case dsfDateTime: case dsfInt64: case dsfUInt64: d.units1 = 8; return 8;
    case dsfBcd: case dsfFmtBcd:
      // The 34-byte record holds 64 digits and 6 bits of places; a packet column of a wider
      // precision would carry more bytes than the record has.
      if (d.units1 > bcdMaxPrecision || d.units2 > bcdMaxPlaces) RaiseCode(DBERR_NOTSUPPORTED2);
      return 34;
    case dsfBytes: return d.units1;
    case dsfVarBytes: case dsfWideString:
      // The value's byte count is a u16: a wider field could never be filled.
      if (d.units1 > kMaxCountedBytes) RaiseCode(DBERR_NOTSUPPORTED2);
      return uint64_t{d.units1} + 2;
    case dsfBlob: return dsBlobSlotSize;
    case dsfADT: case dsfArray: return 0;
    case dsfNested: return 4;
    default: RaiseCode(DBERR_NOTSUPPORTED2);
  }
}

// Writes a field's "not assigned" state into record: zero data, indicator 2, decimals 0 with
// precision 1.
void InitFieldBlank(const DSFLDDesc& d, uint8_t* record) {
  std::memset(record + d.nullOffset, 0, size_t{d.length} + 1);
  record[d.nullOffset] = nullBlank;
  if (IsDecimal(d.fieldType)) StoreAt<uint32_t>(record + d.offset, 1);
}

// Index just past the field tree that starts at p in descs (count descriptors), without laying
// anything out. Raises DBERR_NOTSUPPORTED2 when the tree runs past count.
uint32_t SkipTree(const DSFLDDesc* descs, uint32_t count, uint32_t p, uint32_t depth) {
  if (p >= count || depth > kMaxDepth) RaiseCode(DBERR_NOTSUPPORTED2);
  const DSFLDDesc& d = descs[p++];
  uint32_t trees = 0;
  if (d.fieldType == dsfADT || d.fieldType == dsfNested) trees = d.units1;
  if (d.fieldType == dsfArray) trees = 1;
  if (trees > count - p) RaiseCode(DBERR_NOTSUPPORTED2);
  for (uint32_t k = 0; k < trees; ++k) p = SkipTree(descs, count, p, depth + 1);
  return p;
}

}  // namespace

TDSBase::TDSBase(std::unique_ptr<TStoreHooks> hooks)
    : poolKey(gLastPoolKey.fetch_add(1) + 1), hooks_(hooks ? std::move(hooks) : std::make_unique<TNullStoreHooks>()) {
  // The built-in orders have no key fields: nothing to check or normalise, no index cursor.
  indexes.push_back(BuiltInOrder("DEFAULT_ORDER", 0xFFFFFFFFu));
  indexes.push_back(BuiltInOrder("CHANGEINDEX", 0));
}

TDSBase::~TDSBase() {
  Reset();
  indexes.clear();
  DestroyPool(poolKey);
}

void TDSBase::Reset() {
  hooks_->Release(*this);
  optParams.Clear();
  ClearAllRecords();
  name.clear();
  logChanges = true;
  readOnly = false;
  localeId = 0x400;
  fieldDescs.clear();
  recordSize = dsRecHeaderSize;
  linkField = 0;
  hasLinkField = false;
  std::vector<TDSBase*> old;
  old.swap(children);
  for (TDSBase* c : old) {
    c->master = nullptr;
    c->Release();
  }
}

void TDSBase::EnsurePool() {
  pool = nullptr;  // created or replaced below: found again on the next allocation
  if (!FindPool(poolKey)) {
    CreatePool(poolKey, recordSize);
    if (hooks_->HasIndexCursors(*this)) UseLargePages();
  } else {
    ResizePool(poolKey, recordSize, reinterpret_cast<void**>(records.data()), records.size());
  }
}

void TDSBase::UseLargePages() {
  SetPoolLargeChunks(poolKey, true);
  if (records.get_allocator().large) return;
  TRecordList list{TLargeAllocator<uint8_t*>(true)};
  list.reserve(records.capacity());
  list.assign(records.begin(), records.end());
  records.swap(list);  // the same object: views bound to it stay bound
}

void TDSBase::DisableNotify(bool recurse) {
  ++notifyDisabled;
  if (recurse)
    for (TDSBase* c : children) c->DisableNotify(true);
}

void TDSBase::EnableNotify(bool recurse) {
  if (notifyDisabled > 0) --notifyDisabled;
  if (recurse)
    for (TDSBase* c : children) c->EnableNotify(true);
}

// ---- layout ----

uint32_t TDSBase::AddFieldInternal(uint16_t parentField, const DSFLDDesc& desc, bool createNested) {
  if (fieldDescs.size() >= kMaxFields) RaiseCode(DBERR_NOTSUPPORTED2);
  // Laid out on a copy first: a refused descriptor never enters the list.
  DSFLDDesc d = desc;
  d.name[sizeof d.name - 1] = '\0';  // a host's name that fills the record keeps 31 characters
  d.parentField = parentField;
  size_t i = fieldDescs.size();
  uint64_t length = FieldLength(d);
  uint64_t nullOffset = i == 0 ? dsRecHeaderSize
                               : uint64_t{fieldDescs[i - 1].offset} + fieldDescs[i - 1].length;
  if (nullOffset + 1 + length > kMaxRecordSize) RaiseCode(DBERR_NOTSUPPORTED2);
  d.length = static_cast<uint32_t>(length);
  d.nullOffset = static_cast<uint32_t>(nullOffset);
  d.offset = d.nullOffset + 1;
  if (!records.empty() || FindPool(poolKey)) {
    // Grow the pool and the stored records first, so that a failure leaves the layout unchanged.
    uint32_t old = recordSize;
    recordSize += d.length + 1;
    try {
      EnsurePool();
    } catch (...) {
      recordSize = old;
      throw;
    }
    recordSize = old;
  }
  fieldDescs.push_back(d);
  if (d.fieldType == dsfNested && createNested) {
    try {
      CreateChild(static_cast<uint32_t>(i));
    } catch (...) {
      fieldDescs.pop_back();
      throw;
    }
  }
  if (d.fieldType == dsfBlob) hasBlobs = true;
  if (d.attributes & fldAttrLink) {
    linkField = static_cast<uint32_t>(i + 1);
    hasLinkField = true;
  }
  recordSize += d.length + 1;
  for (uint8_t* r : records) InitFieldBlank(d, r);
  return static_cast<uint32_t>(i + 1);
}

// Defines the field tree at descs[p] in ds with parent number parent; returns the index just
// past it. REQUIRES: SkipTree has checked the tree against count.
static uint32_t DefineFieldTree(TDSBase& ds, const DSFLDDesc* descs, uint32_t count, uint32_t p,
                                uint16_t parent) {
  const DSFLDDesc& d = descs[p];
  uint32_t f = ds.AddFieldInternal(parent, d, true);
  ++p;
  if (d.fieldType == dsfADT) {
    for (uint32_t k = 0; k < d.units1; ++k) p = DefineFieldTree(ds, descs, count, p, static_cast<uint16_t>(f));
  } else if (d.fieldType == dsfArray) {
    uint32_t end = SkipTree(descs, count, p, 0);
    for (uint32_t k = 0; k < d.units1; ++k) DefineFieldTree(ds, descs, count, p, static_cast<uint16_t>(f));
    p = end;
  } else if (d.fieldType == dsfNested) {
    TDSBase* child = ds.children.back();
    for (uint32_t k = 0; k < d.units1; ++k) p = DefineFieldTree(*child, descs, count, p, 0);
    if (!child->hasLinkField) child->AddFieldInternal(0, LinkFieldDesc(), false);
    child->EnsurePool();
  }
  return p;
}

R VN_CALL TDSBase::DefineDataSet(uint32_t descCount, const DSFLDDesc* descs, const char* dsName) {
  return MethodGuard(
      [&] {
        Reset();
        if (dsName && *dsName) name = dsName;
        if (descCount && !descs) RaiseCode(DBERR_NOTSUPPORTED2);
        uint32_t p = 0;
        while (p < descCount) {
          SkipTree(descs, descCount, p, 0);
          p = DefineFieldTree(*this, descs, descCount, p, 0);
        }
        EnsurePool();
      },
      [&] {
        try {
          Reset();
        } catch (...) {
        }
      });
}

R VN_CALL TDSBase::AppendField(const DSFLDDesc* desc) {
  return MethodGuard([&] {
    if (!desc) RaiseCode(DBERR_NOTSUPPORTED2);
    AddFieldInternal(0, *desc, true);
    if (desc->fieldType == dsfNested) {
      // The child has no fields of its own yet; it still gets the link field that ties its
      // future records to their masters.
      TDSBase* child = children.back();
      if (!child->hasLinkField) child->AddFieldInternal(0, LinkFieldDesc(), false);
      child->EnsurePool();
    }
  });
}

const DSFLDDesc& TDSBase::FieldDesc(uint32_t fieldNo) const {
  if (fieldNo == 0 || fieldNo > fieldDescs.size()) RaiseCode(DBERR_NOTSUPPORTED2);
  return fieldDescs[fieldNo - 1];
}

// ---- null states ----

void TDSBase::SetNullState(uint8_t* record, uint32_t fieldNo, uint32_t state) {
  const DSFLDDesc& d = FieldDesc(fieldNo);
  if (d.fieldType == dsfBlob && state != 0) CheckCode(WriteBlob(record, fieldNo, 0, nullptr, 0));
  if (IsComposite(d.fieldType) && state != 0) {
    // Children first, so that their recomputation of this field cannot overwrite the state
    // asked for here. Direct children: the fields after d whose parent is d.
    for (uint32_t k = fieldNo + 1; k <= fieldDescs.size(); ++k) {
      const DSFLDDesc& c = fieldDescs[k - 1];
      if (c.parentField == fieldNo) SetNullState(record, k, state);
      else if (c.parentField < fieldNo) break;  // left d's subtree
    }
  }
  record[d.nullOffset] = static_cast<uint8_t>(state);
  if (d.parentField != 0) RecomputeParentNull(record, d.parentField);
}

void TDSBase::RecomputeParentNull(uint8_t* record, uint32_t parentNo) {
  while (parentNo != 0 && parentNo <= fieldDescs.size()) {
    const DSFLDDesc& p = fieldDescs[parentNo - 1];
    bool allNull = true;
    for (uint32_t k = parentNo + 1; k <= fieldDescs.size(); ++k) {
      const DSFLDDesc& c = fieldDescs[k - 1];
      if (c.parentField < parentNo) break;
      if (c.parentField == parentNo && record[c.nullOffset] == nullValue) {
        allNull = false;
        break;
      }
    }
    record[p.nullOffset] = allNull ? nullNull : nullValue;
    if (allNull) return;  // a parent that became null does not propagate further up
    parentNo = p.parentField;
  }
}

void TDSBase::BlankRecord(uint8_t* buffer) const {
  std::memset(buffer, 0, recordSize);
  for (const DSFLDDesc& d : fieldDescs) {
    buffer[d.nullOffset] = nullBlank;
    if (IsDecimal(d.fieldType)) StoreAt<uint32_t>(buffer + d.offset, 1);
  }
}

R VN_CALL TDSBase::SetFieldNull(void* record, uint32_t recordNo, uint32_t fieldNo, uint32_t state) {
  return MethodGuard([&] {
    uint8_t* rec = record ? static_cast<uint8_t*>(record) : RecordByNumber(recordNo);
    SetNullState(rec, fieldNo, state);
  });
}

// ---- listing ----

// Visits field index i (0-based) of ds with the parent's take flag; returns the index past its
// subtree.
static size_t VisitField(const TDSBase& ds, size_t i, bool parentTake, DSFLDDescList* list, uint32_t& count,
                         bool recurseNested, bool deltaForm, bool includeCalculated, bool includeLink,
                         bool collect, uint32_t& nestedSeen);

static size_t SkipSubtree(const TDSBase& ds, size_t i) {
  // The subtree of field i is every following field whose parent chain reaches i + 1.
  const auto& f = ds.fieldDescs;
  size_t j = i + 1;
  while (j < f.size() && f[j].parentField > i) ++j;
  return j;
}

static size_t VisitField(const TDSBase& ds, size_t i, bool parentTake, DSFLDDescList* list, uint32_t& count,
                         bool recurseNested, bool deltaForm, bool includeCalculated, bool includeLink,
                         bool collect, uint32_t& nestedSeen) {
  const DSFLDDesc& d = ds.fieldDescs[i];
  bool take = parentTake && (d.calculated == 0 || includeCalculated) &&
              ((d.attributes & fldAttrLink) == 0 || includeLink);
  if (take) {
    ++count;
    if (collect) {
      list->push_back(d);
      if (deltaForm) list->back().attributes &= ~(fldAttrReadOnly | fldAttrRequired);
    }
  }
  size_t next = i + 1;
  if (d.fieldType == dsfADT) {
    for (uint32_t k = 0; k < d.units1 && next < ds.fieldDescs.size(); ++k)
      next = VisitField(ds, next, take, list, count, recurseNested, deltaForm, includeCalculated, includeLink,
                        collect, nestedSeen);
  } else if (d.fieldType == dsfArray) {
    if (d.units1 > 0 && next < ds.fieldDescs.size())
      VisitField(ds, next, take, list, count, recurseNested, deltaForm, includeCalculated, includeLink, collect,
                 nestedSeen);
    next = SkipSubtree(ds, i);
  } else if (d.fieldType == dsfNested) {
    uint32_t j = nestedSeen++;
    if (recurseNested && j < ds.children.size()) {
      const TDSBase& c = *ds.children[j];
      size_t k = collect && list && !list->empty() ? list->size() - 1 : 0;
      uint32_t n = c.ListFields(list, recurseNested, deltaForm, includeCalculated, includeLink, collect);
      count += n;
      if (collect && deltaForm && take) {
        (*list)[k].units1 += 6;
        (*list)[k].units2 = n;
        if (includeLink) {
          // Every dataset from c down contributes one link field.
          uint32_t below = 0;
          std::vector<const TDSBase*> stack{&c};
          while (!stack.empty()) {
            const TDSBase* t = stack.back();
            stack.pop_back();
            for (const TDSBase* g : t->children) {
              ++below;
              stack.push_back(g);
            }
          }
          (*list)[k].units2 = n - (1 + below);
        }
      }
    }
  }
  return next;
}

uint32_t TDSBase::ListFields(DSFLDDescList* list, bool recurseNested, bool deltaForm, bool includeCalculated,
                             bool includeLink, bool collect) const {
  uint32_t count = 0;
  if (collect && !list) collect = false;
  if (deltaForm && collect) {
    static const struct {
      const char* name;
      uint32_t type;
      uint32_t units1;
    } kErrorFields[6] = {{"ERROR_RECORDNO", dsfInt32, 0}, {"ERROR_RESPONSE", dsfInt32, 0},
                         {"ERROR_MESSAGE", dsfString, 255}, {"ERROR_CONTEXT", dsfString, 127},
                         {"ERROR_CATEGORY", dsfInt32, 0},   {"ERROR_CODE", dsfInt32, 0}};
    for (const auto& e : kErrorFields) {
      DSFLDDesc d{};
      CopyName(d.name, sizeof d.name, e.name);
      d.fieldType = e.type;
      d.units1 = e.units1;
      list->push_back(d);
    }
    count = 6;
  }
  uint32_t nestedSeen = 0;
  size_t i = 0;
  while (i < fieldDescs.size()) {
    if (fieldDescs[i].parentField != 0) {  // cannot happen in a laid-out list; guards the walk
      ++i;
      continue;
    }
    i = VisitField(*this, i, true, list, count, recurseNested, deltaForm, includeCalculated, includeLink, collect,
                   nestedSeen);
  }
  return count;
}

R VN_CALL TDSBase::GetDataSetProps(void* props) {
  return MethodGuard([&] {
    RequirePointer(props);
    DSProps p;
    std::memset(&p, 0, sizeof p);
    CopyName(p.name, sizeof p.name, name.c_str());
    p.fieldCount = ListFields(nullptr, false, false, true, true, false);
    p.recordSize = recordSize;
    p.bookmarkSize = dsBookmarkSize;
    p.readOnly = readOnly ? 0xFFFFFFFFu : 0;
    p.indexCount = static_cast<uint32_t>(indexes.size());
    p.optParamCount = optParams.Count();
    p.isDelta = isDelta ? 0xFFFFFFFFu : 0;
    p.localeId = localeId;
    std::memcpy(props, &p, sizeof p);
  });
}

R VN_CALL TDSBase::GetFieldList(DSFLDDesc* out) {
  return MethodGuard([&] {
    DSFLDDescList list;
    ListFields(&list, false, false, true, true, true);
    if (!list.empty()) RequirePointer(out);
    if (!list.empty()) std::memcpy(out, list.data(), list.size() * sizeof(DSFLDDesc));
  });
}

// ---- properties ----

namespace {

uint32_t Bool32(bool b) { return b ? 0xFFFFFFFFu : 0; }

}  // namespace

R VN_CALL TDSBase::GetProperty(int32_t id, void* value) {
  return MethodGuard([&] {
    auto put = [&](uint32_t v) {
      RequirePointer(value);
      StoreAt<uint32_t>(value, v);
    };
    switch (id) {
      case dspSelf:
        RequirePointer(value);
        StoreAt<void*>(value, this);
        break;
      case dspLogChanges: put(Bool32(logChanges)); break;
      case dspReadOnly: put(Bool32(readOnly)); break;
      case dspChangedRecordCount: put(ChangedRecordCount(nullptr)); break;
      case dspConstraints: put(Bool32(constraints)); break;
      case dspRecordCount: put(RecordCount()); break;
      case dspNoAutoIncrement: put(Bool32(noAutoIncrement)); break;
      case dspIsDelta: put(Bool32(isDelta)); break;
      case dspOmitMetadata: put(Bool32(omitMetadata)); break;
      case dspDeltaOption: put(deltaOption); break;
      case dspSavePoint: put(SavePoint()); break;
      case dspMDSemantics: put(mdSemantics); break;
      case dspXMLMode: put(xmlMode); break;
      case dspNoEffect24: put(0xFFFFFFFFu); break;
      case dspResetBlobSlots:
        if (value && hasBlobs) ResetBlobSlots(static_cast<uint8_t*>(value));
        break;
      default: break;  // no value: the caller's slot is left as it was
    }
  });
}

R VN_CALL TDSBase::SetProperty(int32_t id, uint32_t value) {
  return MethodGuard([&] {
    uint8_t low = static_cast<uint8_t>(value & 0xFF);
    switch (id) {
      case dspLogChanges: logChanges = low != 0; break;
      case dspReadOnly: readOnly = low != 0; break;
      case dspConstraints: constraints = low != 0; break;
      case dspNoEffect4: case dspNoEffect11: case dspNoEffect24: break;
      case dspNoAutoIncrement: noAutoIncrement = low != 0; break;
      case dspOmitMetadata: omitMetadata = low != 0; break;
      case dspDeltaOption: deltaOption = value; break;
      case dspMDSemantics: mdSemantics = value; break;
      case dspNotImplemented13: case dspNotImplemented14: case dspNotImplemented15: case dspNotImplemented18:
        RaiseCode(DBERR_NOTIMPLEMENTED);
      case dspChangeViewMask: hooks_->SetChangeMask(*this, value); break;
      case dspXMLMode: xmlMode = value; break;
      case dspReserved23: reserved23 = low; break;
      default: RaiseCode(DBERR_NOTSUPPORTED2);
    }
  });
}

}  // namespace vantle
