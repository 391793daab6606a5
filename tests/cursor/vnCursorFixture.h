// Test fixture of the cursor tests: one dataset of (K int32, S string[20], D float) driven through
// IDSBase and the store's InsertRecord, and cursors on it driven through IDSCursor. Key() reads
// the current record's K; Keys() walks the whole view.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "tests/support/vnKsdFields.h"

namespace vantle::test {

constexpr int32_t kNull = INT_MIN;  // Key() of a record whose K is null

class TTable {
 public:
  explicit TTable(const char* name = "T") : ds_(new TDSBase(NewEngineHooks())) {
    ds_->AddRef();
    DSFLDDesc f[3];
    KsdFields(f);
    EXPECT_EQ(0u, ds_->DefineDataSet(3, f, name));
  }
  ~TTable() {
    for (IDSCursor* c : cursors_) c->Release();
    ds_->Release();
  }
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  TDSBase& ds() { return *ds_; }
  IDSBase* base() { return ds_; }

  // A blank record with K (kNull: left null), S and D set.
  std::vector<uint8_t> Record(int32_t k, const char* s = nullptr, double d = 0) {
    std::vector<uint8_t> r(ds_->recordSize);
    ds_->BlankRecord(r.data());
    const DSFLDDesc* f = ds_->fieldDescs.data();
    if (k != kNull) {
      r[f[0].nullOffset] = nullValue;
      StoreAt<int32_t>(r.data() + f[0].offset, k);
    }
    if (s) {
      r[f[1].nullOffset] = nullValue;
      std::strncpy(reinterpret_cast<char*>(r.data() + f[1].offset), s, 20);
    }
    r[f[2].nullOffset] = nullValue;
    StoreAt<double>(r.data() + f[2].offset, d);
    return r;
  }

  // Inserts through the store; returns the result code.
  uint16_t Insert(int32_t k, const char* s = nullptr, double d = 0) {
    std::vector<uint8_t> r = Record(k, s, d);
    try {
      ds_->InsertRecord(r.data());
      return 0;
    } catch (const EVDBError& e) {
      return e.code;
    }
  }

  // A new user cursor attached to the dataset (released with the table).
  IDSCursor* Cursor() {
    TDSCursor* c = new TDSCursor;
    c->AddRef();
    EXPECT_EQ(0u, c->AttachDataSet(ds_));
    cursors_.push_back(c);
    return c;
  }

  // Adds an index on the given fields (1-based) with optional descending / case flags.
  uint16_t AddIndex(const char* name, std::vector<uint32_t> fields, bool unique = false,
                    std::vector<uint32_t> desc = {}, std::vector<uint32_t> ci = {}) {
    DSIDXDesc d{};
    std::strncpy(d.name, name, sizeof d.name - 1);
    d.fieldCount = static_cast<uint32_t>(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      d.fields[i] = fields[i];
      d.descending[i] = i < desc.size() ? desc[i] : 0;
      d.caseInsensitive[i] = i < ci.size() ? ci[i] : 0;
    }
    d.unique = unique ? 0xFFFFFFFFu : 0;
    return static_cast<uint16_t>(ds_->AddIndex(&d));
  }

  // K of the current record of c; kNull when it is null. Fails the test without a current one.
  int32_t Key(IDSCursor* c) {
    TDSCursor* tc = TDSCursor::FromInterface(c);
    EXPECT_EQ(0, tc->CheckCurrent(1));
    if (tc->CheckCurrent(1)) return kNull;
    const uint8_t* r = tc->CurrentRecord();
    const DSFLDDesc& f = ds_->fieldDescs[0];
    return r[f.nullOffset] == nullValue ? LoadAt<int32_t>(r + f.offset) : kNull;
  }

  // S of the current record of c.
  std::string Text(IDSCursor* c) {
    const uint8_t* r = TDSCursor::FromInterface(c)->CurrentRecord();
    return reinterpret_cast<const char*>(r + ds_->fieldDescs[1].offset);
  }

  // The K values of the whole view of c, in order (moves c to the end crack).
  std::vector<int32_t> Keys(IDSCursor* c) {
    std::vector<int32_t> out;
    c->MoveToStart();
    while (c->MoveBy(1) == 0) out.push_back(Key(c));
    return out;
  }

  // A key record with K = k for searches.
  std::vector<uint8_t> KeyOf(int32_t k) { return Record(k); }

 private:
  TDSBase* ds_;                      // the dataset (one reference)
  std::vector<IDSCursor*> cursors_;  // cursors made by Cursor() (one reference each)
};

}  // namespace vantle::test
