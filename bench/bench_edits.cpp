// Benchmarks of record edits through the cursor interface, each against SQLite in memory on the
// same rows in the same run:
//   InsertNoIndex      1,000,000 x (PrepareRecord + 3 WriteField + AddRecord), no index,
//                      against INSERT of the same rows in one transaction;
//   InsertUniqueIndex  the same into a dataset with a unique index on the key, keys in random
//                      order, against INSERT into a table whose key is its INTEGER PRIMARY KEY;
//   UpdateBySeek       100,000 x (SeekKey + ReadCurrentRecord + WriteField + UpdateCurrent) of
//                      random records of a 1,000,000-row dataset, against UPDATE ... WHERE k = ?;
//                      with the change log on (logged:1) and off (logged:0, each update then
//                      replaces the record in place).
// Each case runs once per repetition; it reports milliseconds of both and "ratio" = SQLite time /
// engine time (above 1 means the engine is faster). Building the tables is not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "support/vnBench.h"
#include "tests/support/vnFieldDesc.h"
#include "frame/vnInit.h"
#include "store/vnCore.h"

namespace vantle {
namespace {

constexpr int32_t kRows = 1000000;    // rows inserted
constexpr int32_t kUpdates = 100000;  // updates of random rows

// The engine side: a dataset KEY i4, NAME string(16), AMOUNT r8 and one cursor on it.
struct TEngine {
  IDSBase* ds = nullptr;      // the dataset
  IDSCursor* cur = nullptr;   // a user cursor on it
  std::vector<uint8_t> rec;   // the edit buffer

  explicit TEngine(bool uniqueKey) {
    DSFLDDesc f[3] = {MakeFieldDesc("KEY", dsfInt32), MakeFieldDesc("NAME", dsfString, 16),
                      MakeFieldDesc("AMOUNT", dsfFloat)};
    CreateDSBaseObject()->QueryInterface(&IID_IDSBase, reinterpret_cast<void**>(&ds));
    Check(ds->DefineDataSet(3, f, "BENCH"), "DefineDataSet");
    if (uniqueKey) {
      DSIDXDesc x = MakeUniqueIndexDesc("BYKEY", 1);
      Check(ds->AddIndex(&x), "AddIndex");
    }
    CreateDSCursorObject()->QueryInterface(&IID_IDSCursor, reinterpret_cast<void**>(&cur));
    Check(cur->AttachDataSet(ds), "AttachDataSet");
    rec.resize(TDSBase::FromInterface(ds)->recordSize);
  }
  ~TEngine() {
    cur->Release();
    ds->Release();
  }
  static void Check(uint32_t code, const char* what) {
    if (code != 0) std::fprintf(stderr, "%s -> 0x%04X\n", what, code);
  }
  bool Insert(int32_t k, const char* name, double amount) {
    cur->PrepareRecord(rec.data());
    cur->WriteField(rec.data(), 1, &k);
    cur->WriteField(rec.data(), 2, name);
    cur->WriteField(rec.data(), 3, &amount);
    return cur->AddRecord(rec.data()) == 0;
  }
};

// The SQLite side: an in-memory database with t(k, name, amount).
struct TSqlite {
  sqlite3* db = nullptr;  // the connection

  explicit TSqlite(bool primaryKey) {
    db = SqlOpenMemory();
    Exec(primaryKey ? "CREATE TABLE t(k INTEGER PRIMARY KEY, name TEXT, amount REAL)"
                    : "CREATE TABLE t(k INTEGER, name TEXT, amount REAL)");
  }
  ~TSqlite() { sqlite3_close(db); }
  void Exec(const char* sql) { SqlExec(db, sql); }
  // Inserts (keys[i], name, i) for every key in one transaction.
  void InsertAll(const std::vector<int32_t>& keys, const char* name) {
    sqlite3_stmt* st = nullptr;
    SqlCheck(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &st, nullptr), "prepare");
    Exec("BEGIN");
    for (size_t i = 0; i < keys.size(); ++i) {
      sqlite3_bind_int(st, 1, keys[i]);
      sqlite3_bind_text(st, 2, name, -1, SQLITE_STATIC);
      sqlite3_bind_double(st, 3, static_cast<double>(i));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
  }
};

std::vector<int32_t> Keys(bool shuffled) {
  std::vector<int32_t> keys(kRows);
  std::iota(keys.begin(), keys.end(), 1);
  if (shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(12345));
  return keys;
}

void Report(benchmark::State& state, double engine, double sqlite, int64_t items) {
  state.SetIterationTime(engine);
  state.SetItemsProcessed(items);
  ReportRatio(state, engine * 1e3, sqlite * 1e3);
}

// Arg: 1 = unique index on the key and keys in random order, 0 = no index, keys ascending.
void BM_Insert(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  const std::vector<int32_t> keys = Keys(indexed);
  for (auto _ : state) {
    double engine, sqlite;
    {
      TEngine e(indexed);
      const TClock::time_point start = TClock::now();
      int32_t failed = 0;
      for (int32_t i = 0; i < kRows; ++i)
        if (!e.Insert(keys[static_cast<size_t>(i)], "name of the row", i)) ++failed;
      engine = SecondsSince(start);
      if (failed) state.SkipWithError("inserts failed");
    }
    {
      TSqlite s(indexed);
      const TClock::time_point start = TClock::now();
      s.InsertAll(keys, "name of the row");
      sqlite = SecondsSince(start);
    }
    Report(state, engine, sqlite, kRows);
  }
}

void BM_UpdateBySeek(benchmark::State& state) {
  const std::vector<int32_t> keys = Keys(true);
  std::vector<int32_t> targets(kUpdates);
  std::mt19937 rng(777);
  for (int32_t& t : targets) t = static_cast<int32_t>(rng() % kRows) + 1;
  for (auto _ : state) {
    double engine, sqlite;
    {
      TEngine e(true);
      if (state.range(0) == 0) TEngine::Check(e.ds->SetProperty(dspLogChanges, 0), "SetProperty");
      for (int32_t i = 0; i < kRows; ++i) e.Insert(keys[static_cast<size_t>(i)], "name of the row", i);
      TEngine::Check(e.cur->SelectIndex("BYKEY"), "SelectIndex");
      std::vector<uint8_t> key(e.rec.size());
      int32_t failed = 0;
      const TClock::time_point start = TClock::now();
      for (int32_t i = 0; i < kUpdates; ++i) {
        int32_t k = targets[static_cast<size_t>(i)];
        double amount = -static_cast<double>(i);
        e.cur->PrepareRecord(key.data());
        e.cur->WriteField(key.data(), 1, &k);
        if (e.cur->SeekKey(0, 1, 0, key.data()) != 0 || e.cur->ReadCurrentRecord(e.rec.data()) != 0) {
          ++failed;
          continue;
        }
        e.cur->WriteField(e.rec.data(), 3, &amount);
        if (e.cur->UpdateCurrent(e.rec.data()) != 0) ++failed;
      }
      engine = SecondsSince(start);
      if (failed) state.SkipWithError("updates failed");
    }
    {
      TSqlite s(true);
      s.InsertAll(keys, "name of the row");
      sqlite3_stmt* st = nullptr;
      SqlCheck(s.db, sqlite3_prepare_v2(s.db, "UPDATE t SET amount = ? WHERE k = ?", -1, &st, nullptr), "prepare");
      const TClock::time_point start = TClock::now();
      s.Exec("BEGIN");
      for (int32_t i = 0; i < kUpdates; ++i) {
        sqlite3_bind_double(st, 1, -static_cast<double>(i));
        sqlite3_bind_int(st, 2, targets[static_cast<size_t>(i)]);
        sqlite3_step(st);
        sqlite3_reset(st);
      }
      s.Exec("COMMIT");
      sqlite = SecondsSince(start);
      sqlite3_finalize(st);
    }
    Report(state, engine, sqlite, kUpdates);
  }
}

BENCHMARK(BM_Insert)->ArgName("unique_index")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateBySeek)->ArgName("logged")->Arg(1)->Arg(0)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
