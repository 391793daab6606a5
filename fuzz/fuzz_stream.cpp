// libFuzzer target: an operation stream decoded from the input (byte 0 picks the flat or the
// nested mode, then 10 bytes an operation: edits, undo, revert, savepoints and rollback, merge,
// logging, moves, bookmarks, key search, ranges, orders, indexes, change masks, copied and closed
// cursors) run through IDSBase and IDSCursor against the model of the stream test. After every
// step the record lists, savepoints, views and positions must agree with the model's; a stream
// where they differ is shrunk, printed and ends the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/vnModel.h"

using namespace vantle;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const model::TMode mode = data[0] % 2 == 0 ? model::TMode::Flat : model::TMode::Nested;
  // At most 200 operations: the comparison after each step reads every view.
  const model::TStream ops = model::DecodeStream(data + 1, size - 1 > 2000 ? 2000 : size - 1);
  const model::TResult r = model::RunStream(ops, mode);
  if (!r.ok) {
    std::string trace;
    model::RunStream(model::Shrink(ops, mode), mode, &trace);
    std::fprintf(stderr, "stream differs from the model at step %zu: %s\nshrunk stream:\n%s", r.failedStep,
                 r.message.c_str(), trace.c_str());
    std::abort();
  }
  return 0;
}
