// Test fixture of the store tests: datasets built from short field lists, record buffers filled
// field by field, and edits through the store that report their result code.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/vnCore.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle::test {

// A field descriptor with name, type, units1 and attributes.
inline DSFLDDesc Fld(const char* name, uint32_t type, uint32_t units1 = 0, uint32_t attributes = 0) {
  return MakeFieldDesc(name, type, units1, 0, attributes);
}

// Runs f and returns the code of the EVDBError it raises, or 0.
template <class F>
uint16_t CodeOf(F&& f) {
  try {
    f();
    return 0;
  } catch (const EVDBError& e) {
    return e.code;
  }
}

// A dataset (one reference held) with helpers to build and store records.
class TStoreTable {
 public:
  // hooks: the layers above the store (null: the store alone).
  explicit TStoreTable(std::vector<DSFLDDesc> fields, const char* name = "T",
                       std::unique_ptr<TStoreHooks> hooks = nullptr)
      : ds_(new TDSBase(std::move(hooks))) {
    ds_->AddRef();
    EXPECT_EQ(0u, ds_->DefineDataSet(static_cast<uint32_t>(fields.size()), fields.data(), name));
  }
  ~TStoreTable() { ds_->Release(); }
  TStoreTable(const TStoreTable&) = delete;
  TStoreTable& operator=(const TStoreTable&) = delete;

  TDSBase& ds() { return *ds_; }
  IDSBase* base() { return ds_; }

  // A blank record buffer of the dataset's layout.
  std::vector<uint8_t> Blank() { return Blank(*ds_); }
  static std::vector<uint8_t> Blank(TDSBase& ds) {
    std::vector<uint8_t> r(ds.recordSize);
    ds.BlankRecord(r.data());
    return r;
  }
  // A copy of stored record n.
  std::vector<uint8_t> Copy(uint32_t n) {
    const uint8_t* p = ds_->RecordByNumber(n);
    return std::vector<uint8_t>(p, p + ds_->recordSize);
  }

  // Writes an i4 value into field f of r.
  static void SetI4(TDSBase& ds, std::vector<uint8_t>& r, uint32_t f, int32_t v) {
    const DSFLDDesc& d = ds.fieldDescs[f - 1];
    StoreAt<int32_t>(r.data() + d.offset, v);
    ds.SetNullState(r.data(), f, 0);
  }
  void SetI4(std::vector<uint8_t>& r, uint32_t f, int32_t v) { SetI4(*ds_, r, f, v); }
  // Reads the i4 value of field f of stored record n (INT32_MIN when null).
  static int32_t I4(TDSBase& ds, uint32_t n, uint32_t f) {
    const uint8_t* r = ds.RecordByNumber(n);
    const DSFLDDesc& d = ds.fieldDescs[f - 1];
    return r[d.nullOffset] == nullValue ? LoadAt<int32_t>(r + d.offset) : INT32_MIN;
  }
  int32_t I4(uint32_t n, uint32_t f) { return I4(*ds_, n, f); }
  // Writes a string value into field f of r.
  void SetStr(std::vector<uint8_t>& r, uint32_t f, const char* s) {
    const DSFLDDesc& d = ds_->fieldDescs[f - 1];
    std::memset(r.data() + d.offset, 0, d.length);
    std::memcpy(r.data() + d.offset, s, std::min<size_t>(std::strlen(s), d.length - 1));
    ds_->SetNullState(r.data(), f, 0);
  }

  // Inserts a record whose field 1 (an i4) is k; returns the code.
  uint16_t Insert(int32_t k) {
    std::vector<uint8_t> r = Blank();
    SetI4(r, 1, k);
    return CodeOf([&] { ds_->InsertRecord(r.data()); });
  }
  // Sets field 1 of the current version of record number n to k; returns the code.
  uint16_t Modify(uint32_t n, int32_t k) {
    std::vector<uint8_t> r = Copy(n);
    SetI4(r, 1, k);
    return CodeOf([&] { ds_->ModifyRecord(n, r.data()); });
  }
  // Status bytes of all stored records in order.
  std::vector<uint8_t> Statuses() {
    std::vector<uint8_t> s;
    for (uint8_t* r : ds_->records) s.push_back(RecStatus(r));
    return s;
  }
  // Field 1 of all stored records in order.
  std::vector<int32_t> Values() {
    std::vector<int32_t> v;
    for (uint32_t n = 0; n < ds_->RecordCount(); ++n) v.push_back(I4(n, 1));
    return v;
  }
  // The own log as (kind, recordNo, otherRecordNo) triples.
  std::vector<std::vector<uint32_t>> Log() {
    std::vector<std::vector<uint32_t>> out;
    for (TChangeEntry* e : ds_->ownChanges) out.push_back({e->info.kind, e->info.recordNo, e->info.otherRecordNo});
    return out;
  }
  // A u32 property.
  uint32_t Prop(int32_t id) {
    uint32_t v = 0xDEADBEEF;
    EXPECT_EQ(0u, ds_->GetProperty(id, &v));
    return v;
  }

 private:
  TDSBase* ds_;  // the dataset (one reference)
};

// "<code>": how the test helpers show a failed call's result code. Built by appending, which
// also keeps g++ 12's -Wrestrict false positive on chained string additions away.
inline std::string CodeText(uint32_t code) {
  std::string s = "<";
  s += std::to_string(code);
  s += '>';
  return s;
}

}  // namespace vantle::test
