// TDSCursor orders: index descriptors and their normalisation, finding an index, selecting an
// index or an ad-hoc field order, sorting a view, describing the indexes, the change view.
//
// Costs: selecting a named index copies its index cursor's view (O(n)), or, when the view is a
// subset, filters the index cursor's view through a membership table of the view's record
// numbers (O(n + N) for N records); a sort is O(n log n) compares. Index names are compared
// ignoring ASCII letter case.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "cursor/vnCursor.h"
#include "platform/vnText.h"
#include "store/vnCore.h"

namespace vantle {

namespace {

constexpr const char* kDefaultOrder = "DEFAULT_ORDER";
constexpr const char* kChangeIndex = "CHANGEINDEX";
constexpr const char* kPrimaryKey = "PRIMARY_KEY";

bool IsBuiltInName(const char* name) {
  return SameIndexName(name, kDefaultOrder) || SameIndexName(name, kChangeIndex);
}

}  // namespace

bool SameIndexName(const char* a, const char* b) {
  for (size_t i = 0; i < dsNameSize; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
    if (x == 0) return true;
  }
  return true;
}

void NormaliseIndexDesc(const TDSBase& ds, DSIDXDesc& d) {
  if (d.fieldCount > dsMaxKeyFields) RaiseCode(DBERR_MAXFLDCOUNT);
  for (uint32_t i = 0; i < d.fieldCount; ++i)
    if (d.fields[i] == 0 || d.fields[i] > ds.FieldCount()) RaiseCode(DBERR_NOTSUPPORTED2);
  d.name[dsNameSize - 1] = 0;
  if (ds.master && ds.linkField && !IsBuiltInName(d.name) &&
      (d.fieldCount == 0 || d.fields[0] != ds.linkField)) {
    if (d.fieldCount >= dsMaxKeyFields) RaiseCode(DBERR_MAXFLDCOUNT);
    for (uint32_t i = d.fieldCount; i > 0; --i) {
      d.fields[i] = d.fields[i - 1];
      d.descending[i] = d.descending[i - 1];
      d.caseInsensitive[i] = d.caseInsensitive[i - 1];
    }
    d.fields[0] = ds.linkField;
    d.descending[0] = 0;
    d.caseInsensitive[0] = 1;
    ++d.fieldCount;
  }
  d.keyLength = 0;
  for (uint32_t i = 0; i < d.fieldCount; ++i) d.keyLength += ds.fieldDescs[d.fields[i] - 1].length;
}

int32_t FindIndex(const TDSBase& ds, const char* name, TDSCursor** indexCursor) {
  if (indexCursor) *indexCursor = nullptr;
  if (!name || !name[0]) RaiseCode(DBERR_NOSUCHINDEX);
  int32_t pos = -1;
  for (size_t i = 0; i < ds.indexes.size(); ++i)
    if (SameIndexName(ds.indexes[i].name, name)) {
      pos = static_cast<int32_t>(i);
      break;
    }
  if (pos < 0) RaiseCode(DBERR_NOSUCHINDEX);
  if (pos >= 2) {
    size_t k = static_cast<size_t>(pos - 2);
    const std::vector<IDSCursor*>& indexCursors = CursorLayer(ds).indexCursors;
    if (k >= indexCursors.size() || !indexCursors[k]) RaiseCode(DBERR_INVALIDINDEXSTRUCT);
    TDSCursor* ic = TDSCursor::FromInterface(indexCursors[k]);
    if (!SameIndexName(ic->order.name, name)) RaiseCode(DBERR_INVALIDINDEXSTRUCT);
    if (indexCursor) *indexCursor = ic;
  }
  return pos;
}

namespace {

// The plan of c's order (its descriptor and kind) against its dataset's fields.
TKeyPlan PlanOf(const TDSCursor& c) {
  const TDSBase* ds = c.dataSet;
  if (ds && c.naturalOrder && ds->master && ds->linkField) {
    // The default order of a nested dataset leads with the link field (record ids next): the
    // details of one master stand together, in the order they were added, so a linked detail's
    // view is one key range of it (vnCursorLinks.cpp).
    DSIDXDesc byLink{};
    byLink.fieldCount = 1;
    byLink.fields[0] = ds->linkField;
    return MakeKeyPlan(&byLink, ds->fieldDescs.data(), ds->FieldCount(), ds->localeId);
  }
  if (!ds || c.naturalOrder || c.changeView) {
    TKeyPlan plan;
    if (ds) plan.lcid = ds->localeId;
    return plan;
  }
  return MakeKeyPlan(&c.order, ds->fieldDescs.data(), ds->FieldCount(), ds->localeId);
}

}  // namespace

void TDSCursor::CompileOrder() {
  TKeyPlan next = PlanOf(*this);
  // The images beside the entries follow the order: re-image what the view holds (all or
  // nothing, so plan and images never disagree).
  if (view.Count() && !SameImage(next, plan_)) {
    const std::vector<int32_t> recNos = view.ToVector();
    std::vector<uint64_t> images(recNos.size());
    KeyImages(next, recNos.size(), [&](size_t i) -> const uint8_t* { return Rec(recNos[i]); }, images.data());
    view.Assign(recNos, images);
  }
  plan_ = std::move(next);
}

void TDSCursor::AssignView(const std::vector<int32_t>& recNos) {
  std::vector<uint64_t> images(recNos.size());
  KeyImages(plan_, recNos.size(), [&](size_t i) -> const uint8_t* { return Rec(recNos[i]); }, images.data());
  view.Assign(recNos, images);
}

void TDSCursor::CopyViewFrom(const TDSCursor& other) {
  if (SameImage(plan_, other.plan_))
    view.CopyFrom(other.view);
  else
    AssignView(other.view.ToVector());
}

void TDSCursor::SetIndexCursor(IDSCursor* ic) {
  if (ic == indexCursor) return;
  if (ic) ic->AddRef();
  IDSCursor* old = indexCursor;
  indexCursor = ic;
  if (old) old->Release();
}

void TDSCursor::DropRange() noexcept {
  lowKey.clear();
  highKey.clear();
  rangeFirst = rangeLast = -1;
  if (rangeCursor) {
    IDSCursor* rc = rangeCursor;
    rangeCursor = nullptr;
    rc->Release();
  }
}

uint16_t TDSCursor::SelectIndexImpl(const char* name) {
  if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
  TDSBase& ds = *dataSet;
  if (!name || !name[0]) {
    name = kDefaultOrder;
    if (!ds.isDelta)
      for (const DSIDXDesc& d : ds.indexes)
        if (SameIndexName(d.name, kPrimaryKey)) {
          name = kPrimaryKey;
          break;
        }
  }
  if (SameIndexName(name, order.name)) return 0;
  TDSCursor* ic = nullptr;
  int32_t pos = FindIndex(ds, name, &ic);
  if (ic && ic->orderBroken) {
    // Until its rebuild stands, the index cursor's view is not to be trusted.
    struct TStillBroken {
      TDSCursor* ic;
      ~TStillBroken() {
        if (ic) ic->orderBroken = true;
      }
    } broken{ic};
    const uint16_t code = ic->RebuildView(false, false, true);
    if (code == 0) broken.ic = nullptr;
    CheckCode(code);
  }
  const bool toChange = SameIndexName(name, kChangeIndex);
  const uint16_t code = ApplyOrder(ds.indexes[static_cast<size_t>(pos)], ic, toChange, SameIndexName(name, kDefaultOrder));
  // The dataset's change-view mask goes to the cursor that selected the change view by name
  // (an order on fields leaves that note as it is).
  if ((code & 0xFFFF) != DBERR_NOMEMORY) {
    if (toChange)
      hooks->changeViewCursor = this;
    else if (hooks->changeViewCursor == this)
      hooks->changeViewCursor = nullptr;
  }
  return code;
}

uint16_t TDSCursor::OrderOnFieldsImpl(uint32_t n, const uint32_t* fieldNos, const int32_t* descending,
                                      const int32_t* caseInsensitive) {
  if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
  TDSBase& ds = *dataSet;
  bool nested = ds.master && ds.linkField;
  if (n > dsMaxKeyFields || (nested && n > dsMaxKeyFields - 1)) return DBERR_MAXFLDCOUNT;
  if (n && !fieldNos) RaiseCode(DBERR_NOTSUPPORTED2);
  DSIDXDesc d{};
  d.fieldCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    d.fields[i] = fieldNos[i];
    d.descending[i] = descending ? static_cast<uint32_t>(descending[i]) : 0;
    d.caseInsensitive[i] = caseInsensitive ? static_cast<uint32_t>(caseInsensitive[i]) : 0;
  }
  NormaliseIndexDesc(ds, d);
  if (std::memcmp(&d, &order, sizeof d) == 0) return 0;
  TDSCursor* match = nullptr;
  for (size_t p = 2; p < ds.indexes.size() && !match; ++p) {
    const DSIDXDesc& x = ds.indexes[p];
    if (x.fieldCount != d.fieldCount || p - 2 >= hooks->indexCursors.size() || !hooks->indexCursors[p - 2]) continue;
    bool same = true;
    for (uint32_t i = 0; i < d.fieldCount && same; ++i)
      same = x.fields[i] == d.fields[i] && (x.descending[i] != 0) == (d.descending[i] != 0) &&
             (x.caseInsensitive[i] != 0) == (d.caseInsensitive[i] != 0);
    TDSCursor* ic = TDSCursor::FromInterface(hooks->indexCursors[p - 2]);
    if (same && !ic->orderBroken) match = ic;
  }
  return ApplyOrder(d, match, false, false);
}

uint16_t TDSCursor::ApplyOrder(const DSIDXDesc& d, TDSCursor* ic, bool toChange, bool natural) {
  // A change of view kind, or a key range, builds the view anew from the records; otherwise the
  // view's own entries are sorted (the range cursor, if any, goes with the old order).
  const bool rebuild = toChange != changeView || !lowKey.empty() || !highKey.empty();
  // What the new order changes, held aside until it stands: unless committed, the destructor
  // puts every piece back (nothing there allocates), so a failure leaves the cursor as it was.
  struct TUndo {
    TDSCursor& c;
    DSIDXDesc order;
    uint32_t changeMask;
    bool changeView, naturalOrder, orderBroken, noCurrent, needsDetailSync;
    int32_t viewPos, rangeFirst, rangeLast;
    std::vector<uint8_t> lowKey, highKey;
    IDSCursor* rangeCursor;  // the cursor's reference, held here
    IDSCursor* indexCursor;  // a reference of its own
    TKeyPlan plan;
    TViewList view;          // the old entries, when the view is built anew
    bool keptView = false, taken = false, committed = false;
    explicit TUndo(TDSCursor& cur)
        : c(cur), order(cur.order), changeMask(cur.changeMask), changeView(cur.changeView),
          naturalOrder(cur.naturalOrder), orderBroken(cur.orderBroken), noCurrent(cur.noCurrent),
          needsDetailSync(cur.needsDetailSync), viewPos(cur.viewPos), rangeFirst(cur.rangeFirst),
          rangeLast(cur.rangeLast), rangeCursor(nullptr), indexCursor(cur.indexCursor) {}
    // Takes what no allocation may fail for any more; after this the cursor can change.
    void Take(bool keepView) {
      if (keepView) {
        view.CopyFrom(c.view);  // the one step here that allocates: nothing has changed yet
        keptView = true;
      }
      if (indexCursor) indexCursor->AddRef();
      lowKey = std::move(c.lowKey);
      highKey = std::move(c.highKey);
      c.lowKey.clear();
      c.highKey.clear();
      c.rangeFirst = c.rangeLast = -1;
      rangeCursor = std::exchange(c.rangeCursor, nullptr);
      plan = std::move(c.plan_);
      taken = true;
    }
    ~TUndo() {
      if (!taken) return;
      if (!committed) {
        c.order = order;
        c.changeMask = changeMask;
        c.changeView = changeView;
        c.naturalOrder = naturalOrder;
        c.orderBroken = orderBroken;
        c.noCurrent = noCurrent;
        c.needsDetailSync = needsDetailSync;
        c.viewPos = viewPos;
        c.lowKey = std::move(lowKey);
        c.highKey = std::move(highKey);
        c.rangeFirst = rangeFirst;
        c.rangeLast = rangeLast;
        if (c.rangeCursor) c.rangeCursor->Release();
        c.rangeCursor = std::exchange(rangeCursor, nullptr);
        c.SetIndexCursor(indexCursor);
        c.plan_ = std::move(plan);
        if (keptView) c.view.Swap(view);
        c.InvalidateAggregates();
      }
      if (rangeCursor) rangeCursor->Release();
      if (indexCursor) indexCursor->Release();
    }
    TUndo(const TUndo&) = delete;
    TUndo& operator=(const TUndo&) = delete;
  } undo(*this);
  undo.Take(rebuild);
  SetIndexCursor(ic);
  order = d;
  changeMask = 0;
  changeView = toChange;
  naturalOrder = natural;
  plan_ = PlanOf(*this);
  // The view's images are those of the old order until the sort or rebuild replaces them.
  const uint16_t code = rebuild ? RebuildView(true, false, false) : SortView(true, true);
  if ((code & 0xFFFF) == DBERR_NOMEMORY) return code;
  undo.committed = true;
  return code;
}

namespace {

constexpr size_t kInlineKey = 40;  // first-key bytes a sort item carries

// One entry whose image ties with another's: what a compare of the two needs without reading
// the records.
struct TSortItem {
  int32_t recId;             // record id (the tie-break)
  uint32_t units;            // wide form: UTF-16 units in key
  const uint8_t* rec;        // the record
  char16_t key[kInlineKey / 2];  // the first key field's bytes (a short text as UTF-16), when carried
};

// What the sort moves: the image decides most compares; the rest look the entry up.
struct TSortRef {
  uint64_t image;  // key image of the entry
  uint32_t pos;    // index of the entry in the unsorted list
};

// Sorts refs by image, ascending (descending: reversed), least significant byte first: one
// counting pass over all eight bytes, then one distribution pass per byte in which the images
// differ. O(n) per pass, with scratch of n refs.
void RadixSortByImage(std::vector<TSortRef>& refs, bool descending) {
  const size_t n = refs.size();
  if (n < 2) return;
  const uint64_t flip = descending ? ~uint64_t{0} : 0;
  std::vector<std::array<uint32_t, 256>> counts(8);
  for (auto& c : counts) c.fill(0);
  for (const TSortRef& r : refs) {
    const uint64_t key = r.image ^ flip;
    for (int b = 0; b < 8; ++b) ++counts[static_cast<size_t>(b)][(key >> (8 * b)) & 0xFF];
  }
  std::vector<TSortRef> scratch(n);
  for (int b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& c = counts[static_cast<size_t>(b)];
    if (c[(refs[0].image ^ flip) >> (8 * b) & 0xFF] == n) continue;  // one value: nothing moves
    uint32_t at = 0;
    for (uint32_t& slot : c) {
      const uint32_t k = slot;
      slot = at;
      at += k;
    }
    for (const TSortRef& r : refs) scratch[c[((r.image ^ flip) >> (8 * b)) & 0xFF]++] = r;
    refs.swap(scratch);
  }
}

}  // namespace

uint16_t TDSCursor::SortEntries(bool reimage) {
  // The view's images follow the order (CompileOrder and AssignView keep them so), unless
  // reimage says they are computed here.
  const size_t count = static_cast<size_t>(view.Count());
  std::vector<int32_t> v;
  std::vector<TSortRef> refs;
  if (reimage) {
    v = view.ToVector();
    std::vector<uint64_t> images(count);
    KeyImages(plan_, count, [&](size_t i) -> const uint8_t* { return Rec(v[i]); }, images.data());
    refs.resize(count);
    for (size_t i = 0; i < count; ++i) refs[i] = {images[i], static_cast<uint32_t>(i)};
  } else {
    v.reserve(count);
    refs.reserve(count);
    view.ForEachKeyed([&](int32_t r, uint64_t image) {
      refs.push_back({image, static_cast<uint32_t>(v.size())});
      v.push_back(r);
    });
  }
  // Items carry the record id and (for a small first key field that the image does not hold
  // exactly) the field's bytes, so that a compare reads a record only when all of that ties.
  // They are made only for entries whose image ties with another's.
  const bool keyed = plan_.hasKeys && !plan_.fields.empty();
  const TKeyField* first = keyed ? &plan_.fields[0] : nullptr;
  const bool exact = ImageIsExact(plan_.image);
  const bool carry = keyed && !exact && first->length <= kInlineKey;
  const bool single = !keyed || plan_.fields.size() == 1;
  // A short single-byte text is carried as UTF-16, converted once here instead of per compare.
  const bool wide = carry && first->fieldType == dsfString && (first->length - 1) * 2 <= kInlineKey;
  char16_t toWide[256];
  if (wide)
    for (int b = 0; b < 256; ++b) toWide[b] = CodePageCharToUtf16(static_cast<uint8_t>(b));
  auto makeItem = [&](const TSortRef& ref, TSortItem& it) {
    const uint8_t* r = it.rec = Rec(v[ref.pos]);
    it.recId = static_cast<int32_t>(RecId(r));
    it.units = 0;
    if (wide) {
      const uint8_t* text = r + first->offset;
      uint32_t n = 0;
      for (; n + 1 < first->length && text[n]; ++n) it.key[n] = toWide[text[n]];
      it.units = n;
    } else if (carry) {
      std::memcpy(it.key, r + first->offset, first->length);
    }
  };
  const uint32_t textFlags = first && first->caseInsensitive ? (cmpStringSort | cmpIgnoreCase) : cmpStringSort;
  // The order of two entries with equal images (image: theirs).
  auto compareTied = [&](const TSortItem& a, const TSortItem& b, uint64_t image, bool tie) {
    if (carry && image != 0) {
      int c = wide ? CompareTextW(plan_.lcid, textFlags, a.key, a.units, b.key, b.units)
                   : CompareFieldData(plan_.lcid, first->fieldType, a.key, b.key, first->length, first->length,
                                      first->caseInsensitive);
      if (c) return first->descending ? -c : c;
    }
    if ((carry || exact) && single) return tie ? (a.recId > b.recId) - (a.recId < b.recId) : 0;
    return CompareRecordsByPlan(plan_, 0, a.rec, b.rec, false, tie);
  };
  // The images decide every compare of entries whose images differ: sort by image, then each run
  // of equal images by the rest of the order.
  RadixSortByImage(refs, keyed && first->descending);
  const bool checkUnique = cursorKind == ckIndex && order.unique;
  uint16_t result = 0;
  struct TTied {
    TSortRef ref;   // the entry
    TSortItem item; // what its compares read
  };
  std::vector<TTied> tied;
  for (size_t from = 0; from < refs.size();) {
    size_t to = from + 1;
    while (to < refs.size() && refs[to].image == refs[from].image) ++to;
    if (to - from > 1) {
      tied.resize(to - from);
      for (size_t i = from; i < to; ++i) {
        tied[i - from].ref = refs[i];
        makeItem(refs[i], tied[i - from].item);
      }
      const uint64_t image = refs[from].image;
      std::sort(tied.begin(), tied.end(),
                [&](const TTied& a, const TTied& b) { return compareTied(a.item, b.item, image, true) < 0; });
      for (size_t i = from; i < to; ++i) refs[i] = tied[i - from].ref;
      if (checkUnique)
        for (size_t i = 1; i < tied.size() && !result; ++i)
          if (compareTied(tied[i - 1].item, tied[i].item, image, false) == 0) result = DBERR_KEYVIOL;
    }
    from = to;
  }
  std::vector<int32_t> sorted(refs.size());
  std::vector<uint64_t> images(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    sorted[i] = v[refs[i].pos];
    images[i] = refs[i].image;
  }
  view.Assign(sorted, images);
  return result;
}

uint16_t TDSCursor::SortView(bool keepPosition, bool reimage) {
  // Every change of the view below is one all-or-nothing replacement of it.
  InvalidateAggregates();
  uint16_t result = 0;
  if (view.Count() < 2) {
    if (reimage && view.Count()) AssignView(view.ToVector());
  } else {
    int64_t saved = keepPosition ? SavePosition(posByRecordNo) : -1;
    TDSCursor* ic = indexCursor ? FromInterface(indexCursor) : nullptr;
    if (ic && (!ic->orderBroken || order.name[0])) {
      if (ic->orderBroken || view.Count() > ic->view.Count()) {
        // A broken index cursor no longer follows the records: its view cannot be trusted.
        result = DBERR_INDEXCORRUPT;
        if (reimage) AssignView(view.ToVector());
      } else if (view.Count() == ic->view.Count()) {
        CopyViewFrom(*ic);
      } else {
        std::vector<uint8_t> member(dataSet->records.size(), 0);
        view.ForEach([&](int32_t r) { member[static_cast<size_t>(r)] = 1; });
        std::vector<int32_t> out;
        out.reserve(static_cast<size_t>(view.Count()));
        ic->view.ForEach([&](int32_t r) {
          if (static_cast<size_t>(r) < member.size() && member[static_cast<size_t>(r)]) out.push_back(r);
        });
        AssignView(out);
      }
    } else {
      result = SortEntries(reimage);
    }
    if (keepPosition) RestorePosition(posByRecordNo, saved, posFallbackBefore);
  }
  orderBroken = cursorKind == ckIndex ? (result != 0) : 0;
  return result;
}

void TDSCursor::SetChangeMask(uint32_t mask) {
  if (mask == changeMask) return;
  if (!changeView) RaiseCode(DBERR_NOASSOCINDEX);
  uint32_t old = changeMask;
  changeMask = mask;
  if (old != 0) {
    CheckCode(RebuildView(true, false, false));
    return;
  }
  int64_t saved = SavePosition(posByRecordNo);
  view.EraseIf([&](int32_t r) { return !IsVisible(Rec(r), vcChangeKind); });
  RestorePosition(posByRecordNo, saved, posFallbackBefore);
  InvalidateAggregates();
}

// ---- interface ----

R VN_CALL TDSCursor::SelectIndex(const char* name) {
  return MethodGuard([&] { return SelectIndexImpl(name); });
}

R VN_CALL TDSCursor::OrderOnFields(uint32_t fieldCount, const uint32_t* fieldNos, const int32_t* descending,
                                   const int32_t* caseInsensitive) {
  return MethodGuard([&] { return OrderOnFieldsImpl(fieldCount, fieldNos, descending, caseInsensitive); });
}

R VN_CALL TDSCursor::DescribeIndexes(uint32_t currentOnly, DSIDXDesc* out) {
  return MethodGuard([&] {
    if (currentOnly) {
      std::memcpy(out, &order, sizeof order);
      return;
    }
    if (!dataSet) RaiseCode(DBERR_INVALIDHNDL);
    if (!dataSet->indexes.empty())
      std::memcpy(out, dataSet->indexes.data(), dataSet->indexes.size() * sizeof(DSIDXDesc));
  });
}

}  // namespace vantle
