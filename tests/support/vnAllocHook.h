// The global operator new of the tests that count or fail allocations (vnAllocHook.cpp, linked
// into test_expr, test_packet and test_engine); it is also the heap source of the engine's
// allocation-failure injection (platform/vnAllocFaults.h). Not built under the sanitizers (address or thread), whose runtime owns operator
// new: VN_ALLOC_HOOK tells whether the functions below exist.
#pragma once

#if !defined(__SANITIZE_ADDRESS__) && !defined(__has_feature)
#define VN_ALLOC_HOOK 1
#elif defined(__has_feature)
#if !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer)
#define VN_ALLOC_HOOK 1
#endif
#endif

#ifdef VN_ALLOC_HOOK
namespace vantle::test {
// operator new calls on this thread so far.
long AllocationCount();
// n > 0: the n-th operator new from now on this thread fails with std::bad_alloc; 0 disarms.
// Returns whether the failure armed before was reached (and so disarmed itself).
bool FailAllocation(long n);
}  // namespace vantle::test
#endif
