// Scaling: the time per operation of four workloads at 10^3 .. 10^6 records (and 10^7 when
// VANTLE_BENCH_1E7 is set in the environment), each beside SQLite in memory on the same rows in the
// same run. One case per size, Scaling/<records>, runs all four and reports nanoseconds per
// operation for both sides and their ratio (SQLite / engine, above 1 the engine is faster):
//   insert_*   AddRecord in random key order into a dataset with a unique index on the key, against
//              INSERT into a table whose key is its INTEGER PRIMARY KEY (one transaction);
//   seek_*     SeekKey of a random key on that index and a read of the found record's double,
//              against SELECT d ... WHERE k = ? (200,000 lookups, the sides alternating in batches);
//   order_*    OrderOnFields on the string field, per record, against CREATE INDEX on the string;
//   range_*    RestrictToRange over 10% of the keys counted through CountRecords, per range, against
//              SELECT count(*) ... WHERE k BETWEEN ? AND ? (100 ranges).
// bench/plot_scaling.py turns the JSON output (--benchmark_out=FILE) into a table and an SVG plot.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "bench_scale.h"

namespace vantle {
namespace {

using namespace vantle::scale;
constexpr int32_t kScaleSeeks = 200000;  // lookups per size
constexpr int32_t kScaleBatch = 20000;   // lookups of one side before the other takes its turn
constexpr int32_t kScaleRanges = 100;    // ranges per size, each over 10% of the keys

double NsSince(TClock::time_point t0) {
  return std::chrono::duration<double, std::nano>(TClock::now() - t0).count();
}

void Put(benchmark::State& state, const char* name, double engineNs, double sqliteNs) {
  ReportRatio(state, engineNs, sqliteNs, {"sqlite", "ns", std::string(name) + "_"});
}

void Scaling(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const TScaleRows rows(n);
  for (auto _ : state) {
    // What earlier benchmarks freed on the heap goes back first: the trim that the next free
    // would set off (a brk that unmaps megabytes) belongs to them, not to these inserts.
    malloc_trim(0);
    auto engine = std::make_unique<TScaleEngine>();
    auto sql = std::make_unique<TScaleSqlite>();
    auto t0 = TClock::now();
    if (!engine->Load(rows)) {
      state.SkipWithError("AddRecord failed");
      break;
    }
    const double insertE = NsSince(t0);
    t0 = TClock::now();
    sql->Load(rows);
    Put(state, "insert", insertE / n, NsSince(t0) / n);

    // SeekKey and a read of the double, in alternating batches.
    {
      std::vector<int32_t> probes(kScaleSeeks);
      std::mt19937 rng(7);
      for (auto& p : probes) p = static_cast<int32_t>(rng() % static_cast<uint32_t>(n));
      TDSCursor* c = engine->cursor;
      c->SelectIndex("K");
      std::vector<uint8_t> key(engine->ds->recordSize), row(engine->ds->recordSize);
      engine->Fill(key, nullptr, -1, 0);
      const uint32_t keyOffset = engine->ds->fieldDescs[0].offset;
      sqlite3_stmt* st = sql->Prepare("SELECT d FROM t WHERE k = ?");
      double e = 0, s = 0, sum = 0, sumSql = 0;
      for (int32_t from = 0; from < kScaleSeeks; from += kScaleBatch) {
        const int32_t to = std::min(kScaleSeeks, from + kScaleBatch);
        t0 = TClock::now();
        for (int32_t i = from; i < to; ++i) {
          StoreAt<int32_t>(key.data() + keyOffset, probes[static_cast<size_t>(i)]);
          if (c->SeekKey(0, 1, 0, key.data()) != 0) state.SkipWithError("SeekKey missed");
          double d = 0;
          uint32_t blank = 0;
          c->ReadCurrentRecord(row.data());
          c->ReadField(row.data(), 3, &d, &blank);
          sum += d;
        }
        e += NsSince(t0);
        t0 = TClock::now();
        for (int32_t i = from; i < to; ++i) {
          sqlite3_bind_int(st, 1, probes[static_cast<size_t>(i)]);
          if (sqlite3_step(st) == SQLITE_ROW) sumSql += sqlite3_column_double(st, 0);
          sqlite3_reset(st);
        }
        s += NsSince(t0);
      }
      sqlite3_finalize(st);
      if (sum != sumSql) state.SkipWithError("engine and SQLite read different values");
      Put(state, "seek", e / kScaleSeeks, s / kScaleSeeks);
    }

    // OrderOnFields on the string field against CREATE INDEX on it.
    {
      TDSCursor* c = new TDSCursor;
      c->AddRef();
      c->AttachDataSet(engine->ds);
      uint32_t field = 2;
      t0 = TClock::now();
      if (c->OrderOnFields(1, &field, nullptr, nullptr) != 0) state.SkipWithError("OrderOnFields failed");
      const double e = NsSince(t0);
      c->Release();
      t0 = TClock::now();
      sql->Exec("CREATE INDEX ts ON t(s)");
      Put(state, "order", e / n, NsSince(t0) / n);
    }

    // Range counts over 10% of the keys.
    {
      std::vector<int32_t> lows(kScaleRanges);
      std::mt19937 rng(9);
      const int32_t width = std::max(1, n / 10);
      for (auto& v : lows) v = static_cast<int32_t>(rng() % static_cast<uint32_t>(n - width + 1));
      TDSCursor* c = new TDSCursor;
      c->AddRef();
      c->AttachDataSet(engine->ds);
      c->SelectIndex("K");
      std::vector<uint8_t> lo(engine->ds->recordSize), hi(engine->ds->recordSize);
      int64_t total = 0, totalSql = 0;
      t0 = TClock::now();
      for (int32_t v : lows) {
        engine->Fill(lo, nullptr, -1, v);
        engine->Fill(hi, nullptr, -1, v + width - 1);
        c->RestrictToRange(1, lo.data(), 1, hi.data(), 1);
        int32_t count = 0;
        c->CountRecords(&count);
        total += count;
      }
      const double e = NsSince(t0);
      c->Release();
      sqlite3_stmt* st = sql->Prepare("SELECT count(*) FROM t WHERE k BETWEEN ? AND ?");
      t0 = TClock::now();
      for (int32_t v : lows) {
        sqlite3_bind_int(st, 1, v);
        sqlite3_bind_int(st, 2, v + width - 1);
        if (sqlite3_step(st) == SQLITE_ROW) totalSql += sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
      }
      const double s = NsSince(t0);
      sqlite3_finalize(st);
      if (total != totalSql || total != int64_t{width} * kScaleRanges)
        state.SkipWithError("engine and SQLite counted differently");
      Put(state, "range", e / kScaleRanges, s / kScaleRanges);
    }
  }
  state.counters["records"] = n;
}

void ScalingSizes(benchmark::internal::Benchmark* b) {
  for (int64_t n = 1000; n <= 1000000; n *= 10) b->Arg(n);
  if (std::getenv("VANTLE_BENCH_1E7")) b->Arg(10000000);
}

BENCHMARK(Scaling)->Apply(ScalingSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
