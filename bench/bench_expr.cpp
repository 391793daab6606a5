// Benchmark of expression evaluation as a filter sees it: EvaluateCondition of
// `F > 500 AND S LIKE 'a%'` over 1,000,000 record buffers of a dataset (F i4, S string(20)),
// against SQLite in memory counting the same rows with SELECT count(*) FROM t WHERE f > ? AND
// s LIKE 'a%' (case-sensitive LIKE, as the engine's). Both sides must count the same rows.
// Reported: milliseconds and records per second of both, and "ratio" = SQLite time / engine time
// (above 1 means the engine is faster). Building the rows is not timed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/vnBench.h"
#include "engine/vnEngine.h"
#include "tests/support/vnFieldDesc.h"
#include "expr/vnDSExpr.h"
#include "store/vnCore.h"

namespace vantle {
namespace {

constexpr int32_t kRows = 1000000;  // record buffers evaluated
constexpr int32_t kLimit = 500;     // the constant F is compared with

// The rows: F uniform in 0..999, S a lower-case word of 3..19 letters.
struct TRows {
  std::vector<int32_t> f;      // values of F
  std::vector<std::string> s;  // values of S
  TRows() : f(kRows), s(kRows) {
    std::mt19937 rng(4242);
    for (int32_t i = 0; i < kRows; ++i) {
      f[static_cast<size_t>(i)] = static_cast<int32_t>(rng() % 1000);
      std::string& w = s[static_cast<size_t>(i)];
      w.resize(3 + rng() % 17);
      for (char& c : w) c = static_cast<char>('a' + rng() % 26);
    }
  }
};

const TRows& Rows() {
  static const TRows rows;
  return rows;
}

// The block of F > kLimit AND S LIKE 'a%', laid out as a host's parser does: the nodes from node
// offset 0 (the AND), then the literal pool.
std::vector<uint8_t> FilterBlock() {
  std::vector<uint8_t> b(108, 0);
  auto u16 = [&](size_t at, uint32_t v) { StoreAt<uint16_t>(b.data() + at, static_cast<uint16_t>(v)); };
  auto node = [&](uint32_t off, uint8_t cls, uint32_t op) {
    b[10 + off] = cls;
    StoreAt<uint32_t>(b.data() + 10 + off + 4, op);
  };
  u16(2, 108);
  u16(8, 98);                                                    // literal pool
  node(0, nodeBinary, opAnd), u16(10 + 8, 12), u16(10 + 10, 50);
  node(12, nodeBinary, opGT), u16(22 + 8, 24), u16(22 + 10, 36);
  node(24, nodeField, 0), u16(34 + 8, 1), u16(34 + 10, 0);       // F, name at literal 0
  node(36, nodeConst, 0), u16(46 + 8, dsfInt32), u16(46 + 10, 4), u16(46 + 12, 2);
  node(50, nodeBinary, opLike), u16(60 + 8, 62), u16(60 + 10, 74);
  node(62, nodeField, 0), u16(72 + 8, 2), u16(72 + 10, 6);       // S, name at literal 6
  node(74, nodeConst, 0), u16(84 + 8, dsfString), u16(84 + 10, 3), u16(84 + 12, 8);
  std::memcpy(b.data() + 98, "F\0", 2);
  StoreAt<int32_t>(b.data() + 100, kLimit);
  std::memcpy(b.data() + 104, "S\0a%", 4);
  return b;
}

void BM_FilterCondition(benchmark::State& state) {
  const TRows& rows = Rows();
  // Engine side: the dataset gives the layout; the record buffers are laid out in one array.
  TDSBase* ds = new TDSBase(NewEngineHooks());
  ds->AddRef();
  DSFLDDesc f[2] = {MakeFieldDesc("F", dsfInt32), MakeFieldDesc("S", dsfString, 20)};
  if (ds->DefineDataSet(2, f, "BENCH") != 0) {
    state.SkipWithError("DefineDataSet");
    ds->Release();
    return;
  }
  const DSFLDDesc& df = ds->FieldDesc(1);
  const DSFLDDesc& dstr = ds->FieldDesc(2);
  const size_t recSize = ds->recordSize;
  std::vector<uint8_t> buffers(recSize * kRows);
  for (int32_t i = 0; i < kRows; ++i) {
    uint8_t* rec = buffers.data() + recSize * static_cast<size_t>(i);
    ds->BlankRecord(rec);
    rec[df.nullOffset] = nullValue;
    StoreAt<int32_t>(rec + df.offset, rows.f[static_cast<size_t>(i)]);
    rec[dstr.nullOffset] = nullValue;
    std::memcpy(rec + dstr.offset, rows.s[static_cast<size_t>(i)].c_str(), rows.s[static_cast<size_t>(i)].size() + 1);
  }
  std::vector<uint8_t> block = FilterBlock();
  TDSExprEvaluator ev(ds);
  ev.SetExpression(block.data());

  // SQLite side: the same rows.
  sqlite3* db = nullptr;
  db = SqlOpenMemory();
  SqlExec(db, "PRAGMA case_sensitive_like = ON; CREATE TABLE t(f INTEGER, s TEXT); BEGIN");
  sqlite3_stmt* ins = nullptr;
  SqlCheck(db, sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &ins, nullptr), "prepare");
  for (int32_t i = 0; i < kRows; ++i) {
    sqlite3_bind_int(ins, 1, rows.f[static_cast<size_t>(i)]);
    sqlite3_bind_text(ins, 2, rows.s[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  SqlExec(db, "COMMIT");
  sqlite3_stmt* count = nullptr;
  SqlCheck(db, sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE f > ? AND s LIKE 'a%'", -1, &count, nullptr), "prepare");

  for (auto _ : state) {
    TClock::time_point start = TClock::now();
    int64_t engineCount = 0;
    for (int32_t i = 0; i < kRows; ++i)
      if (ev.EvaluateCondition(buffers.data() + recSize * static_cast<size_t>(i))) ++engineCount;
    const double engine = SecondsSince(start);

    start = TClock::now();
    sqlite3_bind_int(count, 1, kLimit);
    int64_t sqliteCount = -1;
    if (sqlite3_step(count) == SQLITE_ROW) sqliteCount = sqlite3_column_int64(count, 0);
    sqlite3_reset(count);
    const double sqlite = SecondsSince(start);

    if (engineCount != sqliteCount || engineCount == 0) state.SkipWithError("the two sides count different rows");
    state.SetIterationTime(engine);
    state.SetItemsProcessed(kRows);
    state.counters["matches"] = static_cast<double>(engineCount);
    state.counters["vantle_rec_per_s"] = kRows / engine;
    state.counters["sqlite_rec_per_s"] = kRows / sqlite;
    ReportRatio(state, engine * 1e3, sqlite * 1e3);
  }
  sqlite3_finalize(count);
  sqlite3_close(db);
  ds->Release();
}
BENCHMARK(BM_FilterCondition)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace vantle
