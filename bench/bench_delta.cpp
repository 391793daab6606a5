// Benchmarks of the round trip to a server, against SQLite in memory in the same run:
//   DeltaRoundTrip  datasets of 100,000 and 1,000,000 records (K unique i4, NAME string(16),
//                   AMOUNT r8) with 10,000 logged changes (4,000 modifications, 3,000 inserts,
//                   3,000 deletes). "extract" times ExtractDelta and SaveToPacket of the delta;
//                   "reconcile" times Reconcile of that delta packet with an answer packet of
//                   1,000 error rows (server values included), whose handler answers "correct".
//                   SQLite: the same changes made on a table with an INTEGER PRIMARY KEY under
//                   a session; "changeset" times sqlite3session_changeset, "apply" times
//                   sqlite3changeset_apply onto a second database holding the same rows, 1,000 of
//                   which differ, with a conflict handler that answers REPLACE for each of them.
// Reported per size (100k, 1M) and step: extract_<size>_ and reconcile_<size>_ engine_ms and
// sqlite_ms, and their ratio = SQLite time / engine time (above 1: the engine is faster), and size_ratio_* = time at 1,000,000 records / time at 100,000 (the cost of
// the changes, not of the table, keeps it near 1). Building the tables and making the changes is
// not timed.
#define SQLITE_ENABLE_SESSION 1
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/vnBench.h"
#include "frame/vnInit.h"
#include "store/vnDelta.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnPacketArray.h"

namespace vantle {
namespace {

constexpr int32_t kModifies = 4000;  // modified records
constexpr int32_t kInserts = 3000;   // inserted records
constexpr int32_t kDeletes = 3000;   // deleted records
constexpr int32_t kErrors = 1000;    // error rows of the answer / conflicts met by the apply

void Check(uint32_t code, const char* what) {
  if (code != 0) std::fprintf(stderr, "%s -> 0x%04X\n", what, code);
}

// The changes, by key: keys 1..n exist; modified and deleted keys are drawn without repeats.
struct TChanges {
  std::vector<int32_t> modified, deleted, inserted;
  TChanges(int32_t n) {
    std::vector<int32_t> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) keys[static_cast<size_t>(i)] = i + 1;
    std::mt19937 rng(4242);
    for (int32_t i = 0; i < kModifies + kDeletes; ++i) {
      std::uniform_int_distribution<int32_t> pick(i, n - 1);
      std::swap(keys[static_cast<size_t>(i)], keys[static_cast<size_t>(pick(rng))]);
    }
    modified.assign(keys.begin(), keys.begin() + kModifies);
    deleted.assign(keys.begin() + kModifies, keys.begin() + kModifies + kDeletes);
    for (int32_t i = 0; i < kInserts; ++i) inserted.push_back(n + 1 + i);
  }
};

// The engine side: the dataset with its changes, a unique index on K.
struct TEngine {
  TDSBase* ds = nullptr;  // the dataset (one reference)
  std::vector<uint32_t> recordOf;  // key -> record number of its current version (keys 1..n)

  TEngine(int32_t n, const TChanges& c) {
    ds = TDSBase::FromInterface(static_cast<IDSBase*>(CreateDSBaseObject()));
    DSFLDDesc f[3] = {MakeFieldDesc("K", dsfInt32), MakeFieldDesc("NAME", dsfString, 16),
                      MakeFieldDesc("AMOUNT", dsfFloat)};
    Check(ds->DefineDataSet(3, f, "BENCH"), "DefineDataSet");
    DSIDXDesc x = MakeUniqueIndexDesc("BYKEY", 1);
    Check(ds->AddIndex(&x), "AddIndex");
    std::vector<uint8_t> r(ds->recordSize);
    recordOf.resize(static_cast<size_t>(n) + 1);
    ds->SetProperty(dspLogChanges, 0);
    for (int32_t k = 1; k <= n; ++k) recordOf[static_cast<size_t>(k)] = Insert(r, k, k);
    ds->SetProperty(dspLogChanges, 1);
    for (int32_t k : c.modified) {
      std::vector<uint8_t> m(ds->records[recordOf[static_cast<size_t>(k)]],
                             ds->records[recordOf[static_cast<size_t>(k)]] + ds->recordSize);
      Put(m, 3, -static_cast<double>(k));
      ds->ModifyRecord(recordOf[static_cast<size_t>(k)], m.data());
    }
    for (int32_t k : c.deleted) ds->DeleteRecord(recordOf[static_cast<size_t>(k)]);
    for (int32_t k : c.inserted) Insert(r, k, k);
  }
  ~TEngine() { ds->Release(); }
  template <class T>
  void Put(std::vector<uint8_t>& r, uint32_t f, T v) {
    StoreAt<T>(r.data() + ds->fieldDescs[f - 1].offset, v);
    r[ds->fieldDescs[f - 1].nullOffset] = nullValue;
  }
  uint32_t Insert(std::vector<uint8_t>& r, int32_t k, double amount) {
    ds->BlankRecord(r.data());
    Put(r, 1, k);
    std::memcpy(r.data() + ds->fieldDescs[1].offset, "name of the row", 15);
    r[ds->fieldDescs[1].nullOffset] = nullValue;
    Put(r, 3, amount);
    return ds->InsertRecord(r.data());
  }
};

// An answer to delta: error rows for every tenth delta record up to kErrors, each with the
// server's AMOUNT.
std::vector<uint8_t> AnswerTo(TDSBase& ds, const TDSBase& delta) {
  TDSBase* a = nullptr;
  TDSBase* e = nullptr;
  MakeReconcileDataSets(ds, a, e);
  for (uint32_t n = 0, rows = 0; n < delta.RecordCount() && rows < static_cast<uint32_t>(kErrors); n += 10, ++rows) {
    uint32_t no = RecStatus(delta.records[n]) == 0 ? n + 1 : n;  // a change, not original values
    uint8_t* r = e->AllocRecord();
    auto put = [&](uint32_t f, int32_t v) {
      StoreAt<int32_t>(r + e->fieldDescs[f - 1].offset, v);
      r[e->fieldDescs[f - 1].nullOffset] = nullValue;
    };
    put(errRecordNo, static_cast<int32_t>(no + 1));
    put(errResponse, 1);
    put(errCode, 7);
    StoreAt<double>(r + e->fieldDescs[errFieldCount + 2].offset, 0.5);
    r[e->fieldDescs[errFieldCount + 2].nullOffset] = nullValue;
    e->AppendRecord(r);
  }
  SAFEARRAY* sa = nullptr;
  Check(e->SaveToPacket(&sa), "SaveToPacket(answer)");
  a->Release();
  e->Release();
  return TakeArrayBytes(sa);
}

uint32_t VN_CALL CorrectAll(uintptr_t, uint32_t, uint32_t, uint32_t, uint32_t, const char*, const char*, void*, void*, void*) {
  return raCorrect;
}

struct TEngineTimes {
  double extract = 0, reconcile = 0;
};

TEngineTimes RunEngine(int32_t n, const TChanges& c) {
  TEngine e(n, c);
  TEngineTimes t;
  TClock::time_point start = TClock::now();
  IDSBase* delta = nullptr;
  Check(e.ds->ExtractDelta(&delta), "ExtractDelta");
  SAFEARRAY* deltaPacket = nullptr;
  Check(delta->SaveToPacket(&deltaPacket), "SaveToPacket(delta)");
  t.extract = SecondsSince(start);
  std::vector<uint8_t> answer = AnswerTo(*e.ds, *TDSBase::FromInterface(delta));
  delta->Release();
  SAFEARRAY* answerPacket = NewByteArray(answer);
  start = TClock::now();
  Check(e.ds->Reconcile(deltaPacket, answerPacket, 0, CorrectAll), "Reconcile");
  t.reconcile = SecondsSince(start);
  SafeArrayDestroy(deltaPacket);
  SafeArrayDestroy(answerPacket);
  return t;
}

// The SQLite side: two databases with the same n rows.
struct TSqlite {
  sqlite3* db = nullptr;  // where the changes are made
  sqlite3* db2 = nullptr; // where they are applied
  explicit TSqlite(int32_t n) {
    for (sqlite3** p : {&db, &db2}) {
      *p = SqlOpenMemory();
      Exec(*p, "CREATE TABLE t(k INTEGER PRIMARY KEY, name TEXT, amount REAL)");
      sqlite3_stmt* st = nullptr;
      SqlCheck(*p, sqlite3_prepare_v2(*p, "INSERT INTO t VALUES(?, 'name of the row', ?)", -1, &st, nullptr), "prepare");
      Exec(*p, "BEGIN");
      for (int32_t k = 1; k <= n; ++k) {
        sqlite3_bind_int(st, 1, k);
        sqlite3_bind_double(st, 2, k);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      Exec(*p, "COMMIT");
      sqlite3_finalize(st);
    }
  }
  ~TSqlite() {
    sqlite3_close(db);
    sqlite3_close(db2);
  }
  static void Exec(sqlite3* d, const char* sql) { SqlExec(d, sql); }
  static void Run(sqlite3* d, const char* sql, int32_t k, double v) {
    sqlite3_stmt* st = nullptr;
    SqlCheck(d, sqlite3_prepare_v2(d, sql, -1, &st, nullptr), "prepare");
    sqlite3_bind_int(st, 1, k);
    if (sqlite3_bind_parameter_count(st) > 1) sqlite3_bind_double(st, 2, v);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
};

int ReplaceOnConflict(void* count, int /*kind*/, sqlite3_changeset_iter*) {
  ++*static_cast<int*>(count);
  return SQLITE_CHANGESET_REPLACE;
}

struct TSqliteTimes {
  double changeset = 0, apply = 0;
  int conflicts = 0;
};

TSqliteTimes RunSqlite(int32_t n, const TChanges& c) {
  TSqlite s(n);
  // The second database differs in the rows of the first kErrors modified and deleted keys.
  TSqlite::Exec(s.db2, "BEGIN");
  for (int32_t i = 0; i < kErrors; ++i) {
    int32_t k = i % 2 == 0 ? c.modified[static_cast<size_t>(i)] : c.deleted[static_cast<size_t>(i)];
    TSqlite::Run(s.db2, "UPDATE t SET amount = ?2 WHERE k = ?1", k, 0.5);
  }
  TSqlite::Exec(s.db2, "COMMIT");
  sqlite3_session* session = nullptr;
  sqlite3session_create(s.db, "main", &session);
  sqlite3session_attach(session, "t");
  TSqlite::Exec(s.db, "BEGIN");
  for (int32_t k : c.modified) TSqlite::Run(s.db, "UPDATE t SET amount = ?2 WHERE k = ?1", k, -static_cast<double>(k));
  for (int32_t k : c.deleted) TSqlite::Run(s.db, "DELETE FROM t WHERE k = ?1", k, 0);
  for (int32_t k : c.inserted) TSqlite::Run(s.db, "INSERT INTO t VALUES(?1, 'name of the row', ?2)", k, k);
  TSqlite::Exec(s.db, "COMMIT");
  TSqliteTimes t;
  TClock::time_point start = TClock::now();
  int size = 0;
  void* changeset = nullptr;
  sqlite3session_changeset(session, &size, &changeset);
  t.changeset = SecondsSince(start);
  start = TClock::now();
  sqlite3changeset_apply(s.db2, size, changeset, nullptr, ReplaceOnConflict, &t.conflicts);
  t.apply = SecondsSince(start);
  sqlite3_free(changeset);
  sqlite3session_delete(session);
  return t;
}

void BM_DeltaRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    TEngineTimes e[2];
    TSqliteTimes q[2];
    const int32_t sizes[2] = {100000, 1000000};
    for (int i = 0; i < 2; ++i) {
      TChanges c(sizes[i]);
      e[i] = RunEngine(sizes[i], c);
      q[i] = RunSqlite(sizes[i], c);
    }
    state.SetIterationTime(e[0].extract + e[0].reconcile + e[1].extract + e[1].reconcile);
    const char* tags[2] = {"100k", "1M"};
    for (int i = 0; i < 2; ++i) {
      std::string t = tags[i];
      ReportRatio(state, e[i].extract * 1e3, q[i].changeset * 1e3, {"sqlite", "ms", "extract_" + t + "_"});
      ReportRatio(state, e[i].reconcile * 1e3, q[i].apply * 1e3, {"sqlite", "ms", "reconcile_" + t + "_"});
      state.counters["sqlite_conflicts_" + t] = q[i].conflicts;
    }
    state.counters["size_ratio_extract"] = e[1].extract / e[0].extract;
    state.counters["size_ratio_reconcile"] = e[1].reconcile / e[0].reconcile;
  }
}

BENCHMARK(BM_DeltaRoundTrip)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
