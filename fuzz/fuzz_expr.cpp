// libFuzzer target: arbitrary bytes as a host's expression block. The evaluator must refuse a
// malformed block with a result code and never read outside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "expr/vnCanExpr.h"
#include "frame/vnErrors.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy whose end is the end of the allocation, so that any overread is caught.
  std::vector<uint8_t> block(data, data + size);
  TCanExprEvaluator evaluator;
  MethodGuard([&] {
    evaluator.SetExpressionBounded(block.data(), block.size());
    uint32_t type = 0, sizeOut = 0;
    TExprValue value;
    evaluator.Evaluate(type, sizeOut, value);
    evaluator.EvaluateTruth(type, sizeOut, value);
  });
  return 0;
}
