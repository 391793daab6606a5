// Test fixture of the delta and reconcile tests: edits by field, a snapshot of a dataset's records
// and log to show that a failed reconcile changed nothing, error rows of a server's answer, and a
// scripted reconcile callback that records how it was called.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "store/vnDelta.h"
#include "vnStoreFixture.h"

namespace vantle::test {

// Writes i4 value v into field f of rec (a buffer of ds).
inline void PutI4(TDSBase& ds, uint8_t* rec, uint32_t f, int32_t v) {
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  StoreAt<int32_t>(rec + d.offset, v);
  rec[d.nullOffset] = nullValue;
}

// The i4 value of field f of rec; INT32_MIN for null, INT32_MAX for "not assigned".
inline int32_t GetI4(const TDSBase& ds, const uint8_t* rec, uint32_t f) {
  const DSFLDDesc& d = ds.fieldDescs[f - 1];
  if (rec[d.nullOffset] == nullBlank) return INT32_MAX;
  return rec[d.nullOffset] == nullValue ? LoadAt<int32_t>(rec + d.offset) : INT32_MIN;
}

// Sets field f of the current version at record number n of ds to v (logged as ds logs);
// returns the record number now holding the values.
inline uint32_t SetField(TDSBase& ds, uint32_t n, uint32_t f, int32_t v) {
  std::vector<uint8_t> r(ds.records[n], ds.records[n] + ds.recordSize);
  PutI4(ds, r.data(), f, v);
  return ds.ModifyRecord(n, r.data());
}

// Inserts a record of ds with the given i4 values for fields 1, 2, ...; master: the master
// record whose details it joins (ds nested), or null. Returns its record number.
inline uint32_t AddRecord(TDSBase& ds, std::vector<int32_t> values, const uint8_t* master = nullptr) {
  std::vector<uint8_t> r(ds.recordSize);
  ds.BlankRecord(r.data());
  for (size_t k = 0; k < values.size(); ++k) PutI4(ds, r.data(), static_cast<uint32_t>(k + 1), values[k]);
  if (master) {
    const DSFLDDesc& d = ds.fieldDescs[ds.linkField - 1];
    StoreAt<uint32_t>(r.data() + d.offset, RecId(master));
    r[d.nullOffset] = nullValue;
  }
  return ds.InsertRecord(r.data());
}

// Everything of a dataset tree a reconcile may change: every record's bytes and every own log
// entry, level by level.
inline std::string Snapshot(const TDSBase& ds) {
  std::string s;
  for (const uint8_t* r : ds.records) s.append(reinterpret_cast<const char*>(r), ds.recordSize);
  for (const TChangeEntry* e : ds.ownChanges) s.append(reinterpret_cast<const char*>(&e->info), sizeof e->info);
  s += '|';
  for (const TDSBase* c : ds.children) s += Snapshot(*c);
  return s;
}

// (status, field 1, field 2, ...) of every record of ds: fields as GetI4 reads them.
inline std::vector<std::vector<int32_t>> Rows(const TDSBase& ds, uint32_t fields) {
  std::vector<std::vector<int32_t>> out;
  for (const uint8_t* r : ds.records) {
    std::vector<int32_t> row{RecStatus(r)};
    for (uint32_t f = 1; f <= fields; ++f) row.push_back(GetI4(ds, r, f));
    out.push_back(row);
  }
  return out;
}

// Appends an error row to e (a level of an answer): ERROR_RECORDNO recordNo (ignored when
// INT32_MIN: left null), ERROR_RESPONSE response (INT32_MIN: null), ERROR_CODE code, the message,
// and server values as (field of the delta layout, value) pairs; master: e's master row, if any.
inline uint8_t* ErrorRow(TDSBase& e, int32_t recordNo, int32_t response, int32_t code, const char* message,
                         std::vector<std::pair<uint32_t, int32_t>> values = {}, const uint8_t* master = nullptr) {
  uint8_t* r = e.AllocRecord();
  if (recordNo != INT32_MIN) PutI4(e, r, errRecordNo, recordNo);
  if (response != INT32_MIN) PutI4(e, r, errResponse, response);
  PutI4(e, r, errCode, code);
  const DSFLDDesc& m = e.fieldDescs[errMessage - 1];
  std::memcpy(r + m.offset, message, std::min<size_t>(std::strlen(message), m.length - 1));
  r[m.nullOffset] = nullValue;
  for (auto [f, v] : values) PutI4(e, r, f + errFieldCount, v);
  for (const DSFLDDesc& d : e.fieldDescs)
    if (d.fieldType == dsfNested) {  // details present: a packet carries the rows below it
      StoreAt<uint32_t>(r + d.offset, 0xFFFFFFFFu);
      r[d.nullOffset] = nullValue;
    }
  if (master) {
    const DSFLDDesc& d = e.fieldDescs[e.linkField - 1];
    StoreAt<uint32_t>(r + d.offset, RecId(master));
    r[d.nullOffset] = nullValue;
  }
  e.AppendRecord(r);
  return r;
}

// conflictValue of a call given no conflict record.
constexpr int32_t kNoConflict = INT32_MIN + 1;

// One call of the scripted callback.
struct TReconcileCall {
  uint32_t prevAction;         // the previous action it was given
  uint32_t status;             // the delta record's status AND 0x0E
  uint32_t response;           // ERROR_RESPONSE
  uint32_t code;               // ERROR_CODE
  std::string message;         // ERROR_MESSAGE
  uint32_t newId;              // record id of the new record (in the delta)
  int64_t oldId;               // record id of the old record, -1 for none
  int32_t conflictValue;       // the script's field of the conflict record; kNoConflict for none
  std::vector<uint32_t> path;  // the link path
};

// A reconcile callback that answers from a list and records each call; the conflict record's
// field `field` is read with the layout of delta level `level`.
struct TReconcileScript {
  explicit TReconcileScript(std::vector<uint32_t> a) : answers(std::move(a)) {}
  std::vector<uint32_t> answers;     // answered in order; the last one repeats
  std::vector<TReconcileCall> calls;  // what it was called with
  const TDSBase* level = nullptr;     // layout of the records it is given
  uint32_t field = 1;                 // the conflict record's field it notes
  bool raise = false;                 // raise DBERR_NOTSUPPORTED instead of answering

  static uint32_t VN_CALL Call(uintptr_t context, uint32_t prevAction, uint32_t status, uint32_t response,
                               uint32_t code, const char* message, const char* /*contextText*/, void* newRec,
                               void* oldRec, void* conflictRec, uint32_t linkCount, const uint32_t* linkPath) {
    auto& s = *reinterpret_cast<TReconcileScript*>(context);
    TReconcileCall c{prevAction, status, response, code, message, RecId(newRec),
                     oldRec ? int64_t{RecId(oldRec)} : -1, kNoConflict, {}};
    if (conflictRec && s.level) c.conflictValue = GetI4(*s.level, static_cast<uint8_t*>(conflictRec), s.field);
    c.path.assign(linkPath, linkPath + linkCount);
    s.calls.push_back(c);
    if (s.raise) RaiseCode(DBERR_NOTSUPPORTED);
    if (s.answers.empty()) return raSkip;
    return s.answers[std::min(s.calls.size(), s.answers.size()) - 1];
  }
  uintptr_t Context() { return reinterpret_cast<uintptr_t>(this); }
};

// The delta of ds and an empty answer of its layout (one reference each).
struct TDeltaAndAnswer {
  TDSBase* delta = nullptr;   // ExtractDeltaOf(ds)
  TDSBase* answer = nullptr;  // the error layout of the delta
  explicit TDeltaAndAnswer(TDSBase& ds) {
    delta = ExtractDeltaOf(ds);
    TDSBase* a = nullptr;
    MakeReconcileDataSets(ds, a, answer);
    a->Release();
  }
  ~TDeltaAndAnswer() {
    delta->Release();
    answer->Release();
  }
  TDeltaAndAnswer(const TDeltaAndAnswer&) = delete;
  TDeltaAndAnswer& operator=(const TDeltaAndAnswer&) = delete;
};

}  // namespace vantle::test
