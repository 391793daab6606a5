// Test support: a dataset and its cursors driven through the binary interface only (IDSBase and
// IDSCursor as a host holds them, from the class factories). Field 1 of every level is an int32
// K; the helpers read and write K, walk a cursor's view and read the record states.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <vector>

#include "frame/vnInit.h"
#include "vantle/vnInterfaces.h"
#include "vantle/vnRecords.h"

namespace vantle::test {

// One record of a view as the host reads it: K (INT_MIN for null) and its GetRecordState.
struct TShown {
  int32_t k;
  uint8_t state;
  bool operator==(const TShown&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const TShown& s) {
    return os << "[K=" << s.k << " state 0x" << std::hex << int{s.state} << std::dec << "]";
  }
};

// A new dataset defined with fields (one reference, the caller's).
inline IDSBase* NewDataSet(const std::vector<DSFLDDesc>& fields) {
  IDSBase* ds = nullptr;
  EXPECT_EQ(CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds)), 0);
  EXPECT_EQ(ds->DefineDataSet(static_cast<uint32_t>(fields.size()), fields.data(), "T"), 0u);
  return ds;
}

// A new cursor attached to ds (one reference, the caller's).
inline IDSCursor* NewCursor(IDSBase* ds) {
  IDSCursor* c = nullptr;
  EXPECT_EQ(CreateDSCursorObject()->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&c)), 0);
  EXPECT_EQ(c->AttachDataSet(ds), 0u);
  return c;
}

// Record size of ds (from its properties).
inline uint32_t RecordSizeOf(IDSBase* ds) {
  DSProps p{};
  EXPECT_EQ(ds->GetDataSetProps(&p), 0u);
  return p.recordSize;
}

// A property of ds read as a 32-bit value.
inline uint32_t Property(IDSBase* ds, int32_t id) {
  uint32_t v = 0;
  EXPECT_EQ(ds->GetProperty(id, &v), 0u);
  return v;
}

// Adds a record with K = k (and link, when nonzero field number, holding linkValue) through c.
inline uint32_t AddK(IDSCursor* c, uint32_t size, int32_t k, uint32_t linkField = 0, uint32_t linkValue = 0) {
  std::vector<uint8_t> r(size);
  EXPECT_EQ(c->PrepareRecord(r.data()), 0u);
  EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
  if (linkField) {
    EXPECT_EQ(c->WriteField(r.data(), linkField, &linkValue), 0u);
  }
  return c->AddRecord(r.data());
}

// Gives the current record of c the K value k.
inline uint32_t UpdateK(IDSCursor* c, uint32_t size, int32_t k) {
  std::vector<uint8_t> r(size);
  uint32_t code = c->ReadCurrentRecord(r.data());
  if (code) return code;
  EXPECT_EQ(c->WriteField(r.data(), 1, &k), 0u);
  return c->UpdateCurrent(r.data());
}

// K of the current record of c (INT_MIN when null); the read's code when it fails, negated.
inline int64_t CurrentK(IDSCursor* c, uint32_t size) {
  std::vector<uint8_t> r(size);
  uint32_t code = c->ReadCurrentRecord(r.data());
  if (code) return -static_cast<int64_t>(code);
  int32_t k = 0;
  uint32_t blank = 0;
  EXPECT_EQ(c->ReadField(r.data(), 1, &k, &blank), 0u);
  return blank ? INT_MIN : k;
}

// The records of c's view in order with their states (leaves c after the last record).
inline std::vector<TShown> Shown(IDSCursor* c, uint32_t size) {
  std::vector<TShown> out;
  c->MoveToStart();
  std::vector<uint8_t> r(size);
  while (c->MoveBy(1) == 0) {
    if (c->ReadCurrentRecord(r.data()) != 0) break;
    int32_t k = 0;
    uint32_t blank = 0;
    EXPECT_EQ(c->ReadField(r.data(), 1, &k, &blank), 0u);
    uint8_t state = 0xFF;
    EXPECT_EQ(c->GetRecordState(&state), 0u);
    out.push_back({blank ? INT_MIN : k, state});
  }
  return out;
}

// The K values of c's view in order.
inline std::vector<int32_t> ShownKeys(IDSCursor* c, uint32_t size) {
  std::vector<int32_t> out;
  for (const TShown& s : Shown(c, size)) out.push_back(s.k);
  return out;
}

// CountRecords of c.
inline int32_t Count(IDSCursor* c) {
  int32_t n = -1;
  EXPECT_EQ(c->CountRecords(&n), 0u);
  return n;
}

// Sorts c on field 1 ascending.
inline uint32_t OrderOnK(IDSCursor* c) {
  uint32_t field = 1;
  return c->OrderOnFields(1, &field, nullptr, nullptr);
}

}  // namespace vantle::test
