// Platform: worker threads for large pure computations (contract in vnWorkers.h).
#include "platform/vnWorkers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vantle {

namespace {

constexpr unsigned kMaxDefaultParts = 8;  // the default never starts more threads than this

std::atomic<unsigned> gLimit{0};  // 0: the default

// The threads started for one batch, joined when the batch ends (also when starting one fails).
class TJoinAll {
 public:
  explicit TJoinAll(std::vector<std::thread>& threads) : threads_(threads) {}
  ~TJoinAll() {
    for (std::thread& t : threads_)
      if (t.joinable()) t.join();
  }
  TJoinAll(const TJoinAll&) = delete;
  TJoinAll& operator=(const TJoinAll&) = delete;

 private:
  std::vector<std::thread>& threads_;  // the batch's threads
};

}  // namespace

unsigned WorkerLimit() {
  const unsigned set = gLimit.load(std::memory_order_relaxed);
  if (set != 0) return set;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 1u, kMaxDefaultParts);
}

void SetWorkerLimit(unsigned limit) { gLimit.store(limit, std::memory_order_relaxed); }

unsigned PartsFor(size_t n, size_t minPerPart) {
  if (minPerPart == 0 || n < 2 * minPerPart) return 1;
  return static_cast<unsigned>(std::min<size_t>(WorkerLimit(), n / minPerPart));
}

void ParallelFor(size_t n, size_t minPerPart, const std::function<void(size_t, size_t, unsigned)>& part) {
  const unsigned parts = PartsFor(n, minPerPart);
  if (parts <= 1) {
    if (n) part(0, n, 0);
    return;
  }
  auto bounds = [&](unsigned k) { return n / parts * k + std::min<size_t>(k, n % parts); };
  std::vector<std::exception_ptr> failures(parts);
  std::vector<unsigned char> ranHere(parts, 0);  // parts whose thread the system refused
  std::vector<std::thread> threads;
  threads.reserve(parts - 1);
  auto run = [&](unsigned k) {
    try {
      part(bounds(k), bounds(k + 1), k);
    } catch (...) {
      failures[k] = std::current_exception();
    }
  };
  {
    TJoinAll join(threads);
    for (unsigned k = 1; k < parts; ++k) {
      try {
        threads.emplace_back(run, k);
      } catch (const std::system_error&) {
        ranHere[k] = 1;  // no thread for it: the calling thread takes it after its own
      }
    }
    run(0);
    for (unsigned k = 1; k < parts; ++k)
      if (ranHere[k]) run(k);
  }
  for (const std::exception_ptr& f : failures)
    if (f) std::rethrow_exception(f);
}

}  // namespace vantle
