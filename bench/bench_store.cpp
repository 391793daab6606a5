// Benchmarks of the dataset store's bulk paths, each at 100,000 and 1,000,000 records so that the
// scaling shows (the 1,000,000 time should stay within 15x of the 100,000 time):
//   StoreInsertLogged    N inserts with change logging on
//   StoreMergeInserts    MergeChanges after N logged inserts
//   StoreRollBackInserts RollBackTo(0) after N logged inserts
//   StoreModifyMerge     N/10 logged modifications of an N-record dataset, then MergeChanges
// The dataset has an i4 key, a 20-character string and a float. Set-up work outside the measured
// operation runs with the timer paused, and ends by sweeping a buffer larger than the last-level
// cache, so that both sizes start the measured operation from memory: otherwise the 100,000-record
// case would run from the cache its set-up just filled and the 1,000,000 case could not, and the
// ratio would measure the cache instead of the algorithm.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/vnEngine.h"
#include "store/vnCore.h"
#include "tests/support/vnKsdFields.h"

namespace vantle {
namespace {

// Writes and reads a 96 MiB buffer, pushing the data of the set-up out of the caches.
void EvictCaches() {
  static std::vector<uint8_t> sweep(96u << 20);
  uint64_t sum = 0;
  for (size_t i = 0; i < sweep.size(); i += 64) {
    sweep[i] = static_cast<uint8_t>(sweep[i] + 1);
    sum += sweep[i];
  }
  benchmark::DoNotOptimize(sum);
}

// A fresh dataset (K i4, S string[20], D r8) and a filled edit buffer.
struct TBenchTable {
  TDSBase* ds;              // the dataset (one reference)
  std::vector<uint8_t> rec; // edit buffer

  TBenchTable() : ds(new TDSBase(NewEngineHooks())) {
    ds->AddRef();
    DSFLDDesc f[3];
    KsdFields(f);
    ds->DefineDataSet(3, f, "bench");
    rec.resize(ds->recordSize);
    ds->BlankRecord(rec.data());
    for (const DSFLDDesc& d : ds->fieldDescs) rec[d.nullOffset] = nullValue;
    std::memcpy(rec.data() + ds->fieldDescs[1].offset, "benchmark value", 16);
  }
  ~TBenchTable() { ds->Release(); }
  TBenchTable(const TBenchTable&) = delete;
  TBenchTable& operator=(const TBenchTable&) = delete;

  void Insert(int32_t k) {
    StoreAt<int32_t>(rec.data() + ds->fieldDescs[0].offset, k);
    ds->InsertRecord(rec.data());
  }
  void InsertMany(int64_t n) {
    for (int64_t k = 0; k < n; ++k) Insert(static_cast<int32_t>(k));
  }
};

void StoreInsertLogged(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TBenchTable>();
    EvictCaches();
    state.ResumeTiming();
    t->InsertMany(state.range(0));
    state.PauseTiming();
    benchmark::DoNotOptimize(t->ds->SavePoint());
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Times one bulk operation on a dataset of state.range(0) logged inserts; check names what the
// operation must leave behind (an empty string when it did).
template <class Op, class Check>
void TimeBulkAfterInserts(benchmark::State& state, Op op, Check check) {
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TBenchTable>();
    t->InsertMany(state.range(0));
    EvictCaches();
    state.ResumeTiming();
    op(*t->ds);
    state.PauseTiming();
    if (const char* error = check(*t->ds)) state.SkipWithError(error);
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void StoreMergeInserts(benchmark::State& state) {
  TimeBulkAfterInserts(
      state, [](TDSBase& ds) { ds.MergeChanges(); },
      [](TDSBase& ds) { return ds.SavePoint() != 0 ? "log not empty after merge" : nullptr; });
}

void StoreRollBackInserts(benchmark::State& state) {
  TimeBulkAfterInserts(
      state, [](TDSBase& ds) { ds.RollBackTo(0); },
      [](TDSBase& ds) { return ds.RecordCount() != 0 ? "records left after rollback" : nullptr; });
}

void StoreModifyMerge(benchmark::State& state) {
  const int64_t n = state.range(0);
  const int64_t m = n / 10;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TBenchTable>();
    t->InsertMany(n);
    t->ds->MergeChanges();
    std::vector<uint8_t> edit(t->ds->recordSize);
    EvictCaches();
    state.ResumeTiming();
    // Every 10th record gets a new key; each modification appends a version.
    for (int64_t k = 0; k < m; ++k) {
      uint32_t no = static_cast<uint32_t>(k * 10);
      std::memcpy(edit.data(), t->ds->records[no], edit.size());
      StoreAt<int32_t>(edit.data() + t->ds->fieldDescs[0].offset, static_cast<int32_t>(-k - 1));
      t->ds->ModifyRecord(no, edit.data());
    }
    t->ds->MergeChanges();
    state.PauseTiming();
    if (t->ds->RecordCount() != static_cast<uint32_t>(n)) state.SkipWithError("wrong record count");
    t.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * m);
}

BENCHMARK(StoreInsertLogged)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreMergeInserts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreRollBackInserts)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreModifyMerge)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantle
