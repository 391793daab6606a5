// Platform: critical section, byte spin lock with the 0 ms / 10 ms back-off, atomic counters,
// sleeps. These are the only synchronisation primitives the engine uses: a process-wide critical
// section around the record-pool registry, a spin lock per pool, and atomic increments for the
// identifiers handed out (pool keys, cursor ids, server counters).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vantle {

// Sleeps the calling thread; 0 yields the processor.
void SleepMs(uint32_t ms);

// A recursive critical section (enter/leave may nest on one thread).
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  // BasicLockable, so std::lock_guard works.
  void lock() { Enter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mutex_;  // the platform's critical section
};

// A one-byte spin lock: 0 free, 1 held. Acquire tries a compare-and-set from 0 to 1; on failure it
// yields (sleep 0 ms) and tries once more; on a second failure it sleeps 10 ms; then it starts
// over. Release writes 0. Not recursive.
class TSpinLock {
 public:
  TSpinLock() = default;
  TSpinLock(const TSpinLock&) = delete;
  TSpinLock& operator=(const TSpinLock&) = delete;
  void Acquire() {
    for (;;) {
      if (TryAcquire()) return;
      SleepMs(0);
      if (TryAcquire()) return;
      SleepMs(10);
    }
  }
  bool TryAcquire() {
    uint8_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
  }
  void Release() { state_.store(0, std::memory_order_release); }
  bool IsHeld() const { return state_.load(std::memory_order_relaxed) != 0; }
  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  std::atomic<uint8_t> state_{0};  // 0 free, 1 held
};

// Atomic increment/decrement of a 32-bit counter; both return the new value.
inline int32_t AtomicIncrement(std::atomic<int32_t>& v) { return v.fetch_add(1) + 1; }
inline int32_t AtomicDecrement(std::atomic<int32_t>& v) { return v.fetch_sub(1) - 1; }
inline uint32_t AtomicIncrement(std::atomic<uint32_t>& v) { return v.fetch_add(1) + 1; }
inline uint32_t AtomicDecrement(std::atomic<uint32_t>& v) { return v.fetch_sub(1) - 1; }

}  // namespace vantle
