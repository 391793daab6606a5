// Platform: worker threads for pure computations over a large batch (sort-key images of a whole
// view). ParallelFor splits [0, n) into contiguous parts of at least minPerPart items, at most
// WorkerLimit() of them, runs the first part on the calling thread and every other part on a
// thread of its own, and returns when every part has ended. A batch too small for two parts runs
// on the calling thread alone, with no thread started.
//
// Failures: the first exception a part raises (in part order) is rethrown on the calling thread
// after every part has ended, so a std::bad_alloc in a worker reaches the caller as it would from
// a one-thread run. A thread the system refuses to start (std::system_error) leaves its part to
// the calling thread; a failed allocation while starting one raises std::bad_alloc, after the
// threads already started have been joined. The parts must touch disjoint data (or only read
// shared data): nothing here orders their effects beyond the join.
//
// Costs: one thread start and join per extra part (tens of microseconds), so minPerPart should
// be worth much more than that.
#pragma once
#include <cstddef>
#include <functional>

namespace vantle {

// The most parts ParallelFor runs at once (the calling thread counts): at least 1. The default
// is the number of processors, at most 8.
unsigned WorkerLimit();
// Sets the limit for the whole process (1: every batch on the calling thread alone; 0: back to
// the default). Safe from any thread; batches already running keep the limit they started with.
void SetWorkerLimit(unsigned limit);

// Sets the worker limit for one scope and puts the default back after it (tests, benchmarks).
class TWorkerLimit {
 public:
  explicit TWorkerLimit(unsigned limit) { SetWorkerLimit(limit); }
  ~TWorkerLimit() { SetWorkerLimit(0); }
  TWorkerLimit(const TWorkerLimit&) = delete;
  TWorkerLimit& operator=(const TWorkerLimit&) = delete;
};

// The number of parts ParallelFor(n, minPerPart, ...) uses: 1 when n < 2 * minPerPart.
unsigned PartsFor(size_t n, size_t minPerPart);

// Calls part(begin, end, index) for the parts of [0, n) described above; index counts the parts
// from 0 (the calling thread's). REQUIRES: minPerPart > 0.
void ParallelFor(size_t n, size_t minPerPart, const std::function<void(size_t, size_t, unsigned)>& part);

}  // namespace vantle
