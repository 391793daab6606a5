// Decimal arithmetic when GMP cannot allocate: GMP allocates through the engine's functions,
// which raise std::bad_alloc (GMP's own abort the process), and every allocation of each
// operation fails in turn: the operation raises std::bad_alloc and leaks nothing (LeakSanitizer
// under the sanitizers), or, past its last allocation, gives the same result as without failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <string>

#include "platform/vnAllocFaults.h"
#include "platform/vnBcd.h"

namespace vantle {
namespace {

TEST(GmpOutOfMemory, EveryAllocationOfAnOperationRaises) {
  ASSERT_TRUE(GmpRaisesOnFailedAllocation());
  const DSBcd a = BcdFromText("-1234567890123456789012345678.9012", '.');
  const DSBcd b = BcdFromText("98765432109876543210987.6543210987", '.');
  const struct {
    const char* name;
    std::function<std::string()> op;
  } ops[] = {
      {"add", [&] { return BcdToText(BcdAdd(a, b), '.'); }},
      {"subtract", [&] { return BcdToText(BcdSubtract(a, b), '.'); }},
      {"multiply", [&] { return BcdToText(BcdMultiply(a, b), '.'); }},
      {"divide", [&] { return BcdToText(BcdDivide(a, b), '.'); }},
      {"compare", [&] { return std::to_string(BcdCompare(a, b)); }},
  };
  int64_t swept = 0;
  for (const auto& o : ops) {
    SCOPED_TRACE(o.name);
    const std::string expected = o.op();
    for (int64_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(allowed);
      SetAllocationFailure(allowed, asGmp, true);
      std::string got;
      bool raised = false;
      try {
        got = o.op();
      } catch (const std::bad_alloc&) {
        raised = true;
      }
      const bool fired = AllocationFailureFired();
      SetAllocationFailure(-1);
      EXPECT_EQ(fired, raised);
      if (!fired) {
        EXPECT_EQ(expected, got);
        break;
      }
      ++swept;
      ASSERT_LT(allowed, 1000);
    }
  }
  EXPECT_GT(swept, 0) << "no GMP allocation was made: the sweep tested nothing";
  RecordProperty("gmp_allocation_points", static_cast<int>(swept));
  std::printf("GMP allocation points swept: %lld\n", static_cast<long long>(swept));
}

}  // namespace
}  // namespace vantle
