// The long run of the model-based stream test (tests/support/vnModel.h):
//   vantle_model [--seeds N] [--first S] [--min STEPS] [--max STEPS] [--mode flat|nested|both]
// runs N streams per mode from seed S on (default 1000 streams of 200 to 2000 steps, both
// modes), prints each failure with its shrunk stream and a summary, and exits 1 on a failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/vnModel.h"

int main(int argc, char** argv) {
  using vantle::model::TMode;
  uint64_t seeds = 1000, first = 1;
  size_t minSteps = 200, maxSteps = 2000;
  std::string mode = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--seeds") seeds = std::strtoull(value, nullptr, 10);
    else if (flag == "--first") first = std::strtoull(value, nullptr, 10);
    else if (flag == "--min") minSteps = std::strtoul(value, nullptr, 10);
    else if (flag == "--max") maxSteps = std::strtoul(value, nullptr, 10);
    else if (flag == "--mode") mode = value;
    else {
      std::fprintf(stderr, "usage: %s [--seeds N] [--first S] [--min STEPS] [--max STEPS] [--mode flat|nested|both]\n",
                   argv[0]);
      return 2;
    }
  }
  size_t failures = 0;
  for (TMode m : {TMode::Flat, TMode::Nested}) {
    const char* name = m == TMode::Flat ? "flat" : "nested";
    if (mode != "both" && mode != name) continue;
    std::string report;
    uint64_t steps = 0;
    const size_t f = vantle::model::RunSeeds(first, seeds, minSteps, maxSteps, m, report, &steps);
    std::fputs(report.c_str(), stdout);
    std::printf("%s: %llu streams (seeds %llu to %llu), %llu steps, %zu failing\n", name,
                static_cast<unsigned long long>(seeds), static_cast<unsigned long long>(first),
                static_cast<unsigned long long>(first + seeds - 1), static_cast<unsigned long long>(steps), f);
    failures += f;
  }
  return failures ? 1 : 0;
}
