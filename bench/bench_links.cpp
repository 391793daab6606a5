// Benchmarks of filters, LocateByExpr and linked detail cursors, each against SQLite in memory on
// the same rows in the same run:
//   LinksWalkMasterCountDetails  100,000 masters with 10 details each (the details inserted in a
//                                shuffled order): the master cursor walks every record and the
//                                linked detail cursor's records are counted at each step,
//                                against stepping SELECT id FROM master and running
//                                SELECT count(*) FROM detail WHERE master = ? (index on master)
//                                for each row;
//   FilterExpression             SetFilterExpr(D >= x AND D < y) on a fresh cursor over 1,000,000
//                                records and CountRecords, against
//                                SELECT count(*) FROM t WHERE d >= x AND d < y (no index on d);
//   FilterCallback               SetFilterCallback (the callback reads D) and CountRecords,
//                                against the same count;
//   LocateUniqueIndex            100,000 LocateByExpr(K = constant) of random keys from the start
//                                of a cursor in the default order, K having a unique index, each
//                                reading D of the record found, against SELECT d FROM t WHERE
//                                k = ? (k the INTEGER PRIMARY KEY); the two sides alternate in
//                                batches of 10,000.
// Each case runs once per repetition and reports milliseconds of both and "ratio" = SQLite time /
// engine time (above 1 means the engine is faster). Building the tables is not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "support/vnBench.h"
#include "support/vnBenchTable.h"
#include "engine/vnEngine.h"
#include "cursor/vnCursor.h"
#include "expr/vnCanExpr.h"
#include "store/vnCore.h"
#include "tests/support/vnExprBuilder.h"
#include "tests/support/vnFieldDesc.h"
#include "tests/support/vnKsdFields.h"

namespace vantle {
namespace {

constexpr int32_t kMasters = 100000;  // master records of the link case
constexpr int32_t kDetails = 10;      // details of each master
constexpr int32_t kRows = 1000000;    // records of the filter and locate cases
constexpr int32_t kLocates = 100000;  // lookups of the locate case
constexpr size_t kLocateBatch = 10000;  // lookups of one side before the other takes its turn
constexpr double kLow = 100000.0;     // the filters keep low <= D < high: 40% of the records
constexpr double kHigh = 300000.0;

void Report(benchmark::State& state, double engineMs, double sqliteMs) {
  ReportRatio(state, engineMs, sqliteMs);
}

// A SQLite connection to a database in memory.
struct TSqlite {
  sqlite3* db = nullptr;  // the connection
  TSqlite() { db = SqlOpenMemory(); }
  ~TSqlite() { sqlite3_close(db); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;
  void Exec(const char* sql) { SqlExec(db, sql); }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    SqlCheck(db, sqlite3_prepare_v2(db, sql, -1, &st, nullptr), "prepare");
    return st;
  }
};

// ---- masters and details ----

// The engine side: masters (M int32, N nested { A int32 }), a master cursor and a detail cursor
// linked to it; the SQLite side: master(id INTEGER PRIMARY KEY), detail(master, a) with an index
// on detail(master).
struct TMasterDetail {
  TDSBase* ds = nullptr;         // the master dataset (one reference)
  TDSCursor* master = nullptr;   // on ds
  TDSCursor* detail = nullptr;   // on the nested dataset, linked to master
  TSqlite sql;
  TMasterDetail() {
    ds = new TDSBase(NewEngineHooks());
    ds->AddRef();
    DSFLDDesc f[] = {MakeFieldDesc("M", dsfInt32), MakeFieldDesc("N", dsfNested, 1), MakeFieldDesc("A", dsfInt32)};
    ds->DefineDataSet(3, f, "MASTER");
    ds->SetProperty(dspLogChanges, 0);
    TDSBase& d = *ds->children[0];
    d.SetProperty(dspLogChanges, 0);
    std::vector<uint8_t> rec(ds->recordSize);
    std::vector<uint32_t> ids(kMasters);
    for (int32_t m = 0; m < kMasters; ++m) {
      ds->BlankRecord(rec.data());
      rec[ds->fieldDescs[0].nullOffset] = nullValue;
      StoreAt<int32_t>(rec.data() + ds->fieldDescs[0].offset, m);
      ids[static_cast<size_t>(m)] = RecId(ds->records[ds->InsertRecord(rec.data())]);
    }
    std::vector<int32_t> order(static_cast<size_t>(kMasters) * kDetails);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    std::vector<uint8_t> drec(d.recordSize);
    const DSFLDDesc& a = d.fieldDescs[0];
    const DSFLDDesc& link = d.fieldDescs[d.linkField - 1];
    for (int32_t i : order) {
      d.BlankRecord(drec.data());
      drec[a.nullOffset] = nullValue;
      StoreAt<int32_t>(drec.data() + a.offset, i);
      drec[link.nullOffset] = nullValue;
      StoreAt<uint32_t>(drec.data() + link.offset, ids[static_cast<size_t>(i / kDetails)]);
      d.InsertRecord(drec.data());
    }
    master = NewBenchCursor(ds);
    detail = NewBenchCursor(&d);
    master->LinkDetail(0, 0, 0, detail);

    sql.Exec("CREATE TABLE master(id INTEGER PRIMARY KEY)");
    sql.Exec("CREATE TABLE detail(master INTEGER, a INTEGER)");
    sql.Exec("BEGIN");
    sqlite3_stmt* st = sql.Prepare("INSERT INTO master VALUES (?)");
    for (int32_t m = 0; m < kMasters; ++m) {
      sqlite3_bind_int(st, 1, m);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    st = sql.Prepare("INSERT INTO detail VALUES (?, ?)");
    for (int32_t i : order) {
      sqlite3_bind_int(st, 1, i / kDetails);
      sqlite3_bind_int(st, 2, i);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sql.Exec("COMMIT");
    sql.Exec("CREATE INDEX detail_master ON detail(master)");
  }
  ~TMasterDetail() {
    detail->Release();
    master->Release();
    ds->Release();
  }
  TMasterDetail(const TMasterDetail&) = delete;
  TMasterDetail& operator=(const TMasterDetail&) = delete;
};

TMasterDetail& MasterDetail() {
  static TMasterDetail md;
  return md;
}

void LinksWalkMasterCountDetails(benchmark::State& state) {
  TMasterDetail& md = MasterDetail();
  sqlite3_stmt* walk = md.sql.Prepare("SELECT id FROM master");
  sqlite3_stmt* count = md.sql.Prepare("SELECT count(*) FROM detail WHERE master = ?");
  for (auto _ : state) {
    int64_t total = 0, totalSql = 0;
    int32_t steps = 0;
    auto t0 = TClock::now();
    md.master->MoveToStart();
    while (md.master->MoveBy(1) == 0) {
      int32_t n = 0;
      md.detail->CountRecords(&n);
      total += n;
      ++steps;
    }
    const double e = MsSince(t0);
    t0 = TClock::now();
    while (sqlite3_step(walk) == SQLITE_ROW) {
      sqlite3_bind_int(count, 1, sqlite3_column_int(walk, 0));
      if (sqlite3_step(count) == SQLITE_ROW) totalSql += sqlite3_column_int64(count, 0);
      sqlite3_reset(count);
    }
    sqlite3_reset(walk);
    const double s = MsSince(t0);
    if (steps != kMasters || total != static_cast<int64_t>(kMasters) * kDetails || total != totalSql)
      state.SkipWithError("engine and SQLite counted differently");
    Report(state, e, s);
  }
  sqlite3_finalize(count);
  sqlite3_finalize(walk);
}

// ---- filters and locate on one table ----

// The engine side: (K int32, S string[20], D float) with D = K * 0.5 and a unique index "K" on K,
// the keys in a shuffled order; the SQLite side: t(k INTEGER PRIMARY KEY, s TEXT, d REAL).
struct TTable {
  TDSBase* ds = nullptr;  // one reference
  TSqlite sql;
  std::vector<int32_t> keys;  // the keys in insertion order
  TTable() : keys(kRows) {
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
    ds = NewBenchDataSet();
    AddBenchIndex(ds, "K", 1, true);
    std::vector<uint8_t> rec(ds->recordSize);
    const DSFLDDesc* fd = ds->fieldDescs.data();
    for (int32_t k : keys) {
      ds->BlankRecord(rec.data());
      rec[fd[0].nullOffset] = nullValue;
      StoreAt<int32_t>(rec.data() + fd[0].offset, k);
      rec[fd[1].nullOffset] = nullValue;
      std::memcpy(rec.data() + fd[1].offset, "abcdefghijklmnopqrs", 20);
      rec[fd[2].nullOffset] = nullValue;
      StoreAt<double>(rec.data() + fd[2].offset, k * 0.5);
      ds->InsertRecord(rec.data());
    }
    sql.Exec("CREATE TABLE t(k INTEGER PRIMARY KEY, s TEXT, d REAL)");
    sql.Exec("BEGIN");
    sqlite3_stmt* st = sql.Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int32_t k : keys) {
      sqlite3_bind_int(st, 1, k);
      sqlite3_bind_text(st, 2, "abcdefghijklmnopqrs", 19, SQLITE_STATIC);
      sqlite3_bind_double(st, 3, k * 0.5);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sql.Exec("COMMIT");
  }
  ~TTable() { ds->Release(); }
  TTable(const TTable&) = delete;
  TTable& operator=(const TTable&) = delete;

  // SQLite's count of low <= d < high.
  int64_t SqlCount() {
    sqlite3_stmt* st = sql.Prepare("SELECT count(*) FROM t WHERE d >= ? AND d < ?");
    sqlite3_bind_double(st, 1, kLow);
    sqlite3_bind_double(st, 2, kHigh);
    int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
};

TTable& Table() {
  static TTable table;
  return table;
}

// The filter callback: keeps kLow <= D < kHigh (D at offset 6 + 5 + 21 of the layout).
int32_t VN_CALL KeepBand(uintptr_t offset, const void* rec) {
  const double d = LoadAt<double>(static_cast<const uint8_t*>(rec) + offset);
  return d >= kLow && d < kHigh;
}

// Times a filter set by setFilter on a fresh cursor and counted, against the SQLite count.
template <class F>
void TimeFilter(benchmark::State& state, F&& setFilter) {
  TTable& t = Table();
  for (auto _ : state) {
    TDSCursor* c = NewBenchCursor(t.ds);
    int32_t n = 0;
    auto t0 = TClock::now();
    const uint32_t code = setFilter(c);
    c->CountRecords(&n);
    const double e = MsSince(t0);
    c->Release();
    t0 = TClock::now();
    const int64_t expected = t.SqlCount();
    const double s = MsSince(t0);
    if (code != 0 || n != expected) state.SkipWithError("engine and SQLite counted differently");
    Report(state, e, s);
  }
}

void FilterExpression(benchmark::State& state) {
  test::TExprBuilder b;
  const std::vector<uint8_t> block = b.Build(b.Binary(opAnd, b.Binary(opGE, b.Field(3, "D"), b.Float(kLow)),
                                                      b.Binary(opLT, b.Field(3, "D"), b.Float(kHigh))));
  TimeFilter(state, [&](TDSCursor* c) {
    uint32_t h = 0;
    return c->SetFilterExpr(block.data(), static_cast<uint32_t>(block.size()), &h);
  });
}

void FilterCallback(benchmark::State& state) {
  const uintptr_t offset = Table().ds->fieldDescs[2].offset;
  TimeFilter(state, [&](TDSCursor* c) {
    uint32_t h = 0;
    return c->SetFilterCallback(offset, KeepBand, &h);
  });
}

void LocateUniqueIndex(benchmark::State& state) {
  TTable& t = Table();
  std::vector<int32_t> probes(kLocates);
  std::mt19937 rng(7);
  for (auto& p : probes) p = static_cast<int32_t>(rng() % kRows);
  // The hosts's parsed expressions, one per lookup, made before the clock runs (as SQLite's
  // statement is prepared once and bound per lookup).
  std::vector<std::vector<uint8_t>> blocks;
  blocks.reserve(probes.size());
  for (int32_t p : probes) {
    test::TExprBuilder b;
    blocks.push_back(b.Build(b.Binary(opEQ, b.Field(1, "K"), b.Int32(p))));
  }
  TDSCursor* c = NewBenchCursor(t.ds);
  std::vector<uint8_t> row(t.ds->recordSize);
  sqlite3_stmt* st = t.sql.Prepare("SELECT d FROM t WHERE k = ?");
  for (auto _ : state) {
    double e = 0, s = 0, sum = 0, sumSql = 0;
    bool missed = false;
    for (size_t from = 0; from < probes.size() && !missed; from += kLocateBatch) {
      const size_t to = std::min(probes.size(), from + kLocateBatch);
      auto t0 = TClock::now();
      for (size_t i = from; i < to; ++i) {
        c->MoveToStart();
        if (c->LocateByExpr(blocks[i].data(), static_cast<uint32_t>(blocks[i].size())) != 0) {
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
      state.SkipWithError("LocateByExpr missed");
    else if (sum != sumSql)
      state.SkipWithError("engine and SQLite read different values");
    Report(state, e, s);
  }
  sqlite3_finalize(st);
  c->Release();
}

}  // namespace

BENCHMARK(LinksWalkMasterCountDetails)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterExpression)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(FilterCallback)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LocateUniqueIndex)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace vantle
