// Benchmarks: the one entry point of vantle_bench; each bench_*.cpp registers its own cases.
// The run's context names how the library under test was compiled (library_build: optimised,
// debug or sanitized), and a build that is not optimised, or is sanitized, is named on stderr
// before the figures. `vantle_bench --check-build` prints that line alone and exits with 0 for an
// optimised build without sanitizers, 1 otherwise (./dev bench runs it first and stops on 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/vnBuildInfo.h"

namespace {

std::string Describe(const vantle::TBuildInfo& info) {
  std::string s = info.sanitized ? "sanitized build" : info.optimised ? "optimised build" : "debug build";
  if (info.sanitized && info.optimised) s += ", optimised";
  if (info.asserts) s += ", asserts on";
  return s;
}

bool FitToMeasure(const vantle::TBuildInfo& info) { return info.optimised && !info.sanitized; }

}  // namespace

int main(int argc, char** argv) {
  const vantle::TBuildInfo info = vantle::LibraryBuildInfo();
  const std::string build = Describe(info);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check-build") == 0) {
      std::printf("library under test: %s\n", build.c_str());
      return FitToMeasure(info) ? 0 : 1;
    }
  }
  if (!FitToMeasure(info))
    std::fprintf(stderr, "warning: the library under test is a %s; its figures do not count\n",
                 build.c_str());
  benchmark::AddCustomContext("library_build", build);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
