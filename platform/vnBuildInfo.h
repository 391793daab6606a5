// How the library was compiled: whether with optimisation, and whether under a sanitizer. The
// benchmarks report it beside their figures, and ./dev bench refuses a build that would make them
// meaningless.
#pragma once

namespace vantle {

struct TBuildInfo {
  bool optimised;   // compiled with optimisation (-O1 or higher)
  bool asserts;     // assert() is live (NDEBUG not defined)
  bool sanitized;   // compiled with AddressSanitizer or another instrumenting sanitizer
};

TBuildInfo LibraryBuildInfo();

}  // namespace vantle
