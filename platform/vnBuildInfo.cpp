// The flags this translation unit was compiled with stand for the whole library: every layer is
// built with the same options.
#include "platform/vnBuildInfo.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define VN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VN_SANITIZED 1
#endif

namespace vantle {

TBuildInfo LibraryBuildInfo() {
  TBuildInfo info{};
#if defined(__OPTIMIZE__)
  info.optimised = true;
#endif
#if !defined(NDEBUG)
  info.asserts = true;
#endif
#if defined(VN_SANITIZED)
  info.sanitized = true;
#endif
  return info;
}

}  // namespace vantle
