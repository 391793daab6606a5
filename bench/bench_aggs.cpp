// Benchmarks of cursor aggregates against SQLite in memory on the same rows in the same run: a
// table of 1,000,000 rows of an int32 group key G (1,000 distinct values in random order, an
// index on it) and a double X.
//   AggsWholeView/fn      one GetAggregateValue of fn(X) over the whole view, fresh (nothing
//                         cached), fn = SUM, COUNT, MIN, MAX, AVG, against SELECT fn(x) FROM t;
//   AggsPerGroup          the SUM of X per group, read at the first record of every group while
//                         stepping group by group (SeekKey past the group's key), on the index
//                         on G, against SELECT g, sum(x) FROM t GROUP BY g with an index on g;
//   AggsAfterEdit/size    one GetAggregateValue of SUM(X) at level 1 right after an edit in the
//                         group dropped the cached value, for groups of size records (1,000,000
//                         rows in groups of that size); the edits are not timed. No SQLite peer.
// The first two report milliseconds of both and "ratio" = SQLite time / engine time (above 1
// means the engine is faster), and stop with an error when the two sides disagree. Building the
// tables is not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/vnBench.h"
#include "support/vnBenchTable.h"
#include "engine/vnEngine.h"
#include "cursor/vnCursor.h"
#include "store/vnCore.h"
#include "expr/vnCanExpr.h"
#include "tests/support/vnKsdFields.h"

namespace vantle {
namespace {

constexpr int32_t kRows = 1000000;  // rows of every table
constexpr int32_t kGroups = 1000;   // distinct group keys of the shared table
constexpr uint32_t fG = 1, fX = 3;  // field numbers of G and X (K and D of the shared fields)

// The block of fn(X) as a host's parser lays it out: the function node at node offset 0, its
// argument list, the list's one element, the field node, then the literal pool with the
// function's name and the field's.
std::vector<uint8_t> AggregateBlock(const char* fn) {
  constexpr uint16_t kList = 12, kElem = 30, kField = 42, kPool = exprNodeAreaOffset + 54;
  const size_t nameLen = std::strlen(fn) + 1;
  std::vector<uint8_t> b(kPool + nameLen + 2, 0);
  auto u16 = [&](size_t at, uint16_t v) { StoreAt<uint16_t>(b.data() + at, v); };
  auto node = [&](uint16_t off) { return exprNodeAreaOffset + off; };
  u16(2, static_cast<uint16_t>(b.size()));
  u16(8, kPool);
  b[node(0)] = nodeFunc, u16(node(0) + 8, 0), u16(node(0) + 10, kList);
  b[node(kList)] = nodeList, u16(node(kList) + 16, kElem);
  b[node(kElem)] = nodeListElem, u16(node(kElem) + 8, kField), u16(node(kElem) + 10, 0);
  b[node(kField)] = nodeField, u16(node(kField) + 8, static_cast<uint16_t>(fX));
  u16(node(kField) + 10, static_cast<uint16_t>(nameLen));
  std::memcpy(b.data() + kPool, fn, nameLen);
  std::memcpy(b.data() + kPool + nameLen, "X", 2);
  return b;
}

// A dataset of (G int32, S string[20] left null, X float) with a non-unique index "G" on G and a
// user cursor on it; row i has G = group(i) and X = value(i).
struct TEngine {
  TDSBase* ds = nullptr;        // one reference
  TDSCursor* cursor = nullptr;  // one reference; attached to ds
  template <class Group, class Value>
  TEngine(Group&& group, Value&& value) {
    ds = NewBenchDataSet();
    AddBenchIndex(ds, "G", fG, false);
    std::vector<uint8_t> rec(ds->recordSize);
    const DSFLDDesc* d = ds->fieldDescs.data();
    for (int32_t i = 0; i < kRows; ++i) {
      ds->BlankRecord(rec.data());
      rec[d[0].nullOffset] = nullValue;
      StoreAt<int32_t>(rec.data() + d[0].offset, group(i));
      rec[d[2].nullOffset] = nullValue;
      StoreAt<double>(rec.data() + d[2].offset, value(i));
      ds->InsertRecord(rec.data());
    }
    cursor = NewBenchCursor(ds);
  }
  ~TEngine() {
    cursor->Release();
    ds->Release();
  }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  // An aggregate fn(X) at level; 0 when AddAggregate fails.
  uint32_t Add(const char* fn, uint32_t level) {
    std::vector<uint8_t> block = AggregateBlock(fn);
    uint32_t h = 0;
    return cursor->AddAggregate(level, 0, block.data(), &h) == 0 ? h : 0;
  }
  // The value of aggregate h at the current position as a double (NAN when blank).
  double Value(uint32_t h, uint32_t type) {
    uint8_t buf[64];
    uint32_t blank = 0;
    if (cursor->GetAggregateValue(h, buf, &blank) != 0 || blank) return NAN;
    return type == dsfInt32 ? LoadAt<int32_t>(buf) : LoadAt<double>(buf);
  }
};

// The shared rows: G uniform over kGroups values, X in [0, 1000) with two decimals.
struct TShared {
  std::vector<int32_t> g;  // G of row i
  std::vector<double> x;   // X of row i
  TShared() : g(kRows), x(kRows) {
    std::mt19937 rng(17);
    for (int32_t i = 0; i < kRows; ++i) {
      g[static_cast<size_t>(i)] = static_cast<int32_t>(rng() % kGroups);
      x[static_cast<size_t>(i)] = static_cast<double>(rng() % 100000) / 100.0;
    }
  }
};

const TShared& Shared() {
  static const TShared rows;
  return rows;
}

// The SQLite side: t(g INTEGER, x REAL) with an index on g, loaded with the shared rows.
struct TSqlite {
  sqlite3* db = nullptr;  // the connection
  TSqlite() {
    db = SqlOpenMemory();
    Exec("CREATE TABLE t(g INTEGER, x REAL)");
    Exec("BEGIN");
    sqlite3_stmt* st = Prepare("INSERT INTO t VALUES (?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(st, 1, Shared().g[static_cast<size_t>(i)]);
      sqlite3_bind_double(st, 2, Shared().x[static_cast<size_t>(i)]);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec("COMMIT");
    Exec("CREATE INDEX tg ON t(g)");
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
};

struct TLoaded {
  TEngine engine{[](int32_t i) { return Shared().g[static_cast<size_t>(i)]; },
                 [](int32_t i) { return Shared().x[static_cast<size_t>(i)]; }};  // the dataset
  TSqlite sql;  // the table
};

TLoaded& Loaded() {
  static TLoaded loaded;
  return loaded;
}

void Report(benchmark::State& state, double engineMs, double sqliteMs) {
  ReportRatio(state, engineMs, sqliteMs);
}

// Equal within the rounding of a different order of addition.
bool Close(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(b)); }

constexpr const char* kFunctions[] = {"SUM", "COUNT", "MIN", "MAX", "AVG"};

void AggsWholeView(benchmark::State& state) {
  TLoaded& l = Loaded();
  const char* fn = kFunctions[state.range(0)];
  state.SetLabel(fn);
  TDSCursor* c = l.engine.cursor;
  c->SelectIndex("DEFAULT_ORDER");
  c->MoveToStart();
  const std::string query = std::string("SELECT ") + fn + "(x) FROM t";
  sqlite3_stmt* st = l.sql.Prepare(query.c_str());
  const uint32_t type = std::strcmp(fn, "COUNT") == 0 ? dsfInt32 : dsfFloat;
  for (auto _ : state) {
    uint32_t h = l.engine.Add(fn, 0);  // a fresh aggregate: nothing cached
    DSFLDDesc d;
    c->DescribeAggregate(h, &d);
    auto t0 = TClock::now();
    const double v = l.engine.Value(h, type);
    const double e = MsSince(t0);
    c->DropAggregate(h);
    t0 = TClock::now();
    double vs = NAN;
    if (sqlite3_step(st) == SQLITE_ROW) vs = sqlite3_column_double(st, 0);
    sqlite3_reset(st);
    const double s = MsSince(t0);
    if (!h || !Close(v, vs)) state.SkipWithError("engine and SQLite disagree");
    Report(state, e, s);
  }
  sqlite3_finalize(st);
}

void AggsPerGroup(benchmark::State& state) {
  TLoaded& l = Loaded();
  TDSCursor* c = l.engine.cursor;
  c->SelectIndex("G");
  sqlite3_stmt* st = l.sql.Prepare("SELECT g, sum(x) FROM t GROUP BY g ORDER BY g");
  const DSFLDDesc& gd = l.engine.ds->fieldDescs[0];
  std::vector<uint8_t> key(l.engine.ds->recordSize);
  l.engine.ds->BlankRecord(key.data());
  key[gd.nullOffset] = nullValue;
  for (auto _ : state) {
    std::vector<double> sums, sumsSql;
    sums.reserve(kGroups);
    sumsSql.reserve(kGroups);
    uint32_t h = l.engine.Add("SUM", 1);
    auto t0 = TClock::now();
    c->MoveToStart();
    c->MoveBy(1);
    for (int32_t g = 0;; ++g) {
      sums.push_back(l.engine.Value(h, dsfFloat));
      // Past the last record of this group: the first of the next one.
      StoreAt<int32_t>(key.data() + gd.offset, LoadAt<int32_t>(c->CurrentRecord() + gd.offset));
      if (c->SeekKey(smGreater, 1, 0, key.data()) != 0) break;
    }
    const double e = MsSince(t0);
    c->DropAggregate(h);
    t0 = TClock::now();
    while (sqlite3_step(st) == SQLITE_ROW) sumsSql.push_back(sqlite3_column_double(st, 1));
    sqlite3_reset(st);
    const double s = MsSince(t0);
    bool same = sums.size() == sumsSql.size();
    for (size_t i = 0; same && i < sums.size(); ++i) same = Close(sums[i], sumsSql[i]);
    if (!same) state.SkipWithError("engine and SQLite disagree");
    state.counters["groups"] = static_cast<double>(sums.size());
    Report(state, e, s);
  }
  sqlite3_finalize(st);
}

void AggsAfterEdit(benchmark::State& state) {
  const int32_t size = static_cast<int32_t>(state.range(0));
  TEngine engine([&](int32_t i) { return i / size; }, [](int32_t i) { return i * 0.25; });
  TDSCursor* c = engine.cursor;
  c->SelectIndex("G");
  uint32_t h = engine.Add("SUM", 1);
  const DSFLDDesc& xd = engine.ds->fieldDescs[2];
  std::vector<uint8_t> rec(engine.ds->recordSize);
  std::mt19937 rng(5);
  constexpr int kReads = 200;  // edits and reads of one iteration
  for (auto _ : state) {
    double ms = 0, check = 0;
    for (int k = 0; k < kReads; ++k) {
      // An edit of X in a random record, which stays where it is; then the read there.
      c->MoveToStart();
      c->MoveBy(static_cast<int32_t>(rng() % kRows) + 1);
      c->ReadCurrentRecord(rec.data());
      StoreAt<double>(rec.data() + xd.offset, LoadAt<double>(rec.data() + xd.offset) + 1);
      c->UpdateCurrent(rec.data());
      auto t0 = TClock::now();
      check += engine.Value(h, dsfFloat);
      ms += MsSince(t0);
    }
    if (std::isnan(check)) state.SkipWithError("blank SUM");
    state.SetIterationTime(ms / 1000.0);
    state.counters["us_per_read"] = ms * 1000.0 / kReads;
  }
}

BENCHMARK(AggsWholeView)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(AggsPerGroup)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(AggsAfterEdit)->RangeMultiplier(10)->Range(10, 100000)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace
}  // namespace vantle
