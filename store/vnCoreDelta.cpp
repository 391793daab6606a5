// TDSBase: delta extraction. The delta of a dataset is a clone of its structure (delta layout,
// every nested level, the include-in-delta parameters) holding one record per change of the
// change list: deleted records, inserted records with their latest values, modified records as
// their original values followed by the changed values, unchanged masters whose details changed,
// and below each its changed details. ExtractDelta is the IDSBase slot.
//
// Invariants: the delta's record ids are consecutive at every level (a record added only for its
// details and then dropped gives its id back), so that they match the ids a load of the delta's
// packet hands out (ERROR_RECORDNO of a server's answer names them, docs/reconcile.md). Values
// cross from the dataset into the delta through the field map of each level, never by offset.
//
// Costs: for k changes in the tree, O(k log k) plus the copy of the changed records; a nested
// level's change list is built once for all its masters and looked up per master (hashed).
#include <cstring>
#include <unordered_map>

#include "store/vnDelta.h"

namespace vantle {

namespace {

// True when d is left out of clones on its own account.
bool LeftOutOfClones(const DSFLDDesc& d) { return d.calculated != 0 || (d.attributes & fldAttrLink) != 0; }

// What one extraction keeps beside the datasets.
class TDeltaFill {
 public:
  explicit TDeltaFill(uint32_t limit) : limit_(limit) {}

  // Appends the records of items (changes of s) to t, the details below each; tm: t's master
  // record for the new records' link fields, or null. Returns the number kept.
  uint32_t Fill(TDSBase& s, TDSBase& t, const TChangeItems& items, const uint8_t* tm) {
    const TFieldMap& map = MapOf(s, t);
    uint32_t count = 0;
    const uint8_t* lastOriginal = nullptr;
    for (const TChangeItem& item : items) {
      const uint32_t k = item.kind;
      TRecordHold n(t, t.AllocRecord());
      for (const TFieldPair& p : map) {
        const DSFLDDesc& sd = s.fieldDescs[p.source - 1];
        const DSFLDDesc& td = t.fieldDescs[p.clone - 1];
        CopyFieldValue(item.record, sd, t, n.Get(), td);
      }
      SetRecStatus(n.Get(), static_cast<uint8_t>(k));
      if (k == chkModify && lastOriginal) t.MarkUnchangedFields(n.Get(), lastOriginal);
      if (k == chkModify && limit_ > 0) DropLongBlobs(t, n.Get());
      if (tm && t.linkField) {
        const DSFLDDesc& ld = t.fieldDescs[t.linkField - 1];
        StoreAt<uint32_t>(n.Get() + ld.offset, RecId(tm));
        n.Get()[ld.nullOffset] = nullValue;
      }
      ReserveOneMore(t.records);
      uint8_t* rec = n.Release();
      t.AppendRecord(rec);
      if (k == 0) lastOriginal = rec;
      bool keep = k == chkDelete || k == chkInsert || k == chkModify;
      if (k != chkModify) {
        for (size_t j = 0; j < s.children.size() && j < t.children.size(); ++j) {
          TDSBase& sc = *s.children[j];
          if (k == chkDelete && (sc.mdSemantics & 1)) continue;  // the server deletes the details
          const TChangeItems* below = ItemsUnder(sc, RecId(item.record));
          if (below && Fill(sc, *t.children[j], *below, rec) > 0) keep = true;
        }
      }
      if (!keep && item.skip) {
        // Nothing below it was kept: the record leaves and its id is handed out again.
        t.records.pop_back();
        --t.nextRecordId;
        t.FreeRecord(rec);
        if (lastOriginal == rec) lastOriginal = nullptr;
      } else if (keep) {
        ++count;
      }
    }
    return count;
  }

  // The change items of nested dataset c under the master record with id masterId, or null.
  const TChangeItems* ItemsUnder(const TDSBase& c, uint32_t masterId) {
    auto it = byMaster_.find(&c);
    if (it == byMaster_.end()) {
      // One list for all masters, split by each record's link field: the items of one master
      // come out in the order, and with the kinds, its own list would give them.
      TChangeItems all;
      c.BuildChangeList(nullptr, all, false);
      std::unordered_map<uint32_t, TChangeItems> split;
      for (const TChangeItem& item : all) split[c.LinkValue(c.records[item.recordNo])].push_back(item);
      it = byMaster_.emplace(&c, std::move(split)).first;
    }
    auto found = it->second.find(masterId);
    return found == it->second.end() ? nullptr : &found->second;
  }

 private:
  const TFieldMap& MapOf(const TDSBase& s, const TDSBase& t) {
    auto it = maps_.find(&s);
    if (it == maps_.end()) it = maps_.emplace(&s, MapSharedFields(s, t)).first;
    return it->second;
  }

  // Sets every blob of rec that holds a value longer than the limit (its stored length word,
  // the not-fetched bit included) to null and empty.
  void DropLongBlobs(TDSBase& t, uint8_t* rec) const {
    static const uint8_t kEmpty[dsBlobSlotSize] = {};
    for (const DSFLDDesc& d : t.fieldDescs) {
      if (d.fieldType != dsfBlob || rec[d.nullOffset] != nullValue) continue;
      if (LoadAt<uint32_t>(rec + d.offset) <= limit_) continue;
      t.CopyBlobSlot(kEmpty, rec + d.offset);
      rec[d.nullOffset] = nullNull;
    }
  }

  uint32_t limit_;  // blob size limit for changed records (0: none)
  std::unordered_map<const TDSBase*, std::unordered_map<uint32_t, TChangeItems>> byMaster_;  // nested lists
  std::unordered_map<const TDSBase*, TFieldMap> maps_;  // field map of each source level
};

}  // namespace

TFieldMap MapSharedFields(const TDSBase& source, const TDSBase& clone, uint32_t skipLeading) {
  TFieldMap map;
  std::vector<uint8_t> taken(source.fieldDescs.size(), 0);
  uint32_t next = skipLeading + 1;
  for (size_t i = 0; i < source.fieldDescs.size(); ++i) {
    const DSFLDDesc& d = source.fieldDescs[i];
    bool parentTaken = d.parentField == 0 || (d.parentField <= i && taken[d.parentField - 1]);
    if (!parentTaken || LeftOutOfClones(d)) continue;
    taken[i] = 1;
    while (next <= clone.FieldCount() && next == clone.linkField) ++next;
    if (next > clone.FieldCount()) RaiseCode(DBERR_DATAPACKETMISMATCH);
    const DSFLDDesc& c = clone.fieldDescs[next - 1];
    if (c.fieldType != d.fieldType || c.length != d.length) RaiseCode(DBERR_DATAPACKETMISMATCH);
    map.push_back({static_cast<uint32_t>(i + 1), next});
    ++next;
  }
  while (next <= clone.FieldCount() && next == clone.linkField) ++next;
  if (next != clone.FieldCount() + 1) RaiseCode(DBERR_DATAPACKETMISMATCH);
  return map;
}

void CopyFieldValue(const uint8_t* src, const DSFLDDesc& sd, TDSBase& t, uint8_t* dst, const DSFLDDesc& td) {
  const uint8_t state = src[sd.nullOffset];
  if (td.fieldType == dsfBlob) {
    static const uint8_t kEmpty[dsBlobSlotSize] = {};
    t.CopyBlobSlot(state == nullValue ? src + sd.offset : kEmpty, dst + td.offset);
  } else if (td.length > 0) {
    if (state == nullValue)
      std::memcpy(dst + td.offset, src + sd.offset, td.length);
    else
      std::memset(dst + td.offset, 0, td.length);
  }
  dst[td.nullOffset] = state;
}

void MarkDeltaTree(TDSBase& ds) {
  ds.isDelta = true;
  for (TDSBase* c : ds.children) MarkDeltaTree(*c);
}

uint32_t FillDelta(TDSBase& source, TDSBase& delta, const uint8_t* sourceMaster, uint32_t limit,
                   const uint8_t* deltaMaster) {
  delta.isDelta = true;
  TChangeItems items;
  source.BuildChangeList(sourceMaster, items, false);
  TDeltaFill fill(limit);
  return fill.Fill(source, delta, items, deltaMaster);
}

TDSBase* ExtractDeltaOf(TDSBase& ds) {
  if (ds.SavePoint() == 0) RaiseCode(DBERR_DELTAISEMPTY);
  TDSBase* delta = ds.CloneStructure(1, true, true);
  try {
    MarkDeltaTree(*delta);
    FillDelta(ds, *delta, nullptr, ds.deltaOption, nullptr);
  } catch (...) {
    delta->Release();
    throw;
  }
  return delta;
}

R VN_CALL TDSBase::ExtractDelta(IDSBase** delta) {
  return MethodGuard([&] {
    RequirePointer(delta);
    *delta = nullptr;
    *delta = ExtractDeltaOf(*this);
  });
}

}  // namespace vantle
