// TDSBase: nested datasets and clones. Child creation for nested fields, the link field that ties
// a detail record to its master record, GetNestedDataSet, and CloneDataSet with the copy of the
// optional parameters along the dataset tree.
//
// Invariants: children[j] belongs to the j-th nested field; the master holds one counted
// reference to each child and the child a plain pointer back. A clone is a new, empty dataset of
// the same structure; its nested datasets get fresh link fields from its own DefineDataSet, so
// the link descriptors of the source's nested datasets are not listed into it.
//
// Costs: GetNestedDataSet O(fields); MasterRecordOf O(master records) (lookup from the end);
// CloneDataSet O(fields + parameters) over the whole tree.
#include <cstring>

#include "store/vnCore.h"

namespace vantle {

TDSBase* TDSBase::CreateChild(uint32_t fieldIndex) {
  TDSBase* c = new TDSBase(Hooks().NewForDataSet());
  c->AddRef();
  c->master = this;
  c->masterField = fieldIndex + 1;
  try {
    children.push_back(c);
  } catch (...) {
    c->master = nullptr;
    c->Release();
    throw;
  }
  return c;
}

TDSBase* TDSBase::ChildOfField(uint32_t fieldNo) const {
  uint32_t j = 0;
  for (size_t i = 0; i < fieldDescs.size(); ++i) {
    const DSFLDDesc& d = fieldDescs[i];
    if (d.fieldType == dsfNested) {
      if (i + 1 == fieldNo) return j < children.size() ? children[j] : nullptr;
      ++j;
    } else if (d.attributes & fldAttrLink) {
      --fieldNo;
    }
  }
  return nullptr;
}

uint32_t TDSBase::LinkValue(const uint8_t* record) const {
  if (linkField == 0 || linkField > fieldDescs.size()) return 0;
  return LoadAt<uint32_t>(record + fieldDescs[linkField - 1].offset);
}

int32_t TDSBase::MasterRecordOf(uint32_t detailRecordNo) const {
  if (!master || detailRecordNo >= records.size()) return -1;
  int32_t m = -1;
  master->FindRecordById(LinkValue(records[detailRecordNo]), &m);
  return m;
}

R VN_CALL TDSBase::GetNestedDataSet(uint32_t fieldNo, IDSBase** out) {
  return MethodGuard([&] {
    RequirePointer(out);
    *out = nullptr;
    TDSBase* c = ChildOfField(fieldNo);
    if (c) {
      c->AddRef();
      *out = c;
    }
  });
}

void TDSBase::CopyOptParams(TDSBase& target, uint32_t shift, uint32_t kind) const {
  for (uint32_t k = 0; k < optParams.Count(); ++k) {
    const TAttrInfo& e = optParams.At(k);
    if (kind == 1 && (e.props & attrIncludeInDelta) == 0) continue;
    target.optParams.Append(e.fieldNo + shift, e.name.get(), e.props, e.length, e.value.get());
  }
  for (size_t j = 0; j < children.size() && j < target.children.size(); ++j)
    children[j]->CopyOptParams(*target.children[j], shift, kind);
}

TDSBase* TDSBase::CloneStructure(uint32_t kind, bool recurse, bool copyOptParams) const {
  bool errorForm = isDelta && kind == 2;
  DSFLDDescList list;
  ListFields(&list, recurse, errorForm, false, false, true);
  if (!recurse)
    for (DSFLDDesc& d : list)
      if (d.fieldType == dsfNested) d.units1 = 0;  // the child's fields are not listed
  TDSBase* c = new TDSBase(Hooks().NewForDataSet());
  c->AddRef();
  try {
    CheckCode(c->DefineDataSet(static_cast<uint32_t>(list.size()), list.data(), nullptr));
    if (copyOptParams) CopyOptParams(*c, errorForm ? 6 : 0, kind);
  } catch (...) {
    c->Release();
    throw;
  }
  return c;
}

R VN_CALL TDSBase::CloneDataSet(uint32_t kind, uint32_t recurse, uint32_t copyOptParams, IDSBase** clone) {
  return MethodGuard([&] {
    RequirePointer(clone);
    *clone = nullptr;
    *clone = CloneStructure(kind, recurse != 0, copyOptParams != 0);
  });
}

}  // namespace vantle
