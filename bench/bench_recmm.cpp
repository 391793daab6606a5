// Benchmarks of the record memory manager: pool allocation/PoolFree pairs against malloc/free of the
// same record size, as batches (N allocations, then the N releases) and as alternating pairs.
// BM_PoolBatch and BM_PoolPair allocate as a dataset does, with PoolAllocFrom on the pool it found
// once; BM_PoolPairByKey and BM_PoolPairCacheMiss with PoolAlloc, which finds the pool by its key
// in the registry on every allocation (under the registry's lock), a path no dataset takes.
//
// Each Pool case also times the same workload on malloc/free right after its own loop, in the same
// process, and reports ns per pair of both (engine_ns, malloc_ns) and their ratio (counter "ratio" =
// malloc / pool; above 1 means the pools are faster). The Malloc cases give the plain malloc/free rows beside them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "support/vnBench.h"
#include "store/vnRecMM.h"

namespace vantle {
namespace {

constexpr uint32_t kBenchKey = 0xE0000001u;  // pool key of the benchmarks, apart from datasets'

// Allocation from a pool found once, as a dataset allocates its records.
struct TPoolOps {
  RecordPool* pool;  // pool allocated from
  explicit TPoolOps(uint32_t key) : pool(FindPool(key)) {}
  void* Alloc() { return PoolAllocFrom(pool); }
  void Free(void* p) { PoolFree(p); }
};

// Allocation by key: a registry lookup every time.
struct TKeyedPoolOps {
  uint32_t key;  // pool allocated from
  explicit TKeyedPoolOps(uint32_t k) : key(k) {}
  void* Alloc() { return PoolAlloc(key); }
  void Free(void* p) { PoolFree(p); }
};

struct TMallocOps {
  size_t size;  // bytes per allocation
  void* Alloc() { return std::malloc(size); }
  void Free(void* p) { std::free(p); }
};

// One round: n allocations, each buffer touched, then the n releases in allocation order.
template <class Ops>
inline void BatchRound(Ops& ops, std::vector<void*>& slots) {
  for (size_t i = 0; i < slots.size(); ++i) {
    void* p = ops.Alloc();
    static_cast<uint8_t*>(p)[0] = static_cast<uint8_t>(i);
    slots[i] = p;
  }
  benchmark::DoNotOptimize(slots.data());
  benchmark::ClobberMemory();
  for (void* p : slots) ops.Free(p);
}

// One alternating pair: allocate, touch, release.
template <class Ops>
inline void PairRound(Ops& ops) {
  void* p = ops.Alloc();
  static_cast<uint8_t*>(p)[0] = 1;
  benchmark::DoNotOptimize(p);
  ops.Free(p);
}

double NsSince(TClock::time_point start) {
  return std::chrono::duration<double, std::nano>(TClock::now() - start).count();
}

// Runs round over the benchmark loop on the pools, then the same number of rounds on malloc, and
// sets the ns-per-pair counters and their ratio.
template <class PoolOps = TPoolOps, class Round>
void RunAgainstMalloc(benchmark::State& state, uint32_t size, size_t pairsPerRound, Round round) {
  CreatePool(kBenchKey, size);
  PoolOps pool{kBenchKey};
  TClock::time_point start = TClock::now();
  for (auto _ : state) round(pool);
  double poolNs = NsSince(start);
  DestroyPool(kBenchKey);

  // The benchmark's timer stopped with its loop; what follows is timed by hand only.
  TMallocOps heap{size};
  for (int i = 0; i < 1000; ++i) round(heap);  // warm the allocator's caches as the pool was
  start = TClock::now();
  for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) round(heap);
  double mallocNs = NsSince(start);

  double pairs = static_cast<double>(state.iterations()) * static_cast<double>(pairsPerRound);
  state.SetItemsProcessed(static_cast<int64_t>(pairs));
  ReportRatio(state, poolNs / pairs, mallocNs / pairs, {"malloc", "ns"});
}

// Args: record size, batch length.
void BM_PoolBatch(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  std::vector<void*> slots(static_cast<size_t>(state.range(1)));
  RunAgainstMalloc(state, size, slots.size(), [&](auto& ops) { BatchRound(ops, slots); });
}

void BM_MallocBatch(benchmark::State& state) {
  TMallocOps heap{static_cast<size_t>(state.range(0))};
  std::vector<void*> slots(static_cast<size_t>(state.range(1)));
  for (auto _ : state) BatchRound(heap, slots);
  state.SetItemsProcessed(state.iterations() * state.range(1));
}

// Args: record size.
void BM_PoolPair(benchmark::State& state) {
  RunAgainstMalloc(state, static_cast<uint32_t>(state.range(0)), 1,
                   [](auto& ops) { PairRound(ops); });
}

void BM_PoolPairByKey(benchmark::State& state) {
  RunAgainstMalloc<TKeyedPoolOps>(state, static_cast<uint32_t>(state.range(0)), 1,
                                  [](auto& ops) { PairRound(ops); });
}

void BM_MallocPair(benchmark::State& state) {
  TMallocOps heap{static_cast<size_t>(state.range(0))};
  for (auto _ : state) PairRound(heap);
  state.SetItemsProcessed(state.iterations());
}

// Alternating pairs cycling over 8 pools among 64 registered ones, so that the four-entry lookup
// cache misses and the registry's binary search runs on every allocation. Args: record size.
void BM_PoolPairCacheMiss(benchmark::State& state) {
  const auto size = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t kPools = 64;
  for (uint32_t k = 0; k < kPools; ++k) CreatePool(kBenchKey + 1 + k, size);
  uint32_t turn = 0;
  for (auto _ : state) {
    TKeyedPoolOps pool{kBenchKey + 1 + (turn++ % 8) * 8};
    PairRound(pool);
  }
  for (uint32_t k = 0; k < kPools; ++k) DestroyPool(kBenchKey + 1 + k);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PoolBatch)->Args({40, 1000})->Args({200, 1000})->Args({40, 100000});
BENCHMARK(BM_MallocBatch)->Args({40, 1000})->Args({200, 1000})->Args({40, 100000});
BENCHMARK(BM_PoolPair)->Arg(40)->Arg(200);
BENCHMARK(BM_PoolPairByKey)->Arg(40);
BENCHMARK(BM_MallocPair)->Arg(40)->Arg(200);
BENCHMARK(BM_PoolPairCacheMiss)->Arg(40);

}  // namespace
}  // namespace vantle
