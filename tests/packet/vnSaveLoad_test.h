// Test support for streaming and loading: datasets built field by field, records filled by
// typed setters and stored through the record store, and packets saved and loaded as bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cursor/vnCursor.h"
#include "engine/vnEngine.h"
#include "packet/vnLoad.h"
#include "packet/vnSave.h"
#include "platform/vnBcd.h"
#include "store/vnCore.h"
#include "tests/packet/vnPacketBytes.h"
#include "tests/support/vnFieldDesc.h"

namespace vantle::testing {

// A dataset holding one reference.
class TDs {
 public:
  TDs() : ds_(new TDSBase(NewEngineHooks())) { ds_->AddRef(); }
  explicit TDs(std::vector<DSFLDDesc> fields) : TDs() {
    EXPECT_EQ(0u, ds_->DefineDataSet(static_cast<uint32_t>(fields.size()), fields.data(), "T"));
  }
  ~TDs() { ds_->Release(); }
  TDs(const TDs&) = delete;
  TDs& operator=(const TDs&) = delete;
  TDSBase& operator*() { return *ds_; }
  TDSBase* operator->() { return ds_; }

 private:
  TDSBase* ds_;  // the dataset
};

// The packet SaveToPacket gives for ds (empty, with a test failure, when it fails).
inline TByteVec Save(TDSBase& ds) {
  SAFEARRAY* sa = nullptr;
  const uint32_t code = ds.SaveToPacket(&sa);
  EXPECT_EQ(0u, code);
  return TakePacket(sa);
}

// The code of SaveToPacket for ds.
inline uint32_t SaveCode(TDSBase& ds) {
  SAFEARRAY* sa = nullptr;
  const uint32_t code = ds.SaveToPacket(&sa);
  TakePacket(sa);
  return code;
}

// AppendPacket of the bytes of p into ds; its result code.
inline uint32_t Load(TDSBase& ds, const TByteVec& p) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<uint32_t>(p.size()));
  void* data = nullptr;
  SafeArrayAccessData(sa, &data);
  if (!p.empty()) std::memcpy(data, p.data(), p.size());
  SafeArrayUnaccessData(sa);
  const uint32_t code = ds.AppendPacket(sa, 0);
  SafeArrayDestroy(sa);
  return code;
}

// A record buffer of ds filled field by field (internal field numbers, 1-based).
class TRec {
 public:
  explicit TRec(TDSBase& ds) : ds_(ds), buf_(ds.recordSize) { ds.BlankRecord(buf_.data()); }
  // A copy of stored record n, to be modified.
  TRec(TDSBase& ds, uint32_t n) : ds_(ds), buf_(ds.RecordByNumber(n), ds.RecordByNumber(n) + ds.recordSize) {}

  template <class T>
  TRec& Set(uint32_t f, T v) {
    StoreAt<T>(At(f), v);
    return Mark(f);
  }
  TRec& Str(uint32_t f, const std::string& s) {
    std::memset(At(f), 0, Desc(f).length);
    std::memcpy(At(f), s.data(), s.size());
    return Mark(f);
  }
  // Variable bytes and wide strings: 2-byte length, then the bytes.
  TRec& Var(uint32_t f, const std::string& bytes) {
    StoreAt<uint16_t>(At(f), static_cast<uint16_t>(bytes.size()));
    std::memcpy(At(f) + 2, bytes.data(), bytes.size());
    return Mark(f);
  }
  TRec& Bcd(uint32_t f, const char* text) { return Set<DSBcd>(f, BcdFromText(text, '.')); }
  TRec& Blob(uint32_t f, const std::string& bytes, uint32_t lengthBits = 0) {
    EXPECT_EQ(0u, ds_.WriteBlob(buf_.data(), f, 0, bytes.data(), static_cast<uint32_t>(bytes.size()) | lengthBits));
    return *this;
  }
  TRec& Null(uint32_t f, uint32_t state = nullNull) {
    ds_.SetNullState(buf_.data(), f, state);
    return *this;
  }
  // Stores the buffer as a new record; returns its record number.
  uint32_t Insert() { return ds_.InsertRecord(buf_.data()); }
  // Stores the buffer as the new values of record n.
  uint32_t Modify(uint32_t n) { return ds_.ModifyRecord(n, buf_.data()); }
  uint8_t* Data() { return buf_.data(); }

 private:
  const DSFLDDesc& Desc(uint32_t f) const { return ds_.fieldDescs[f - 1]; }
  uint8_t* At(uint32_t f) { return buf_.data() + Desc(f).offset; }
  TRec& Mark(uint32_t f) {
    ds_.SetNullState(buf_.data(), f, nullValue);
    return *this;
  }

  TDSBase& ds_;                // the dataset
  std::vector<uint8_t> buf_;   // the record
};

// An i4 value of stored record n, field f (INT32_MIN when not a value).
inline int32_t I4(TDSBase& ds, uint32_t n, uint32_t f) {
  const uint8_t* r = ds.RecordByNumber(n);
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  return r[d.nullOffset] == nullValue ? LoadAt<int32_t>(r + d.offset) : INT32_MIN;
}

// The own change log of ds as (kind, recordNo, otherRecordNo) triples.
inline std::vector<std::vector<uint32_t>> OwnLog(const TDSBase& ds) {
  std::vector<std::vector<uint32_t>> out;
  for (const TChangeEntry* e : ds.ownChanges) out.push_back({e->info.kind, e->info.recordNo, e->info.otherRecordNo});
  return out;
}

// Status bytes of ds's records in list order.
inline std::vector<uint8_t> Statuses(const TDSBase& ds) {
  std::vector<uint8_t> s;
  for (const uint8_t* r : ds.records) s.push_back(RecStatus(r));
  return s;
}

// Array-valued integer parameter of field numbers (PRIMARY_KEY, UNIQUE_KEY).
inline TByteVec FieldNumbers(std::vector<uint32_t> numbers) {
  TBytes b;
  b.U32(static_cast<uint32_t>(numbers.size()));
  for (uint32_t n : numbers) b.U32(n);
  return b.Bytes();
}
constexpr uint32_t propsFieldNumbers = 0x820004;  // array-valued unsigned 4-byte elements

// Fields K int32 and S string(8).
inline std::vector<DSFLDDesc> KeyedFields() { return {MakeFieldDesc("K", dsfInt32), MakeFieldDesc("S", dsfString, 8)}; }

// The K values (field 1, int32) of ds's records in the order of its index name, through a
// cursor on that index; empty, with a test failure, when the index cannot be selected.
inline std::vector<int32_t> KeysInIndexOrder(TDSBase& ds, const char* name) {
  std::vector<int32_t> keys;
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  EXPECT_EQ(0u, c->AttachDataSet(&ds));
  if (c->SelectIndex(name) == 0) {
    std::vector<uint8_t> r(ds.recordSize);
    for (c->MoveToStart(); c->MoveBy(1) == 0 && c->ReadCurrentRecord(r.data()) == 0;)
      keys.push_back(LoadAt<int32_t>(r.data() + ds.FieldDesc(1).offset));
  } else {
    ADD_FAILURE() << "no index " << name;
  }
  c->Release();
  return keys;
}

// A packet of a dataset of fields K int32 and S string(8) (KeyedFields): rows of the given keys
// in that order, S "s<key>".
inline TByteVec KeyedRows(const std::vector<int32_t>& keys) {
  TDs ds(KeyedFields());
  EXPECT_EQ(0u, ds->SetProperty(dspLogChanges, 0));
  for (int32_t k : keys) {
    std::vector<uint8_t> r(ds->recordSize);
    ds->BlankRecord(r.data());
    StoreAt<int32_t>(r.data() + ds->FieldDesc(1).offset, k);
    r[ds->FieldDesc(1).nullOffset] = nullValue;
    const std::string s = "s" + std::to_string(k);
    std::memcpy(r.data() + ds->FieldDesc(2).offset, s.data(), s.size());
    r[ds->FieldDesc(2).nullOffset] = nullValue;
    ds->InsertRecord(r.data());
  }
  return Save(*ds);
}

}  // namespace vantle::testing
