// Platform: ICU's memory functions. ICU allocates through the engine's functions, installed when
// the library loads (before any of the engine's ICU calls): they ask the allocation-failure
// injection first (source asIcu) and then malloc, realloc and free, so memory ICU took before
// they were installed is freed correctly after.
//
// ICU cannot unwind an exception, so a failed allocation returns null to ICU, which reports it
// as U_MEMORY_ALLOCATION_ERROR where its call has an error code, and answers as if nothing
// went wrong where it has none (ucol_strcoll, ucol_getSortKey). Every failed allocation also
// counts on the calling thread: a TIcuCall taken before an ICU call raises std::bad_alloc after
// it when the count moved or the call's error code says memory ran out, which the interface
// turns into DBERR_NOMEMORY. Cost: two thread-local reads per call.
#pragma once
#include <cstdint>
#include <new>

namespace vantle {

// True when ICU allocates through the engine's functions.
bool IcuAllocatesThroughEngine();

namespace detail {
// ICU allocations that failed on this thread (wraps around; only differences count).
inline uint32_t& IcuFailedAllocations() {
  static thread_local uint32_t failed = 0;
  return failed;
}
}  // namespace detail

// Spans one or more ICU calls on this thread: Check raises std::bad_alloc when an ICU allocation
// failed since the span began or when the error code passed is ICU's out-of-memory code.
class TIcuCall {
 public:
  TIcuCall() : before_(detail::IcuFailedAllocations()) {}
  // Raises std::bad_alloc when an ICU allocation failed since construction.
  void Check() const {
    if (detail::IcuFailedAllocations() != before_) throw std::bad_alloc();
  }
  // Raises std::bad_alloc when an allocation failed or err (a UErrorCode) is
  // U_MEMORY_ALLOCATION_ERROR.
  void Check(int err) const;

 private:
  uint32_t before_;  // the thread's failure count at construction
};

}  // namespace vantle
