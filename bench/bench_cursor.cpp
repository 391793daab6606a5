// Benchmarks of views, indexes, key search and ranges, each against SQLite in memory on the same
// rows in the same run (a table of an int32 key, a 20-character string and a double):
//   CursorInsertUniqueIndex  1,000,000 AddRecord in random key order into a dataset with a unique
//                            index on the key, against INSERT into a table whose key is its
//                            INTEGER PRIMARY KEY, in one transaction;
//   CursorSeekKey            1,000,000 SeekKey of random keys on the unique index, each reading
//                            the double of the found record, against SELECT d ... WHERE k = ?
//                            (the two sides alternate in batches of 50,000);
//   CursorOrderOnString      OrderOnFields on the string field of 1,000,000 records, against
//                            CREATE INDEX on the string column; threads:1 on the calling thread
//                            alone, threads:0 with the default worker limit;
//   CursorRangeCount         RestrictToRange over 10% of the keys counted through CountRecords,
//                            against SELECT count(*) ... WHERE k BETWEEN ? AND ? (100 ranges).
// Each case runs once per repetition and reports milliseconds of both and "ratio" = SQLite time /
// engine time (above 1 means the engine is faster). Building the tables is not timed, except by
// the insert case, which times exactly the inserts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "support/vnBench.h"
#include "support/vnBenchTable.h"
#include "engine/vnEngine.h"
#include "cursor/vnCursor.h"
#include "platform/vnWorkers.h"
#include "store/vnCore.h"
#include "tests/support/vnKsdFields.h"

namespace vantle {
namespace {

constexpr int32_t kRows = 1000000;    // rows of every table
constexpr int32_t kSeeks = 1000000;   // lookups of the seek case
constexpr size_t kSeekBatch = 50000;  // lookups of one side before the other takes its turn
constexpr int32_t kRanges = 100;      // ranges of the range case, each over 10% of the keys

// The rows: keys 0..kRows-1 in random order, a 20-character string and a double per row.
struct TRows {
  std::vector<int32_t> keys;       // the key of row i
  std::vector<std::string> texts;  // the string of row i
  TRows() : keys(kRows), texts(kRows) {
    std::iota(keys.begin(), keys.end(), 0);
    std::mt19937 rng(42);
    std::shuffle(keys.begin(), keys.end(), rng);
    const char* alpha = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (auto& s : texts) {
      s.resize(20);
      for (char& c : s) c = alpha[rng() % 52];
    }
  }
  double Value(int32_t i) const { return keys[static_cast<size_t>(i)] * 0.5; }
};

const TRows& Rows() {
  static TRows rows;
  return rows;
}

// The engine side: a dataset of (K int32, S string[20], D float) with a unique index "K" on K,
// and a user cursor on it.
struct TEngine {
  TDSBase* ds = nullptr;       // one reference
  TDSCursor* cursor = nullptr; // one reference; attached to ds
  TEngine() {
    ds = NewBenchDataSet();
    AddBenchIndex(ds, "K", 1, true);
    cursor = NewBenchCursor(ds);
  }
  ~TEngine() {
    cursor->Release();
    ds->Release();
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // A record buffer holding row i (or only key k when i < 0).
  void Fill(std::vector<uint8_t>& rec, int32_t i, int32_t k) const {
    ds->BlankRecord(rec.data());
    const DSFLDDesc* f = ds->fieldDescs.data();
    rec[f[0].nullOffset] = nullValue;
    StoreAt<int32_t>(rec.data() + f[0].offset, k);
    if (i < 0) return;
    rec[f[1].nullOffset] = nullValue;
    std::memcpy(rec.data() + f[1].offset, Rows().texts[static_cast<size_t>(i)].c_str(), 21);
    rec[f[2].nullOffset] = nullValue;
    StoreAt<double>(rec.data() + f[2].offset, Rows().Value(i));
  }

  // Adds every row through AddRecord; returns false on the first failure.
  bool Load() {
    std::vector<uint8_t> rec(ds->recordSize);
    for (int32_t i = 0; i < kRows; ++i) {
      Fill(rec, i, Rows().keys[static_cast<size_t>(i)]);
      if (cursor->AddRecord(rec.data()) != 0) return false;
    }
    return true;
  }
};

// The SQLite side: t(k INTEGER PRIMARY KEY, s TEXT, d REAL) in memory.
struct TSqlite {
  sqlite3* db = nullptr;  // the connection
  TSqlite() {
    db = SqlOpenMemory();
    Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, s TEXT, d REAL)");
  }
  ~TSqlite() { sqlite3_close(db); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;
  void Exec(const char* sql) { SqlExec(db, sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    SqlCheck(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), "prepare");
    return st;
  }
  void Load() {
    Exec("BEGIN");
    sqlite3_stmt* st = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(st, 1, Rows().keys[static_cast<size_t>(i)]);
      sqlite3_bind_text(st, 2, Rows().texts[static_cast<size_t>(i)].c_str(), 20, SQLITE_STATIC);
      sqlite3_bind_double(st, 3, Rows().Value(i));
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
  }
};

// Both tables loaded once, for the cases that only read.
struct TLoaded {
  TEngine engine;  // loaded dataset
  TSqlite sql;     // loaded table
  bool ok;         // the engine took every row
  TLoaded() : ok(engine.Load()) { sql.Load(); }
};

TLoaded& Loaded() {
  static TLoaded loaded;
  return loaded;
}

void Report(benchmark::State& state, double engineMs, double sqliteMs) {
  ReportRatio(state, engineMs, sqliteMs);
}

void CursorInsertUniqueIndex(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    double e, s;
    {
      TEngine engine;
      auto t0 = TClock::now();
      if (!engine.Load()) state.SkipWithError("AddRecord failed");
      e = MsSince(t0);
    }
    {
      TSqlite sql;
      auto t0 = TClock::now();
      sql.Load();
      s = MsSince(t0);
    }
    Report(state, e, s);
  }
}

void CursorSeekKey(benchmark::State& state) {
  TLoaded& l = Loaded();
  if (!l.ok) state.SkipWithError("load failed");
  std::vector<int32_t> probes(kSeeks);
  std::mt19937 rng(7);
  for (auto& p : probes) p = static_cast<int32_t>(rng() % kRows);
  TDSCursor* c = l.engine.cursor;
  c->SelectIndex("K");
  std::vector<uint8_t> key(l.engine.ds->recordSize), row(l.engine.ds->recordSize);
  l.engine.Fill(key, -1, 0);
  const uint32_t keyOffset = l.engine.ds->fieldDescs[0].offset;
  sqlite3_stmt* st = l.sql.Prepare("SELECT d FROM t WHERE k = ?");
  for (auto _ : state) {
    // The two sides take turns in batches, so that a change in the speed of the machine during
    // the run (a shared host) weighs on both alike.
    double e = 0, s = 0, sum = 0, sumSql = 0;
    bool missed = false;
    for (size_t from = 0; from < probes.size() && !missed; from += kSeekBatch) {
      const size_t to = std::min(probes.size(), from + kSeekBatch);
      auto t0 = TClock::now();
      for (size_t i = from; i < to; ++i) {
        StoreAt<int32_t>(key.data() + keyOffset, probes[i]);
        if (c->SeekKey(0, 1, 0, key.data()) != 0) {
          missed = true;
          break;
        }
        double d = 0;
        uint32_t blank = 0;
        c->ReadCurrentRecord(row.data());
        c->ReadField(row.data(), 3, &d, &blank);
        sum += d;
      }
      e += MsSince(t0);
      t0 = TClock::now();
      for (size_t i = from; i < to; ++i) {
        sqlite3_bind_int(st, 1, probes[i]);
        if (sqlite3_step(st) == SQLITE_ROW) sumSql += sqlite3_column_double(st, 0);
        sqlite3_reset(st);
      }
      s += MsSince(t0);
    }
    if (missed)
      state.SkipWithError("SeekKey missed");
    else if (sum != sumSql)
      state.SkipWithError("engine and SQLite read different values");
    Report(state, e, s);
  }
  sqlite3_finalize(st);
}

void CursorOrderOnString(benchmark::State& state) {
  TLoaded& l = Loaded();
  if (!l.ok) state.SkipWithError("load failed");
  TWorkerLimit limit(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) {
    TDSCursor* c = new TDSCursor;
    c->AddRef();
    c->AttachDataSet(l.engine.ds);
    uint32_t field = 2;
    auto t0 = TClock::now();
    if (c->OrderOnFields(1, &field, nullptr, nullptr) != 0) state.SkipWithError("OrderOnFields failed");
    double e = MsSince(t0);
    c->Release();
    t0 = TClock::now();
    l.sql.Exec("CREATE INDEX ts ON t(s)");
    double s = MsSince(t0);
    l.sql.Exec("DROP INDEX ts");
    Report(state, e, s);
  }
}

void CursorRangeCount(benchmark::State& state) {
  TLoaded& l = Loaded();
  if (!l.ok) state.SkipWithError("load failed");
  std::vector<int32_t> lows(kRanges);
  std::mt19937 rng(9);
  for (auto& v : lows) v = static_cast<int32_t>(rng() % (kRows - kRows / 10));
  TDSCursor* c = new TDSCursor;
  c->AddRef();
  c->AttachDataSet(l.engine.ds);
  c->SelectIndex("K");
  std::vector<uint8_t> lo(l.engine.ds->recordSize), hi(l.engine.ds->recordSize);
  for (auto _ : state) {
    int64_t total = 0, totalSql = 0;
    auto t0 = TClock::now();
    for (int32_t v : lows) {
      l.engine.Fill(lo, -1, v);
      l.engine.Fill(hi, -1, v + kRows / 10 - 1);
      c->RestrictToRange(1, lo.data(), 1, hi.data(), 1);
      int32_t n = 0;
      c->CountRecords(&n);
      total += n;
    }
    double e = MsSince(t0);
    sqlite3_stmt* st = l.sql.Prepare("SELECT count(*) FROM t WHERE k BETWEEN ? AND ?");
    t0 = TClock::now();
    for (int32_t v : lows) {
      sqlite3_bind_int(st, 1, v);
      sqlite3_bind_int(st, 2, v + kRows / 10 - 1);
      if (sqlite3_step(st) == SQLITE_ROW) totalSql += sqlite3_column_int64(st, 0);
      sqlite3_reset(st);
    }
    double s = MsSince(t0);
    sqlite3_finalize(st);
    if (total != totalSql) state.SkipWithError("engine and SQLite counted differently");
    Report(state, e, s);
  }
  c->Release();
}

BENCHMARK(CursorInsertUniqueIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CursorSeekKey)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CursorOrderOnString)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CursorRangeCount)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
